#pragma once
// Exact binary64 values of rational angles: whether an angle is exactly one binary64, and the
// greedy split of a dyadic rational into binary64 terms whose exact sum is that rational.
// Nothing here rounds: a value that cannot be written exactly is refused with a fixed message.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/rational.h"

namespace vorn {

// Refusals of the binary64 expansion.
inline constexpr std::string_view kNotBinary64SumError =
    "angle is not an exact sum of binary64 values; request certified rotation synthesis explicitly";
inline constexpr std::string_view kExpansionLimitError =
    "exact numeric SDK expansion exceeds the resource or subnormal limit";
inline constexpr std::string_view kMagnitudeLimitError = "numeric SDK magnitude limit";

// Terms at most: the 64th term is never followed by a test of the remainder, so a value that
// needs 64 or more terms is refused.
inline constexpr int kMaxBinary64Terms = 64;

// The binary64 x whose exact value is the angle's, when there is one: a Float gives its value,
// a rational (inline or node) gives the nearest binary64 when that is exactly equal. Multiples of
// pi and every other expression give none.
std::optional<double> exact_f64(const Angle& angle);

// Binary64 terms, largest first, whose exact sum is r (empty for r = 0). Refused when r's
// denominator is not a power of two, when a remainder falls below the smallest subnormal, or when
// 64 terms do not suffice. A value beyond the binary64 range is covered by terms of the largest
// finite magnitude.
Result<std::vector<double>, std::string> expand_binary64_sum(const Rational& r);

}  // namespace vorn
