#pragma once
// Exact decomposition of a finite, non-zero binary64 into sign, odd significand and exponent.
#include <bit>
#include <cmath>
#include <cstdint>

namespace vorn {

// |x| = odd * 2^exponent with odd odd.
struct F64Parts {
  std::uint64_t odd = 0;
  std::int32_t exponent = 0;
  bool negative = false;
};

// x must be finite and non-zero (the caller guarantees it).
inline F64Parts f64_parts(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t biased = (bits >> 52) & 0x7ff;
  std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
  std::int32_t exponent;
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= std::uint64_t(1) << 52;
    exponent = static_cast<std::int32_t>(biased) - 1075;
  }
  const int tz = std::countr_zero(mantissa);
  return {mantissa >> tz, exponent + tz, negative};
}

}  // namespace vorn
