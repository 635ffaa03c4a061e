#pragma once
// Machine-word fast paths for ring arithmetic: most coefficients a search meets fit in 64 bits, and
// sums of a few products of them in 128 bits. The big-integer code stays the reference; these
// helpers only move values in and out of words.
#include <gmpxx.h>

#include <climits>

namespace gridsynth {

// |v| < 2^bits (bits at most 63), with the value in `out`.
inline bool small_coefficient(const mpz_class& v, int bits, long& out) {
  const mpz_srcptr z = v.get_mpz_t();
  if (mpz_size(z) > 1 || (mpz_size(z) == 1 && mpz_getlimbn(z, 0) >= (mp_limb_t{1} << bits))) return false;
  out = mpz_get_si(z);
  return true;
}

inline void set_from_u128(mpz_class& out, unsigned __int128 v) {
  mpz_set_ui(out.get_mpz_t(), static_cast<unsigned long>(v >> 64));
  mpz_mul_2exp(out.get_mpz_t(), out.get_mpz_t(), 64);
  mpz_add_ui(out.get_mpz_t(), out.get_mpz_t(), static_cast<unsigned long>(v));
}

inline void set_from_i128(mpz_class& out, __int128 v) {
  if (v >= LONG_MIN && v <= LONG_MAX) {
    mpz_set_si(out.get_mpz_t(), static_cast<long>(v));
    return;
  }
  set_from_u128(out, v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v));
  if (v < 0) mpz_neg(out.get_mpz_t(), out.get_mpz_t());
}

}  // namespace gridsynth
