// Upright reduction: the operator each step chooses (thresholds hit exactly), the shift, the end
// of the loop, uprightness of random ellipse pairs, and the debug records.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "grid_fixtures.h"
#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/log.h"
#include "gridsynth/common/real.h"
#include "gridsynth/grid_op.h"
#include "gridsynth/regions.h"
#include "gridsynth/ring/z_omega.h"
#include "gridsynth/ring/z_root_two.h"
#include "gridsynth/to_upright.h"

namespace gridsynth {
namespace {

using namespace grid_fixtures;

// Builds the symmetric matrix [[a, b], [b, delta]] at the origin from doubles; b is the
// off-diagonal entry.
Ellipse diagonal_ellipse(double a, double b, double delta) {
  return Ellipse{{real(a), real(b), real(b), real(delta)}, Point{Real(), Real()}};
}

// The eight coefficients form the two ZOmega values of a GridOp, four each, in ZOmega's (a, b, c,
// d) order.
GridOp op(long a0, long b0, long c0, long d0, long a1, long b1, long c1, long d1) {
  return GridOp(ZOmega(a0, b0, c0, d0), ZOmega(a1, b1, c1, d1));
}

// Named operators the step may pick; results are compared with ==, so their exact coefficients
// matter.
const GridOp kZ = op(0, 0, 0, 1, 0, -1, 0, 0);
const GridOp kX = op(0, 1, 0, 0, 0, 0, 0, 1);
const GridOp kS = op(-1, 0, 1, 1, 1, -1, 1, 0);
const GridOp kR = op(0, 0, 1, 0, 1, 0, 0, 0);
const GridOp kK = op(-1, -1, 0, 0, 0, -1, 1, 0);
const GridOp kKConj = op(1, -1, 0, 0, 0, -1, -1, 0);
// op_a(n) and op_b(n) vary only the second ZOmega: 2n in its constant, or n and −n in its first
// and third coefficients.
GridOp op_a(long n) { return op(0, 0, 0, 1, 0, 1, 0, 2 * n); }
GridOp op_b(long n) { return op(0, 0, 0, 1, n, 1, -n, 0); }

// Same shape as diagonal_ellipse, but from exact Real entries.
Ellipse symmetric(const Real& a, const Real& b, const Real& delta) {
  return Ellipse{{a, b, b, delta}, Point{Real(), Real()}};
}

// A fresh state: identity left and right operators, with done false.
UprightState state_of(Ellipse a, Ellipse b) {
  return UprightState{EllipsePair{std::move(a), std::move(b)}, GridOp::identity(), GridOp::identity(), false};
}

// One step on hand-made pairs: which operator each test selects, with the thresholds hit exactly
// (biases built so that the quotients are exact).
TEST(GridsynthUpright, StepChoosesTheOperatorOfTheFirstTestThatApplies) {
  // The bounds are exact ratios so that cases can sit on them exactly: A = (1, 0, 8) with B = (1,
  // 0, s_lower·2³) makes the ratio of B's d11/d00 to A's s_lower·8/8 = s_lower.
  const Real s_upper = exact_ratio(33971, 1000);
  const Real s_lower = exact_ratio(29437, 1000000);
  const Real sigma_upper = exact_ratio(58285, 10000);
  const Real sigma_lower = exact_ratio(17157, 100000);
  const Real r_upper = exact_ratio(40968, 10000);
  const Real k_limit = exact_ratio(16969, 10000);
  auto r = [](double x) { return real(x); };
  struct Case {
    const char* name;
    Ellipse a;
    Ellipse b;
    std::optional<GridOp> expected;  // none: the pair is upright
  };
  const std::vector<Case> cases = {
      {"b_B negative: Z", symmetric(r(1), r(0), r(1)), symmetric(r(1), r(-0.5), r(1)), kZ},
      {"b_B zero is not negative; bias product below 1: X", symmetric(r(2), r(0), r(1)), symmetric(r(1), r(0), r(1)),
       kX},
      {"bias product exactly 1, balanced, no skew: upright", symmetric(r(2), r(0), r(1)), symmetric(r(1), r(0), r(2)),
       std::nullopt},
      {"pair bias above the S bound: S", symmetric(r(1), r(0), r(1)), symmetric(r(1), r(0), r(100)), kS},
      {"pair bias below the S bound: S^-1", symmetric(r(1), r(0), r(100)), symmetric(r(1), r(0), r(1)),
       kS.pow(mpz_class(-1))},
      {"pair bias exactly the S upper bound: upright", symmetric(r(1), r(0), r(1)), symmetric(r(1), r(0), s_upper),
       std::nullopt},
      {"pair bias exactly the S lower bound: upright", symmetric(r(1), r(0), r(8)),
       symmetric(r(1), r(0), s_lower.mul_2exp(3)), std::nullopt},
      {"skew 16, pair bias exactly the shift upper bound: no shift, K", symmetric(r(5), r(4), r(5)),
       symmetric(r(1), r(0), sigma_upper), kK},
      {"skew 16, pair bias exactly the shift lower bound: no shift, K_conj_sq2", symmetric(r(5), r(4), r(40)),
       symmetric(r(1), r(0), sigma_lower.mul_2exp(3)), kKConj},
      {"bias(A) exactly the R upper bound, bias(B) inside: R", symmetric(r(4), r(4), r_upper.mul_2exp(2)),
       symmetric(r(1), r(0), r(1)), kR},
      {"bias(A) exactly the K bound with b_A >= 0: K", symmetric(r(4), r(4), k_limit.mul_2exp(2)),
       symmetric(r(1), r(0), r(8)), kK},
      {"b_A exactly 0 counts as non-negative, m = 8: A(1)", symmetric(r(1), r(0), r(8)), symmetric(r(4), r(4), r(32)),
       op_a(1)},
      {"m = 16: A(2)", symmetric(r(1), r(0), r(16)), symmetric(r(4), r(4), r(64)), op_a(2)},
      {"m < 4: A(1)", symmetric(r(1), r(0), r(3)), symmetric(r(4), r(4), r(32)), op_a(1)},
      {"b_A negative, m = 8: B(2)", symmetric(r(4), r(-4), r(32)), symmetric(r(1), r(0), r(8)), op_b(2)},
      {"b_A negative, m < 2: B(1)", symmetric(r(4), r(-4), r(6)), symmetric(r(1), r(0), r(5)), op_b(1)},
  };
  // Each step runs with verbose off; op_left must stay identity because no case here takes the
  // shift.
  for (const Case& c : cases) {
    const UprightState before = state_of(c.a, c.b);
    const UprightState after = upright_step(before, false);
    EXPECT_EQ(after.done, !c.expected.has_value()) << c.name;
    EXPECT_TRUE(after.op_left == GridOp::identity()) << c.name;
    if (c.expected) {
      EXPECT_TRUE(after.op_right == *c.expected) << c.name << ": got " << after.op_right.debug_text();
      // The step's pair must equal the expected operator applied to the original pair entry by
      // entry, so a correct choice with a wrong transform still fails.
      const EllipsePair moved = apply_grid_op_pair(*c.expected, before.pair);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(after.pair.A.d[i], moved.A.d[i]) << c.name;
        EXPECT_EQ(after.pair.B.d[i], moved.B.d[i]) << c.name;
      }
    } else {
      // When the pair is upright the step only sets done and applies nothing.
      EXPECT_TRUE(after.op_right == GridOp::identity()) << c.name;
    }
  }
}

// The Z and X steps take a shortcut (reflections); each must leave exactly what the general
// action of its operator leaves: the same entries, centres, precision markers and operator.
TEST(GridsynthUpright, ReflectionStepsAreTheActionsOfZAndX) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  // A non-trivial starting op_right checks that the step composes its choice with what has already
  // been accumulated.
  const GridOp accumulated = kS.pow(mpz_class(3)) * kR * op_b(2);
  for (int i = 0; i < 80; ++i) {
    // Entries at the working precision, above it (carried exactly) and below it.
    const std::uint64_t markers[] = {get_precision(), get_precision() + 37, 20};
    const auto entry = [&](int j) { return Real::from_double(uniform(rng), markers[(i + j) % 3]); };
    const bool z = i % 2 == 0;
    // b_B < 0 selects Z; b_B >= 0 with bias(A)·bias(B) < 1 selects X.
    const Real b_b = z ? -entry(3).abs() - real(0.25) : entry(3).abs();
    const Real a_a = entry(2).abs() + real(4);
    // With d00 ≥ 4 and d11 ≤ 3.5 in both ellipses, each d11/d00 is below 0.875, so their product
    // stays below 1, as X requires.
    const Real delta_a = entry(9).abs() + real(0.5);
    Ellipse a{{a_a, entry(1), entry(1), delta_a}, Point{entry(4), entry(5)}};
    Ellipse b{{entry(2).abs() + real(4), b_b, b_b, entry(6).abs() + real(0.5)}, Point{entry(7), entry(8)}};
    const UprightState before{EllipsePair{a, b}, GridOp::identity(), accumulated, false};
    const UprightState via_step = upright_step(before, false);
    // apply_to_state is the general path that the shortcut must match.
    const UprightState via_action = apply_to_state(before, z ? kZ : kX);
    EXPECT_TRUE(via_step.op_right == via_action.op_right) << i;
    EXPECT_FALSE(via_step.done);
    const std::pair<const Ellipse*, const Ellipse*> pairs[] = {{&via_step.pair.A, &via_action.pair.A},
                                                               {&via_step.pair.B, &via_action.pair.B}};
    for (const auto& [got, want] : pairs) {
      for (size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(got->d[j], want->d[j]) << i << " d" << j;
        // Precisions are compared too: the shortcut must leave each entry at the precision the
        // general action gives it.
        EXPECT_EQ(got->d[j].precision(), want->d[j].precision()) << i << " d" << j;
      }
      EXPECT_EQ(got->p.x, want->p.x) << i;
      EXPECT_EQ(got->p.y, want->p.y) << i;
      EXPECT_EQ(got->p.x.precision(), want->p.x.precision()) << i;
      EXPECT_EQ(got->p.y.precision(), want->p.y.precision()) << i;
    }
  }
}

TEST(GridsynthUpright, ShiftRescalesDiagonalsAndFlipsBForOddK) {
  // λ = 1 + √2 and λ⁻¹ = √2 − 1, as reals at working precision.
  const Real lambda = ZRootTwo(1, 1).to_real();
  const Real lambda_inv = ZRootTwo(-1, 1).to_real();
  struct Case {
    const char* name;
    Ellipse a;
    Ellipse b;
    GridOp left;
    GridOp right;
    Real a00, a11, b00, b11;  // expected diagonals
  };
  // b_A = 4 keeps the skew at 16 or more, so the step does not stop; for k = 1, A's d00 is scaled
  // by λ⁻¹ and its d11 by λ while B's go the other way, and k = −1 swaps every factor.
  const std::vector<Case> cases = {
      {"pair bias 10: k = 1", diagonal_ellipse(5, 4, 5), diagonal_ellipse(1, 0.5, 10), op(-1, 0, 1, 1, 0, 1, 0, 0),
       op(0, 0, 0, 1, 1, -1, 1, 0), real(5) * lambda_inv, real(5) * lambda, real(1) * lambda, real(10) * lambda_inv},
      {"pair bias 0.1: k = -1", diagonal_ellipse(4, 4, 40), diagonal_ellipse(1, 0.5, 1), op(-1, 0, 1, -1, 0, 1, 0, 0),
       op(0, 0, 0, 1, 1, 1, 1, 0), real(4) * lambda, real(40) * lambda_inv, real(1) * lambda_inv, real(1) * lambda},
  };
  for (const Case& c : cases) {
    const UprightState after = upright_step(state_of(c.a, c.b), false);
    EXPECT_FALSE(after.done) << c.name;
    EXPECT_TRUE(after.op_left == c.left) << c.name << ": " << after.op_left.debug_text();
    EXPECT_TRUE(after.op_right == c.right) << c.name << ": " << after.op_right.debug_text();
    EXPECT_EQ(after.pair.A.d00(), c.a00) << c.name;
    EXPECT_EQ(after.pair.A.d11(), c.a11) << c.name;
    EXPECT_EQ(after.pair.B.d00(), c.b00) << c.name;
    EXPECT_EQ(after.pair.B.d11(), c.b11) << c.name;
    EXPECT_EQ(after.pair.A.d10(), c.a.d10()) << c.name;
    // A's off-diagonal is kept, while B's is negated because k is odd in both cases.
    EXPECT_EQ(after.pair.B.d10(), -c.b.d10()) << c.name;
  }
}

TEST(GridsynthUpright, SkewExactlyAtTheLimitEndsTheLoop) {
  // 15 is not a sum of two dyadic squares, so the limit is reached through rounding: at 4 bits,
  // 3.75² = 14.0625 rounds to 14, and 14 + 1 = 15.
  PrecisionScope precision(4);
  const UprightState state = state_of(diagonal_ellipse(1, 3.75, 1), diagonal_ellipse(1, 1, 1));
  ASSERT_EQ(pair_skew(state.pair), Real::from_int(15L));
  // A skew exactly at 15 counts as done, so the limit is inclusive.
  EXPECT_TRUE(upright_step(state, false).done);
}

TEST(GridsynthUpright, BalancedPairTakesNoOperator) {
  // The epsilon region's ellipse is replaced by a hand-made one with b = 0.5, paired with a disk
  // region for B.
  EpsilonRegion a = make_epsilon_region(0.7, 0.6, ZRootTwo(1, 0));
  a.ellipse = Ellipse{{real(2), real(0.5), real(0.5), real(3)}, Point{real(0.25), real(-1.5)}};
  const DiskRegion b = make_disk_region(ZRootTwo(1, 0));
  // Unchanged entries and an identity op show that no operator was applied.
  const UprightResult result = to_upright_set_pair(a, b, false).value();
  EXPECT_TRUE(result.op == GridOp::identity());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(result.pair.A.d[i], a.ellipse.d[i]);
    EXPECT_EQ(result.pair.B.d[i], b.ellipse.d[i]);
  }
  EXPECT_EQ(result.pair.A.p.x, a.ellipse.p.x);
  EXPECT_EQ(result.pair.A.p.y, a.ellipse.p.y);
}

// Builds R·diag(l1, l2)·Rᵀ for a rotation by a random angle, so the eigenvalues are l1 and l2: l1
// is 10 to an integer power within ±max_log10_ratio/2, and l2 lies in [0.5, 1.5); the centre is
// uniform in [−2, 2]².
Ellipse random_ellipse(std::mt19937_64& rng, double max_log10_ratio) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double angle = 2 * M_PI * unit(rng);
  const Real l1 = Real::from_int(10L).powi(static_cast<long>(std::lround(max_log10_ratio * (unit(rng) - 0.5))));
  const Real l2 = real(0.5 + unit(rng));
  const Real c = mpfr_trig(angle, true);
  const Real s = mpfr_trig(angle, false);
  const Real off = c * s * (l1 - l2);
  return Ellipse{{c * c * l1 + s * s * l2, off, off, s * s * l1 + c * c * l2},
                 Point{real(4 * unit(rng) - 2), real(4 * unit(rng) - 2)}};
}

// After the reduction both ellipses, normalised, have b_A² + b_B² <= 15 (so each covers at least
// π/16 of its bounding box), and the result is G applied to the given ellipses.
TEST(GridsynthUpright, RandomPairsBecomeUpright) {
  std::mt19937_64 rng(77);
  std::vector<std::pair<Ellipse, Ellipse>> pairs;
  // 40 random pairs with eigenvalue ratios up to about 10^20, then 16 more from epsilon regions
  // over four ε and four θ, each paired with a disk.
  for (int i = 0; i < 40; ++i) pairs.emplace_back(random_ellipse(rng, 40), random_ellipse(rng, 40));
  for (double eps : {0.3, 1e-3, 1e-10, 1e-30}) {
    for (double theta : {0.0, 0.4, -1.3, 3.0}) {
      const EpsilonRegion a = make_epsilon_region(theta, eps, ZRootTwo(2, 1));
      pairs.emplace_back(a.ellipse, make_disk_region(ZRootTwo(2, -1)).ellipse);
    }
  }
  // 15 plus a 2^−900 margin for rounding in the normalised entries.
  const Real limit = Real::from_int(15L) + Real::from_int(1L).mul_2exp(-900);
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Only the ellipses matter: each region is built, then its ellipse replaced.
    EpsilonRegion a = make_epsilon_region(0.7, 0.6, ZRootTwo(1, 0));
    DiskRegion b = make_disk_region(ZRootTwo(1, 0));
    a.ellipse = pairs[i].first;
    b.ellipse = pairs[i].second;
    const UprightResult result = to_upright_set_pair(a, b, false).value();
    // The accumulated operator must be special for every input.
    ASSERT_TRUE(result.op.is_special()) << i;
    // The result must be exactly that operator applied to the inputs, not just close to it.
    const EllipsePair expected = apply_grid_op_pair(result.op, EllipsePair{a.ellipse, b.ellipse});
    for (size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(result.pair.A.d[j], expected.A.d[j]) << i;
      EXPECT_EQ(result.pair.B.d[j], expected.B.d[j]) << i;
    }
    // Skew is measured after normalisation.
    const EllipsePair normalised{result.pair.A.normalize(), result.pair.B.normalize()};
    EXPECT_LE(pair_skew(normalised), limit) << "pair " << i << ": skew " << pair_skew(normalised).to_string();
    // The stored boxes must match the boxes of the result ellipses; two sides of each are checked.
    const BoundingBox box_a = result.pair.A.bounding_box();
    EXPECT_EQ(result.bbox_a.x.lo, box_a.x.lo) << i;
    EXPECT_EQ(result.bbox_a.y.hi, box_a.y.hi) << i;
    const BoundingBox box_b = result.pair.B.bounding_box();
    EXPECT_EQ(result.bbox_b.x.hi, box_b.x.hi) << i;
    EXPECT_EQ(result.bbox_b.y.lo, box_b.y.lo) << i;
  }
}

// The sink records target and message; records should appear only when verbose is on and the sink
// admits Debug.
TEST(GridsynthUpright, DebugRecordsOnlyWhenVerboseAndAdmitted) {
  std::vector<std::pair<std::string, std::string>> records;
  auto sink = [&records](const LogRecord& r) { records.emplace_back(std::string(r.target), std::string(r.message)); };
  const EpsilonRegion a = make_epsilon_region(0.4, 1e-3, ZRootTwo(1, 0));
  const DiskRegion b = make_disk_region(ZRootTwo(1, 0));

  set_log_sink(sink, LogLevel::Debug);
  // With verbose off, nothing is recorded even at Debug level.
  const GridOp quiet = to_upright_set_pair(a, b, false).value().op;
  EXPECT_TRUE(records.empty());
  // With verbose on, logging must not change the chosen operator.
  const GridOp loud = to_upright_set_pair(a, b, true).value().op;
  clear_log_sink();
  EXPECT_TRUE(quiet == loud);
  ASSERT_GE(records.size(), 2u);
  // Every record carries the same target.
  for (const auto& [target, message] : records) EXPECT_EQ(target, "zarozavadod::to_upright");
  // The first record describes the input pair.
  EXPECT_EQ(records.front().second,
            "Converting ellipse pair to upright: A = " + a.ellipse.debug_text() + ", B = " + b.ellipse.debug_text());
  const std::set<std::string> names = {"Z", "X", "R", "K", "K_conj_sq2"};
  // Each later record names one chosen operator; parameterised ones start with their name followed
  // by "(n=".
  for (size_t i = 1; i < records.size(); ++i) {
    const std::string& m = records[i].second;
    const bool known = names.count(m) || m.rfind("S (n=", 0) == 0 || m.rfind("sigma (n=", 0) == 0 ||
                       m.rfind("A (n=", 0) == 0 || m.rfind("B (n=", 0) == 0;
    EXPECT_TRUE(known) << m;
  }

  records.clear();
  // At Info level Debug records are dropped even with verbose on.
  set_log_sink(sink, LogLevel::Info);
  to_upright_set_pair(a, b, true);
  clear_log_sink();
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace gridsynth
