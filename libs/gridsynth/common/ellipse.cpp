/*
 * Geometry helpers for the grid problems: an ellipse's determinant root, its bounding box and its
 * normalised form, along with shifting and scaling of intervals and points and the fatten factor.
 * Roots are taken at the working precision, and several results are rounded back to it;
 * point_scale keeps full products instead.
 */
#include "gridsynth/common/ellipse.h"

#include <utility>

#include "gridsynth/common/fault.h"

namespace gridsynth {

Real Ellipse::sqrt_det() const {
  Real t = d11() * d00();
  Real q = d10().powi(2);
  return (t - q).sqrt_at(get_precision());
}

BoundingBox Ellipse::bounding_box() const {
  uint64_t p = get_precision();
  Real s = sqrt_det();
  // Example: d = diag(4, 1) gives det 4, s = 2, hx = 1/2 and hy = 1, which is the extent of 4x² +
  // y² <= 1.
  Real hx = (d11().sqrt_at(p) / s).rounded();
  Real hy = (d00().sqrt_at(p) / s).rounded();
  return BoundingBox{RealInterval{this->p.x - hx, this->p.x + hx}, RealInterval{this->p.y - hy, this->p.y + hy}};
}

Ellipse Ellipse::normalize() const {
  Real s = sqrt_det();
  // r = det^(1/4); dividing d by √det makes its determinant det / det = 1.
  Real r = s.sqrt_at(get_precision());
  Ellipse out;
  for (size_t i = 0; i < 4; ++i) out.d[i] = (d[i] / s).rounded();
  out.p = point_scale(p, r);
  return out;
}

std::string Ellipse::debug_text() const {
  return "Ellipse { d: [" + d[0].to_string() + ", " + d[1].to_string() + ", " + d[2].to_string() + ", " +
         d[3].to_string() + "], p: [" + p.x.to_string() + ", " + p.y.to_string() + "] }";
}

Point point_scale(const Point& point, const Real& r) { return Point{point.x.mul_exact(r), point.y.mul_exact(r)}; }

RealInterval interval_scale(const RealInterval& interval, const Real& c) {
  if (c.sign() < 0) return RealInterval{interval.hi * c, interval.lo * c};
  return RealInterval{interval.lo * c, interval.hi * c};
}

RealInterval interval_add(const RealInterval& interval, const Real& c) {
  return RealInterval{interval.lo + c, interval.hi + c};
}

RealInterval interval_sub(const RealInterval& interval, const Real& c) { return interval_add(interval, -c); }

Real fatten_amount(int64_t k, const RealInterval& interval) {
  if (k < 0) internal_error("fatten_amount needs a non-negative exponent");
  const Real ten = Real::from_int(10L, get_precision());
  // Times 2^k is exact, so the product keeps the width's precision.
  Real m = interval.width().mul_2exp(static_cast<long>(k));
  // The larger of the two, the second on a tie.
  const Real& divisor = ten > m ? ten : m;
  return (ten / divisor).rounded();
}

}  // namespace gridsynth
