#pragma once
// Gate parameters of the OpenQASM reader: the text between a gate's parentheses becomes an exact
// Angle in the reading's context, through a memo of texts already read.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/context.h"

namespace vorn {

// Keys longer than this are not memoised.
inline constexpr std::size_t kParamMemoMaxKeyLength = 128;
// The memo stops growing at this many entries; entries are never replaced.
inline constexpr std::size_t kParamMemoMaxEntries = 512;

// The angle of a parameter text (trimmed first; the trimmed text is the memo key). A repeated
// text is answered from the context's param_memo without parsing again, and shares the first
// reading's expression node. When parsing runs into the context's node cap, the intern table is
// emptied and the text parsed once more. Failures read "line {}: " + the angle error's text.
Result<Angle, std::string> parse_gate_param(AngleContext& ctx, std::string_view text, std::uint64_t line);

}  // namespace vorn
