#include "angle_export/binary64.h"

#include <gmpxx.h>

#include <cmath>
#include <limits>

#include "support/bigint.h"
#include "symbolic_angle/context.h"

namespace vorn {

namespace {

bool is_power_of_two(std::uint64_t d) { return d != 0 && (d & (d - 1)) == 0; }

bool has_power_of_two_denominator(const Rational& r) {
  if (r.is_small()) return is_power_of_two(r.small_denominator());
  return mpz_popcount(r.big_denominator()) == 1;
}

// |q| < 2^-1074, the smallest positive subnormal.
bool below_smallest_subnormal(const mpq_class& q) {
  mpz_class scaled = abs(q.get_num());
  mpz_mul_2exp(scaled.get_mpz_t(), scaled.get_mpz_t(), 1074);
  return scaled < q.get_den();
}

}  // namespace

std::optional<double> exact_f64(const Angle& angle) {
  if (angle.is_float()) return angle.float_value();
  if (angle.tag() == Angle::Tag::Rational) {
    // An inline pair is reduced, so it is dyadic exactly when its denominator is a power of two;
    // then numerator (< 2^32) and denominator are exact binary64 values and so is their quotient.
    if (!is_power_of_two(angle.denominator())) return std::nullopt;
    return static_cast<double>(angle.numerator()) / static_cast<double>(angle.denominator());
  }
  std::optional<Rational> value = angle_to_rational(angle);
  if (!value) return std::nullopt;
  const double x = rational_to_f64(*value);
  if (!std::isfinite(x) || !rational_eq(rational_from_f64(x), *value)) return std::nullopt;
  return x;
}

Result<std::vector<double>, std::string> expand_binary64_sum(const Rational& r) {
  if (!has_power_of_two_denominator(r)) return failure(std::string(kNotBinary64SumError));
  std::vector<double> terms;
  mpq_class remainder = r.to_mpq();
  for (int i = 0; i < kMaxBinary64Terms; ++i) {
    if (sgn(remainder) == 0) return terms;
    if (below_smallest_subnormal(remainder)) return failure(std::string(kExpansionLimitError));
    double x = mpq_to_f64_nearest(remainder);
    if (std::isnan(x)) return failure(std::string(kMagnitudeLimitError));
    if (std::isinf(x)) {
      x = std::copysign(std::numeric_limits<double>::max(), static_cast<double>(sgn(remainder)));
    }
    if (x == 0.0) return failure(std::string(kExpansionLimitError));
    remainder -= mpq_class(x);  // mpq_set_d is exact for finite binary64 values
    terms.push_back(x);
  }
  return failure(std::string(kExpansionLimitError));
}

}  // namespace vorn
