#pragma once
// Upright reduction: a special grid operator G that makes both ellipses of the search "upright",
// i.e. each well approximated by its bounding box, so that the two-dimensional grid problem can be
// enumerated box by box (Ross–Selinger). G is found by a step loop over the normalised pair: each
// step reads a few real quantities (biases, skew), picks one operator from a fixed menu, or a
// shift folded into the accumulated operator, and stops once the skew is small.
//
// Debug records go to the target "zarozavadod::to_upright", only when `verbose` is set and the
// log facade admits Debug records.
#include <optional>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/real.h"
#include "gridsynth/grid_op.h"
#include "gridsynth/regions.h"

namespace gridsynth {

// What the reduction hands to the two-dimensional grid problem.
struct UprightResult {
  // G applied to the two given (not normalised) ellipses: G on A, G• on B.
  EllipsePair pair;
  BoundingBox bbox_a;
  GridOp op;
  BoundingBox bbox_b;
};

// The value carried from step to step. The operator found so far is op_left · op_right.
struct UprightState {
  EllipsePair pair;
  GridOp op_left;
  GridOp op_right;
  bool done = false;
};

// δ/a of the ellipse (d11 over d00).
Real ellipse_bias(const Ellipse& e);
// bias(B) / bias(A).
Real pair_bias(const EllipsePair& pair);
// b_A² + b_B² (the off-diagonal entries d10).
Real pair_skew(const EllipsePair& pair);

// The most steps the upright loop takes. Real pairs need about 60 to 125; a working precision
// too low for the pair can make a step undo the previous one for ever.
inline constexpr int kMaxUprightSteps = 10000;

// G for the ellipses of the two regions, then G applied to copies of them and their bounding
// boxes, or none when the loop did not finish within kMaxUprightSteps. The regions are not
// changed.
std::optional<UprightResult> to_upright_set_pair(const EpsilonRegion& a, const DiskRegion& b, bool verbose);

// Normalises both ellipses and runs upright_step until the pair is upright; returns
// op_left · op_right, or none after kMaxUprightSteps steps without an upright pair.
std::optional<GridOp> to_upright_ellipse_pair(const Ellipse& a, const Ellipse& b, bool verbose);

// One step of the loop (see the implementation for the order of the tests).
UprightState upright_step(UprightState state, bool verbose);

// The pair acted on by G (G on A, G• on B); op_right := G · op_right; done = false.
UprightState apply_to_state(UprightState state, const GridOp& g);

}  // namespace gridsynth
