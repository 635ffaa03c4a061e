// Grid operators. Ring results are checked exactly (products against inverses, actions against
// the real matrix on every small element); real results against closed forms or invariants
// evaluated at a high working precision.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/math.h"
#include "gridsynth/grid_op.h"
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

// ---------------------------------------------------------------------------------------------
// Grid operators

GridOp op(std::vector<long> u0, std::vector<long> u1) {
  return GridOp(ZOmega(u0[0], u0[1], u0[2], u0[3]), ZOmega(u1[0], u1[1], u1[2], u1[3]));
}

struct NamedOp {
  std::string name;
  GridOp g;
};

// The operators of the upright reduction, and a few of their products and powers.
std::vector<NamedOp> special_ops() {
  GridOp s = op({-1, 0, 1, 1}, {1, -1, 1, 0});
  GridOp k = op({-1, -1, 0, 0}, {0, -1, 1, 0});
  GridOp r = op({0, 0, 1, 0}, {1, 0, 0, 0});
  return {
      {"identity", GridOp::identity()},
      {"Z", op({0, 0, 0, 1}, {0, -1, 0, 0})},
      {"X", op({0, 1, 0, 0}, {0, 0, 0, 1})},
      {"S", s},
      {"R", r},
      {"K", k},
      {"K_conj_sq2", op({1, -1, 0, 0}, {0, -1, -1, 0})},
      {"A(3)", op({0, 0, 0, 1}, {0, 1, 0, 6})},
      {"B(-2)", op({0, 0, 0, 1}, {-2, 1, 2, 0})},
      {"K·S^3·R", k * s.pow_i32(3) * r},
      {"S^-2·K", s.pow_i32(-2) * k},
  };
}

TEST(GridsynthGridOp, IdentityAndInvolutions) {
  PrecisionScope scope(128);
  GridOp id = GridOp::identity();
  EXPECT_TRUE(id.is_special());
  ASSERT_TRUE(id.inverse().has_value());
  EXPECT_EQ(*id.inverse(), id);
  ZOmega u(3, -1, 4, 1);
  EXPECT_EQ(id.apply_zomega(u), u);
  Ellipse e = ellipse(2, 1, 1, 3, 0.5, -0.25);
  Ellipse same = apply_grid_op(id, e);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(same.d[i], e.d[i]) << i;
  EXPECT_EQ(same.p.x, e.p.x);
  EXPECT_EQ(same.p.y, e.p.y);

  GridOp x = op({0, 1, 0, 0}, {0, 0, 0, 1});
  EXPECT_TRUE(x.is_special());
  EXPECT_EQ(*x.inverse(), x);
  EXPECT_EQ(x * x, id);
  // X swaps the axes exactly.
  Ellipse swapped = apply_grid_op(x, ellipse(2, 0, 0, 5, 1, 3));
  EXPECT_EQ(swapped.d00(), real(5.0));
  EXPECT_EQ(swapped.d10(), real(0.0));
  EXPECT_EQ(swapped.d11(), real(2.0));
  EXPECT_EQ(swapped.p.x, real(3.0));
  EXPECT_EQ(swapped.p.y, real(1.0));
}

TEST(GridsynthGridOp, InverseProductsAndRealMatrices) {
  PrecisionScope scope(256);
  const GridOp id = GridOp::identity();
  for (const NamedOp& named : special_ops()) {
    const GridOp& g = named.g;
    ASSERT_TRUE(g.is_special()) << named.name;
    std::optional<GridOp> inv = g.inverse();
    ASSERT_TRUE(inv.has_value()) << named.name;
    EXPECT_EQ(g * *inv, id) << named.name;
    EXPECT_EQ(*inv * g, id) << named.name;
    // The real matrix of the inverse is the inverse of the real matrix.
    std::array<Real, 4> m = g.real_matrix();
    std::array<Real, 4> n = inv->real_matrix();
    EXPECT_TRUE(close(m[0] * n[0] + m[1] * n[2], real(1.0), 240)) << named.name;
    EXPECT_TRUE(close(m[0] * n[1] + m[1] * n[3], real(0.0), 240)) << named.name;
    EXPECT_TRUE(close(m[2] * n[0] + m[3] * n[2], real(0.0), 240)) << named.name;
    EXPECT_TRUE(close(m[2] * n[1] + m[3] * n[3], real(1.0), 240)) << named.name;
  }
}

TEST(GridsynthGridOp, ActionOnRingElementsFollowsTheRealMatrix) {
  PrecisionScope scope(200);
  for (const NamedOp& named : special_ops()) {
    const GridOp& g = named.g;
    std::array<Real, 4> m = g.real_matrix();
    for (long a = -2; a <= 2; ++a) {
      for (long b = -2; b <= 2; ++b) {
        for (long c = -2; c <= 2; ++c) {
          for (long d = -2; d <= 2; ++d) {
            ZOmega u(a, b, c, d);
            ZOmega image = g.apply_zomega(u);
            Real re = u.real_part();
            Real im = u.imag_part();
            ASSERT_TRUE(close(image.real_part(), m[0] * re + m[1] * im, 180)) << named.name << " " << u;
            ASSERT_TRUE(close(image.imag_part(), m[2] * re + m[3] * im, 180)) << named.name << " " << u;
          }
        }
      }
    }
  }
  // A product acts as the composition of its factors.
  const std::vector<NamedOp> ops = special_ops();
  ZOmega u(1, -2, 3, 5);
  for (const NamedOp& f : ops) {
    for (const NamedOp& h : ops) {
      EXPECT_EQ((f.g * h.g).apply_zomega(u), f.g.apply_zomega(h.g.apply_zomega(u))) << f.name << " " << h.name;
    }
  }
}

TEST(GridsynthGridOp, SqrtTwoConjugate) {
  for (const NamedOp& named : special_ops()) {
    const GridOp& g = named.g;
    const GridOp& conj = g.conj_sq2();
    EXPECT_EQ(&conj, &g.conj_sq2()) << named.name;  // computed once and kept
    EXPECT_EQ(conj.u0(), g.u0().conj_sq2()) << named.name;
    EXPECT_EQ(conj.u1(), g.u1().conj_sq2()) << named.name;
    EXPECT_EQ(conj.conj_sq2(), g) << named.name;
  }
  GridOp k = op({-1, -1, 0, 0}, {0, -1, 1, 0});
  EXPECT_EQ(k.conj_sq2(), op({1, -1, 0, 0}, {0, -1, -1, 0}));
}

TEST(GridsynthGridOp, Powers) {
  GridOp s = op({-1, 0, 1, 1}, {1, -1, 1, 0});
  EXPECT_EQ(s.pow_i32(2).u0(), ZOmega(-2, 0, 2, 3));    // λ² = 3 + 2√2
  EXPECT_EQ(s.pow_i32(-1).u0(), ZOmega(-1, 0, 1, -1));  // λ⁻¹ = √2 − 1
  EXPECT_EQ(s.pow(mpz_class(0)), GridOp::identity());
  for (int n = -6; n <= 6; ++n) {
    EXPECT_EQ(s.pow(mpz_class(n)), s.pow_i32(n)) << n;
    EXPECT_EQ(s.pow_i32(n) * s.pow_i32(-n), GridOp::identity()) << n;
    EXPECT_EQ(s.pow_i32(n) * s, s.pow_i32(n + 1)) << n;
  }
  GridOp k = op({-1, -1, 0, 0}, {0, -1, 1, 0});
  EXPECT_EQ(k.pow_i32(5), k * k * k * k * k);
  EXPECT_EQ(k.pow(mpz_class(-3)), *(k * k * k).inverse());
  // Large exponents: λ^40 is a unit with 36-digit coefficients, and the inverse undoes it.
  EXPECT_EQ(s.pow(mpz_class(40)) * s.pow(mpz_class(-40)), GridOp::identity());

  GridOp g = k;
  g *= s;
  EXPECT_EQ(g, k * s);

  // The halves of the sigma shift are not special (determinants λ^±1), but their powers combine
  // into powers of S.
  GridOp left = op({-1, 0, 1, 1}, {0, 1, 0, 0});
  GridOp right = op({0, 0, 0, 1}, {1, -1, 1, 0});
  GridOp left_inv = op({-1, 0, 1, -1}, {0, 1, 0, 0});
  GridOp right_inv = op({0, 0, 0, 1}, {1, 1, 1, 0});
  EXPECT_FALSE(left.is_special());
  EXPECT_FALSE(right_inv.is_special());
  EXPECT_EQ(left.pow_i32(3) * right.pow_i32(3), s.pow_i32(3));
  EXPECT_EQ(left_inv.pow_i32(2) * right_inv.pow_i32(2), s.pow_i32(-2));
}

TEST(GridsynthGridOp, NonSpecialOperators) {
  GridOp stretch = op({0, 0, 0, 2}, {0, 1, 0, 0});  // diag(2, 1): integral but not invertible
  EXPECT_FALSE(stretch.is_special());
  EXPECT_FALSE(stretch.inverse().has_value());
  EXPECT_EQ(stretch.pow_i32(0), GridOp::identity());
  EXPECT_EQ(stretch.pow_i32(3).u0(), ZOmega(0, 0, 0, 8));
  const std::string unwrap = "called `Option::unwrap()` on a `None` value";
  expect_fault([&] { (void)stretch.pow_i32(-1); }, unwrap);
  expect_fault([&] { (void)stretch.pow(mpz_class(-2)); }, unwrap);
  expect_fault([&] { (void)apply_grid_op(stretch, ellipse(1, 0, 0, 1, 0, 0)); }, "GridOp must be special");
  EllipsePair pair{ellipse(1, 0, 0, 1, 0, 0), ellipse(1, 0, 0, 1, 0, 0)};
  expect_fault([&] { (void)apply_grid_op_pair(stretch, pair); }, "GridOp must be special");

  // [[1, 1], [0, 1]] has determinant 1 but sends ω to √2 + i/√2, outside Z[ω]: the action refuses
  // to round the odd halves instead of returning a wrong element.
  GridOp shear = op({0, 0, 0, 1}, {0, 1, 0, 1});
  EXPECT_TRUE(shear.is_special());
  EXPECT_EQ(shear.apply_zomega(ZOmega(0, 0, 0, 1)), ZOmega(0, 0, 0, 1));
  expect_fault([&] { (void)shear.apply_zomega(ZOmega(0, 0, 1, 0)); },
               "GridOp does not map Z[omega] to itself: GridOp { u0: ZOmega(0, 0, 0, 1), u1: ZOmega(0, 1, 0, 1) } "
               "applied to ZOmega(0, 0, 1, 0)");
}

TEST(GridsynthGridOp, ActionOnEllipses) {
  PrecisionScope scope(300);
  // The image of E under G holds G·q exactly when E holds q: the quadratic form is carried over.
  Ellipse e = ellipse(3, 0.5, 0.5, 1.25, 0.75, -1.5);
  for (const NamedOp& named : special_ops()) {
    const GridOp& g = named.g;
    Ellipse image = apply_grid_op(g, e);
    EXPECT_EQ(image.d01(), image.d10()) << named.name;
    std::array<Real, 4> m = g.real_matrix();
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0.75, -1.5}, {1, -1}, {0, 0}, {-2, 3.5}}) {
      Real gx = m[0] * real(x) + m[1] * real(y);
      Real gy = m[2] * real(x) + m[3] * real(y);
      EXPECT_TRUE(close(quadratic_form(image, gx, gy), quadratic_form(e, real(x), real(y)), 240))
          << named.name << " at " << x << " " << y;
    }
  }
  // Only d10 is read; both off-diagonal entries of the image are written equal.
  GridOp k = op({-1, -1, 0, 0}, {0, -1, 1, 0});
  Ellipse lopsided = apply_grid_op(k, ellipse(3, 7, 0.5, 1.25, 0.75, -1.5));
  Ellipse symmetric = apply_grid_op(k, ellipse(3, 0.5, 0.5, 1.25, 0.75, -1.5));
  EXPECT_EQ(lopsided.d01(), lopsided.d10());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lopsided.d[i], symmetric.d[i]) << i;
}

TEST(GridsynthGridOp, ActionOnPairsUsesTheConjugateForB) {
  PrecisionScope scope(200);
  GridOp g = op({-1, -1, 0, 0}, {0, -1, 1, 0}) * op({-1, 0, 1, 1}, {1, -1, 1, 0});
  EllipsePair pair{ellipse(3, 0.5, 0.5, 1.25, 0.75, -1.5), ellipse(1, 0, 0, 2, 0, 0.5)};
  EllipsePair image = apply_grid_op_pair(g, pair);
  Ellipse a = apply_grid_op(g, pair.A);
  Ellipse b = apply_grid_op(g.conj_sq2(), pair.B);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(image.A.d[i], a.d[i]) << i;
    EXPECT_EQ(image.B.d[i], b.d[i]) << i;
  }
  EXPECT_EQ(image.A.p.x, a.p.x);
  EXPECT_EQ(image.B.p.y, b.p.y);
  EXPECT_NE(image.B.d00(), apply_grid_op(g, pair.B).d00());
}

}  // namespace
}  // namespace gridsynth
