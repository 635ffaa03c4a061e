#pragma once
// An independent reference for the certified-arithmetic tests: real enclosures computed by MPFR
// with directed rounding at a precision far above any interval precision under test. A tested
// interval is right when it contains the reference enclosure (which contains the true value).
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cstdint>
#include <utility>

#include "interval/interval.h"

namespace vorn::reference {

class RealBounds {
 public:
  static constexpr mpfr_prec_t kBits = 12000;

  RealBounds() {
    mpfr_init2(lo_, kBits);
    mpfr_init2(hi_, kBits);
    mpfr_set_zero(lo_, 1);
    mpfr_set_zero(hi_, 1);
  }
  RealBounds(const RealBounds& o) : RealBounds() {
    mpfr_set(lo_, o.lo_, MPFR_RNDN);
    mpfr_set(hi_, o.hi_, MPFR_RNDN);
  }
  RealBounds& operator=(const RealBounds& o) {
    mpfr_set(lo_, o.lo_, MPFR_RNDN);
    mpfr_set(hi_, o.hi_, MPFR_RNDN);
    return *this;
  }
  ~RealBounds() {
    mpfr_clear(lo_);
    mpfr_clear(hi_);
  }

  static RealBounds of(const mpq_class& q) {
    RealBounds r;
    mpfr_set_q(r.lo_, q.get_mpq_t(), MPFR_RNDD);
    mpfr_set_q(r.hi_, q.get_mpq_t(), MPFR_RNDU);
    return r;
  }
  static RealBounds of(double x) { return of(mpq_class(x)); }
  static RealBounds pi() {
    RealBounds r;
    mpfr_const_pi(r.lo_, MPFR_RNDD);
    mpfr_const_pi(r.hi_, MPFR_RNDU);
    return r;
  }

  friend RealBounds operator+(const RealBounds& a, const RealBounds& b) {
    RealBounds r;
    mpfr_add(r.lo_, a.lo_, b.lo_, MPFR_RNDD);
    mpfr_add(r.hi_, a.hi_, b.hi_, MPFR_RNDU);
    return r;
  }
  friend RealBounds operator-(const RealBounds& a, const RealBounds& b) {
    RealBounds r;
    mpfr_sub(r.lo_, a.lo_, b.hi_, MPFR_RNDD);
    mpfr_sub(r.hi_, a.hi_, b.lo_, MPFR_RNDU);
    return r;
  }
  friend RealBounds operator*(const RealBounds& a, const RealBounds& b) {
    RealBounds r;
    mpfr_t t;
    mpfr_init2(t, kBits);
    bool first = true;
    for (auto* x : {a.lo_, a.hi_}) {
      for (auto* y : {b.lo_, b.hi_}) {
        mpfr_mul(t, x, y, MPFR_RNDD);
        if (first || mpfr_less_p(t, r.lo_)) mpfr_set(r.lo_, t, MPFR_RNDN);
        mpfr_mul(t, x, y, MPFR_RNDU);
        if (first || mpfr_greater_p(t, r.hi_)) mpfr_set(r.hi_, t, MPFR_RNDN);
        first = false;
      }
    }
    mpfr_clear(t);
    return r;
  }
  // Only for a divisor whose enclosure excludes zero.
  friend RealBounds operator/(const RealBounds& a, const RealBounds& b) {
    RealBounds inv;
    mpfr_ui_div(inv.lo_, 1, b.hi_, MPFR_RNDD);
    mpfr_ui_div(inv.hi_, 1, b.lo_, MPFR_RNDU);
    return a * inv;
  }

  // f applied to an enclosure on which f is monotone (increasing or decreasing).
  template <class F>
  RealBounds monotone(F f, bool increasing) const {
    RealBounds r;
    f(r.lo_, increasing ? lo_ : hi_, MPFR_RNDD);
    f(r.hi_, increasing ? hi_ : lo_, MPFR_RNDU);
    return r;
  }

  const mpfr_t& lo() const { return lo_; }
  const mpfr_t& hi() const { return hi_; }

 private:
  mpfr_t lo_;
  mpfr_t hi_;
};

inline RealBounds sin_of(const RealBounds& x, bool increasing = true) { return x.monotone(mpfr_sin, increasing); }
inline RealBounds cos_of(const RealBounds& x, bool increasing = false) { return x.monotone(mpfr_cos, increasing); }

// lower * 2^-p <= every value of v <= upper * 2^-p.
inline ::testing::AssertionResult Encloses(const Interval& iv, std::uint64_t p, const RealBounds& v) {
  mpfr_t t;
  mpfr_init2(t, RealBounds::kBits);
  mpfr_mul_2ui(t, v.lo(), p, MPFR_RNDN);  // exact: a power of two
  const bool lower_ok = mpfr_cmp_z(t, iv.lower.get_mpz_t()) >= 0;
  mpfr_mul_2ui(t, v.hi(), p, MPFR_RNDN);
  const bool upper_ok = mpfr_cmp_z(t, iv.upper.get_mpz_t()) <= 0;
  mpfr_clear(t);
  if (lower_ok && upper_ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "[" << iv.lower.get_str() << ", " << iv.upper.get_str() << "] at p=" << p
                                       << (lower_ok ? "" : " lower bound too high")
                                       << (upper_ok ? "" : " upper bound too low");
}

// Bit length of the width upper - lower, in units: the enclosure is tight to p - this bits.
inline std::uint64_t width_bits(const Interval& iv) { return bit_length(iv.upper - iv.lower); }

}  // namespace vorn::reference
