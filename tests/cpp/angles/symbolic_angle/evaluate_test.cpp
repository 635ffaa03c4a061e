/*
 * Tests the interval evaluator for symbolic angle expressions by building expression trees,
 * sometimes as raw nodes, and evaluating them at a precision p, where an Interval holds integer
 * bounds counted in units of 2^-p (scale.one). Each evaluation runs inside an EvalContext that
 * carries a work budget, a memo of values already evaluated and an enclosure of pi. Results are
 * checked against MPFR reference bounds for enclosure and width. Other tests check the exact error
 * message of each undecidable step, which boundary values are admitted, how work is charged, memo
 * sharing and its node limit, powers and very low precisions.
 */
#include "symbolic_angle/evaluate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mpfr_reference.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {
namespace {

using reference::Encloses;
using reference::RealBounds;
using reference::width_bits;

// Default work budget for evaluate(). Every test that expects success through the helper relies on
// this budget not running out.
constexpr std::uint64_t kWork = 4000000;

// Exact 2^e, made by shifting 1 left by e bits, so exponents in the thousands stay exact.
mpz_class pow2(std::uint64_t e) {
  mpz_class r = 1;
  mpz_mul_2exp(r.get_mpz_t(), r.get_mpz_t(), e);
  return r;
}

// Exact base^e as a big integer, used for 3^60.
mpz_class pow_ui(unsigned long base, unsigned long e) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), base, e);
  return r;
}

// Builds an expected result from its lower and upper bounds in units of 2^-p.
Interval units(const mpz_class& lower, const mpz_class& upper) { return Interval{lower, upper}; }

// Raw nodes, built without the canonicalising builders so that the evaluator meets shapes the
// builders would fold away (sin(pi), 1/0-like quotients, repeated atoms).
Angle node(ExprKind kind) {
  // The hash is taken before `kind` is moved into the node on the next line.
  const std::uint64_t hash = node_key_hash(kind);
  return make_expr_node(std::move(kind), NodeMeasures{}, SignClass::Unknown, hash);
}
// from_reduced receives n and d as given, so every call below writes its fraction in lowest terms.
Rational q(std::int64_t n, std::uint64_t d = 1) { return Rational::from_reduced(n, d); }
// The .value() unwrap assumes the conversion succeeds for every big value used in these tests.
Rational big(const mpq_class& value) { return rational_from_big_ratio(value, 1 << 20).value(); }
// Inline rational angle. rat_node wraps the same kind of value in a RationalExpr node instead.
Angle rat(std::int32_t n, std::uint32_t d = 1) { return Angle::rational(n, d); }
Angle rat_node(const mpq_class& value) { return node(RationalExpr{big(value)}); }
Angle pi_times(std::int32_t n, std::uint32_t d = 1) { return Angle::pi_multiple(n, d); }
Angle fn(FunctionKind f, Angle x) { return node(FunctionExpr{std::move(x), f}); }
Angle quotient(Angle n, Angle d) { return node(QuotientExpr{std::move(n), std::move(d)}); }
Angle power(Angle b, std::int64_t e) { return node(PowerExpr{std::move(b), e}); }
Angle sum(std::vector<SumTerm> terms) { return node(SumExpr{std::move(terms)}); }
Angle product(Rational c, std::vector<Angle> factors) { return node(ProductExpr{std::move(c), std::move(factors)}); }

// Builds a fresh scale and context on each call, so neither memo entries nor spent work carry over
// between calls.
Certified<Interval> evaluate(const Angle& a, std::uint64_t p, std::uint64_t work = kWork) {
  const IntervalScale scale(p);
  EvalContext ctx(scale, work);
  return evaluate_node(ctx, a);
}

// Exact reference bounds for n/d. The cast to long picks an mpz_class constructor for the signed
// value.
RealBounds ref_q(std::int64_t n, std::uint64_t d = 1) {
  return RealBounds::of(mpq_class(mpz_class(static_cast<long>(n)), mpz_class(d)));
}
template <class F>
RealBounds apply(F f, const RealBounds& x, bool increasing = true) {
  return x.monotone(f, increasing);
}

TEST(EvaluateRational, EnclosesExactlyOrByOneUnit) {
  struct Case {
    std::uint64_t p;
    Rational value;
    mpz_class lower, upper;
  } cases[] = {
      {10, q(1, 3), 341, 342},
      {10, q(-1, 3), -342, -341},
      {0, q(-7, 2), -4, -3},
      {10, q(0), 0, 0},
      {3, q(3, 8), 3, 3},
      {64, q(std::numeric_limits<std::int64_t>::min()), -pow2(127), -pow2(127)},
      {2, big(mpq_class(pow2(100) + 1, 3)), (pow2(102) + 4) / 3, (pow2(102) + 4) / 3 + 1},
      {2, big(mpq_class(-pow2(100) - 1, 3)), -(pow2(102) + 4) / 3 - 1, -(pow2(102) + 4) / 3},
  };
  // A rational encloses to the floor and ceiling of value * 2^p. For example, 1/3 at p=10 is
  // 341.33 units, giving [341, 342], while 3/8 at p=3 is exactly 3. At p=64, INT64_MIN becomes
  // -2^63 * 2^64 = -2^127.
  for (const auto& c : cases) {
    const Interval got = rational_enclosure(IntervalScale(c.p), c.value);
    EXPECT_EQ(got, units(c.lower, c.upper)) << c.value << " p=" << c.p;
  }
  // The inline, Float and node forms of one value enclose alike.
  EXPECT_EQ(evaluate(rat(1, 3), 10).value(), units(341, 342));
  // 0.375 is exactly 3/8, so at p=3 the Float form gives the single unit value 3, as q(3, 8) does
  // above.
  EXPECT_EQ(evaluate(Angle::from_f64(0.375), 3).value(), units(3, 3));
  // At p=1, 2^70/3 is 2^71/3 units, which is not an integer, so the bounds are its floor and that
  // plus one.
  EXPECT_EQ(evaluate(rat_node(mpq_class(pow2(70), 3)), 1).value(), units(pow2(71) / 3, pow2(71) / 3 + 1));
}

// The angle and its reference are built lazily, so each precision in the loop gets fresh trees.
struct ValueCase {
  std::string name;
  std::function<Angle()> angle;
  std::function<RealBounds()> value;
  std::uint64_t lost_bits = 24;  // precision the enclosure may lose relative to its magnitude
};

// Each case must be enclosed at p = 53, 256 and 2048, with a width limited by the value's size
// beyond p plus the case's lost_bits.
TEST(EvaluateValue, EnclosesTheTrueValueTightly) {
  using enum FunctionKind;
  // MPFR-backed bounds on pi, captured by the reference lambdas below.
  const auto pi = [] { return RealBounds::pi(); };
  const ValueCase cases[] = {
      {"pi", [] { return pi_times(1); }, pi},
      {"-3pi/4", [] { return pi_times(-3, 4); }, [&] { return ref_q(-3, 4) * pi(); }},
      {"pi node", [] { return node(PiMultipleExpr{big(mpq_class(pow2(80) + 1, 7))}); },
       [&] { return RealBounds::of(mpq_class(pow2(80) + 1, 7)) * pi(); }},
      {"sin(1/3)", [] { return fn(Sin, rat(1, 3)); }, [] { return apply(mpfr_sin, ref_q(1, 3)); }},
      {"cos(-5/2)", [] { return fn(Cos, rat(-5, 2)); }, [] { return apply(mpfr_cos, ref_q(-5, 2)); }},
      {"tan(1/3)", [] { return fn(Tan, rat(1, 3)); }, [] { return apply(mpfr_tan, ref_q(1, 3)); }},
      // The argument's 2^20 magnifies the error of the enclosure of pi.
      {"sin(1000001pi/3)", [] { return fn(Sin, pi_times(1000001, 3)); },
       [&] { return apply(mpfr_sin, ref_q(1000001, 3) * pi()); }, 36},
      {"cos(-1000 + 1/7)", [] { return fn(Cos, rat(-6999, 7)); }, [] { return apply(mpfr_cos, ref_q(-6999, 7)); }},
      {"exp(1)", [] { return fn(Exp, rat(1)); }, [] { return apply(mpfr_exp, ref_q(1)); }},
      {"exp(-1/3)", [] { return fn(Exp, rat(-1, 3)); }, [] { return apply(mpfr_exp, ref_q(-1, 3)); }},
      {"exp(1024)", [] { return fn(Exp, rat(1024)); }, [] { return apply(mpfr_exp, ref_q(1024)); }},
      {"exp(-1024)", [] { return fn(Exp, rat(-1024)); }, [] { return apply(mpfr_exp, ref_q(-1024)); }},
      {"ln(2)", [] { return fn(Ln, rat(2)); }, [] { return apply(mpfr_log, ref_q(2)); }},
      {"ln(1/3)", [] { return fn(Ln, rat(1, 3)); }, [] { return apply(mpfr_log, ref_q(1, 3)); }},
      {"ln(3^60)", [] { return fn(Ln, rat_node(mpq_class(pow_ui(3, 60)))); },
       [] { return apply(mpfr_log, RealBounds::of(mpq_class(pow_ui(3, 60)))); }},
      {"ln(pi)", [] { return fn(Ln, pi_times(1)); }, [&] { return apply(mpfr_log, pi()); }},
      {"sqrt(2)", [] { return fn(Sqrt, rat(2)); }, [] { return apply(mpfr_sqrt, ref_q(2)); }},
      {"sqrt(pi/3)", [] { return fn(Sqrt, pi_times(1, 3)); }, [&] { return apply(mpfr_sqrt, ref_q(1, 3) * pi()); }},
      {"pi^3", [] { return power(pi_times(1), 3); }, [&] { return pi() * pi() * pi(); }},
      {"(1/3)^-2", [] { return power(rat(1, 3), -2); }, [] { return ref_q(9); }},
      {"(-pi)^5", [] { return power(pi_times(-1), 5); }, [&] { return ref_q(-1) * pi() * pi() * pi() * pi() * pi(); }},
      {"(-5/2)*pi*sin(1)",
       [] {
         // A product node holds a rational coefficient and a list of factors. Here it is -5/2
         // times pi times sin(1).
         return product(q(-5, 2), {pi_times(1), fn(Sin, rat(1))});
       },
       [&] { return ref_q(-5, 2) * pi() * apply(mpfr_sin, ref_q(1)); }},
      {"(1/2)pi - 3 sqrt(2)",
       [] {
         // Each SumTerm pairs a coefficient with an angle, so this sum is 1/2·pi + (-3)·sqrt(2).
         return sum({{q(1, 2), pi_times(1)}, {q(-3), fn(Sqrt, rat(2))}});
       },
       [&] { return ref_q(1, 2) * pi() - ref_q(3) * apply(mpfr_sqrt, ref_q(2)); }},
      {"pi / -sqrt(3)", [] { return quotient(pi_times(1), product(q(-1), {fn(Sqrt, rat(3))})); },
       [&] { return pi() / (ref_q(-1) * apply(mpfr_sqrt, ref_q(3))); }},
      {"exp(ln(5)) - 5",
       [] {
         // The exact value is 0, so the enclosure must straddle zero. With a magnitude of at most
         // p bits the excess is 0, which leaves the width only lost_bits.
         return sum({{q(1), fn(Exp, fn(Ln, rat(5)))}, {q(-5), rat(1)}});
       },
       [] { return ref_q(0); }},
  };
  // The same cases run at a near-double precision and at two much higher ones.
  for (std::uint64_t p : {53u, 256u, 2048u}) {
    for (const auto& c : cases) {
      auto got = evaluate(c.angle(), p);
      ASSERT_TRUE(got.ok()) << c.name << " p=" << p << ": " << got.error();
      EXPECT_TRUE(Encloses(got.value(), p, c.value())) << c.name << " p=" << p;
      // Width in units against the unit position of the value's leading bit.
      const std::uint64_t value_bits = bit_length(got.value().magnitude());
      // Units below the value's leading bit that exceed p are allowed as width. For example, at
      // p=53 a magnitude of 63 bits gives an excess of 10, so the width may reach 10 + lost_bits
      // bits.
      const std::uint64_t excess = value_bits > p ? value_bits - p : 0;
      EXPECT_LE(width_bits(got.value()), excess + c.lost_bits) << c.name << " p=" << p;
    }
  }
}

// Each undecidable or out-of-range step must fail with its own message rather than return an
// enclosure.
TEST(EvaluateFailure, EveryStepThatCannotDecideFailsWithItsMessage) {
  using enum FunctionKind;
  const Angle sin_pi = fn(Sin, pi_times(1));  // exactly 0: every enclosure of it straddles 0
  // Each case gives the expression, its precision and the exact error text expected.
  struct Case {
    std::string name;
    Angle angle;
    std::uint64_t p;
    const char* message;
  } cases[] = {
      {"1/sin(pi)", quotient(rat(1), sin_pi), 64, "denominator enclosure contains zero"},
      {"tan(pi/2)", fn(Tan, pi_times(1, 2)), 64, "denominator enclosure contains zero"},
      {"sin(pi)^-2", power(sin_pi, -2), 64, "denominator enclosure contains zero"},
      {"ln(0)", fn(Ln, rat(0)), 64, "logarithm domain unresolved"},
      {"ln(-1/2)", fn(Ln, rat(-1, 2)), 64, "logarithm domain unresolved"},
      {"ln(sin(pi))", fn(Ln, sin_pi), 64, "logarithm domain unresolved"},
      {"ln(2^-8193)", fn(Ln, rat_node(mpq_class(mpz_class(1), pow2(8193)))), 8300, "logarithm magnitude limit"},
      {"sqrt(-1 unit)", fn(Sqrt, rat(-1, 1024)), 10, "square root domain unresolved"},
      {"sqrt(-1/3)", fn(Sqrt, rat(-1, 3)), 64, "square root domain unresolved"},
      {"exp(1025)", fn(Exp, rat(1025)), 64, "exponential magnitude limit"},
      {"exp(-1025)", fn(Exp, rat(-1025)), 64, "exponential magnitude limit"},
      {"exp(1024 + 2^-10)", fn(Exp, rat(1048577, 1024)), 10, "exponential magnitude limit"},
      // With pi enclosed no better than [-20, 20] there is no reduction, and 5 > 4.
      {"sin(5) at p=0", fn(Sin, rat(5)), 0, "trigonometric argument is not bounded"},
      {"2^8192 at p=0", rat_node(mpq_class(pow2(8192))), 0, "symbolic evaluation magnitude limit"},
      {"2^5000 * 2^5000", product(q(1), {rat_node(mpq_class(pow2(5000))), rat_node(mpq_class(pow2(5000) + 1))}), 0,
       "symbolic evaluation magnitude limit"},
      {"2^5000 / 2^-5000", quotient(rat_node(mpq_class(pow2(5000))), rat_node(mpq_class(mpz_class(1), pow2(5000)))),
       5001, "symbolic evaluation magnitude limit"},
  };
  // The message is compared exactly, so these cases also fix the wording of each failure.
  for (const auto& c : cases) {
    auto got = evaluate(c.angle, c.p);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.message) << c.name;
  }
}

TEST(EvaluateFailure, LimitsAcceptTheirBoundaryValue) {
  // 2^8191 at p=0 is admitted, while 2^8192 fails with the magnitude limit in the previous test.
  EXPECT_TRUE(evaluate(rat_node(mpq_class(pow2(8191))), 0).ok());
  // exp(-1024) is admitted, while exp(-1025) fails above.
  EXPECT_TRUE(evaluate(fn(FunctionKind::Exp, rat(-1024)), 10).ok());
  // sqrt of exactly 0 is admitted and yields the point 0 rather than a domain failure.
  EXPECT_EQ(evaluate(fn(FunctionKind::Sqrt, rat(0)), 10).value(), units(0, 0));
  // sqrt(1/4) = 1/2 is 512 units at p=10, enclosed exactly.
  EXPECT_EQ(evaluate(fn(FunctionKind::Sqrt, rat(1, 4)), 10).value(), units(512, 512));
  // sqrt(2)·1024 ≈ 1448.15, so the result is one unit wide.
  EXPECT_EQ(evaluate(fn(FunctionKind::Sqrt, rat(2)), 10).value(), units(1448, 1449));

  // ln of 2^-8192 is the smallest binary exponent admitted.
  const std::uint64_t p = 8300;
  // The unlimited budget makes sure only the magnitude limit can decide this p=8300 logarithm.
  auto ln = evaluate(fn(FunctionKind::Ln, rat_node(mpq_class(mpz_class(1), pow2(8192)))), p,
                     std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(ln.ok()) << ln.error();
  EXPECT_TRUE(Encloses(ln.value(), p, ref_q(-8192) * apply(mpfr_log, ref_q(2))));
}

// Checks eval_ln and its argument reduction directly on hand-made enclosures at p=1 and p=64.
TEST(EvaluateFailure, LogarithmStepsOnWideOrLargeEnclosures) {
  for (std::uint64_t p : {1u, 64u}) {
    IntervalScale scale(p);
    EvalContext ctx(scale, kWork);
    // An exponent of 2^8193 is one too many; 2^8192 is admitted.
    const Interval over{pow2(p + 8193), pow2(p + 8193)};
    // The magnitude limit is checked in units, so the same exponent bound holds at each p.
    EXPECT_EQ(eval_ln(ctx, over).error(), "logarithm magnitude limit");
    auto at_limit = eval_ln(ctx, Interval{pow2(p + 8192), pow2(p + 8192)});
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    EXPECT_TRUE(Encloses(at_limit.value(), p, ref_q(8192) * apply(mpfr_log, ref_q(2))));

    // y in [1, 8]: (y - 1) / (y + 1) may reach 7/9.
    const Interval wide{scale.one, scale.one * 8};
    // The reduction refuses this bound, and eval_ln passes the same message through.
    EXPECT_EQ(reduce_ln_argument(ctx, wide).error(), "logarithm reduction unresolved");
    EXPECT_EQ(eval_ln(ctx, wide).error(), "logarithm reduction unresolved");
    // y + 1 straddles zero.
    EXPECT_EQ(reduce_ln_argument(ctx, Interval{-scale.one * 2, 0}).error(), "denominator enclosure contains zero");
  }
  // ln of exactly one must give an enclosure that contains 0.
  const IntervalScale scale(64);
  EvalContext ctx(scale, kWork);
  auto ln1 = eval_ln(ctx, Interval{scale.one, scale.one});
  ASSERT_TRUE(ln1.ok());
  EXPECT_LE(ln1.value().lower, 0);
  EXPECT_GE(ln1.value().upper, 0);
}

TEST(EvaluateFailure, SeriesTermAllowances) {
  // The term allowances follow the precision field (p + 128 terms for exp, p + 32 for the
  // trigonometric series) while the series run until their terms fall below one unit of `one`.
  // With a consistent scale they always converge first; a scale of precision 0 whose `one` is
  // 2^2000 needs hundreds of terms and so runs out. (The logarithm divides by the precision
  // field itself, so no such scale reaches its allowance.)
  IntervalScale scale(0);
  // An unlimited budget leaves the series term allowances as the only limit that can stop them.
  EvalContext ctx(scale, std::numeric_limits<std::uint64_t>::max());
  // `one` is replaced by 2^2000 while the precision field stays 0, which is the inconsistent scale
  // described above.
  scale.one = pow2(2000);
  const Interval half{scale.one / 2, scale.one / 2};
  EXPECT_EQ(eval_exp(ctx, half).error(), "exponential precision limit");
  // An argument of exactly 4 is accepted and then runs out of terms. One unit more exceeds 4 and
  // is refused as unbounded.
  EXPECT_EQ(eval_sin_cos(ctx, Interval{scale.one * 4, scale.one * 4}).error(), "trigonometric precision limit reached");
  EXPECT_EQ(eval_sin_cos(ctx, Interval{scale.one * 4 + 1, scale.one * 4 + 1}).error(),
            "trigonometric argument is not bounded");
}

// Each evaluate_node call charges one unit before anything else, memo hits included.
TEST(EvaluateWork, EveryVisitCostsOneUnitEvenAMemoHit) {
  const IntervalScale scale(64);
  EvalContext ctx(scale, 100);
  // A single rational atom costs one unit, so the budget falls from 100 to 99.
  const Interval third = evaluate_node(ctx, rat(1, 3)).value();
  EXPECT_EQ(ctx.work, 99u);
  EXPECT_EQ(evaluate_node(ctx, rat(1, 3)).value(), third);  // served from the memo
  EXPECT_EQ(ctx.work, 98u);
  // With no work left, both a memoized angle and a new one are refused.
  ctx.work = 0;
  EXPECT_EQ(evaluate_node(ctx, rat(1, 3)).error(), "symbolic evaluation work limit");
  EXPECT_EQ(evaluate_node(ctx, rat(2, 3)).error(), "symbolic evaluation work limit");
}

// Each case below agrees with a cost equal to the square of the larger operand's 64-bit word
// count, and at least one.
TEST(EvaluateWork, ProductsPayForTheirWordLength) {
  const IntervalScale scale(0);
  EvalContext ctx(scale, 0);
  const Interval wide{-pow2(199), pow2(130)};  // 200 bits: 4 words, 16 units
  const Interval small{1, 2};
  struct Case {
    Interval a, b;
    std::uint64_t cost;
  } cases[] = {
      {wide, small, 16},
      {small, wide, 16},
      {Interval{0, 0}, Interval{0, 0}, 1},
      {Interval{pow2(64), pow2(64)}, small, 4},   // 65 bits: two words
      {Interval{-pow2(63), pow2(63)}, small, 1},  // 64 bits: one word
  };
  for (const auto& c : cases) {
    // One unit short: the product fails, and the budget is left untouched.
    ctx.work = c.cost - 1;
    EXPECT_EQ(eval_mul(ctx, c.a, c.b).error(), "symbolic evaluation work limit");
    EXPECT_EQ(ctx.work, c.cost - 1);  // a refused product takes nothing
    // The exact cost succeeds, matches Interval::mul and leaves nothing.
    ctx.work = c.cost;
    EXPECT_EQ(eval_mul(ctx, c.a, c.b).value(), Interval::mul(scale, c.a, c.b));
    EXPECT_EQ(ctx.work, 0u);
  }
}

// The sine and cosine series cost a fixed amount whether the argument is 0, -7/3 or about 2^50·pi.
TEST(EvaluateWork, TrigonometryCostsTheSameForAnyArgument) {
  const IntervalScale scale(128);
  // (p + 32) terms for the trigonometric series at p=128, times 2 times 2, gives 640 units.
  const std::uint64_t cost = (128 + 32) * 2 * 2;
  // 2^30 scaled by 2^20 gives 2^50, which is then multiplied by pi below.
  const Interval huge_multiple_of_pi = rational_enclosure(scale, q(1 << 30)).scale(pow2(20));
  for (const Interval& x : {Interval{0, 0}, rational_enclosure(scale, q(-7, 3)),
                            Interval::mul(scale, huge_multiple_of_pi, pi_enclosure(scale))}) {
    // Exactly `cost` units suffice, and one fewer fails, for every argument.
    EvalContext ctx(scale, cost);
    auto sc = eval_sin_cos(ctx, x);
    ASSERT_TRUE(sc.ok()) << sc.error();
    EXPECT_EQ(ctx.work, 0u);
    ctx.work = cost - 1;
    EXPECT_EQ(eval_sin_cos(ctx, x).error(), "symbolic evaluation work limit");
  }
  // sin(2^50 pi) is reduced by the nearest multiple of 2 pi: the result is near 0.
  EvalContext ctx(scale, kWork);
  // The context's own pi enclosure is used here, not pi_enclosure(scale).
  auto sc = eval_sin_cos(ctx, Interval::mul(scale, huge_multiple_of_pi, ctx.pi));
  ASSERT_TRUE(sc.ok());
  EXPECT_TRUE(Encloses(sc.value().first, 128, ref_q(0)));
  EXPECT_TRUE(Encloses(sc.value().second, 128, ref_q(1)));
  // Below 2^68 units at p=128 means |sin| < 2^-60.
  EXPECT_LT(sc.value().first.magnitude(), pow2(128 - 60));
}

// With zero work, denominators containing zero still report their own error, and only a safe
// denominator hits the work limit.
TEST(EvaluateWork, DivisionChecksTheDenominatorBeforeCharging) {
  const IntervalScale scale(0);
  EvalContext ctx(scale, 0);
  EXPECT_EQ(divide_enclosures(ctx, Interval{1, 1}, Interval{-1, 1}).error(), "denominator enclosure contains zero");
  EXPECT_EQ(divide_enclosures(ctx, Interval{1, 1}, Interval{0, 3}).error(), "denominator enclosure contains zero");
  EXPECT_EQ(divide_enclosures(ctx, Interval{1, 1}, Interval{1, 3}).error(), "symbolic evaluation work limit");
  ctx.work = 1;
  // Every pair of bounds, floor and ceiling of each, also below zero.
  EXPECT_EQ(divide_enclosures(ctx, Interval{-5, 7}, Interval{-3, -2}).value(), units(-4, 3));
  EXPECT_EQ(ctx.work, 0u);
  // 1/-3 at p=10 is -341.33 units, which rounds outward to [-342, -341].
  EXPECT_EQ(evaluate(quotient(rat(1), rat(-3)), 10).value(), units(-342, -341));
}

TEST(EvaluateWork, RunningOutMidWayKeepsTheMemoEntriesMade) {
  const IntervalScale scale(256);
  EvalContext ctx(scale, 20);  // enough for the argument, not for the series
  // The argument 1/3 is evaluated and memoized before the tangent series exhausts the budget.
  EXPECT_EQ(evaluate_node(ctx, fn(FunctionKind::Tan, rat(1, 3))).error(), "symbolic evaluation work limit");
  // The failed tan(1/3) leaves no entry, while its argument keeps the one it made.
  EXPECT_EQ(ctx.memo.size(), 1u);
  EXPECT_TRUE(ctx.memo.contains(rat(1, 3)));
}

TEST(EvaluateMemo, SharedSubexpressionsAreEvaluatedOnce) {
  const IntervalScale scale(128);
  const std::uint64_t trig_cost = (128 + 32) * 2 * 2;
  const Angle s = fn(FunctionKind::Sin, rat(1, 3));
  // The third term is built separately but equals s, so it reuses the memo entry. The coefficients
  // 1 + 2 - 3 make the exact sum zero.
  const Angle twice = sum({{q(1), s}, {q(2), s}, {q(-3), fn(FunctionKind::Sin, rat(1, 3))}});
  EvalContext ctx(scale, trig_cost + 40);  // far too little for two series
  auto got = evaluate_node(ctx, twice);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(Encloses(got.value(), 128, ref_q(0)));
  // A budget for only one series shows that sin(1/3) was computed once.
  EXPECT_EQ(ctx.memo.size(), 3u);  // 1/3, sin(1/3) and the sum
}

// The memo keys by value, so the Float 0.5 and the rational 1/2 land on one entry.
TEST(EvaluateMemo, EqualAnglesOfDifferentFormsShareAnEntry) {
  EvalMemo memo;
  memo_insert(memo, Angle::from_f64(0.5), Interval{1, 1});
  memo_insert(memo, rat(1, 2), Interval{2, 3});
  ASSERT_EQ(memo.size(), 1u);
  // The second insert replaced the first interval, and the entry is reached through either form.
  EXPECT_EQ(memo.at(Angle::from_f64(0.5)), units(2, 3));

  const IntervalScale scale(8);
  EvalContext ctx(scale, kWork);
  auto got = evaluate_node(ctx, sum({{q(1), Angle::from_f64(0.5)}, {q(1), rat(1, 2)}}));
  // 0.5 + 0.5 = 1, which is 256 units at p=8. The two entries are the shared atom and the sum.
  EXPECT_EQ(got.value(), units(256, 256));
  EXPECT_EQ(ctx.memo.size(), 2u);
}

// Counts distinct memo entries: 4096 distinct atoms succeed and 4097 fail. 6000 terms over 100
// values reuse entries and pass.
TEST(EvaluateMemo, NodeLimitIsReachedAtThe4097thDistinctAngle) {
  const auto sum_of_atoms = [](int count, int distinct) {
    std::vector<SumTerm> terms;
    // Atom values cycle through 1..distinct, so only `distinct` different angles appear.
    for (int i = 0; i < count; ++i) terms.push_back({q(1), rat(i % distinct + 1)});
    return sum(std::move(terms));
  };
  const IntervalScale scale(16);
  const struct Case {
    int count, distinct;
    bool ok;
  } cases[] = {{4096, 4096, true}, {4097, 4097, false}, {6000, 100, true}};
  for (const auto& c : cases) {
    EvalContext ctx(scale, kWork);
    auto got = evaluate_node(ctx, sum_of_atoms(c.count, c.distinct));
    EXPECT_EQ(got.ok(), c.ok) << c.count;
    if (c.ok) {
      // For 1..n the sum is n(n+1)/2. For n=4096 that is 8390656, shifted left 16 for p=16.
      const mpz_class total = mpz_class(c.count) * (c.distinct + 1) / 2;  // when count == distinct
      if (c.count == c.distinct) {
        EXPECT_EQ(got.value(), units(total << 16, total << 16));
      }
    } else {
      // The failing sum leaves the memo filled to its capacity.
      EXPECT_EQ(got.error(), "symbolic evaluation node limit");
      EXPECT_EQ(ctx.memo.size(), kEvalMemoCapacity);
    }
  }
}

TEST(EvaluatePower, SquareAndMultiply) {
  const IntervalScale p0(0), p10(10);
  EvalContext ctx0(p0, kWork);
  EvalContext ctx10(p10, kWork);
  // x^0 is one whatever x, and costs nothing.
  const std::uint64_t before = ctx10.work;
  // x^0 is one unit of scale (1024 at p=10) even for a base straddling zero, and costs no work.
  EXPECT_EQ(eval_power(ctx10, Interval{-1024, 1024}, 0).value(), units(1024, 1024));
  EXPECT_EQ(ctx10.work, before);
  // A base straddling zero squares through the general product.
  EXPECT_EQ(eval_power(ctx0, Interval{-1, 2}, 2).value(), units(-2, 4));
  // x^-2 is one over x*x.
  const Interval three{3072, 3072};
  EXPECT_EQ(eval_power(ctx10, three, -2).value(),
            divide_enclosures(ctx10, Interval{1024, 1024}, Interval::mul(p10, three, three)).value());
  // (-2)^-3 = -1/8, which is -128 units at p=10, enclosed exactly.
  EXPECT_EQ(eval_power(ctx10, Interval{-2048, -2048}, -3).value(), units(-128, -128));
  // The most negative exponent has a magnitude too.
  EXPECT_EQ(eval_power(ctx10, Interval{1024, 1024}, std::numeric_limits<std::int64_t>::min()).value(),
            units(1024, 1024));
  // 1/x for a base straddling zero fails at the division step.
  EXPECT_EQ(eval_power(ctx10, Interval{-1, 1}, -1).error(), "denominator enclosure contains zero");
}

TEST(EvaluateLowPrecision, ExpAndSineTerminateAndEnclose) {
  // At precision 0 halving [1, 1] gives [0, 1] again: the halving must stop by itself. At
  // precisions 0 to 2 the enclosure of 2 pi has no positive midpoint to reduce by.
  const double args[] = {1.0, -1.0, 0.5, 3.0, -3.5, 0.0};
  // Precisions 0 to 3 sit at the edge where halving and range reduction can stall.
  for (std::uint64_t p : {0u, 1u, 2u, 3u}) {
    for (double x : args) {
      const Angle arg = Angle::from_f64(x);
      auto e = evaluate(fn(FunctionKind::Exp, arg), p);
      ASSERT_TRUE(e.ok()) << x << " p=" << p;
      EXPECT_TRUE(Encloses(e.value(), p, apply(mpfr_exp, RealBounds::of(x)))) << "exp " << x << " p=" << p;
      // From p = 3 on the (still coarse) enclosure of 2 pi is used, and may leave the reduced
      // argument unbounded.
      if (p == 3) continue;
      // At p=0 to 2 the sine is evaluated without reducing its argument, so every argument here,
      // at most 3.5 in magnitude, must be within the accepted bound.
      auto s = evaluate(fn(FunctionKind::Sin, arg), p);
      ASSERT_TRUE(s.ok()) << x << " p=" << p << ": " << s.error();
      EXPECT_TRUE(Encloses(s.value(), p, apply(mpfr_sin, RealBounds::of(x)))) << "sin " << x << " p=" << p;
    }
  }
  // Calls eval_exp directly at p=0 on integer arguments, up to the ±1024 magnitude limit.
  const IntervalScale scale(0);
  EvalContext ctx(scale, kWork);
  for (long v : {1L, -1L, 7L, -1024L, 1024L}) {
    auto e = eval_exp(ctx, Interval{v, v});
    ASSERT_TRUE(e.ok()) << v;
    // Only enclosure is checked, since a width bound has little meaning at p=0.
    EXPECT_TRUE(Encloses(e.value(), 0, apply(mpfr_exp, ref_q(v)))) << v;
  }
}

}  // namespace
}  // namespace vorn
