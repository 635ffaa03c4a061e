#pragma once
// Exponent arithmetic shared by the dyadic rings: the exponents are 64-bit, and a sum or
// difference that leaves that range is a broken invariant rather than a silently wrapped value.
#include <cstdint>

#include <gmpxx.h>

#include "gridsynth/common/fault.h"

namespace gridsynth::ring_detail {

inline std::int64_t exponent_sum(std::int64_t x, std::int64_t y) {
  std::int64_t out;
  if (__builtin_add_overflow(x, y, &out)) internal_error("exponent overflow");
  return out;
}

inline std::int64_t exponent_difference(std::int64_t x, std::int64_t y) {
  std::int64_t out;
  if (__builtin_sub_overflow(x, y, &out)) internal_error("exponent overflow");
  return out;
}

// ⌊|s|/2⌋ of a negative shift s, for every s including the smallest 64-bit value.
inline std::uint64_t half_of_negative(std::int64_t s) { return (std::uint64_t{0} - static_cast<std::uint64_t>(s)) / 2; }

// Whether |s| is odd.
inline bool is_odd(std::int64_t s) { return (static_cast<std::uint64_t>(s) & 1u) != 0; }

// Numerator helpers of the dyadic rings: divisibility by, and exact scaling with, powers of two.
inline bool divisible_2exp(const mpz_class& n, std::uint64_t e) { return mpz_divisible_2exp_p(n.get_mpz_t(), e) != 0; }

inline mpz_class shift_down(const mpz_class& n, std::uint64_t e) {
  mpz_class out;
  mpz_fdiv_q_2exp(out.get_mpz_t(), n.get_mpz_t(), e);
  return out;
}

inline mpz_class shift_up(const mpz_class& n, std::uint64_t e) {
  mpz_class out;
  mpz_mul_2exp(out.get_mpz_t(), n.get_mpz_t(), e);
  return out;
}

}  // namespace gridsynth::ring_detail
