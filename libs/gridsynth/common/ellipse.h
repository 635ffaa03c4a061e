#pragma once
// Ellipses, closed real intervals and bounding boxes: the geometry in which grid synthesis states
// its two target regions and its grid problems. Every helper is a pure function of its inputs and
// the working precision.
#include <array>
#include <cstdint>
#include <string>

#include "gridsynth/common/real.h"

namespace gridsynth {

// A point of the plane.
struct Point {
  Real x;
  Real y;
};

// The closed interval [lo, hi]. A negative width means empty; lo <= hi is not enforced.
struct RealInterval {
  Real lo;
  Real hi;

  // hi − lo.
  Real width() const { return hi - lo; }
};

// The x interval and the y interval of an ellipse.
struct BoundingBox {
  RealInterval x;
  RealInterval y;
};

// The set of points x with (x − p)ᵀ d (x − p) <= 1. `d` is held row by row (d00, d01, d10, d11);
// the matrices built here are symmetric, and the helpers read d10 for the off-diagonal entry and
// never d01. The helpers that take roots require d positive definite.
struct Ellipse {
  std::array<Real, 4> d;
  Point p;

  const Real& d00() const { return d[0]; }
  const Real& d01() const { return d[1]; }
  const Real& d10() const { return d[2]; }
  const Real& d11() const { return d[3]; }

  // √(d00·d11 − d10²) at the working precision.
  Real sqrt_det() const;
  // Centre ± (√d11 / √det, √d00 / √det).
  BoundingBox bounding_box() const;
  // The same ellipse in the plane scaled by r = det(d)^(1/4): its matrix has determinant 1 and x
  // lies in this ellipse exactly when r·x lies in the result.
  Ellipse normalize() const;
  // "Ellipse { d: [d00, d01, d10, d11], p: [x, y] }", for logs.
  std::string debug_text() const;
};

// The epsilon-region ellipse `A` and the disk ellipse `B`, transformed together.
struct EllipsePair {
  Ellipse A;
  Ellipse B;
};

// Both coordinates times r, exactly; each keeps its own precision marker.
Point point_scale(const Point& point, const Real& r);
// [lo·c, hi·c], with the ends swapped when c < 0.
RealInterval interval_scale(const RealInterval& interval, const Real& c);
// [lo + c, hi + c] and [lo − c, hi − c].
RealInterval interval_add(const RealInterval& interval, const Real& c);
RealInterval interval_sub(const RealInterval& interval, const Real& c);
// 10 / max(10, 2^k · width(I)), rounded: 1 while 2^k · width <= 10. k must not be negative.
Real fatten_amount(int64_t k, const RealInterval& interval);

}  // namespace gridsynth
