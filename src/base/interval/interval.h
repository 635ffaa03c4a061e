#pragma once
// Fixed-point interval arithmetic with exact big-integer bounds. An interval [lower, upper]
// stands for every real x with lower * 2^-p <= x <= upper * 2^-p, where the precision p is held
// by the caller in an IntervalScale. Every operation rounds outward (lower bounds towards
// minus infinity, upper bounds towards plus infinity), so an enclosure stays true whatever the
// rounding; this is what lets certified code decide signs and bounds without guessing.
#include <gmpxx.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "support/bigint.h"
#include "support/result.h"

namespace vorn {

// The working precision p of one computation and its fixed-point one, 2^p.
struct IntervalScale {
  explicit IntervalScale(std::uint64_t precision_bits);

  mpz_class one;            // always 2^precision
  std::uint64_t precision;  // p: one unit is 2^-p
};

struct Interval {
  mpz_class lower;
  mpz_class upper;

  // [floor(x * 2^p), ceiling(x * 2^p)], taken from the bits of x, so exact whenever x * 2^p is
  // an integer (always for p = 1074). A NaN or an infinity is an internal fault.
  static Interval from_f64(std::uint64_t precision, double x);
  // The point [x * w, x * w]; with x = one and w = 0, 1, 2 the constants 0, 1 and 2.
  static Interval point_scaled(const mpz_class& x, std::int64_t w);
  // The product rescaled to precision p: floor / ceiling of the extreme bound products over
  // 2^p. Squaring goes through here too, so the square of an interval straddling zero keeps a
  // negative lower bound.
  static Interval mul(const IntervalScale& scale, const Interval& a, const Interval& b);

  Interval neg() const;                      // [-upper, -lower]
  Interval add(const Interval& b) const;     // bound by bound
  Interval sub(const Interval& b) const;     // [lower - b.upper, upper - b.lower]
  Interval scale(const mpz_class& c) const;  // times an exact integer of either sign
  Interval widen(const mpz_class& x) const;  // [lower - x, upper + x], x >= 0
  Interval div_u64(std::uint64_t w) const;   // [floor(lower / w), ceiling(upper / w)], w >= 1
  mpz_class magnitude() const;               // max(|lower|, |upper|)

  friend bool operator==(const Interval&, const Interval&) = default;
};

// A certified step either encloses its value or fails with a fixed lower-case message text
// (static storage), which callers pass on unchanged.
template <class T>
using Certified = Result<T, std::string_view>;

struct ComplexInterval {
  Interval re;
  Interval im;

  friend bool operator==(const ComplexInterval&, const ComplexInterval&) = default;
};

// arctan(1/k) by its alternating series, stopped once a term falls below one unit; the
// truncated tail and the rounding of each term are covered by one unit on either side.
Interval arctan_inv(const IntervalScale& scale, std::uint64_t k);

// pi = 16 arctan(1/5) - 4 arctan(1/239) (Machin).
Interval pi_enclosure(const IntervalScale& scale);

// sin x (want_sin) or cos x by the Taylor series with the first omitted term as remainder.
// The argument must already be reduced: an enclosure reaching beyond 4 radians fails with
// "trigonometric argument is not bounded"; a series that has not converged after p + 32 terms
// fails with "trigonometric precision limit reached".
Certified<Interval> sin_or_cos(const IntervalScale& scale, const Interval& x, bool want_sin);

// Sine first, then cosine; the first failure wins.
Certified<std::pair<Interval, Interval>> sin_cos(const IntervalScale& scale, const Interval& x);

// (a.re + i a.im)(b.re + i b.im), each real product by Interval::mul.
ComplexInterval complex_interval_mul(const ComplexInterval& a, const ComplexInterval& b, const IntervalScale& scale);

// Encloses (a + b w + c w^2 + d w^3) / sqrt(2)^k with w = e^(i pi/4): real part
// a + (b - d)/sqrt(2), imaginary part c + (b + d)/sqrt(2), then the power of sqrt(2).
ComplexInterval certification_interval_op(const mpz_class& a, const mpz_class& b, const mpz_class& c,
                                          const mpz_class& d, std::uint64_t k, const IntervalScale& scale);

}  // namespace vorn
