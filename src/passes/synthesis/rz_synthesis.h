#pragma once
// Certified z-rotation synthesis: a Clifford+T word whose exact operator is proved, by
// outward-rounded interval arithmetic, to lie within epsilon of the target rotation up to a global
// phase. Candidates come from grid synthesis; successes are remembered in the process-wide
// RotationResultCache.
#include <gmpxx.h>

#include <cstdint>
#include <string_view>

#include "gridsynth/gridsynth.h"
#include "interval/interval.h"
#include "symbolic_angle/angle.h"
#include "synthesis/gate_words.h"
#include "synthesis/target_enclosure.h"

namespace vorn {

// The smallest epsilon certification accepts (the double nearest to 1e-80).
inline constexpr double kMinCertifiedEpsilon = 1e-80;

// A word for rz of `form` of `angle` within `epsilon` (Frobenius distance up to a global phase,
// which also bounds the operator-norm distance). Angles within epsilon of the identity give the
// empty word. Fails with a fixed message:
//   "certification precision limit: epsilon must be at least 1e-80"
//   "certification precision limit reached"              (the starting precision exceeds 2048)
//   "symbolic target could not be enclosed within the precision budget"
//   "synthesis output limit reached"                     (a word of more than 8192 letters)
//   "candidate verification failed after 3 attempts"
// or the text of a certification failure. Callers serialise calls (the grid-synthesis working
// precision is process-wide state).
Certified<GateWord> synthesize_rz_certified(const Angle& angle, TargetForm form, double epsilon);

// n * 2^-scale as a grid-synthesis real, carried at the bit length of n, rounded half to even
// to `precision` bits when n is longer.
gridsynth::Real to_exact_number(const mpz_class& n, std::uint64_t scale, std::uint64_t precision);

}  // namespace vorn
