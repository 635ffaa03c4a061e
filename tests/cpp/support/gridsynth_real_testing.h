#pragma once
// Test support for the real-valued side of grid synthesis: a scoped working precision, fault
// expectations, and comparison against MPFR references computed at a much higher precision.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cstdint>
#include <functional>
#include <string>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"

namespace gridsynth::testing_support {

// Sets the working precision for one test and restores the previous value afterwards.
class PrecisionScope {
 public:
  explicit PrecisionScope(uint64_t bits) : saved_(get_precision()) { set_precision(bits); }
  ~PrecisionScope() { set_precision(saved_); }
  PrecisionScope(const PrecisionScope&) = delete;
  PrecisionScope& operator=(const PrecisionScope&) = delete;

 private:
  uint64_t saved_;
};

// The rotation synthesis fixes π at 2048 bits before its first use; tests that need π do the same
// so that the order in which tests run cannot leave a different π behind.
inline void force_constants_as_synthesis_does() {
  PrecisionScope scope(2048);
  (void)PI();
  (void)TWO_PI();
}

inline void expect_fault(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "expected the fault \"" << message << "\"";
  } catch (const InternalError& error) {
    EXPECT_EQ(error.what(), message);
  }
}

// A high-precision MPFR scratch value.
class Ref {
 public:
  explicit Ref(long bits = 8000) { mpfr_init2(v_, bits); }
  explicit Ref(const Real& x, long bits = 8000) : Ref(bits) { mpfr_set(v_, x.raw(), MPFR_RNDN); }
  ~Ref() { mpfr_clear(v_); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

 private:
  mpfr_t v_;
};

// |x − ref| <= 2^(−bits) · max(1, |ref|).
inline ::testing::AssertionResult close_to(const Real& x, mpfr_srcptr ref, long bits) {
  Ref diff;
  mpfr_sub(diff.get(), x.raw(), ref, MPFR_RNDN);
  mpfr_abs(diff.get(), diff.get(), MPFR_RNDN);
  Ref bound;
  mpfr_abs(bound.get(), ref, MPFR_RNDN);
  if (mpfr_cmp_ui(bound.get(), 1) < 0) mpfr_set_ui(bound.get(), 1, MPFR_RNDN);
  mpfr_mul_2si(bound.get(), bound.get(), -bits, MPFR_RNDN);
  if (mpfr_lessequal_p(diff.get(), bound.get())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << x.to_string() << " differs from the reference by more than 2^-" << bits;
}

inline Real real(double x) { return Real::from_double(x); }

// |x − expected| within 2^(−bits) · max(1, |expected|).
inline ::testing::AssertionResult close(const Real& x, const Real& expected, long bits) {
  Ref ref(expected);
  return close_to(x, ref.get(), bits);
}

inline Ellipse ellipse(double d00, double d01, double d10, double d11, double px, double py) {
  return Ellipse{{real(d00), real(d01), real(d10), real(d11)}, Point{real(px), real(py)}};
}

// (x − p)ᵀ d (x − p), reading both off-diagonal entries as d10.
inline Real quadratic_form(const Ellipse& e, const Real& x, const Real& y) {
  Real dx = x - e.p.x;
  Real dy = y - e.p.y;
  return e.d00() * dx * dx + Real::from_int(2L) * e.d10() * dx * dy + e.d11() * dy * dy;
}

}  // namespace gridsynth::testing_support
