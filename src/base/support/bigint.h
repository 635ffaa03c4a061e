#pragma once
// Integer helpers shared by the exact-arithmetic code: bit lengths, binary gcds, conversions
// between 128-bit integers and GMP values, floor/ceiling/Euclidean division, and correctly
// rounded conversion of big values to binary64.
#include <gmpxx.h>

#include <cstdint>
#include <optional>

namespace vorn {

using i128 = __int128;
using u128 = unsigned __int128;

// Bit lengths; the bit length of 0 is 0 (mpz_sizeinbase would say 1).
std::uint64_t bit_length(std::uint64_t x);
std::uint64_t bit_length(u128 x);
std::uint64_t bit_length(mpz_srcptr x);  // of |x|
inline std::uint64_t bit_length(const mpz_class& x) { return bit_length(x.get_mpz_t()); }

// Greatest common divisors of magnitudes by the binary (Stein) method; gcd(0, x) = x.
std::uint64_t gcd_u64(std::uint64_t a, std::uint64_t b);
u128 gcd_u128(u128 a, u128 b);

// |x| as an unsigned value; well defined for the most negative value.
inline u128 magnitude(i128 x) { return x < 0 ? u128(0) - u128(x) : u128(x); }
inline std::uint64_t magnitude(std::int64_t x) {
  return x < 0 ? std::uint64_t(0) - std::uint64_t(x) : std::uint64_t(x);
}

// Conversions between 128-bit integers and GMP integers.
mpz_class mpz_from_i128(i128 x);
mpz_class mpz_from_u128(u128 x);
mpz_class mpz_from_i64(std::int64_t x);
mpz_class mpz_from_u64(std::uint64_t x);
bool mpz_fits_i64(mpz_srcptr x);
bool mpz_fits_u64(mpz_srcptr x);
bool mpz_fits_i128(mpz_srcptr x);
// Preconditions: the value fits (checked; a misfit is an internal fault).
i128 mpz_to_i128(mpz_srcptr x);
std::optional<i128> mpz_try_i128(mpz_srcptr x);

// Floor and ceiling quotients, and the Euclidean remainder (in [0, |m|)). Divisors are non-zero.
mpz_class floor_div(const mpz_class& a, const mpz_class& b);
mpz_class ceil_div(const mpz_class& a, const mpz_class& b);
mpz_class euclid_mod(const mpz_class& a, const mpz_class& m);
i128 floor_div(i128 a, i128 b);
i128 ceil_div(i128 a, i128 b);
i128 euclid_mod(i128 a, i128 m);

// Nearest binary64, ties to even; overflow gives ±infinity, tiny values round into the
// subnormal range (and to ±0 below half the smallest subnormal).
double mpq_to_f64_nearest(const mpq_class& q);  // q canonical (positive denominator)
// The same for num / den with den > 0 (not necessarily reduced).
double ratio_to_f64_nearest(const mpz_class& num, const mpz_class& den);

}  // namespace vorn
