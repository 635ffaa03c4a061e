#pragma once
// Merging two z-rotation angles into one, exactly.
//
// The rewriting passes call this whenever two rotations act on the same parity. A refused merge
// is not an error of the pass: the caller keeps the rotations apart. The refusal is counted in the
// calling thread's angle-statistics collector (if one is installed) before it is returned.
#include <cstdint>

#include "symbolic_angle/angle.h"
#include "symbolic_angle/angle_error.h"
#include "symbolic_angle/context.h"

namespace vorn {

// s*a + b as a canonical angle. `a` is the angle already held (for example a phase term's),
// `b` the new one, and `s` the held term's polarity relative to the new rotation (+1 or -1; only
// its sign matters outside the pi/4 fast path).
//
// Two multiples of pi/4 merge through a table, building and allocating nothing; the result then
// lies in [0, 2pi). Every other pair goes through the exact builders of `ctx`; a multiple of pi is
// then reduced into [-pi, pi).
//
// On failure, InexactBinary64, NonFiniteInput, CoefficientLimit and LimitExceeded refusals are
// counted in the current collector (inexact_merges, non_finite_merges, limit_merges).
AngleResult<Angle> merge_rotation_angle(AngleContext& ctx, const Angle& a, std::int8_t s, const Angle& b);

}  // namespace vorn
