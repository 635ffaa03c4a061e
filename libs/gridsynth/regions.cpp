/*
 * Builds the two search regions as ellipses. Region A's matrix is rotation·diag·rotationᵀ, with
 * its centre at distance √(1 − ε²/4)·√s along (cos(−θ/2), sin(−θ/2)). Region B is the matrix I/s
 * centred at the origin. Each product and quotient passes through w, so it is rounded to the
 * working precision.
 */
#include "gridsynth/regions.h"

#include <utility>

#include "gridsynth/common/math.h"

namespace gridsynth {
namespace {

// Every intermediate real of a region is carried at the working precision.
Real w(const Real& x) { return x.at_working(); }

Real constant(double value) { return Real::from_double(value, get_precision()); }

}  // namespace

RealMat2 fbig_mat2_mul(const RealMat2& a, const RealMat2& b) {
  RealMat2 c;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      Real sum = Real::from_int(0L, get_precision());
      // Each product is rounded before it is added, and the sum is rounded again after.
      sum = w(sum + w(a[2 * i] * b[j]));
      sum = w(sum + w(a[2 * i + 1] * b[2 + j]));
      c[2 * i + j] = std::move(sum);
    }
  }
  return c;
}

EpsilonRegion epsilon_region(const Real& theta, const Real& epsilon, const ZRootTwo& scale) {
  const Real s = scale.to_real();
  const Real eps_sq = w(epsilon * epsilon);
  const Real centre_distance = w(sqrt_real(w(constant(1.0) - w(eps_sq / constant(4.0)))) * sqrt_real(s));

  const Real phi = w(-w(theta / constant(2.0)));
  const Real z_x = cos_series(phi);
  const Real z_y = sin_series(phi);

  // Semi-axes √s·ε²/8 along the target direction and √s·ε/2 across it, turned to face e^(−iθ/2).
  const Real zero = Real::from_int(0L, get_precision());
  const RealMat2 rotation{z_x, w(-z_y), z_y, z_x};
  // The entries are 1/r² for the semi-axes r = √s·ε²/8 and √s·ε/2. For example, (√s·ε/2)² = sε²/4
  // gives 4/(ε²s).
  const RealMat2 axes{w(w(constant(64.0) * w(epsilon.powi(-4))) / s), zero, zero,
                      w(w(constant(4.0) * w(epsilon.powi(-2))) / s)};
  const RealMat2 rotation_t{z_x, z_y, w(-z_y), z_x};

  EpsilonRegion region;
  // The order R·D·Rᵀ turns the axes by −θ/2. The order Rᵀ·D·R would turn them by +θ/2.
  region.ellipse.d = fbig_mat2_mul(fbig_mat2_mul(rotation, axes), rotation_t);
  region.ellipse.p = Point{w(centre_distance * z_x), w(centre_distance * z_y)};
  region.theta = theta;
  region.epsilon = epsilon;
  region.scale = scale;
  region.centre_distance = centre_distance;
  region.z_x = z_x;
  region.z_y = z_y;
  return region;
}

DiskRegion second_region(const ZRootTwo& scale) {
  const Real s = scale.to_real();
  const Real zero = Real::from_int(0L, get_precision());
  // With 1/s on the diagonal, the ellipse is the disk of radius √s.
  const Real inverse = w(constant(1.0) / s);
  DiskRegion region;
  region.ellipse.d = {inverse, zero, zero, inverse};
  region.ellipse.p = Point{zero, zero};
  region.scale = scale;
  return region;
}

}  // namespace gridsynth
