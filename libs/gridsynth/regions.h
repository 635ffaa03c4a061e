#pragma once
// The two regions the search intersects (see gridsynth.h): A, the thin sliver of the disk next
// to the target direction, and B, the disk for the √2-conjugate. The grid problems and the
// upright reduction take them from here.
#include <array>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/real.h"
#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {

// Region A: the points z with |z|² <= s and z_x·Re z + z_y·Im z >= centre_distance, enclosed by
// an ellipse with semi-axes √s·ε²/8 along e^(−iθ/2) and √s·ε/2 across it.
struct EpsilonRegion {
  Ellipse ellipse;
  Real theta;
  Real epsilon;
  ZRootTwo scale;
  // √(1 − ε²/4)·√s: the distance of the ellipse centre from the origin and the threshold of the
  // half-plane.
  Real centre_distance;
  // cos(−θ/2) and sin(−θ/2).
  Real z_x;
  Real z_y;
};

// Region B: the disk of radius √s about the origin.
struct DiskRegion {
  Ellipse ellipse;
  ZRootTwo scale;
};

// A 2×2 real matrix, row by row.
using RealMat2 = std::array<Real, 4>;

// Region A for θ, ε and the region scale s, at the working precision.
EpsilonRegion epsilon_region(const Real& theta, const Real& epsilon, const ZRootTwo& scale);
// Region B for the region scale s.
DiskRegion second_region(const ZRootTwo& scale);

// a·b, each entry accumulated from an exact zero at the working precision.
RealMat2 fbig_mat2_mul(const RealMat2& a, const RealMat2& b);

}  // namespace gridsynth
