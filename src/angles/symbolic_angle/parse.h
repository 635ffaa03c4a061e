#pragma once
// The angle expression parser: gate parameters such as pi/4, -3*pi/8, 0.125, 1e-3, 2^-1*pi or
// sin(pi/3)/2 become one canonical Angle, exactly. Decimal literals become exact rationals, pi
// stays symbolic and every operator goes through the exact builders of context.h.
//
// Grammar (loosest first): "+" "-" (left-assoc) < "*" "/" (left-assoc) < prefix "+" "-" < "^"
// (right-assoc, integer exponents only). Primaries: decimal literals (digits, optional fraction,
// optional exponent), "pi", sin cos tan exp ln sqrt applied to a parenthesised argument, and
// parenthesised expressions. White space is tab, line feed, form feed, carriage return and space.
//
// The whole parse runs under the context's limits: the text may not exceed max_source_len (nor
// max_work); every sub-expression, every literal byte and every builder step is charged to one
// work budget that starts at max_work minus the text length; nesting is bounded by max_depth.
#include <optional>
#include <string_view>

#include "support/bigint.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/angle_error.h"
#include "symbolic_angle/context.h"

namespace vorn {

// The exact angle of an expression text. Syntax errors carry the byte position (from 0) in `text`.
AngleResult<Angle> parse_angle(AngleContext& ctx, std::string_view text);

// Folds the integer digits, then the fraction digits, of a decimal literal into one integer
// (value * 10 + digit per digit); none when it overflows a signed 128-bit integer. Both texts
// hold ASCII digits only.
std::optional<i128> accumulate_decimal_digits(std::string_view integer_digits, std::string_view fraction_digits);

// Empties the context's intern table (keeping its allocation) and sets its live-entry count to
// 0. Nodes stay alive through the angles that hold them; later expressions no longer share them.
// Used when a reading runs into the node cap with many distinct symbolic parameters.
void forget_interned_nodes(AngleContext& ctx);

}  // namespace vorn
