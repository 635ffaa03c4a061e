// Grid problems of grid synthesis: the one-dimensional problem against brute force (every
// solution, in the documented order, nothing outside), the candidate filters, and the
// two-dimensional problem against brute force over the region points.
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "grid_fixtures.h"
#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"
#include "gridsynth/common/real.h"
#include "gridsynth/grid_op.h"
#include "gridsynth/odgp.h"
#include "gridsynth/regions.h"
#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/d_root_two.h"
#include "gridsynth/ring/z_omega.h"
#include "gridsynth/ring/z_root_two.h"
#include "gridsynth/tdgp.h"
#include "gridsynth/to_upright.h"

namespace gridsynth {
namespace {

using namespace grid_fixtures;

// ---------------------------------------------------------------------------------------------
// One-dimensional problem

// Every x = a + b√2 with |a|, |b| <= bound, x in I and x• in J.
std::vector<ZRootTwo> brute_odgp(const RealInterval& i, const RealInterval& j, long bound) {
  std::vector<ZRootTwo> out;
  for (long a = -bound; a <= bound; ++a) {
    for (long b = -bound; b <= bound; ++b) {
      ZRootTwo x(a, b);
      if (inside(x.to_real(), i) && inside(x.conj_sq2().to_real(), j)) out.push_back(x);
    }
  }
  return out;
}

// The documented order: with c the shift near (I.lo, J.lo) and n = ⌊log_λ width(J)⌋, solutions
// ascend by (a, b) of (x − c)·λ^n.
std::vector<ZRootTwo> in_core_order(std::vector<ZRootTwo> xs, const RealInterval& i, const RealInterval& j) {
  // The shift aims at a + b√2 ≈ I.lo and a − b√2 ≈ J.lo, so a ≈ (I.lo + J.lo)/2 and b ≈ (I.lo −
  // J.lo)/(2√2) = √2(I.lo − J.lo)/4, each rounded down; for I.lo = 3 and J.lo = 1 that gives a = 2
  // and b = ⌊0.707⌋ = 0.
  const ZRootTwo c(((i.lo + j.lo) / 2L).floor(), ((sqrt2_real() * (i.lo - j.lo)) / 4L).floor());
  const double width_j = j.width().to_double();
  // λ = 1 + √2 ≈ 2.414, worked in double: a width of 8 gives ⌊2.079/0.881⌋ = 2, a width of 0.05
  // gives ⌊−3.40⌋ = −4, so n is negative whenever width(J) is below 1.
  const long n = static_cast<long>(std::floor(std::log(width_j) / std::log(1 + std::sqrt(2.0))));
  const ZRootTwo scale = ZRootTwo(1, 1).pow(mpz_class(n));
  auto key = [&](const ZRootTwo& x) {
    // Keys are the integer coordinates of the shifted, rescaled value, compared lexicographically
    // as (a, b).
    ZRootTwo y = ZRootTwo::mul(ZRootTwo::sub(x, c), scale);
    return std::make_pair(y.a, y.b);
  };
  // λ^n is a unit, so x ↦ (x − c)·λ^n is one-to-one and no two solutions share a key; the unstable
  // std::sort therefore still yields a single fixed order.
  std::sort(xs.begin(), xs.end(), [&](const ZRootTwo& x, const ZRootTwo& y) { return key(x) < key(y); });
  return xs;
}

// Compares lists as strings so that a failing EXPECT_EQ prints readable values.
std::vector<std::string> texts(const std::vector<ZRootTwo>& xs) {
  std::vector<std::string> out;
  for (const ZRootTwo& x : xs) out.push_back(text(x));
  return out;
}

TEST(GridsynthOdgp, RandomIntervalsMatchBruteForceInOrder) {
  // A fixed seed makes every round's intervals the same on each run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> start(-6.0, 6.0);
  std::uniform_real_distribution<double> width(0.05, 8.0);
  int with_solutions = 0;
  for (int round = 0; round < 60; ++round) {
    const double i_lo = start(rng), j_lo = start(rng);
    const RealInterval i = interval(i_lo, i_lo + width(rng));
    const RealInterval j = interval(j_lo, j_lo + width(rng));
    // Starts in [−6, 6) and widths below 8 keep x and x• inside (−6, 14), so |a| = |x + x•|/2 < 14
    // and |b| = |x − x•|/(2√2) < 20/2.83 ≈ 7.1; a bound of 16 therefore covers every solution.
    const std::vector<ZRootTwo> expected = in_core_order(brute_odgp(i, j, 16), i, j);
    const std::vector<ZRootTwo> got = drain(solve_ODGP(i, j));
    EXPECT_EQ(texts(got), texts(expected)) << "I = [" << i.lo.to_string() << ", " << i.hi.to_string() << "], J = ["
                                           << j.lo.to_string() << ", " << j.hi.to_string() << "]";
    if (!expected.empty()) ++with_solutions;
  }
  EXPECT_GT(with_solutions, 30);  // the fixture exercises the enumeration, not only empty cases
}

// Zero-width and reversed intervals, plus ends hit exactly, where inclusive comparison decides the
// result.
TEST(GridsynthOdgp, EdgeCases) {
  struct Case {
    const char* name;
    RealInterval i;
    RealInterval j;
    std::vector<ZRootTwo> expected;
  };
  // In the last case x = 1 meets I.lo and x• = 1 meets J.hi exactly, and x = 1 + √2 has x• = 1 −
  // √2 just inside J.lo; both are kept, so both ends count as inside.
  const std::vector<Case> cases = {
      {"both widths zero at the origin", interval(0, 0), interval(0, 0), {ZRootTwo(0, 0)}},
      {"only J of zero width: mirrored problem", interval(-5, 5), interval(1, 1), {ZRootTwo(1, 0)}},
      {"only J of zero width, x outside I", interval(-5, 0.5), interval(1, 1), {}},
      {"only I of zero width", interval(1, 1), interval(-5, 5), {ZRootTwo(1, 0)}},
      {"I reversed", interval(2, 1), interval(-5, 5), {}},
      {"J reversed", interval(-5, 5), interval(3, -3), {}},
      {"closed ends: 1 ± √2 on the boundary",
       interval(1, 1 + std::sqrt(2.0) + 1e-9),
       interval(1 - std::sqrt(2.0) - 1e-9, 1),
       {ZRootTwo(1, 0), ZRootTwo(1, 1)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(drain(solve_ODGP(c.i, c.j))), texts(c.expected)) << c.name;
  }
}

// Here x• = 3 forces a − b√2 = 3, so a = 3 and b = 0, and 3 lies in [−30, 30]; the swapped problem
// finds the same 3, whose conjugate is itself.
TEST(GridsynthOdgp, MirroredProblemIsConjugateOfSwappedCore) {
  // With width(J) = 0 and width(I) > 0, the core solves (J, I) and conjugates; the solution set is
  // the conjugate of the swapped problem's.
  const RealInterval i = interval(-30, 30);
  const RealInterval j = interval(3, 3);
  std::vector<std::string> got = texts(drain(solve_ODGP(i, j)));
  std::vector<std::string> swapped;
  for (const ZRootTwo& x : drain(solve_ODGP(j, i))) swapped.push_back(text(x.conj_sq2()));
  EXPECT_EQ(got, swapped);
  EXPECT_EQ(got, std::vector<std::string>{"3+0r2"});
}

// Values x/√2^k (exponent k) with the value in I and its √2-conjugate in J.
std::vector<ZRootTwo> brute_scaled(const RealInterval& i, const RealInterval& j, int64_t k, long bound) {
  const Real s = sqrt2_pow_real(k);
  const Real t = (k & 1) != 0 ? -s : s;
  std::vector<ZRootTwo> out;
  for (const ZRootTwo& x : brute_odgp(interval_scale(i, s), interval_scale(j, t), bound)) out.push_back(x);
  return out;
}

// Rewrites each solution at exponent k so that numerators with different stored exponents compare
// alike; the set drops repeats, which the separate size check then catches.
std::set<std::string> numerator_set(const std::vector<DRootTwo>& xs, int64_t k) {
  std::set<std::string> out;
  for (const DRootTwo& x : xs) out.insert(text(x.mul_sqrt2_pow(k - x.k).x));
  return out;
}

TEST(GridsynthOdgp, ScaledSolutionsAreExactlyTheDyadicSolutions) {
  const RealInterval i = interval(-1.3, 0.9);
  const RealInterval j = interval(-0.4, 1.7);
  // Negative exponents are covered as well: k = −2 scales the intervals by 1/2.
  for (int64_t k : {-2, -1, 0, 1, 2, 3, 4}) {
    const std::vector<DRootTwo> got = drain(solve_scaled_ODGP(i, j, k));
    std::set<std::string> expected;
    for (const ZRootTwo& x : brute_scaled(i, j, k, 24)) expected.insert(text(x));
    for (const DRootTwo& x : got) {
      EXPECT_EQ(x.k, k);
      // Value and conjugate value checked directly, with (−√2)^k for the conjugate's denominator.
      EXPECT_TRUE(inside(x.x.to_real() / sqrt2_pow_real(k), i)) << k;
      EXPECT_TRUE(inside(x.conj_sq2().x.to_real() / sqrt2_pow_real(k), j)) << k;
    }
    // Set equality shows nothing is missing or extra; the size check on the next line shows
    // nothing repeats.
    EXPECT_EQ(numerator_set(got, k), expected) << "k = " << k;
    EXPECT_EQ(got.size(), expected.size()) << "duplicates at k = " << k;
    // The single-solution query must agree with the head of the full stream and must be empty
    // exactly when the stream is.
    std::optional<DRootTwo> first = first_scaled_ODGP_solution(i, j, k);
    ASSERT_EQ(first.has_value(), !got.empty());
    if (first) {
      EXPECT_EQ(*first, got.front());
    }
  }
  // At k = 1, x lies in [0.424, 0.438] and x• in [−0.438, −0.424], so a = (x + x•)/2 must be 0 and
  // b = (x − x•)/(2√2) must lie in [0.3, 0.31], which holds no integer.
  EXPECT_FALSE(first_scaled_ODGP_solution(interval(0.3, 0.31), interval(0.3, 0.31), 1).has_value());
}

TEST(GridsynthOdgp, ParityRestrictsToOneClass) {
  const RealInterval i = interval(-1.1, 1.6);
  const RealInterval j = interval(-2.2, 0.7);
  struct Case {
    int64_t k;
    DRootTwo beta;
    bool odd;
  };
  const std::vector<Case> cases = {
      {3, DRootTwo(3, ZRootTwo(4, 1)), false}, {3, DRootTwo(3, ZRootTwo(-3, 2)), true},
      {3, DRootTwo(1, ZRootTwo(0, 1)), false},  // at exponent 3: numerator (0, 2)
      {3, DRootTwo(2, ZRootTwo(0, 1)), false},  // at exponent 3: numerator (2, 0)
      {2, DRootTwo(1, ZRootTwo(1, 0)), false},  // at exponent 2: numerator (0, 1)
      {2, DRootTwo(2, ZRootTwo(7, 0)), true},  {1, DRootTwo(1, ZRootTwo(-1, 0)), true},
      {1, DRootTwo(5, ZRootTwo(8, 0)), false},  // at exponent 1: numerator (2, 0)
      {1, DRootTwo(5, ZRootTwo(4, 0)), true},   // at exponent 1: numerator (1, 0)
  };
  for (const Case& c : cases) {
    // Multiplying the numerator by √2^(k − β.k) keeps the value and writes β at exponent k; the
    // class is the parity of that numerator's integer part a.
    const DRootTwo at_k = c.beta.mul_sqrt2_pow(c.k - c.beta.k);
    // Checks the fixture's own odd flag, so a mislabelled case fails here rather than as a solver
    // error.
    ASSERT_EQ(mpz_odd_p(at_k.x.a.get_mpz_t()) != 0, c.odd) << "fixture, k = " << c.k;
    const std::vector<DRootTwo> got = drain(solve_scaled_ODGP_with_parity(i, j, c.k, c.beta));
    std::set<std::string> expected;
    for (const ZRootTwo& x : brute_scaled(i, j, c.k, 24)) {
      if ((mpz_odd_p(x.a.get_mpz_t()) != 0) == c.odd) expected.insert(text(x));
    }
    // Each parity class must be non-empty, or the comparison below would pass without testing
    // anything.
    EXPECT_FALSE(expected.empty()) << "fixture, k = " << c.k;
    EXPECT_EQ(numerator_set(got, c.k), expected) << "k = " << c.k << ", odd = " << c.odd;
    EXPECT_EQ(got.size(), expected.size());
  }
}

TEST(GridsynthOdgp, OddParityWithNegativeExponentIsAFault) {
  // β = 1/√2^(−1) has odd a at exponent −1, the combination that must raise InternalError.
  EXPECT_THROW(solve_scaled_ODGP_with_parity(interval(-1, 1), interval(-1, 1), -1, DRootTwo(-1, ZRootTwo(1, 0))),
               InternalError);
  // The even class needs no offset and works at any exponent.
  EXPECT_NO_THROW(
      drain(solve_scaled_ODGP_with_parity(interval(-1, 1), interval(-1, 1), -1, DRootTwo(-1, ZRootTwo(2, 0)))));
}

// Closed test of (P − p)ᵀD(P − p) ≤ 1, where D is symmetric, so the off-diagonal term d10 appears
// twice.
bool in_ellipse(const Ellipse& e, const Real& x, const Real& y) {
  const Real dx = x - e.p.x;
  const Real dy = y - e.p.y;
  const Real q = e.d00() * dx * dx + Real::from_int(2L) * e.d10() * dx * dy + e.d11() * dy * dy;
  return q <= Real::from_int(1L);
}

using Numerator = std::tuple<std::string, std::string, std::string, std::string>;

// Keeps the four coefficients as decimal strings, so sets of numerators compare exactly without
// needing an ordering on ZOmega.
Numerator numerator_of(const ZOmega& z) { return {z.a().get_str(), z.b().get_str(), z.c().get_str(), z.d().get_str()}; }

// ---------------------------------------------------------------------------------------------
// Candidate filters

DOmega domega(int64_t k, long a, long b, long c, long d) { return DOmega(k, ZOmega(a, b, c, d)); }

// By the cases, ZOmega(a, b, c, d) reads as aω³ + bω² + cω + d and the scale is the squared
// radius: |1 − ω|² = 2 − 2cos(π/4) = 2 − √2 lies on that circle, while |1 + ω|²/2 = 1 + √2/2 > 1
// lies outside the unit disk.
TEST(GridsynthCandidateFilters, DiskContainsIsExactAndClosed) {
  struct Case {
    const char* name;
    ZRootTwo scale;
    DOmega u;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"1 on the unit circle", ZRootTwo(1, 0), domega(0, 0, 0, 0, 1), true},
      {"ω on the unit circle", ZRootTwo(1, 0), domega(0, 0, 0, 1, 0), true},
      {"(1 + i)/√2 on the unit circle", ZRootTwo(1, 0), domega(1, 0, 1, 0, 1), true},
      {"(1 + ω)/√2 just outside", ZRootTwo(1, 0), domega(1, 0, 0, 1, 1), false},
      {"1 − ω on the circle of 2 − √2", ZRootTwo(2, -1), domega(0, 0, 0, -1, 1), true},
      {"1 + ω outside the circle of 2 − √2", ZRootTwo(2, -1), domega(0, 0, 0, 1, 1), false},
      {"√2 on the circle of 2", ZRootTwo(2, 0), domega(0, -1, 0, 1, 0), true},
      {"0 inside", ZRootTwo(1, 0), domega(5, 0, 0, 0, 0), true},
  };
  for (const Case& c : cases) {
    const DiskRegion b = make_disk_region(c.scale);
    EXPECT_EQ(disk_region_contains(b, c.u), c.expected) << c.name;
  }
}

// With direction (z_x, z_y) = (1, 0), the half-plane keeps points whose real part is at least
// centre_distance: u = 1 passes at threshold 1 and fails at 1.0000001.
TEST(GridsynthCandidateFilters, EpsilonContainsChecksDiskThenHalfPlane) {
  EpsilonRegion a = make_epsilon_region(0, 0.5, ZRootTwo(1, 0));
  a.z_x = Real::from_int(1L);
  a.z_y = Real::from_int(0L);
  struct Case {
    const char* name;
    Real centre_distance;
    DOmega u;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"projection equal to the threshold", Real::from_int(1L), domega(0, 0, 0, 0, 1), true},
      {"projection below the threshold", real(1.0000001), domega(0, 0, 0, 0, 1), false},
      {"inside the half-plane, on the circle", real(0.5), domega(1, 0, 1, 0, 1), true},
      {"inside the half-plane, outside the disk", real(-10), domega(0, 0, 0, 0, 2), false},
  };
  for (const Case& c : cases) {
    a.centre_distance = c.centre_distance;
    EXPECT_EQ(epsilon_region_contains(a, c.u), c.expected) << c.name;
  }
}

// Each result is the range of t for which p + t·v stays inside the region.
TEST(GridsynthCandidateFilters, LineIntersections) {
  const DOmega zero = domega(0, 0, 0, 0, 0);
  const DOmega one = domega(0, 0, 0, 0, 1);
  const DOmega minus_one = domega(0, 0, 0, 0, -1);
  const DOmega two = domega(0, 0, 0, 0, 2);
  const DOmega i = domega(0, 0, 1, 0, 0);
  const DOmega two_i = domega(0, 0, 2, 0, 0);
  const DiskRegion disk = make_disk_region(ZRootTwo(1, 0));
  EpsilonRegion eps = make_epsilon_region(0, 0.5, ZRootTwo(1, 0));
  eps.z_x = Real::from_int(1L);
  eps.z_y = Real::from_int(0L);

  struct Case {
    const char* name;
    const DOmega* p;
    const DOmega* v;
    std::optional<double> centre_distance;  // none: the disk alone
    std::optional<std::pair<double, double>> expected;
  };
  // From p = 2 with v = 1, |2 + t| ≤ 1 gives t in [−3, −1]; with v = −1 the half-plane −t ≥ 0.5
  // gives t ≤ −0.5; with v = i the projection never changes, so the whole chord is kept or none of
  // it, depending on 0 ≥ threshold.
  const std::vector<Case> cases = {
      {"chord through the centre", &zero, &one, std::nullopt, std::pair{-1.0, 1.0}},
      {"chord from outside", &two, &one, std::nullopt, std::pair{-3.0, -1.0}},
      {"line missing the disk", &two_i, &one, std::nullopt, std::nullopt},
      {"half-plane cuts the chord from below (vd > 0)", &zero, &one, 0.5, std::pair{0.5, 1.0}},
      {"half-plane beyond the chord (vd > 0): lo > hi is kept", &zero, &one, 2.0, std::pair{2.0, 1.0}},
      {"half-plane behind the chord (vd > 0)", &zero, &one, -2.0, std::pair{-1.0, 1.0}},
      {"half-plane cuts the chord from above (vd < 0)", &zero, &minus_one, 0.5, std::pair{-1.0, -0.5}},
      {"half-plane behind the chord (vd < 0)", &zero, &minus_one, -2.0, std::pair{-1.0, 1.0}},
      {"parallel line inside the half-plane (vd = 0)", &zero, &i, -0.5, std::pair{-1.0, 1.0}},
      {"parallel line on the boundary (vd = 0, rhs = 0)", &zero, &i, 0.0, std::pair{-1.0, 1.0}},
      {"parallel line outside the half-plane (vd = 0)", &zero, &i, 0.5, std::nullopt},
      {"line missing the disk of the epsilon region", &two_i, &one, 0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<RealInterval> got;
    if (c.centre_distance) {
      eps.centre_distance = real(*c.centre_distance);
      got = epsilon_region_intersect_line(eps, *c.p, *c.v);
    } else {
      got = disk_region_intersect_line(disk, *c.p, *c.v);
    }
    // Expected ends are exact in binary, so equality of Real values is required, not closeness.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->lo, real(c.expected->first)) << c.name << ": " << got->lo.to_string();
      EXPECT_EQ(got->hi, real(c.expected->second)) << c.name << ": " << got->hi.to_string();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional problem

// Every u = z/√2^k with u in A and u• in B, found by running over all numerators that can satisfy
// |u|² <= s_A and |u•|² <= s_B (|z|² + |z•|² = 2(a² + b² + c² + d²)).
std::set<Numerator> brute_tdgp(const EpsilonRegion& a, const DiskRegion& b, int64_t k, bool inside_ellipse_only) {
  // |u|² + |u•|² = 2(a² + b² + c² + d²)/2^k ≤ s_A + s_B bounds the coefficients' sum of squares by
  // limit; plain scales at k = 5 give limit = 2·32/2 = 32 and bound = 5.
  const double s_sum = a.scale.to_real().to_double() + b.scale.to_real().to_double();
  const double limit = s_sum * std::ldexp(1.0, static_cast<int>(k)) / 2;
  const long bound = static_cast<long>(std::floor(std::sqrt(limit)));
  const double r2 = std::sqrt(2.0);
  std::set<Numerator> out;
  for (long ca = -bound; ca <= bound; ++ca) {
    for (long cb = -bound; cb <= bound; ++cb) {
      for (long cc = -bound; cc <= bound; ++cc) {
        for (long cd = -bound; cd <= bound; ++cd) {
          const double big_a = double(ca * ca + cb * cb + cc * cc + cd * cd);
          if (big_a > limit + 1e-9) continue;
          const double big_b = double(ca * cb + cb * cc + cc * cd - cd * ca);
          const double scale_k = std::ldexp(1.0, static_cast<int>(k));
          // Cheap double pre-filter, generous enough never to drop a boundary point.
          if ((big_a + big_b * r2) / scale_k > a.scale.to_real().to_double() + 1e-6) continue;
          if ((big_a - big_b * r2) / scale_k > b.scale.to_real().to_double() + 1e-6) continue;
          const DOmega u = domega(k, ca, cb, cc, cd);
          if (!epsilon_region_contains(a, u) || !disk_region_contains(b, u.conj_sq2())) continue;
          // The ellipse-only set holds the points every candidate list must contain; points in the
          // regions but outside A's ellipse may appear or not.
          if (inside_ellipse_only && !in_ellipse(a.ellipse, u.real_part(), u.imag_part())) continue;
          out.insert(numerator_of(u.u()));
        }
      }
    }
  }
  return out;
}

// A missing stream means the level has no candidates and is mapped to an empty list.
std::vector<DOmega> tdgp_candidates(const EpsilonRegion& a, const DiskRegion& b, const GridOp& g,
                                    const BoundingBox& box_a, const BoundingBox& box_b, int64_t k) {
  std::optional<TdgpCandidateStream> stream = solve_TDGP(a, b, g, box_a, box_b, k, false);
  if (!stream) return {};
  return drain(*stream);
}

struct RegionCase {
  const char* name;
  double theta;
  double epsilon;
  ZRootTwo scale_a;
  ZRootTwo scale_b;
};

const std::vector<RegionCase>& region_cases() {
  // A function-local static builds the cases once. In the third case the scales 2 + √2 and 2 − √2
  // are √2-conjugates with product 2.
  static const std::vector<RegionCase> cases = {
      {"plain, theta 0.7, eps 0.6", 0.7, 0.6, ZRootTwo(1, 0), ZRootTwo(1, 0)},
      {"plain, theta -2.3, eps 0.4", -2.3, 0.4, ZRootTwo(1, 0), ZRootTwo(1, 0)},
      {"phase scales, theta 1.9, eps 0.5", 1.9, 0.5, ZRootTwo(2, 1), ZRootTwo(2, -1)},
  };
  return cases;
}

// Candidates at each level k: exactly the region points (every point inside A's ellipse found,
// nothing outside the regions, no repeats, all written at exponent k), both in the frame of the
// upright operator and with the identity operator on the plain bounding boxes.
TEST(GridsynthTdgp, CandidatesMatchBruteForce) {
  for (const RegionCase& rc : region_cases()) {
    const EpsilonRegion a = make_epsilon_region(rc.theta, rc.epsilon, rc.scale_a);
    const DiskRegion b = make_disk_region(rc.scale_b);
    const UprightResult upright = to_upright_set_pair(a, b, false).value();
    struct Frame {
      const char* name;
      GridOp g;
      BoundingBox box_a;
      BoundingBox box_b;
    };
    // The same region points must come out both through the upright grid operator with its boxes
    // and through the identity with the ellipses' own bounding boxes.
    const std::vector<Frame> frames = {
        {"upright", upright.op, upright.bbox_a, upright.bbox_b},
        {"identity", GridOp::identity(), a.ellipse.bounding_box(), b.ellipse.bounding_box()},
    };
    int levels_with_candidates = 0;
    for (int64_t k = 0; k <= 5; ++k) {
      const std::set<Numerator> all = brute_tdgp(a, b, k, false);
      const std::set<Numerator> in_ellipse = brute_tdgp(a, b, k, true);
      if (!all.empty()) ++levels_with_candidates;
      for (const Frame& f : frames) {
        const std::vector<DOmega> got = tdgp_candidates(a, b, f.g, f.box_a, f.box_b, k);
        std::set<Numerator> got_set;
        for (const DOmega& u : got) {
          EXPECT_EQ(u.k(), k) << rc.name << " / " << f.name;
          got_set.insert(numerator_of(u.u()));
        }
        // got_set is built from got, so any repeated numerator makes the set smaller than the
        // list.
        EXPECT_EQ(got_set.size(), got.size()) << rc.name << " / " << f.name << ": repeated candidate at k = " << k;
        // Every candidate must lie in the exact regions, and every point inside A's ellipse must
        // appear; between those two sets either outcome is allowed.
        for (const Numerator& n : got_set) {
          EXPECT_TRUE(all.count(n)) << rc.name << " / " << f.name << ": candidate outside the regions at k = " << k;
        }
        for (const Numerator& n : in_ellipse) {
          EXPECT_TRUE(got_set.count(n)) << rc.name << " / " << f.name << ": candidate missed at k = " << k << ": ("
                                        << std::get<0>(n) << ", " << std::get<1>(n) << ", " << std::get<2>(n) << ", "
                                        << std::get<3>(n) << ")";
        }
      }
    }
    // Requiring two or more levels with points keeps the comparison from passing on empty levels
    // alone.
    EXPECT_GE(levels_with_candidates, 2) << rc.name << ": fixture finds too few candidates";
  }
}

// Runs the same inputs twice per level and compares ordered lists, so the candidate order must be
// deterministic and not just the set.
TEST(GridsynthTdgp, SameInputsGiveSameCandidatesInSameOrder) {
  const EpsilonRegion a = make_epsilon_region(0.7, 0.6, ZRootTwo(1, 0));
  const DiskRegion b = make_disk_region(ZRootTwo(1, 0));
  const UprightResult upright = to_upright_set_pair(a, b, false).value();
  for (int64_t k = 0; k <= 5; ++k) {
    std::vector<Numerator> first, second;
    for (const DOmega& u : tdgp_candidates(a, b, upright.op, upright.bbox_a, upright.bbox_b, k)) {
      first.push_back(numerator_of(u.u()));
    }
    for (const DOmega& u : tdgp_candidates(a, b, upright.op, upright.bbox_a, upright.bbox_b, k)) {
      second.push_back(numerator_of(u.u()));
    }
    EXPECT_EQ(first, second) << "k = " << k;
  }
}

TEST(GridsynthTdgp, LevelWithoutXSolutionIsNoneBeforeAnythingElse) {
  const EpsilonRegion a = make_epsilon_region(0.7, 0.6, ZRootTwo(1, 0));
  const DiskRegion b = make_disk_region(ZRootTwo(1, 0));
  // x/√2 in [0.3, 0.31] with its conjugate in the same interval has no solution in Z[√2]; a
  // non-special operator and a negative k would both be faults if anything further were computed.
  const BoundingBox empty_x{interval(0.3, 0.31), interval(-1, 1)};
  const GridOp not_special(ZOmega(0, 0, 0, 2), ZOmega(0, 1, 0, 0));
  // The Faults test shows that this operator, and separately k = −1, each throw; getting nullopt
  // instead shows that the empty x-interval ends the search before either is looked at.
  EXPECT_FALSE(solve_TDGP(a, b, not_special, empty_x, empty_x, 0, false).has_value());
  EXPECT_FALSE(solve_TDGP(a, b, GridOp::identity(), empty_x, empty_x, -1, true).has_value());
}

// The exception text is compared word for word, so any change to these messages breaks the test.
TEST(GridsynthTdgp, Faults) {
  const EpsilonRegion a = make_epsilon_region(0.7, 0.6, ZRootTwo(1, 0));
  const DiskRegion b = make_disk_region(ZRootTwo(1, 0));
  const BoundingBox around_zero{interval(-1, 1), interval(-1, 1)};
  try {
    solve_TDGP(a, b, GridOp::identity(), around_zero, around_zero, -1, false);
    ADD_FAILURE() << "negative k accepted";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "ValueError");
  }
  const GridOp not_special(ZOmega(0, 0, 0, 2), ZOmega(0, 1, 0, 0));
  try {
    solve_TDGP(a, b, not_special, around_zero, around_zero, 0, false);
    ADD_FAILURE() << "operator without inverse accepted";
  } catch (const InternalError& e) {
    // The operator is the same as in the previous test; here the x-interval has solutions, so the
    // search reaches the operator's inverse and fails there.
    EXPECT_STREQ(e.what(), "called `Option::unwrap()` on a `None` value");
  }
}

}  // namespace
}  // namespace gridsynth
