// The angle context: interning, canonical builders, simplifications, limits and work.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "symbolic_angle/angle.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {
namespace {

// Returns 2^e as a GMP integer for the wide-value cases.
mpz_class pow2(unsigned e) {
  mpz_class r = 1;
  r <<= e;
  return r;
}

// Builds an exact rational under a default budget and unwraps it, so the inputs must be valid.
Rational big(const mpz_class& num, const mpz_class& den) {
  AngleBudget budget;
  return rational_from_bigints(num, den, budget).value();
}

// Builds a small rational and unwraps it; callers pass only nonzero denominators.
Rational q(std::int64_t n, std::uint64_t d = 1) { return rational_new(n, d).value(); }

// Turns a result into one comparable string. Errors get an "error: " prefix, so failure cases can
// sit in the same tables as successes.
std::string text(const AngleResult<Angle>& r) { return r.ok() ? to_string(r.value()) : "error: " + r.error().text(); }

class ContextFixture : public ::testing::Test {
 protected:
  // Each helper call gets a fresh budget of the context's max_work, so earlier calls in a test
  // never drain later ones.
  AngleBudget fresh() { return ctx.budget(ctx.limits.max_work); }
  AngleResult<Angle> fn(FunctionKind f, const Angle& x) {
    AngleBudget b = fresh();
    return build_function(ctx, f, x, b);
  }
  AngleResult<Angle> pow(const Angle& x, std::int64_t e) {
    AngleBudget b = fresh();
    return build_power(ctx, x, e, b);
  }
  AngleResult<Angle> add(const Angle& a, const Angle& b) {
    AngleBudget budget = fresh();
    return add_angles(ctx, a, b, budget);
  }
  AngleResult<Angle> scale(const Angle& x, const Rational& c) {
    AngleBudget b = fresh();
    return scale_angle(ctx, x, c, b);
  }
  AngleResult<Angle> from(const Rational& r, bool pi) {
    AngleBudget b = fresh();
    return angle_from_rational(ctx, r, pi, b);
  }
  AngleResult<Angle> sum(std::vector<SumTerm> terms) {
    AngleBudget b = fresh();
    return build_sum(ctx, std::move(terms), b);
  }
  Angle sin_of(std::int32_t n) { return fn(FunctionKind::Sin, Angle::rational(n)).value(); }

  // Shared by all helpers of a test. Its counters (nodes created, hits, live entries) accumulate
  // across every call in that test.
  AngleContext ctx;
};

// Builds the error value expected when a given resource limit is exceeded.
AngleError limit(ResourceLimit l) { return AngleError::limit_exceeded(l); }

// ---- Interning -------------------------------------------------------------------------------

TEST_F(ContextFixture, InterningSharesEqualNodesAndCountsHits) {
  // The second sin(1) is found in the table: one node created, one hit, one live entry.
  const Angle a = sin_of(1);
  const Angle b = sin_of(1);
  EXPECT_EQ(a.node(), b.node());
  EXPECT_EQ(ctx.nodes_created(), 1u);
  EXPECT_EQ(ctx.intern_hits(), 1u);
  EXPECT_EQ(ctx.live_entries(), 1u);
  // Equal sums reached by different routes are one node.
  const Angle s1 = add(Angle::pi_multiple(1), Angle::rational(1)).value();
  const Angle s2 = add(Angle::rational(1, 2), add(Angle::pi_multiple(1), Angle::rational(1, 2)).value()).value();
  EXPECT_EQ(s1.node(), s2.node());
}

TEST_F(ContextFixture, DeadEntriesAreDroppedOnLookup) {
  const void* first = nullptr;
  {
    // The only strong reference dies at the end of this block, while the table entry stays behind.
    const Angle a = sin_of(2);
    first = a.node();
  }
  // Dead entries are not removed when their node dies, only when a lookup finds them.
  EXPECT_EQ(ctx.live_entries(), 1u);  // not yet found dead
  // Rebuilding sin(2) finds the dead entry, removes it and creates a new node. It does not count
  // as a hit.
  const Angle again = sin_of(2);
  EXPECT_EQ(ctx.dead_removed(), 1u);
  EXPECT_EQ(ctx.nodes_created(), 2u);
  EXPECT_EQ(ctx.live_entries(), 1u);
  EXPECT_EQ(ctx.intern_hits(), 0u);
  (void)first;
}

TEST_F(ContextFixture, FullTableIsSweptBeforeRefusingANode) {
  // The node limit counts live table entries. With two live nodes, a third distinct one is
  // refused.
  ctx.limits.max_nodes = 2;
  std::optional<Angle> one = sin_of(1);
  std::optional<Angle> two = sin_of(2);
  EXPECT_EQ(text(fn(FunctionKind::Sin, Angle::rational(3))), "error: symbolic angle resource limit: Nodes");
  EXPECT_EQ(ctx.live_entries(), 2u);
  one.reset();
  two.reset();
  // Once both holders are gone, the refused build first sweeps the dead entries and then succeeds.
  // That leaves two removals and one key.
  EXPECT_EQ(text(fn(FunctionKind::Sin, Angle::rational(3))), "sin(3)");
  EXPECT_EQ(ctx.dead_removed(), 2u);
  EXPECT_EQ(ctx.live_entries(), 1u);
  EXPECT_EQ(ctx.intern_keys(), 1u);
}

// ---- Admission and limits --------------------------------------------------------------------

TEST_F(ContextFixture, CheckAngleLimitsInFixedOrder) {
  // Every limit equal to x's own measure passes, so limits are inclusive. The check spends one
  // work unit, which takes remaining_work from 1 to 0.
  const Angle x = sin_of(1);  // 2 nodes, depth 2, 1 bit
  struct Case {
    const char* name;
    std::uint64_t bits, depth, nodes, work;
    std::optional<ResourceLimit> error;
  };
  // The last two cases break several limits at once and show the order of checks: bits, then
  // depth, then nodes, then work.
  const Case cases[] = {
      {"at every limit", 1, 2, 2, 1, std::nullopt},
      {"bits", 0, 2, 2, 1, ResourceLimit::Bits},
      {"depth", 1, 1, 2, 1, ResourceLimit::Depth},
      {"nodes", 1, 2, 1, 1, ResourceLimit::Nodes},
      {"work", 1, 2, 2, 0, ResourceLimit::Work},
      {"all: bits first", 0, 0, 0, 0, ResourceLimit::Bits},
      {"depth before nodes", 1, 0, 0, 0, ResourceLimit::Depth},
  };
  for (const Case& c : cases) {
    AngleBudget b;
    b.max_bits = c.bits;
    b.max_depth = c.depth;
    b.max_nodes = c.nodes;
    b.remaining_work = c.work;
    const auto r = check_angle_limits(b, x);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), limit(*c.error)) << c.name;
    } else {
      EXPECT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(b.remaining_work, 0u) << c.name;
    }
  }
}

TEST_F(ContextFixture, AdmitStartsTheBudgetAndChecksMaxWork) {
  const Angle x = sin_of(1);
  // admit_angle starts a budget at ctx.limits.max_work and charges one unit per admitted angle.
  // Two angles leave max_work - 2.
  auto one = admit_angle(ctx, x);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().remaining_work, ctx.limits.max_work - 1);
  EXPECT_EQ(one.value().limits(), ctx.limits);
  auto two = admit_angle(ctx, x, x);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value().remaining_work, ctx.limits.max_work - 2);

  // With max_work 1, one angle fits but two do not, and 0 refuses even one.
  ctx.limits.max_work = 1;
  EXPECT_TRUE(admit_angle(ctx, x).ok());
  EXPECT_EQ(admit_angle(ctx, x, x).error(), limit(ResourceLimit::Work));
  ctx.limits.max_work = 0;
  EXPECT_EQ(admit_angle(ctx, x).error(), limit(ResourceLimit::Work));
  ctx.limits.max_work = 10;
  ctx.limits.max_depth = 1;
  // Each angle is checked separately: the inline 1 passes depth 1, but x's depth of 2 fails.
  EXPECT_EQ(admit_angle(ctx, Angle::rational(1), x).error(), limit(ResourceLimit::Depth));
}

TEST_F(ContextFixture, ValueSizeWorkIsChargedOnlyWhenSwitchedOn) {
  // Node count 10 (1 + 2 + 2 + 2 + 2 + 1) and bit size 200 (the coefficient 2^199).
  std::vector<Angle> factors{sin_of(1), sin_of(2), sin_of(3), sin_of(4), Angle::pi_multiple(1)};
  AngleBudget b = fresh();
  // The coefficient 2^199 sets the bit size. The factors add 2 nodes per sin, plus the inline pi
  // and the product node itself.
  const Angle wide = intern_node(ctx, ProductExpr{big(pow2(199), 1), factors}, SignClass::Positive, b).value();
  ASSERT_EQ(angle_size(wide).node_count, 10u);
  ASSERT_EQ(angle_size(wide).bit_size, 200u);

  struct Case {
    const char* name;
    Angle a;
    std::uint64_t cost;
  };
  // The costs fit node count times the square of the number of 64-bit words in the bit size: 10×4²
  // = 160, 2×1² = 2, and 1×3² = 9 for a 129-bit Float. Inline values up to 128 bits cost nothing.
  const Case cases[] = {
      {"10 nodes of 4 words", wide, 160},
      {"inline", Angle::rational(-7, 9), 0},
      {"Float of 128 bits", Angle::from_f64(std::ldexp(1.0, -127)), 0},
      {"Float of 129 bits", Angle::from_f64(std::ldexp(1.0, -128)), 9},
      {"two-node value of one bit", sin_of(1), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(size_work_cost(c.a), c.cost) << c.name;

  // A pass context switches size charging on with its own pool of 4000000 units, separate from the
  // per-call work budget.
  AngleContext pass = AngleContext::for_passes();
  EXPECT_EQ(pass.flags, kChargeSizeWork);
  EXPECT_EQ(pass.size_work, 4000000u);
  ASSERT_TRUE(admit_angle(pass, wide).ok());
  EXPECT_EQ(pass.size_work, 4000000u - 160);
  ASSERT_TRUE(admit_angle(pass, Angle::rational(3), Angle::from_f64(0.25)).ok());
  EXPECT_EQ(pass.size_work, 4000000u - 160);

  // 159 units cannot cover 160, so admission fails and the pool is left untouched.
  pass.size_work = 159;
  EXPECT_EQ(admit_angle(pass, wide).error(), limit(ResourceLimit::Work));
  EXPECT_EQ(pass.size_work, 159u);
  // The costs of all admitted angles are summed before charging. 160 + 9 = 169 exceeds 168, while
  // 170 succeeds and leaves 1.
  pass.size_work = 168;
  EXPECT_EQ(admit_angle(pass, wide, Angle::from_f64(std::ldexp(1.0, -128))).error(), limit(ResourceLimit::Work));
  pass.size_work = 170;
  EXPECT_TRUE(admit_angle(pass, wide, Angle::from_f64(std::ldexp(1.0, -128))).ok());
  EXPECT_EQ(pass.size_work, 1u);

  // The reader's context never charges.
  ASSERT_TRUE(admit_angle(ctx, wide).ok());
  EXPECT_EQ(ctx.size_work, 0u);
}

TEST_F(ContextFixture, NodeLimitsAtTheirBoundaries) {
  // Depth: sin nested 63 times over an inline value has depth 64.
  Angle x = Angle::rational(1);
  // The inline 1 is depth 1, and each sin adds a level, so 63 wraps reach depth 64. One more is
  // refused, so the default depth limit is 64.
  for (int i = 0; i < 63; ++i) x = fn(FunctionKind::Sin, x).value();
  EXPECT_EQ(angle_size(x).depth, 64u);
  EXPECT_EQ(fn(FunctionKind::Sin, x).error(), limit(ResourceLimit::Depth));

  // Bits: through angle_from_rational and through a node's coefficient.
  ctx.limits.max_bits = 3;
  EXPECT_EQ(text(from(q(7), false)), "7");
  EXPECT_EQ(from(q(8), false).error(), limit(ResourceLimit::Bits));
  EXPECT_EQ(scale(sin_of(1), q(8)).error(), limit(ResourceLimit::Bits));
  ctx.limits = ResourceLimits{};

  // angle_from_rational refuses everything when nodes or depth are 0.
  ctx.limits.max_nodes = 0;
  EXPECT_EQ(from(q(1), false).error(), limit(ResourceLimit::Nodes));
  ctx.limits.max_nodes = 4096;
  ctx.limits.max_depth = 0;
  EXPECT_EQ(from(q(0), true).error(), limit(ResourceLimit::Depth));
  ctx.limits = ResourceLimits{};

  // Terms: 256 distinct atoms make a sum, 257 do not.
  std::vector<SumTerm> terms;
  // Distinct sin(k) atoms cannot merge, so the term count equals the list length. 256 is accepted
  // and 257 is refused.
  for (int k = 1; k <= 257; ++k) terms.push_back({Rational::one(), sin_of(k)});
  std::vector<SumTerm> fewer(terms.begin(), terms.end() - 1);
  EXPECT_TRUE(sum(fewer).ok());
  const std::uint64_t created = ctx.nodes_created();
  // The refusal happens before any node is created, so the creation counter is unchanged.
  EXPECT_EQ(sum(terms).error(), limit(ResourceLimit::Terms));
  EXPECT_EQ(ctx.nodes_created(), created);  // nothing half-built was left behind
  // push_scaled_terms refuses to flatten a sum past max_terms.
  const Angle big_sum = sum(fewer).value();
  std::vector<SumTerm> list{{Rational::one(), Angle::pi_multiple(1)}};
  AngleBudget b = fresh();
  // Flattening 256 terms into a list that already holds one would make 257. The call fails and
  // leaves the list as it was.
  EXPECT_EQ(push_scaled_terms(ctx, big_sum, q(2), list, b).error(), limit(ResourceLimit::Terms));
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(ContextFixture, WorkBudgetRunsOut) {
  struct Case {
    const char* name;
    std::uint64_t enough;  // the least remaining work with which the operation succeeds
    std::function<AngleResult<Angle>(AngleBudget&)> op;
  };
  const Angle s1 = sin_of(1);
  // Each figure is the exact minimum: one unit less fails with Work, and exactly that much
  // succeeds and leaves 0.
  const std::vector<Case> cases{
      {"inline pi sum: one unit, one more, then the limit check", 3,
       [&](AngleBudget& b) { return add_angles(ctx, Angle::pi_multiple(1, 4), Angle::pi_multiple(1, 4), b); }},
      {"Float scaling", 3, [&](AngleBudget& b) { return scale_angle(ctx, Angle::from_f64(0.75), q(1, 2), b); }},
      {"rational scaling: scale, multiply, convert", 3,
       [&](AngleBudget& b) { return scale_angle(ctx, Angle::rational(3, 4), q(1, 3), b); }},
      {"interned hit: unit, entry, candidate nodes", 4,
       [&](AngleBudget& b) { return build_function(ctx, FunctionKind::Sin, Angle::rational(1), b); }},
      {"new node: unit and its node count", 3,
       [&](AngleBudget& b) {
         // A new context on each call keeps cos(1) from ever being interned already, so both runs
         // pay for a new node.
         AngleContext fresh_ctx;
         return build_function(fresh_ctx, FunctionKind::Cos, Angle::rational(1), b);
       }},
  };
  for (const Case& c : cases) {
    AngleBudget short_budget = fresh();
    short_budget.remaining_work = c.enough - 1;
    const auto failed = c.op(short_budget);
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error(), limit(ResourceLimit::Work)) << c.name;
    AngleBudget exact = fresh();
    exact.remaining_work = c.enough;
    const auto done = c.op(exact);
    EXPECT_TRUE(done.ok()) << c.name;
    EXPECT_EQ(exact.remaining_work, 0u) << c.name;
  }
  // A sum's sorting work: node counts times the bit length of the term count.
  AngleBudget b = fresh();
  b.remaining_work = 5;  // (2 + 1) * bit_length(2) = 6 units needed before anything else
  // The sort charge is taken before anything else, so the failure leaves all 5 units unspent.
  EXPECT_EQ(build_sum(ctx, {{q(1), s1}, {q(1), Angle::rational(1)}}, b).error(), limit(ResourceLimit::Work));
  EXPECT_EQ(b.remaining_work, 5u);
}

// ---- Conversions -----------------------------------------------------------------------------

TEST_F(ContextFixture, AngleFromRationalPicksTheCanonicalForm) {
  struct Case {
    const char* name;
    Rational r;
    bool pi;
    Angle::Tag tag;
    std::optional<AngleClass> node_class;
    const char* text;
  };
  // Zero times pi is plain 0. Small pairs stay inline. Dyadic values a binary64 holds exactly,
  // such as 2^40, 2^62, 3/2^40 and 2^-1074, become Floats. A pi multiple too wide for the inline
  // pair has no Float form and becomes a node. Values no binary64 holds (2^-1075, 2^54 + 1,
  // 1/(3·2^40)) become Rational nodes.
  const Case cases[] = {
      {"zero with pi", q(0), true, Angle::Tag::Rational, std::nullopt, "0"},
      {"small pair", q(-3, 7), false, Angle::Tag::Rational, std::nullopt, "(-3/7)"},
      {"small pi pair", q(3, 4), true, Angle::Tag::PiMultiple, std::nullopt, "((3/4)*pi)"},
      {"2^40", big(pow2(40), 1), false, Angle::Tag::Float, std::nullopt, "1099511627776"},
      {"2^62", big(pow2(62), 1), false, Angle::Tag::Float, std::nullopt, "4611686018427387904"},
      {"2^40 pi", big(pow2(40), 1), true, Angle::Tag::Expr, AngleClass::PiMultiple, "(1099511627776*pi)"},
      {"3/2^40", big(3, pow2(40)), false, Angle::Tag::Float, std::nullopt, "(3/1099511627776)"},
      {"2^-1074", big(1, pow2(1074)), false, Angle::Tag::Float, std::nullopt, nullptr},
      {"2^-1075", big(1, pow2(1075)), false, Angle::Tag::Expr, AngleClass::Rational, nullptr},
      {"2^54+1", big(pow2(54) + 1, 1), false, Angle::Tag::Expr, AngleClass::Rational, "18014398509481985"},
      {"1/3 * 2^-40", big(1, pow2(40) * 3), false, Angle::Tag::Expr, AngleClass::Rational, "(1/3298534883328)"},
  };
  for (const Case& c : cases) {
    const auto r = from(c.r, c.pi);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value().tag(), c.tag) << c.name;
    if (c.node_class) {
      EXPECT_EQ(r.value().node()->kind_class(), *c.node_class) << c.name;
    }
    if (c.text) {
      EXPECT_EQ(to_string(r.value()), c.text) << c.name;
    }
    // For plain rationals, conversion must round-trip: angle_to_rational gives back a rational
    // equal to the input, whatever form was chosen.
    if (!c.pi) {
      EXPECT_TRUE(rational_eq(*angle_to_rational(r.value()), c.r)) << c.name;
    }
  }
  EXPECT_FALSE(angle_to_rational(Angle::pi_multiple(1)).has_value());
  EXPECT_FALSE(angle_to_rational(sin_of(1)).has_value());
}

// ---- Sums and scaling ------------------------------------------------------------------------

TEST_F(ContextFixture, AddAngles) {
  const Angle s1 = sin_of(1);
  const Angle minus_s1 = scale(s1, q(-1)).value();
  struct Case {
    const char* name;
    Angle a, b;
    Angle::Tag tag;
    const char* text;
  };
  // 2147483647 + 1 overflows the 32-bit inline numerator, so the exact sum 2^31 is stored as a
  // Float. Dyadic Float sums stay Floats, but 1 + 2^-60 needs 61 bits and becomes a node.
  // Cancelling sums give Rational 0. pi + 1 orders its terms by fingerprint, with pi first.
  const Case cases[] = {
      {"pi/4 + pi/4 stays inline", Angle::pi_multiple(1, 4), Angle::pi_multiple(1, 4), Angle::Tag::PiMultiple,
       "((1/2)*pi)"},
      {"1/3 + 1/6", Angle::rational(1, 3), Angle::rational(1, 6), Angle::Tag::Rational, "(1/2)"},
      {"dyadic denominators", Angle::rational(3, 8), Angle::rational(-1, 2), Angle::Tag::Rational, "(-1/8)"},
      {"inline overflow goes exact", Angle::rational(2147483647), Angle::rational(1), Angle::Tag::Float, "2147483648"},
      {"x + -x", s1, minus_s1, Angle::Tag::Rational, "0"},
      {"-x + x", minus_s1, s1, Angle::Tag::Rational, "0"},
      {"zero + x", Angle(), s1, Angle::Tag::Expr, "sin(1)"},
      {"pi + 1 sorted by fingerprint", Angle::pi_multiple(1), Angle::rational(1), Angle::Tag::Expr,
       "((1*(1*pi))+(1*1))"},
      {"Floats add exactly", Angle::from_f64(0.5), Angle::from_f64(0.25), Angle::Tag::Float, "(3/4)"},
      {"Floats cancel", Angle::from_f64(0.5), Angle::from_f64(-0.5), Angle::Tag::Rational, "0"},
      {"Float sum too wide for binary64", Angle::from_f64(1.0), Angle::from_f64(std::ldexp(1.0, -60)), Angle::Tag::Expr,
       "(1152921504606846977/1152921504606846976)"},
      {"Float and rational", Angle::from_f64(0.5), Angle::rational(1, 3), Angle::Tag::Rational, "(5/6)"},
      {"x + x", s1, s1, Angle::Tag::Expr, "((2*sin(1)))"},
  };
  for (const Case& c : cases) {
    const auto r = add(c.a, c.b);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r.value().tag(), c.tag) << c.name;
    EXPECT_EQ(to_string(r.value()), c.text) << c.name;
  }
}

TEST_F(ContextFixture, ScaleAngle) {
  const Angle s1 = sin_of(1);
  AngleBudget b = fresh();
  const Angle product =
      intern_node(ctx, ProductExpr{q(2), {Angle::pi_multiple(1), s1}}, SignClass::Positive, b).value();
  struct Case {
    const char* name;
    Angle x;
    Rational c;
    Angle::Tag tag;
    const char* text;
  };
  // Scaling by a power of two keeps a Float. Scaling 0.75 by 1/3 comes back as the inline Rational
  // 1/4, and halving 2^-1074 drops below the subnormals into a node. A product folds the factor
  // into its coefficient: 2 × -1/4 = -1/2.
  const Case cases[] = {
      {"Float by a power of two", Angle::from_f64(0.75), q(1, 2), Angle::Tag::Float, "(3/8)"},
      {"Float by -4", Angle::from_f64(0.75), q(-4), Angle::Tag::Float, "-3"},
      {"Float by 1/3", Angle::from_f64(0.75), q(1, 3), Angle::Tag::Rational, "(1/4)"},
      {"Float below the subnormals", Angle::from_f64(std::ldexp(1.0, -1074)), q(1, 2), Angle::Tag::Expr, nullptr},
      {"by zero", s1, q(0), Angle::Tag::Rational, "0"},
      {"pi multiple", Angle::pi_multiple(3, 4), q(2, 3), Angle::Tag::PiMultiple, "((1/2)*pi)"},
      {"product keeps its factors", product, q(-1, 4), Angle::Tag::Expr, "((-1/2)*(1*pi)*sin(1))"},
      {"function becomes a one-term sum", s1, q(3), Angle::Tag::Expr, "((3*sin(1)))"},
  };
  for (const Case& c : cases) {
    const auto r = scale(c.x, c.c);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value().tag(), c.tag) << c.name;
    if (c.text) {
      EXPECT_EQ(to_string(r.value()), c.text) << c.name;
    }
  }
  // Scaling by 1 returns the same node without building anything.
  EXPECT_EQ(scale(s1, q(1)).value().node(), s1.node());
  // A scaled product reuses its factor nodes; factors[1] is still the original sin(1).
  const Angle scaled = scale(product, q(3)).value();
  const auto* p = scaled.node()->get_if<ProductExpr>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->factors[1].node(), s1.node());
  // The sign is recomputed for the new coefficient: a Positive product times -1 is Negative.
  EXPECT_EQ(angle_sign_class(scale(product, q(-1)).value()), SignClass::Negative);
}

TEST_F(ContextFixture, BuildSumMergesAndSimplifies) {
  const Angle s1 = sin_of(1);
  const Angle c1 = fn(FunctionKind::Cos, Angle::rational(1)).value();
  const Angle sin2 = pow(s1, 2).value();
  const Angle cos2 = pow(c1, 2).value();
  AngleBudget b = fresh();
  const Angle unit_product =
      intern_node(ctx, ProductExpr{q(1), {Angle::pi_multiple(1), s1}}, SignClass::Positive, b).value();
  struct Case {
    const char* name;
    std::vector<SumTerm> terms;
    const char* text;
  };
  // A sum with no terms, or whose terms cancel, is 0. A single rational or pi term collapses to
  // its inline value. Coefficient 1 unwraps to the atom, and a product absorbs the coefficient. A
  // lone -1 term stays a one-term sum. sin² + cos² folds to its coefficient only when both
  // coefficients are equal (3/2 here).
  const std::vector<Case> cases{
      {"empty", {}, "0"},
      {"cancels", {{q(1), s1}, {q(-1), s1}}, "0"},
      {"only one", {{q(1, 3), Angle::rational(1)}, {q(1, 6), Angle::rational(1)}}, "(1/2)"},
      {"only pi", {{q(3), Angle::pi_multiple(1)}}, "(3*pi)"},
      {"coefficient one", {{q(1), s1}}, "sin(1)"},
      {"product absorbs the coefficient", {{q(5), unit_product}}, "(5*(1*pi)*sin(1))"},
      {"negation is a one-term sum", {{q(-1), s1}}, "((-1*sin(1)))"},
      {"sin^2 + cos^2", {{q(3, 2), cos2}, {q(3, 2), sin2}}, "(3/2)"},
      {"sin^2 + cos^2 unequal", {{q(1), cos2}, {q(2), sin2}}, nullptr},
  };
  for (const Case& c : cases) {
    const auto r = sum(c.terms);
    ASSERT_TRUE(r.ok()) << c.name;
    if (c.text) {
      EXPECT_EQ(to_string(r.value()), c.text) << c.name;
    }
  }
  // With unequal coefficients the identity does not apply, and the result stays a Sum node.
  EXPECT_EQ(sum({{q(1), cos2}, {q(2), sin2}}).value().node()->kind_class(), AngleClass::Sum);
  // Through add_angles too: 3 sin^2(1) + 3 cos^2(1) = 3.
  EXPECT_EQ(text(add(scale(sin2, q(3)).value(), scale(cos2, q(3)).value())), "3");
}

TEST_F(ContextFixture, SumSignClasses) {
  const Angle s1 = sin_of(1);                                          // positive
  const Angle c1 = fn(FunctionKind::Cos, Angle::rational(1)).value();  // positive
  const Angle sq = pow(sin_of(5), 2).value();                          // non-negative
  const Angle unknown = sin_of(5);
  struct Case {
    const char* name;
    std::vector<SumTerm> terms;
    SignClass sign;
  };
  // A sum is Positive or Negative only when every term has that sign, or is non-strict in the same
  // direction with at least one strict term. Mixed signs or any Unknown term give Unknown.
  const std::vector<Case> cases{
      {"positive + positive", {{q(1), s1}, {q(2), c1}}, SignClass::Positive},
      {"negative + negative", {{q(-1), s1}, {q(-2), c1}}, SignClass::Negative},
      {"positive - positive", {{q(1), s1}, {q(-1), c1}}, SignClass::Unknown},
      {"non-negative only", {{q(2), sq}, {q(1), pow(sin_of(7), 2).value()}}, SignClass::NonNegative},
      {"non-negative + positive", {{q(2), sq}, {q(1), s1}}, SignClass::Positive},
      {"minus non-negative", {{q(-2), sq}, {q(-1), s1}}, SignClass::Negative},
      {"unknown term", {{q(1), s1}, {q(1), unknown}}, SignClass::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(angle_sign_class(sum(c.terms).value()), c.sign) << c.name;
}

// ---- Functions -------------------------------------------------------------------------------

TEST_F(ContextFixture, BuildFunctionKnownValuesAndDomains) {
  const Angle unknown = sin_of(5);
  const Angle ln2 = fn(FunctionKind::Ln, Angle::rational(2)).value();
  struct Case {
    const char* name;
    FunctionKind f;
    Angle x;
    const char* text;
  };
  // sqrt(2)/2 and its negation print as one-term sums with the coefficient ±1/2.
  const char* s = "(((1/2)*sqrt(2)))";
  const char* minus_s = "(((-1/2)*sqrt(2)))";
  // Arguments are reduced modulo 2pi (pi for tan). Odd sin and tan pull a negative sign out as a
  // -1 term, while even cos drops it. Values are evaluated at multiples of pi/4, but pi/6 and pi/5
  // stay symbolic. Arguments whose sign cannot be proved are refused.
  const Case cases[] = {
      {"sin 0", FunctionKind::Sin, Angle(), "0"},
      {"cos 0", FunctionKind::Cos, Angle(), "1"},
      {"tan 0", FunctionKind::Tan, Angle(), "0"},
      {"sin pi/4", FunctionKind::Sin, Angle::pi_multiple(1, 4), s},
      {"sin 9pi/4", FunctionKind::Sin, Angle::pi_multiple(9, 4), s},
      {"sin pi/2", FunctionKind::Sin, Angle::pi_multiple(1, 2), "1"},
      {"sin 5pi/4", FunctionKind::Sin, Angle::pi_multiple(5, 4), minus_s},
      {"sin -pi/2", FunctionKind::Sin, Angle::pi_multiple(-1, 2), "-1"},
      {"cos pi/2", FunctionKind::Cos, Angle::pi_multiple(1, 2), "0"},
      {"cos 3pi/4", FunctionKind::Cos, Angle::pi_multiple(3, 4), minus_s},
      {"cos pi", FunctionKind::Cos, Angle::pi_multiple(1), "-1"},
      {"tan pi/4", FunctionKind::Tan, Angle::pi_multiple(1, 4), "1"},
      {"tan 3pi/4", FunctionKind::Tan, Angle::pi_multiple(3, 4), "-1"},
      {"tan pi/2", FunctionKind::Tan, Angle::pi_multiple(1, 2), "error: argument is outside tan's real domain"},
      {"tan -pi/2", FunctionKind::Tan, Angle::pi_multiple(-1, 2), "error: argument is outside tan's real domain"},
      {"sin pi/6 stays symbolic", FunctionKind::Sin, Angle::pi_multiple(1, 6), "sin(((1/6)*pi))"},
      {"sin -pi/5", FunctionKind::Sin, Angle::pi_multiple(-1, 5), "((-1*sin(((1/5)*pi))))"},
      {"cos -pi/5", FunctionKind::Cos, Angle::pi_multiple(-1, 5), "cos(((1/5)*pi))"},
      {"sin 11pi/5 wraps", FunctionKind::Sin, Angle::pi_multiple(11, 5), "sin(((1/5)*pi))"},
      {"sin 9pi/5 wraps negative", FunctionKind::Sin, Angle::pi_multiple(9, 5), "((-1*sin(((1/5)*pi))))"},
      {"tan 6pi/5 wraps by pi", FunctionKind::Tan, Angle::pi_multiple(6, 5), "tan(((1/5)*pi))"},
      {"sin -1", FunctionKind::Sin, Angle::rational(-1), "((-1*sin(1)))"},
      {"tan 1", FunctionKind::Tan, Angle::rational(1), "tan(1)"},
      {"tan 2: cos 2 of unknown sign", FunctionKind::Tan, Angle::rational(2),
       "error: real domain could not be proved by the scalar core"},
      {"sqrt 9/4", FunctionKind::Sqrt, Angle::rational(9, 4), "(3/2)"},
      {"sqrt 0", FunctionKind::Sqrt, Angle(), "0"},
      {"sqrt 2", FunctionKind::Sqrt, Angle::rational(2), "sqrt(2)"},
      {"sqrt -1", FunctionKind::Sqrt, Angle::rational(-1), "error: argument is outside sqrt's real domain"},
      {"sqrt of unknown", FunctionKind::Sqrt, unknown, "error: real domain could not be proved by the scalar core"},
      {"sqrt of sin(5)^2", FunctionKind::Sqrt, pow(unknown, 2).value(), "sqrt((sin(5)^2))"},
      {"sqrt of sin(1)^2", FunctionKind::Sqrt, pow(sin_of(1), 2).value(), "sin(1)"},
      {"ln 1", FunctionKind::Ln, Angle::rational(1), "0"},
      {"ln Float 1", FunctionKind::Ln, Angle::from_f64(1.0), "0"},
      {"ln 0", FunctionKind::Ln, Angle(), "error: argument is outside ln's real domain"},
      {"ln -2", FunctionKind::Ln, Angle::rational(-2), "error: argument is outside ln's real domain"},
      {"ln of unknown", FunctionKind::Ln, unknown, "error: real domain could not be proved by the scalar core"},
      {"exp 0", FunctionKind::Exp, Angle(), "1"},
      {"exp ln 2", FunctionKind::Exp, ln2, "2"},
      {"ln exp x", FunctionKind::Ln, fn(FunctionKind::Exp, unknown).value(), "sin(5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(fn(c.f, c.x)), c.text) << c.name;

  struct SignCase {
    const char* name;
    FunctionKind f;
    Angle x;
    SignClass sign;
  };
  // exp is Positive for any argument. ln's sign follows whether the argument is above or below 1;
  // for pi that is not decided, giving Unknown.
  const SignCase signs[] = {
      {"sin pi/6", FunctionKind::Sin, Angle::pi_multiple(1, 6), SignClass::Positive},
      {"cos 3pi/5", FunctionKind::Cos, Angle::pi_multiple(3, 5), SignClass::Negative},
      {"tan 1", FunctionKind::Tan, Angle::rational(1), SignClass::Positive},
      {"ln 2", FunctionKind::Ln, Angle::rational(2), SignClass::Positive},
      {"ln 1/2", FunctionKind::Ln, Angle::rational(1, 2), SignClass::Negative},
      {"ln pi", FunctionKind::Ln, Angle::pi_multiple(1), SignClass::Unknown},
      {"exp of unknown", FunctionKind::Exp, unknown, SignClass::Positive},
      {"sqrt 2", FunctionKind::Sqrt, Angle::rational(2), SignClass::Positive},
      {"sqrt of x^2", FunctionKind::Sqrt, pow(unknown, 2).value(), SignClass::NonNegative},
  };
  for (const SignCase& c : signs) EXPECT_EQ(angle_sign_class(fn(c.f, c.x).value()), c.sign) << c.name;
}

TEST_F(ContextFixture, SqrtOfANegativeSquareIsTheNegation) {
  const Angle minus_s1 = scale(sin_of(1), q(-1)).value();
  AngleBudget b = fresh();
  // The square is interned by hand with a negative base, and sqrt returns the base negated, since
  // the base's sign is known to be negative.
  const Angle square = intern_node(ctx, PowerExpr{minus_s1, 2}, SignClass::Positive, b).value();
  EXPECT_EQ(text(fn(FunctionKind::Sqrt, square)), "sin(1)");
}

TEST_F(ContextFixture, BuildPower) {
  const Angle unknown = sin_of(5);
  const Angle s1 = sin_of(1);
  const Angle root = fn(FunctionKind::Sqrt, Angle::rational(3)).value();
  struct Case {
    const char* name;
    Angle x;
    std::int64_t e;
    const char* text;
  };
  // 0^0 and unknown^0 are refused because the base might be zero. Zero to a negative power is a
  // division by zero. Exponents of powers multiply (2·3 = 6). A one-term sum raises its
  // coefficient separately: (-2)^3 = -8. sqrt(3)^2 folds to 3.
  const Case cases[] = {
      {"0^0", Angle(), 0, "error: 0^0 is outside the supported real domain"},
      {"0^-1", Angle(), -1, "error: angle expression must be finite: division by zero"},
      {"0^3", Angle(), 3, "0"},
      {"unknown^0", unknown, 0, "error: real domain could not be proved by the scalar core"},
      {"unknown^-1", unknown, -1, "error: real domain could not be proved by the scalar core"},
      {"positive^0", s1, 0, "1"},
      {"x^1", unknown, 1, "sin(5)"},
      {"rational", Angle::rational(2, 3), -2, "(9/4)"},
      {"Float", Angle::from_f64(0.5), 3, "(1/8)"},
      {"power of a power", pow(unknown, 2).value(), 3, "(sin(5)^6)"},
      {"power of a power to zero", pow(s1, 2).value(), 0, "1"},
      {"sqrt squared", root, 2, "3"},
      {"one-term sum", scale(s1, q(-2)).value(), 3, "((-8*(sin(1)^3)))"},
      {"pi squared", Angle::pi_multiple(1), 2, "((1*pi)^2)"},
      {"negative odd power", s1, -3, "(sin(1)^-3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(pow(c.x, c.e)), c.text) << c.name;

  AngleBudget b = fresh();
  const Angle negative_product =
      intern_node(ctx, ProductExpr{q(-1), {Angle::pi_multiple(1), s1}}, SignClass::Negative, b).value();
  struct SignCase {
    const char* name;
    Angle x;
    std::int64_t e;
    SignClass sign;
  };
  // Even powers of an unknown base are NonNegative and of a negative base Positive. Odd and
  // negative-odd powers keep the base's sign.
  const SignCase signs[] = {
      {"unknown squared", unknown, 2, SignClass::NonNegative},
      {"unknown cubed", unknown, 3, SignClass::Unknown},
      {"negative squared", negative_product, 2, SignClass::Positive},
      {"negative cubed", negative_product, 3, SignClass::Negative},
      {"negative to -1", negative_product, -1, SignClass::Negative},
  };
  for (const SignCase& c : signs) {
    const auto r = pow(c.x, c.e);
    ASSERT_TRUE(r.ok()) << c.name;
    // The sign cases must all be Power nodes, so the sign comes from the power rule rather than a
    // folded value.
    ASSERT_EQ(r.value().node()->kind_class(), AngleClass::Power) << c.name;
    EXPECT_EQ(angle_sign_class(r.value()), c.sign) << c.name;
  }
}

TEST_F(ContextFixture, NegatedIfNegativeAndTrigSigns) {
  const Angle s1 = sin_of(1);
  AngleBudget b = fresh();
  const Angle negative_product =
      intern_node(ctx, ProductExpr{q(-2), {Angle::pi_multiple(1), s1}}, SignClass::Negative, b).value();
  const Angle mixed = sum({{q(1), s1}, {q(-1), sin_of(2)}}).value();
  const Angle all_negative = sum({{q(-1), s1}, {q(-3), sin_of(2)}}).value();
  struct Case {
    const char* name;
    Angle x;
    std::optional<Angle> negated;  // none: not syntactically negative
  };
  // Only syntactic negativity counts: negative inline values, a negative node, a product with a
  // negative coefficient, or a sum whose every coefficient is negative. sin(1) is positive, but a
  // function is never negated here.
  const Case cases[] = {
      {"-1/2", Angle::rational(-1, 2), Angle::rational(1, 2)},
      {"-pi", Angle::pi_multiple(-1), Angle::pi_multiple(1)},
      {"Float", Angle::from_f64(-0.25), Angle::rational(1, 4)},
      {"negative node", from(big(-(pow2(54) + 1), 1), false).value(), from(big(pow2(54) + 1, 1), false).value()},
      {"product", negative_product, scale(negative_product, q(-1)).value()},
      {"all-negative sum", all_negative, sum({{q(1), s1}, {q(3), sin_of(2)}}).value()},
      {"mixed sum", mixed, std::nullopt},
      {"positive", Angle::rational(1, 2), std::nullopt},
      {"function", s1, std::nullopt},
  };
  for (const Case& c : cases) {
    AngleBudget budget = fresh();
    const auto r = negated_if_negative(ctx, c.x, budget);
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r.value().has_value(), c.negated.has_value()) << c.name;
    if (c.negated) {
      EXPECT_TRUE(angle_eq(*r.value(), *c.negated)) << c.name;
    }
  }
  EXPECT_EQ(to_string(scale(negative_product, q(-1)).value()), "(2*(1*pi)*sin(1))");

  struct SignCase {
    const char* name;
    TrigMode mode;
    Angle x;
    SignClass sign;
  };
  // Sign is decided for pi multiples and for rationals clearly inside a half-period, e.g. sin 5/2
  // is positive and sin -2 negative. Values near a zero of the function (3 near pi, 3/2 near pi/2)
  // and nodes stay Unknown.
  const SignCase signs[] = {
      {"sin pi", TrigMode::Sine, Angle::pi_multiple(1), SignClass::Zero},
      {"sin -pi", TrigMode::Sine, Angle::pi_multiple(-1), SignClass::Zero},
      {"sin 3pi/2", TrigMode::Sine, Angle::pi_multiple(3, 2), SignClass::Negative},
      {"sin pi/3", TrigMode::Sine, Angle::pi_multiple(1, 3), SignClass::Positive},
      {"sin 5/2", TrigMode::Sine, Angle::rational(5, 2), SignClass::Positive},
      {"sin -2", TrigMode::Sine, Angle::from_f64(-2.0), SignClass::Negative},
      {"sin 3", TrigMode::Sine, Angle::rational(3), SignClass::Unknown},
      {"cos pi/2", TrigMode::Cosine, Angle::pi_multiple(1, 2), SignClass::Zero},
      {"cos 3pi/2", TrigMode::Cosine, Angle::pi_multiple(3, 2), SignClass::Zero},
      {"cos pi/3", TrigMode::Cosine, Angle::pi_multiple(1, 3), SignClass::Positive},
      {"cos 2pi/3", TrigMode::Cosine, Angle::pi_multiple(2, 3), SignClass::Negative},
      {"cos -1", TrigMode::Cosine, Angle::from_f64(-1.0), SignClass::Positive},
      {"cos 3/2", TrigMode::Cosine, Angle::rational(3, 2), SignClass::Unknown},
      {"cos of a node", TrigMode::Cosine, s1, SignClass::Unknown},
  };
  for (const SignCase& c : signs) {
    AngleBudget budget = fresh();
    EXPECT_EQ(trig_sign(c.mode, c.x, budget).value(), c.sign) << c.name;
  }
}

TEST_F(ContextFixture, NegateAndHalveInFreshContexts) {
  const Angle s1 = sin_of(1);
  struct Case {
    const char* name;
    Angle x;
    const char* negated;
    const char* halved;
  };
  // Negating -sin(1) unwraps back to sin(1), while halving it keeps a one-term sum with
  // coefficient -1/2.
  const Case cases[] = {
      {"pi/4", Angle::pi_multiple(1, 4), "((-1/4)*pi)", "((1/8)*pi)"},
      {"Float", Angle::from_f64(1.0), "-1", "(1/2)"},
      {"zero", Angle(), "0", "0"},
      {"sin(1)", s1, "((-1*sin(1)))", "(((1/2)*sin(1)))"},
      {"-sin(1)", scale(s1, q(-1)).value(), "sin(1)", "(((-1/2)*sin(1)))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(negate_angle(c.x)), c.negated) << c.name;
    EXPECT_EQ(text(halve_angle(c.x)), c.halved) << c.name;
  }
  // Halving an inline pi multiple stays inline: 3/4 pi becomes 3/8 pi.
  EXPECT_EQ(halve_angle(Angle::pi_multiple(3, 4)).value().tag(), Angle::Tag::PiMultiple);
  // The results keep their nodes after the short-lived contexts are gone.
  const Angle h = halve_angle(s1).value();
  // The sum's atom is the caller's sin(1) node, so results from the short-lived contexts point at
  // existing nodes.
  EXPECT_EQ(h.node()->get_if<SumExpr>()->terms[0].atom.node(), s1.node());
}

// ---- Accumulator -----------------------------------------------------------------------------

TEST_F(ContextFixture, AccumulatorAddsExactMultiplesOfQuarterPi) {
  // false selects the narrow width, so the quarter index counts modulo 8. Exact multiples of pi/4
  // go into the index rather than into the term map.
  AngleAccumulator acc(ctx, false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(accumulate_angle_term(acc, ctx, Angle::pi_multiple(1, 4), false).ok());
  EXPECT_EQ(acc.quarter_index(), 3);
  // true subtracts the term: 3pi/2 is six quarters taken away.
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, Angle::pi_multiple(3, 2), true).ok());
  EXPECT_EQ(acc.quarter_index(), 5);  // 3 - 6 mod 8
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, Angle(), false).ok());
  EXPECT_EQ(acc.quarter_index(), 5);
  EXPECT_TRUE(acc.terms().empty());

  AngleAccumulator wide(ctx, true);
  // In the wide accumulator, subtracting 2pi (8 quarters) from 0 gives 8 modulo 16.
  ASSERT_TRUE(accumulate_angle_term(wide, ctx, Angle::pi_multiple(2), true).ok());
  EXPECT_EQ(wide.quarter_index(), 8);
}

TEST_F(ContextFixture, AccumulatorMergesAtoms) {
  const Angle s1 = sin_of(1);
  AngleAccumulator acc(ctx, false);
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, s1, false).ok());
  // Both terms have the atom sin(1), so they merge into one entry with coefficient 1 + 2 = 3.
  // node_total counts sin(1)'s 2 nodes once.
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, scale(s1, q(2)).value(), false).ok());
  ASSERT_EQ(acc.terms().size(), 1u);
  EXPECT_EQ(to_string(acc.terms().at(s1)), "3");
  EXPECT_EQ(acc.node_total(), 2u);
  // A sum spreads over its atoms; the inline rational part lands on the atom 1.
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, add(sin_of(2), Angle::from_f64(0.5)).value(), true).ok());
  EXPECT_EQ(acc.terms().size(), 3u);
  EXPECT_EQ(to_string(acc.terms().at(Angle::rational(1))), "(-1/2)");
  EXPECT_EQ(acc.node_total(), 5u);
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, Angle::pi_multiple(1, 4), false).ok());
  // Its value, built as a sum, equals the same value built directly.
  AngleBudget b = fresh();
  // sum_terms hands the map and the quarter index back as a term list for build_sum.
  const Angle built = build_sum(ctx, acc.sum_terms(), b).value();
  Angle expected = scale(s1, q(3)).value();
  expected = add(expected, scale(sin_of(2), q(-1)).value()).value();
  expected = add(expected, Angle::rational(-1, 2)).value();
  expected = add(expected, Angle::pi_multiple(1, 4)).value();
  EXPECT_TRUE(angle_eq(built, expected)) << to_string(built) << " vs " << to_string(expected);
  // Entries whose coefficient returns to zero leave the map and the node total.
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, scale(s1, q(3)).value(), true).ok());
  EXPECT_EQ(acc.terms().count(s1), 0u);
  EXPECT_EQ(acc.node_total(), 3u);
}

TEST_F(ContextFixture, AccumulatorLimitsLeaveItUnchanged) {
  AngleBudget budget = fresh();
  budget.max_terms = 1;
  // This accumulator takes its limits from the given budget, here allowing one term.
  AngleAccumulator acc(budget, false);
  ASSERT_TRUE(accumulate_angle_term(acc, ctx, sin_of(1), false).ok());
  EXPECT_EQ(accumulate_angle_term(acc, ctx, sin_of(2), false).error(), limit(ResourceLimit::Terms));
  EXPECT_EQ(acc.terms().size(), 1u);
  // A non-zero pi/4 part needs a term of its own when pi is not an atom.
  EXPECT_EQ(accumulate_angle_term(acc, ctx, Angle::pi_multiple(1, 4), false).error(), limit(ResourceLimit::Terms));
  EXPECT_EQ(acc.quarter_index(), 0);

  AngleBudget small_nodes = fresh();
  // sin(1) fills the limit of 3. Both the pi/2 part and a new atom 1 would exceed it, and each is
  // refused without adding an entry.
  small_nodes.max_nodes = 3;
  AngleAccumulator nodes(small_nodes, false);
  ASSERT_TRUE(accumulate_angle_term(nodes, ctx, sin_of(1), false).ok());  // 1 + 2 nodes
  EXPECT_EQ(accumulate_angle_term(nodes, ctx, Angle::pi_multiple(1, 2), false).error(), limit(ResourceLimit::Nodes));
  EXPECT_EQ(accumulate_angle_term(nodes, ctx, Angle::rational(1), false).error(), limit(ResourceLimit::Nodes));
  EXPECT_EQ(nodes.terms().size(), 1u);

  AngleBudget no_work = fresh();
  // With one unit left, the limit check consumes it and the term is refused before the index
  // moves.
  no_work.remaining_work = 1;  // the limit check takes it
  AngleAccumulator tired(no_work, false);
  EXPECT_EQ(accumulate_angle_term(tired, ctx, Angle::pi_multiple(1, 4), false).error(), limit(ResourceLimit::Work));
  EXPECT_EQ(tired.quarter_index(), 0);
}

}  // namespace
}  // namespace vorn
