// Intervals and ellipses of grid synthesis: real results against closed forms or invariants
// evaluated at a high working precision.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/math.h"
#include "gridsynth_real_testing.h"

namespace gridsynth {
namespace {

using testing_support::close;
using testing_support::close_to;
using testing_support::ellipse;
using testing_support::expect_fault;
using testing_support::PrecisionScope;
using testing_support::quadratic_form;
using testing_support::real;
using testing_support::Ref;

// Converts both ends with real() and keeps their order, so interval(3, 1) builds an empty interval
// with lo > hi.
RealInterval interval(double lo, double hi) { return RealInterval{real(lo), real(hi)}; }

// ---------------------------------------------------------------------------------------------
// Intervals

TEST(GridsynthEllipse, IntervalScaleAddAndSub) {
  // At 64 bits every value in these tables is exact, so exact equality is a fair test.
  PrecisionScope scope(64);
  struct Case {
    RealInterval in;
    double c;
    double lo, hi;
  };
  // Scaling by −2 maps [1, 3] to [−6, −2] with the ends swapped. The empty [3, 1] scaled by 2
  // stays reversed as [6, 2].
  const std::vector<Case> cases = {
      {interval(1, 3), 2, 2, 6}, {interval(1, 3), -2, -6, -2},  // ends swapped so that lo <= hi survives
      {interval(1, 3), 0, 0, 0}, {interval(-1, 4), -0.5, -2, 0.5},
      {interval(3, 1), 2, 6, 2},  // an empty interval stays empty
  };
  for (const Case& c : cases) {
    RealInterval out = interval_scale(c.in, real(c.c));
    EXPECT_EQ(out.lo, real(c.lo)) << c.c;
    EXPECT_EQ(out.hi, real(c.hi)) << c.c;
  }
  RealInterval added = interval_add(interval(-1, 2), real(0.5));
  EXPECT_EQ(added.lo, real(-0.5));
  EXPECT_EQ(added.hi, real(2.5));
  RealInterval subtracted = interval_sub(interval(-1, 2), real(0.5));
  EXPECT_EQ(subtracted.lo, real(-1.5));
  EXPECT_EQ(subtracted.hi, real(1.5));
  EXPECT_EQ(interval_sub(interval(-1, 2), real(0.0)).lo, real(-1.0));
  EXPECT_EQ(interval(2, 5).width(), real(3.0));
  // width is hi − lo with no clamping, so an empty interval has a negative width.
  EXPECT_EQ(interval(5, 2).width(), real(-3.0));
}

TEST(GridsynthEllipse, FattenAmount) {
  PrecisionScope scope(64);
  struct Case {
    int64_t k;
    RealInterval in;
    double expected;
  };
  // Every expected amount is dyadic and exact at 64 bits. The empty [5, 2] and the zero-width [0,
  // 0] both expect 1.
  const std::vector<Case> cases = {
      {0, interval(0, 3), 1},    {0, interval(0, 20), 0.5}, {3, interval(1, 3), 0.625}, {0, interval(0, 10), 1},
      {1, interval(0, 10), 0.5}, {0, interval(5, 2), 1},    {2, interval(0, 2.5), 1},   {10, interval(0, 0.0), 1},
  };
  for (const Case& c : cases) {
    Real amount = fatten_amount(c.k, c.in);
    EXPECT_EQ(amount, real(c.expected)) << c.k << " " << c.in.lo << " " << c.in.hi;
    // The result takes the scope's precision whatever the inputs.
    EXPECT_EQ(amount.precision(), 64u);
  }
  expect_fault([] { (void)fatten_amount(-1, interval(0, 1)); }, "fatten_amount needs a non-negative exponent");
}

// ---------------------------------------------------------------------------------------------
// Ellipses

TEST(GridsynthEllipse, SqrtDetAndBoundingBox) {
  PrecisionScope scope(300);
  // The helper's arguments are d00, d01, d10, d11 and then the centre. This one is the unit circle
  // at the origin.
  Ellipse circle = ellipse(1, 0, 0, 1, 0, 0);
  EXPECT_EQ(circle.sqrt_det(), real(1.0));
  BoundingBox unit = circle.bounding_box();
  EXPECT_EQ(unit.x.lo, real(-1.0));
  EXPECT_EQ(unit.x.hi, real(1.0));
  EXPECT_EQ(unit.y.lo, real(-1.0));
  EXPECT_EQ(unit.y.hi, real(1.0));

  // d = [[2, 1], [1, 3]]: det 5, half-widths √(3/5) and √(2/5) around the centre. d01 is ignored.
  Ellipse tilted = ellipse(2, 99, 1, 3, 1, -2);
  // The determinant is d00·d11 − d10² = 2·3 − 1 = 5, so sqrt_det is √5, checked to 295 bits.
  EXPECT_TRUE(close(tilted.sqrt_det(), Real::from_int(5L).sqrt_at(300), 295));
  BoundingBox box = tilted.bounding_box();
  // The half-widths are √(d11/det) = √(3/5) in x and √(d00/det) = √(2/5) in y.
  Real hx = Real::from_ratio(3, 5, 300).sqrt_at(300);
  Real hy = Real::from_ratio(2, 5, 300).sqrt_at(300);
  EXPECT_TRUE(close(box.x.lo, real(1.0) - hx, 290));
  EXPECT_TRUE(close(box.x.hi, real(1.0) + hx, 290));
  EXPECT_TRUE(close(box.y.lo, real(-2.0) - hy, 290));
  EXPECT_TRUE(close(box.y.hi, real(-2.0) + hy, 290));
  // The widest points of the ellipse touch the box: on the boundary at x = p.x + hx.
  Real touching_y = real(-2.0) - hx * real(1.0) / real(3.0);  // y where the form is stationary in y
  // Setting the y-derivative to zero gives d10·(x − 1) + d11·(y + 2) = 0, so y = −2 − hx/3. There
  // the form must equal 1 exactly at the box's right edge.
  EXPECT_TRUE(close(quadratic_form(tilted, box.x.hi, touching_y), real(1.0), 285));
}

TEST(GridsynthEllipse, NormalizeScalesThePlane) {
  PrecisionScope scope(300);
  // Here det is 16. normalize divides d by √det = 4, giving the identity, and multiplies the
  // centre by det^(1/4) = 2, giving (2, 0).
  Ellipse diag = ellipse(4, 0, 0, 4, 1, 0).normalize();
  EXPECT_EQ(diag.d00(), real(1.0));
  EXPECT_EQ(diag.d10(), real(0.0));
  EXPECT_EQ(diag.d11(), real(1.0));
  EXPECT_EQ(diag.p.x, real(2.0));
  EXPECT_EQ(diag.p.y, real(0.0));

  Ellipse original = ellipse(2, 1, 1, 3, 1, -1);
  Ellipse normal = original.normalize();
  EXPECT_TRUE(close(normal.sqrt_det(), real(1.0), 290));
  // r = 5^(1/4) is det^(1/4) for det 5. The normalized form at (x·r, y·r) must equal the original
  // form at (x, y).
  Real r = Real::from_int(5L).sqrt_at(300).sqrt_at(300);
  for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {1.3, -0.7}, {2, 2}, {1, -1.5}}) {
    Real value = quadratic_form(original, real(x), real(y));
    Real scaled = quadratic_form(normal, real(x) * r, real(y) * r);
    EXPECT_TRUE(close(scaled, value, 285)) << x << " " << y;
  }
}

TEST(GridsynthEllipse, PointScaleIsExact) {
  // x = 1 + 2^-63 needs all 64 bits.
  Real x = Real::from_int(1L, 64) + Real::from_int(1L, 64).mul_2exp(-63);
  // Each coordinate keeps its own precision marker: x stays at 64 bits and y at 20.
  Point scaled = point_scale(Point{x, Real::from_int(3L, 20)}, x);
  EXPECT_EQ(scaled.x.precision(), 64u);
  EXPECT_EQ(scaled.y.precision(), 20u);
  EXPECT_EQ(scaled.x, x.mul_exact(x));
  // x² = 1 + 2^-62 + 2^-126. The product rounded to 64 bits drops the last term, while point_scale
  // keeps it.
  EXPECT_NE(scaled.x, x * x);  // the rounded product loses 2^-126
  EXPECT_EQ(scaled.y, x.mul_exact(Real::from_int(3L, 20)));
}

TEST(GridsynthEllipse, DebugText) {
  // Zeros print as "0" and other values in scientific form, for example 0.5 as 5e-1.
  EXPECT_EQ(ellipse(1, 0, 0, 0.5, -2, 0).debug_text(), "Ellipse { d: [1e0, 0, 0, 5e-1], p: [-2e0, 0] }");
}

}  // namespace
}  // namespace gridsynth
