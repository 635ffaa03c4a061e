#include "support/bigint.h"

#include <bit>
#include <climits>
#include <cmath>
#include <string>

#include "support/fault.h"

namespace vorn {

static_assert(sizeof(long) == 8 && sizeof(mp_limb_t) == 8 && GMP_NAIL_BITS == 0, "64-bit longs and limbs are assumed");

std::uint64_t bit_length(std::uint64_t x) { return 64 - std::countl_zero(x); }

std::uint64_t bit_length(u128 x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? 64 + bit_length(high) : bit_length(static_cast<std::uint64_t>(x));
}

std::uint64_t bit_length(mpz_srcptr x) { return mpz_sgn(x) == 0 ? 0 : mpz_sizeinbase(x, 2); }

std::uint64_t gcd_u64(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  const int shift = std::countr_zero(a | b);
  a >>= std::countr_zero(a);
  do {
    b >>= std::countr_zero(b);
    if (a > b) std::swap(a, b);
    b -= a;
  } while (b != 0);
  return a << shift;
}

namespace {
int countr_zero_u128(u128 x) {
  const auto low = static_cast<std::uint64_t>(x);
  return low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<std::uint64_t>(x >> 64));
}
}  // namespace

u128 gcd_u128(u128 a, u128 b) {
  if (a == 0) return b;
  if (b == 0) return a;
  // Both fit 64 bits: the cheaper loop.
  if ((a >> 64) == 0 && (b >> 64) == 0) {
    return gcd_u64(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
  }
  const int shift = countr_zero_u128(a | b);
  a >>= countr_zero_u128(a);
  do {
    b >>= countr_zero_u128(b);
    if (a > b) std::swap(a, b);
    b -= a;
  } while (b != 0);
  return a << shift;
}

mpz_class mpz_from_u128(u128 x) {
  mpz_class result;
  const std::uint64_t words[2] = {static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64)};
  mpz_import(result.get_mpz_t(), 2, -1, sizeof(std::uint64_t), 0, 0, words);
  return result;
}

mpz_class mpz_from_i128(i128 x) {
  mpz_class result = mpz_from_u128(magnitude(x));
  if (x < 0) mpz_neg(result.get_mpz_t(), result.get_mpz_t());
  return result;
}

mpz_class mpz_from_i64(std::int64_t x) { return mpz_class(static_cast<long>(x)); }
mpz_class mpz_from_u64(std::uint64_t x) { return mpz_class(static_cast<unsigned long>(x)); }

bool mpz_fits_i64(mpz_srcptr x) { return mpz_fits_slong_p(x) != 0; }
bool mpz_fits_u64(mpz_srcptr x) { return mpz_fits_ulong_p(x) != 0; }

bool mpz_fits_i128(mpz_srcptr x) {
  const std::uint64_t bits = bit_length(x);
  if (bits < 128) return true;
  if (bits > 128 || mpz_sgn(x) > 0) return false;
  // Only -2^127 has 128 bits and fits.
  return mpz_scan1(x, 0) == 127;
}

std::optional<i128> mpz_try_i128(mpz_srcptr x) {
  if (!mpz_fits_i128(x)) return std::nullopt;
  const u128 mag = (u128(mpz_getlimbn(x, 1)) << 64) | u128(mpz_getlimbn(x, 0));
  return mpz_sgn(x) < 0 ? static_cast<i128>(u128(0) - mag) : static_cast<i128>(mag);
}

i128 mpz_to_i128(mpz_srcptr x) {
  auto value = mpz_try_i128(x);
  if (!value) internal_fault("big integer does not fit i128");
  return *value;
}

mpz_class floor_div(const mpz_class& a, const mpz_class& b) {
  mpz_class q;
  mpz_fdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

mpz_class ceil_div(const mpz_class& a, const mpz_class& b) {
  mpz_class q;
  mpz_cdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

mpz_class euclid_mod(const mpz_class& a, const mpz_class& m) {
  mpz_class r;
  mpz_mod(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t());  // sign of |m|: in [0, |m|)
  return r;
}

i128 euclid_mod(i128 a, i128 m) {
  i128 r = a % m;
  if (r < 0) r += m < 0 ? -m : m;
  return r;
}

i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

i128 ceil_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) == (b < 0))) ++q;
  return q;
}

double ratio_to_f64_nearest(const mpz_class& num, const mpz_class& den) {
  if (mpz_sgn(den.get_mpz_t()) <= 0) internal_fault("ratio_to_f64_nearest: denominator not positive");
  const int sign = mpz_sgn(num.get_mpz_t());
  if (sign == 0) return 0.0;
  mpz_class a = abs(num);
  mpz_class b = den;
  const auto la = static_cast<long>(bit_length(a));
  const auto lb = static_cast<long>(bit_length(b));
  const double signed_one = sign < 0 ? -1.0 : 1.0;
  // The value lies in [2^(la-lb-1), 2^(la-lb+1)): far outside the binary64 range the answer is
  // known without dividing.
  if (la - lb > 1025) return signed_one * HUGE_VAL;
  if (la - lb < -1080) return signed_one * 0.0;
  // Scale so that the integer quotient has 55 or 56 bits: two guard bits beyond the 53 kept,
  // with the remainder acting as the sticky bit.
  const long scale = 55 - (la - lb);
  if (scale >= 0) {
    mpz_mul_2exp(a.get_mpz_t(), a.get_mpz_t(), static_cast<mp_bitcnt_t>(scale));
  } else {
    mpz_mul_2exp(b.get_mpz_t(), b.get_mpz_t(), static_cast<mp_bitcnt_t>(-scale));
  }
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  const bool sticky = mpz_sgn(r.get_mpz_t()) != 0;
  const std::uint64_t qv = mpz_get_ui(q.get_mpz_t());
  const auto qbits = static_cast<long>(bit_length(qv));
  // Value = (q + frac) * 2^-scale, its leading bit has weight 2^top.
  const long top = qbits - 1 - scale;
  if (top > 1023) return signed_one * HUGE_VAL;
  // Bits kept: 53 for normal values, fewer down to the 2^-1074 position for subnormals.
  const long keep = top >= -1022 ? 53 : top + 1075;
  if (keep < 0) return signed_one * 0.0;  // below 2^-1075: nearest is zero
  const long drop = qbits - keep;         // at least 2
  std::uint64_t kept = drop >= 64 ? 0 : qv >> drop;
  const std::uint64_t rest = drop >= 64 ? qv : qv & ((std::uint64_t(1) << drop) - 1);
  const std::uint64_t half = std::uint64_t(1) << (drop - 1);
  if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) ++kept;
  // kept <= 2^53, so the conversion is exact and ldexp rounds nothing (it overflows to infinity
  // exactly when rounding carried past the largest finite value).
  return signed_one * std::ldexp(static_cast<double>(kept), static_cast<int>(drop - scale));
}

double mpq_to_f64_nearest(const mpq_class& q) { return ratio_to_f64_nearest(q.get_num(), q.get_den()); }

}  // namespace vorn
