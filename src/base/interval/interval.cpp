/*
 * Implements the interval operations declared in interval.h on exact GMP integers. IntervalScale
 * works out 2^p once, so that mul can rescale products of two fixed-point values back to p bits.
 * from_f64 splits a double into an integer mantissa and a power of two, then shifts it to
 * precision p. Rounding happens only in from_f64, mul and div_u64: lower bounds by floor and upper
 * bounds by ceiling. The other operations are exact integer steps, and each returns a new
 * Interval.
 */
#include "interval/interval.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "support/fault.h"

namespace vorn {

IntervalScale::IntervalScale(std::uint64_t precision_bits) : one(1), precision(precision_bits) {
  // one starts at 1 and is shifted left by p bits, so one is 2^p; for example, p = 3 gives 8.
  mpz_mul_2exp(one.get_mpz_t(), one.get_mpz_t(), precision_bits);
}

Interval Interval::from_f64(std::uint64_t precision, double x) {
  if (!std::isfinite(x)) internal_fault("finite input required");
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t biased = (bits >> 52) & 0x7ff;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // |x| = m * 2^e exactly.
  const std::uint64_t m = biased == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
  // Subnormals (biased 0) have no hidden bit and a fixed exponent of -1074; normals add 2^52 and
  // use biased - 1075. For example, 1.0 has biased 1023, so m = 2^52 and e = -52.
  const std::int64_t e = biased == 0 ? -1074 : static_cast<std::int64_t>(biased) - 1075;
  mpz_class value(static_cast<unsigned long>(m));
  if (negative) value = -value;
  // Zero of either sign returns [0, 0] at once, with no shift.
  if (m == 0) return Interval{value, value};

  // e + p in 128 bits: a large precision must not wrap the exponent round.
  const __int128 s = static_cast<__int128>(e) + static_cast<__int128>(precision);
  Interval out;
  // When e + p >= 0, x * 2^p = m * 2^(e + p) is an integer, so both bounds are equal and exact.
  if (s >= 0) {
    // GMP counts limbs in an int; a shift past that cannot be represented at all.
    constexpr __int128 kMaxShift = static_cast<__int128>(std::numeric_limits<int>::max()) * GMP_NUMB_BITS - 64;
    if (s > kMaxShift) internal_fault("interval precision too large");
    mpz_mul_2exp(value.get_mpz_t(), value.get_mpz_t(), static_cast<mp_bitcnt_t>(s));
    out.lower = value;
    out.upper = value;
  } else {
    const auto shift = static_cast<mp_bitcnt_t>(-s);
    // A right shift cannot be exact, so floor and ceiling division round outward; for example, m =
    // 3 with s = -1 gives [1, 2], and -3 gives [-2, -1].
    mpz_fdiv_q_2exp(out.lower.get_mpz_t(), value.get_mpz_t(), shift);
    mpz_cdiv_q_2exp(out.upper.get_mpz_t(), value.get_mpz_t(), shift);
  }
  return out;
}

Interval Interval::point_scaled(const mpz_class& x, std::int64_t w) {
  mpz_class v = x * static_cast<long>(w);
  return Interval{v, v};
}

Interval Interval::mul(const IntervalScale& scale, const Interval& a, const Interval& b) {
  const mpz_class p0 = a.lower * b.lower;
  const mpz_class p1 = a.lower * b.upper;
  const mpz_class p2 = a.upper * b.lower;
  const mpz_class p3 = a.upper * b.upper;
  const mpz_class* lo = &p0;
  const mpz_class* hi = &p0;
  // The four corner products are compared with p0 to find their minimum and maximum, because
  // negative bounds can swap which corner is extreme.
  for (const mpz_class* p : {&p1, &p2, &p3}) {
    if (*p < *lo) lo = p;
    if (*p > *hi) hi = p;
  }
  Interval out;
  // For example, at p = 1, [1, 3] times [1, 1] has corners 1 and 3, and flooring 1/2 and ceiling
  // 3/2 gives [0, 2].
  mpz_fdiv_q(out.lower.get_mpz_t(), lo->get_mpz_t(), scale.one.get_mpz_t());
  mpz_cdiv_q(out.upper.get_mpz_t(), hi->get_mpz_t(), scale.one.get_mpz_t());
  return out;
}

Interval Interval::neg() const { return Interval{-upper, -lower}; }

Interval Interval::add(const Interval& b) const { return Interval{lower + b.lower, upper + b.upper}; }

// Subtracting b's opposite ends keeps every difference inside; for example, [1, 2] minus [0, 1] is
// [0, 2].
Interval Interval::sub(const Interval& b) const { return Interval{lower - b.upper, upper - b.lower}; }

Interval Interval::scale(const mpz_class& c) const {
  if (sgn(c) >= 0) return Interval{lower * c, upper * c};
  // A negative factor swaps the ends: [upper * c, lower * c].
  return Interval{upper * c, lower * c};
}

Interval Interval::widen(const mpz_class& x) const { return Interval{lower - x, upper + x}; }

Interval Interval::div_u64(std::uint64_t w) const {
  if (w == 0) internal_fault("interval division by zero");
  Interval out;
  // Dividing the lower bound by floor and the upper bound by ceiling keeps the quotient an
  // enclosure; w = 0 has already faulted above.
  mpz_fdiv_q_ui(out.lower.get_mpz_t(), lower.get_mpz_t(), static_cast<unsigned long>(w));
  mpz_cdiv_q_ui(out.upper.get_mpz_t(), upper.get_mpz_t(), static_cast<unsigned long>(w));
  return out;
}

mpz_class Interval::magnitude() const {
  mpz_class a = abs(lower);
  mpz_class b = abs(upper);
  return a > b ? a : b;
}

}  // namespace vorn
