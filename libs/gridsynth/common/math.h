#pragma once
// Real-number foundation of grid synthesis: the working precision and the `Real` type
// (gridsynth/common/real.h), the constants π and 2π, the trigonometric series that place the
// target rotation, and the small numeric helpers shared by the rings, the grid problems and the
// search.
#include <gmpxx.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>

#include "gridsynth/common/real.h"

namespace gridsynth {

// π and 2π, computed at first use at the working precision in force then (threads that race to
// compute one all get the first value stored) and kept for the life of the process. Reading TWO_PI
// computes PI first.
const Real& PI();
const Real& TWO_PI();

// n at the working precision (rounded half to even when longer).
Real ibig_to_real(const mpz_class& n);
// x reduced to (-π, π] against the stored TWO_PI and PI.
Real trig_argument(const Real& x);
// Taylor series of the reduced argument, summed at the working precision until a term no longer
// changes the sum.
Real cos_series(const Real& x);
Real sin_series(const Real& x);

// √2 at the working precision (valid until the working precision changes).
const Real& sqrt2_real();
// √x at the working precision (x first rounded to it when it carries more).
Real sqrt_real(const Real& x);
// √2^n: 2^⌊n/2⌋ exactly, times sqrt2_real() when n is odd.
Real sqrt2_pow_real(int64_t n);
// x against zero, exactly.
std::strong_ordering real_sign(const Real& x);
// The largest integer m >= 0 with m² <= x. x < 0 raises "Negative input to floorsqrt".
mpz_class floorsqrt(const Real& x);
// (n, r) with x = r·y^n, found by repeated squaring of y (y > 1). For x not an exact power of y,
// n = ⌊log_y x⌋ and 1 <= r < y. x <= 0 raises "math domain error"; y <= 1 is refused too.
std::pair<mpz_class, Real> floor_log(const Real& x, const Real& y);
// The integer nearest to x / y, halves away from zero (y nonzero).
mpz_class round_div(const mpz_class& x, const mpz_class& y);
// Real roots (t1, t2) of a·t² + b·t + c = 0, t1 = (-b - √D)/(2a), t2 = (-b + √D)/(2a), computed
// without cancellation; absent when there is none (or a = b = 0). For a = 0 both are -c/b.
std::optional<std::pair<Real, Real>> region_arith(const Real& a, const Real& b, const Real& c);

}  // namespace gridsynth
