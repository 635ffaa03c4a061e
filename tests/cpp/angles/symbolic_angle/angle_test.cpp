// The Angle value: forms, equality, orders, Fx hash and fingerprints, text, queries, sharing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "support/fx_hash.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {
namespace {

// Builds symbolic values for the tests in one default context.
class AngleFixture : public ::testing::Test {
 protected:
  // Each call gets a fresh budget sized to the context's max_work, so work spent by one builder
  // call never starves the next one in the same test. On failure the error text is attached to the
  // failed expectation before value() is reached.
  Angle fn(FunctionKind f, const Angle& x) {
    AngleBudget budget = ctx_.budget(ctx_.limits.max_work);
    auto r = build_function(ctx_, f, x, budget);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.value();
  }
  // Unlike fn, the result is unwrapped without an expectation, so cases built here are expected to
  // succeed under the default limits.
  Angle from_rational(const Rational& r, bool pi) {
    AngleBudget budget = ctx_.budget(ctx_.limits.max_work);
    return angle_from_rational(ctx_, r, pi, budget).value();
  }
  // Interns a node directly with the sign class the test passes in, rather than one the builders
  // derive. Cases such as x^2 marked NonNegative get exactly the sign written at the call site.
  Angle intern(ExprKind kind, SignClass sign) {
    AngleBudget budget = ctx_.budget(ctx_.limits.max_work);
    return intern_node(ctx_, std::move(kind), sign, budget).value();
  }
  // Every call goes through the context's intern table. Two calls in one test therefore yield
  // equal angles, which the equality and fingerprint cases rely on.
  Angle sin1() { return fn(FunctionKind::Sin, Angle::rational(1)); }

  // One default-constructed context shared by all helpers of a test, so nodes built by different
  // helpers can be interned together.
  AngleContext ctx_;
};

// Uses a default-constructed budget, so the test values must fit whatever that budget allows.
Rational big_rational(const mpz_class& num, const mpz_class& den) {
  AngleBudget budget;
  return rational_from_bigints(num, den, budget).value();
}

// Returns 2^e as a GMP integer. For example, pow2(54) + 1 = 18014398509481985 needs 55 significant
// bits, more than a binary64 holds, which is why such values become nodes below.
mpz_class pow2(unsigned e) {
  mpz_class r = 1;
  r <<= e;
  return r;
}

// ---- Forms -----------------------------------------------------------------------------------

TEST(AngleValue, InlineFactoriesKeepTheInvariants) {
  // Every inline form, including the Float, must fit in 16 bytes.
  static_assert(sizeof(Angle) == 16);
  // The factory reduces its pair: 2/4 is stored as 1/2.
  const Angle half = Angle::rational(2, 4);
  EXPECT_EQ(half.tag(), Angle::Tag::Rational);
  EXPECT_EQ(half.numerator(), 1);
  EXPECT_EQ(half.denominator(), 2u);
  // Zero times pi collapses to the plain Rational zero with denominator 1, so there is one zero
  // regardless of form.
  const Angle zero_pi = Angle::pi_multiple(0, 7);
  EXPECT_EQ(zero_pi.tag(), Angle::Tag::Rational);
  EXPECT_EQ(zero_pi.denominator(), 1u);
  // INT32_MIN / 4 = -536870912 divides exactly, so the pair reduces to an integer without
  // overflowing at the most negative numerator.
  const Angle min = Angle::pi_multiple(std::numeric_limits<std::int32_t>::min(), 4);
  EXPECT_EQ(min.numerator(), std::numeric_limits<std::int32_t>::min() / 4);
  EXPECT_EQ(min.denominator(), 1u);
  // Negative zero is not kept as a Float; it becomes the Rational zero.
  EXPECT_EQ(Angle::from_f64(-0.0).tag(), Angle::Tag::Rational);
  // Invalid inline inputs throw InternalFault instead of returning an error value.
  EXPECT_THROW(Angle::from_f64(std::nan("")), InternalFault);
  EXPECT_THROW(Angle::rational(1, 0), InternalFault);
}

TEST_F(AngleFixture, EqualityAcrossForms) {
  struct Case {
    const char* name;
    Angle a, b;
    bool equal;
  };
  // 2^54 + 1 has no exact binary64, so the assertion pins that it became a node.
  const Angle big = from_rational(big_rational(pow2(54) + 1, 1), false);
  ASSERT_TRUE(big.is_expr());
  const Case cases[] = {
      {"Float 0.5 = Rational 1/2", Angle::from_f64(0.5), Angle::rational(1, 2), true},
      {"Float 2 = Rational 2", Angle::from_f64(2.0), Angle::rational(2), true},
      {"Rational 0 vs pi", Angle(), Angle::pi_multiple(1), false},
      {"Rational 1 vs pi 1", Angle::rational(1), Angle::pi_multiple(1), false},
      {"Floats by bits", Angle::from_f64(0.75), Angle::from_f64(0.75), true},
      {"Floats differ", Angle::from_f64(0.75), Angle::from_f64(0.5), false},
      {"node vs Float of a different value", big, Angle::from_f64(18014398509481984.0), false},
      {"node vs itself", big, from_rational(big_rational(pow2(54) + 1, 1), false), true},
      {"sin(1) twice", sin1(), sin1(), true},
      {"sin(1) vs sin(1/2)", sin1(), fn(FunctionKind::Sin, Angle::from_f64(0.5)), false},
  };
  // Each pair is checked in both orders. Equal pairs must also share a fingerprint and compare as
  // 0, so hashing and ordering agree with equality across forms.
  for (const Case& c : cases) {
    EXPECT_EQ(angle_eq(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(angle_eq(c.b, c.a), c.equal) << c.name;
    if (c.equal) {
      EXPECT_EQ(angle_fingerprint(c.a), angle_fingerprint(c.b)) << c.name;
      EXPECT_TRUE(cmp_angle(c.a, c.b) == 0) << c.name;
    }
  }
}

// Fingerprints are pinned to exact 64-bit values. Float 0.5 and Rational 1/2 must hash identically
// because equal values hash the same whatever their form.
TEST_F(AngleFixture, FingerprintsAreBitExact) {
  struct Case {
    const char* name;
    Angle a;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"1", Angle::rational(1), 0x5d97316d781574d8ULL},
      {"pi", Angle::pi_multiple(1), 0x513a0d233fea5f07ULL},
      {"1/2", Angle::rational(1, 2), 0x0650bc148fda4ac4ULL},
      {"Float 0.5", Angle::from_f64(0.5), 0x0650bc148fda4ac4ULL},
      {"-pi/4", Angle::pi_multiple(-1, 4), 0xe1ab5f8bb297a2f0ULL},
      {"Float 0.375", Angle::from_f64(0.375), 0x6465498bcf188c23ULL},
      // Floats whose exact value is a Big rational hash its limbs.
      {"Float 2^-64", Angle::from_f64(std::ldexp(1.0, -64)), 0x54959efce50d20b4ULL},
      {"Float 2^63", Angle::from_f64(std::ldexp(1.0, 63)), 0xb3df77c7ffce08aaULL},
      {"Float -3*2^-70", Angle::from_f64(-3 * std::ldexp(1.0, -70)), 0x99a38471ee6be660ULL},
      {"Rational node 2^54+1", from_rational(big_rational(pow2(54) + 1, 1), false), 0x5d97316d79ae74d8ULL},
      {"PiMultiple node 2^40", from_rational(big_rational(pow2(40), 1), true), 0x9c5c665cd940867eULL},
      {"sin(1)", sin1(), 0xf936958e23a3a40cULL},
      {"sin(1)^2", intern(PowerExpr{sin1(), 2}, SignClass::NonNegative), 0x7fd85381272fb731ULL},
      {"1*(2pi)*sin(1)", intern(ProductExpr{Rational::one(), {Angle::pi_multiple(2), sin1()}}, SignClass::Unknown),
       0xb431219fe546b46fULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(angle_fingerprint(c.a), c.expected) << c.name;
    // Seeding with 5 shows how hash_angle feeds the hasher: the state must equal one Fx step over
    // the fingerprint word, (seed + fingerprint) * kFxMultiplier with unsigned wraparound.
    FxHasher h(5);
    hash_angle(c.a, h);
    EXPECT_EQ(h.state(), (5 + c.expected) * kFxMultiplier) << c.name;
  }
}

TEST_F(AngleFixture, OrdersCompareClassesThenValues) {
  const Angle s = sin1();
  // Class order: rational < pi multiple < sum < ... < function.
  EXPECT_TRUE(cmp_angle(Angle::rational(100), Angle::pi_multiple(-100)) < 0);
  EXPECT_TRUE(cmp_angle(Angle::pi_multiple(100), s) < 0);
  // Within the rational class by value, across forms.
  EXPECT_TRUE(cmp_angle(Angle::rational(1, 3), Angle::from_f64(0.5)) < 0);
  EXPECT_TRUE(cmp_angle(Angle::from_f64(-0.25), Angle::rational(-1, 3)) > 0);
  // Fingerprint order first: pi's fingerprint is below 1's, 2pi's below sin(1)'s.
  EXPECT_TRUE(cmp_angle_by_fingerprint(Angle::pi_multiple(1), Angle::rational(1)) < 0);
  EXPECT_TRUE(cmp_angle_by_fingerprint(Angle::pi_multiple(2), s) < 0);
  EXPECT_TRUE(cmp_angle_by_fingerprint(s, sin1()) == 0);
  // Sum term lists: coefficients first, then a shorter list first.
  const std::vector<SumTerm> a{{Rational::one(), s}};
  const std::vector<SumTerm> b{{Rational::integer(2), s}};
  const std::vector<SumTerm> c{{Rational::one(), s}, {Rational::one(), Angle::rational(1)}};
  // a and b differ in their first coefficient (1 < 2). a is a prefix of c, so the shorter list
  // sorts first.
  EXPECT_TRUE(cmp_sum_terms(a, b) < 0);
  EXPECT_TRUE(cmp_sum_terms(a, c) < 0);
  EXPECT_TRUE(cmp_sum_terms(c, c) == 0);
}

// ---- Text ------------------------------------------------------------------------------------

TEST_F(AngleFixture, TextForms) {
  const Angle s = sin1();
  struct Case {
    Angle a;
    const char* text;
  };
  // Integers print bare and other rationals in parentheses. A pi multiple always shows its
  // coefficient, even 1. Floats print as their exact fraction, e.g. 0.375 as (3/8). Sum terms
  // print as coefficient*atom, so a pi atom nests as (1*pi).
  const Case cases[] = {
      {Angle(), "0"},
      {Angle::rational(-3), "-3"},
      {Angle::rational(1, 2), "(1/2)"},
      {Angle::rational(-1, 2), "(-1/2)"},
      {Angle::pi_multiple(1), "(1*pi)"},
      {Angle::pi_multiple(3, 4), "((3/4)*pi)"},
      {Angle::pi_multiple(-1, 4), "((-1/4)*pi)"},
      {Angle::from_f64(0.375), "(3/8)"},
      {fn(FunctionKind::Sin, Angle::pi_multiple(1, 3)), "sin(((1/3)*pi))"},
      {intern(ProductExpr{Rational::one(), {Angle::pi_multiple(2), s}}, SignClass::Unknown), "(1*(2*pi)*sin(1))"},
      {intern(SumExpr{{{Rational::integer(-1), s}, {Rational::from_reduced(1, 2), Angle::pi_multiple(1)}}},
              SignClass::Unknown),
       "((-1*sin(1))+((1/2)*(1*pi)))"},
      {intern(QuotientExpr{s, Angle::rational(3)}, SignClass::Positive), "(sin(1)/3)"},
      {intern(PowerExpr{s, -2}, SignClass::Positive), "(sin(1)^-2)"},
      {from_rational(big_rational(-(pow2(64) + 1), pow2(65)), false), "(-18446744073709551617/36893488147419103232)"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.a), c.text);
}

// ---- Queries ---------------------------------------------------------------------------------

TEST_F(AngleFixture, QuarterPiIndexAndZeroRotations) {
  // Narrow indices count quarter turns of pi/4 modulo 8 (one full 2pi turn); wide ones count
  // modulo 16 (4pi). For example, -pi/4 is -1 quarter: 7 narrow, 15 wide. 2pi is 8 quarters: 0
  // narrow, 8 wide. -5pi/2 is -10 quarters: 6 in both.
  struct Case {
    const char* name;
    Angle a;
    std::optional<std::uint32_t> narrow, wide;
    ZeroRotation zero_narrow, zero_wide;
  };
  const auto none = std::nullopt;
  // Only exact multiples of pi/4 get an index. Rationals without pi, pi/8 and pi/2^40 get none and
  // are NotZero. The pi node (2^42 + 1)/4 is 2^42 + 1 quarters, index 1. sin(1) cannot be placed,
  // so its rotation is Unknown.
  const Case cases[] = {
      {"0", Angle(), 0u, 0u, ZeroRotation::Zero, ZeroRotation::Zero},
      {"pi/8", Angle::pi_multiple(1, 8), none, none, ZeroRotation::NotZero, ZeroRotation::NotZero},
      {"2pi", Angle::pi_multiple(2), 0u, 8u, ZeroRotation::Zero, ZeroRotation::NotZero},
      {"4pi", Angle::pi_multiple(4), 0u, 0u, ZeroRotation::Zero, ZeroRotation::Zero},
      {"-pi/4", Angle::pi_multiple(-1, 4), 7u, 15u, ZeroRotation::NotZero, ZeroRotation::NotZero},
      {"3pi/4", Angle::pi_multiple(3, 4), 3u, 3u, ZeroRotation::NotZero, ZeroRotation::NotZero},
      {"-5pi/2", Angle::pi_multiple(-5, 2), 6u, 6u, ZeroRotation::NotZero, ZeroRotation::NotZero},
      {"1/2", Angle::rational(1, 2), none, none, ZeroRotation::NotZero, ZeroRotation::NotZero},
      {"Float", Angle::from_f64(0.5), none, none, ZeroRotation::NotZero, ZeroRotation::NotZero},
      {"pi node 2^40", from_rational(big_rational(pow2(40), 1), true), 0u, 0u, ZeroRotation::Zero, ZeroRotation::Zero},
      {"pi node 2^40+1/4", from_rational(big_rational(pow2(42) + 1, 4), true), 1u, 1u, ZeroRotation::NotZero,
       ZeroRotation::NotZero},
      {"pi node 1/2^40", from_rational(big_rational(1, pow2(40)), true), none, none, ZeroRotation::NotZero,
       ZeroRotation::NotZero},
      {"Rational node", from_rational(big_rational(pow2(54) + 1, 1), false), none, none, ZeroRotation::NotZero,
       ZeroRotation::NotZero},
      {"sin(1)", sin1(), none, none, ZeroRotation::Unknown, ZeroRotation::Unknown},
  };
  // Zero rotation follows the index: Zero exactly when the index is 0 at that width. That is why
  // 2pi is Zero narrow but NotZero wide.
  for (const Case& c : cases) {
    EXPECT_EQ(quarter_pi_index(c.a, false), c.narrow) << c.name;
    EXPECT_EQ(quarter_pi_index(c.a, true), c.wide) << c.name;
    EXPECT_EQ(classify_zero_rotation(c.a, false), c.zero_narrow) << c.name;
    EXPECT_EQ(classify_zero_rotation(c.a, true), c.zero_wide) << c.name;
  }
}

TEST_F(AngleFixture, SignQuestionsFollowTheSignClass) {
  const Angle unknown = fn(FunctionKind::Sin, Angle::rational(5));
  ASSERT_EQ(angle_sign_class(unknown), SignClass::Unknown);
  // The sign classes of these nodes are supplied by hand, so the expectations below test only how
  // TriState answers are read off a SignClass.
  const Angle square = intern(PowerExpr{unknown, 2}, SignClass::NonNegative);
  const Angle negated_square = intern(SumExpr{{{Rational::integer(-1), square}}}, SignClass::NonPositive);
  const Angle negative_node = from_rational(big_rational(-(pow2(54) + 1), 1), false);
  struct Case {
    const char* name;
    Angle a;
    SignClass sign;
    TriState negative, nonpositive;
  };
  // NonNegative answers No to negative but Unknown to non-positive, since the value may be zero.
  // NonPositive mirrors this: Unknown to negative, Yes to non-positive.
  const Case cases[] = {
      {"-1/2", Angle::rational(-1, 2), SignClass::Negative, TriState::Yes, TriState::Yes},
      {"-pi", Angle::pi_multiple(-1), SignClass::Negative, TriState::Yes, TriState::Yes},
      {"Float -0.5", Angle::from_f64(-0.5), SignClass::Negative, TriState::Yes, TriState::Yes},
      {"0", Angle(), SignClass::Zero, TriState::No, TriState::Yes},
      {"Float 0.5", Angle::from_f64(0.5), SignClass::Positive, TriState::No, TriState::No},
      {"negative node", negative_node, SignClass::Negative, TriState::Yes, TriState::Yes},
      {"x^2", square, SignClass::NonNegative, TriState::No, TriState::Unknown},
      {"-(x^2)", negated_square, SignClass::NonPositive, TriState::Unknown, TriState::Yes},
      {"sin(5)", unknown, SignClass::Unknown, TriState::Unknown, TriState::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(angle_sign_class(c.a), c.sign) << c.name;
    EXPECT_EQ(angle_is_negative(c.a), c.negative) << c.name;
    EXPECT_EQ(angle_is_nonpositive(c.a), c.nonpositive) << c.name;
  }
}

TEST(AngleSigns, CombineSignsTable) {
  using S = SignClass;
  // The table is the sign of a product. Zero absorbs every class, even Unknown. Unknown times any
  // other class stays Unknown. Negative flips the others, e.g. Negative × NonNegative =
  // NonPositive.
  const S N = S::Negative, Z = S::Zero, P = S::Positive, NN = S::NonNegative, NP = S::NonPositive, U = S::Unknown;
  const S order[6] = {N, Z, P, NN, NP, U};
  // Rows and columns in the order Negative, Zero, Positive, NonNegative, NonPositive, Unknown.
  const S table[6][6] = {
      {P, Z, N, NP, NN, U},   {Z, Z, Z, Z, Z, Z},     {N, Z, P, NN, NP, U},
      {NP, Z, NN, NN, NP, U}, {NN, Z, NP, NP, NN, U}, {U, Z, U, U, U, U},
  };
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(combine_signs(order[i], order[j]), table[i][j]) << i << "," << j;
    }
  }
  // -2 and -0.5 are negative and pi is positive, so the factors multiply to a positive value. The
  // coefficient then decides the result: 3 keeps it positive, -3 makes it negative, and 0 gives
  // Zero.
  const std::vector<Angle> factors{Angle::rational(-2), Angle::from_f64(-0.5), Angle::pi_multiple(1)};
  EXPECT_EQ(product_sign(Rational::integer(3), factors), S::Positive);
  EXPECT_EQ(product_sign(Rational::integer(-3), factors), S::Negative);
  EXPECT_EQ(product_sign(Rational::zero(), factors), S::Zero);
}

TEST_F(AngleFixture, SizesOfEachForm) {
  struct Case {
    const char* name;
    Angle a;
    AngleSize size;
  };
  const Angle s = sin1();
  // Inline values count as one node of depth one. The bit column follows the widest integer: 4 in
  // 3/4 needs 3 bits, 2^60 needs 61, 2^1074 as a denominator needs 1075, and -2^31 needs 32.
  // sin(1) adds a node and a level over its argument.
  const Case cases[] = {
      {"0", Angle(), {1, 1, 1, SignClass::Zero}},
      {"-2^31", Angle::rational(std::numeric_limits<std::int32_t>::min()), {1, 1, 32, SignClass::Negative}},
      {"3pi/4", Angle::pi_multiple(3, 4), {1, 1, 3, SignClass::Positive}},
      {"Float 0.75", Angle::from_f64(0.75), {1, 1, 3, SignClass::Positive}},
      {"Float 2^60", Angle::from_f64(std::ldexp(1.0, 60)), {1, 1, 61, SignClass::Positive}},
      {"Float -3*2^-1074", Angle::from_f64(-3 * std::ldexp(1.0, -1074)), {1, 1, 1075, SignClass::Negative}},
      {"sin(1)", s, {2, 2, 1, SignClass::Positive}},
      {"(2^40 + sin 1)",
       intern(SumExpr{{{big_rational(pow2(40), 1), s}}}, SignClass::Positive),
       {3, 3, 41, SignClass::Positive}},
      {"sin(1)^-5", intern(PowerExpr{s, -5}, SignClass::Positive), {3, 3, 3, SignClass::Positive}},
  };
  for (const Case& c : cases) EXPECT_EQ(angle_size(c.a), c.size) << c.name;
}

TEST(AngleValue, F64FromParts) {
  struct Case {
    const char* name;
    i128 m;
    std::int32_t e;
    std::optional<double> expected;  // 0.0 stands for the zero rational
  };
  // Each case asks for m * 2^e as a binary64. The result is empty when it needs more than 53
  // significant bits, falls below 2^-1074, or reaches 2^1024. Trailing zero bits are shed first,
  // so 2 * 2^-1075 and 2^100 * 2^-100 still fit, and -2^127 * 2^-127 gives -1.
  const Case cases[] = {
      {"zero", 0, 5, 0.0},
      {"53 bits", (i128(1) << 53) - 1, 0, 9007199254740991.0},
      {"54 significant bits", (i128(1) << 53) + 1, 0, std::nullopt},
      {"trailing zeros do not count", i128(1) << 100, -100, 1.0},
      {"smallest subnormal", 1, -1074, std::ldexp(1.0, -1074)},
      {"below the subnormals", 1, -1075, std::nullopt},
      {"even mantissa reaches the subnormals", 2, -1075, std::ldexp(1.0, -1074)},
      {"2^1023", 1, 1023, std::ldexp(1.0, 1023)},
      {"2^1024", 1, 1024, std::nullopt},
      {"negative", -6, -1, -3.0},
      {"most negative i128", std::numeric_limits<i128>::min(), -127, -1.0},
  };
  for (const Case& c : cases) {
    const auto got = f64_from_parts(c.m, c.e);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    // A zero result comes back as the Rational zero, not a Float, so it is checked by tag instead
    // of by float_value.
    if (*c.expected == 0.0) {
      EXPECT_EQ(got->tag(), Angle::Tag::Rational) << c.name;
      EXPECT_TRUE(got->is_zero()) << c.name;
    } else {
      EXPECT_EQ(got->float_value(), *c.expected) << c.name;
    }
  }
}

TEST_F(AngleFixture, ViewsAndPiCoefficients) {
  // Viewing a Float yields a RationalView holding its exact value; 0.75 reads as 3/4.
  const AngleView inline_view = angle_view(Angle::from_f64(0.75));
  ASSERT_TRUE(std::holds_alternative<RationalView>(inline_view));
  EXPECT_EQ(to_string(std::get<RationalView>(inline_view).value), "(3/4)");
  const Angle s = sin1();
  const AngleView fn_view = angle_view(s);
  ASSERT_TRUE(std::holds_alternative<FunctionView>(fn_view));
  EXPECT_EQ(std::get<FunctionView>(fn_view).function, FunctionKind::Sin);
  EXPECT_TRUE(angle_eq(std::get<FunctionView>(fn_view).argument, Angle::rational(1)));

  // pi_coefficient works for inline and node pi multiples alike. Plain rationals and functions
  // give no coefficient.
  EXPECT_EQ(to_string(*pi_coefficient(Angle::pi_multiple(-3, 4))), "(-3/4)");
  const Angle pi_node = from_rational(big_rational(pow2(40), 1), true);
  EXPECT_EQ(to_string(*pi_coefficient(pi_node)), "1099511627776");
  EXPECT_FALSE(pi_coefficient(Angle::rational(1)).has_value());
  EXPECT_FALSE(pi_coefficient(s).has_value());
}

// ---- Sharing -----------------------------------------------------------------------------------

TEST_F(AngleFixture, CopiesShareTheNodeAndTheLastReleaseFreesIt) {
  // Held in an optional so the test can drop the last strong reference while the weak one is still
  // alive. The count starts at 1, so the context's intern table adds no strong reference.
  std::optional<Angle> s = sin1();
  const ExprNode* node = s->node();
  EXPECT_EQ(node->strong_count(), 1u);
  {
    Angle copy = *s;
    EXPECT_EQ(copy.node(), node);
    EXPECT_EQ(node->strong_count(), 2u);
    // Moving transfers the reference without touching the count and leaves the source as zero.
    Angle moved = std::move(copy);
    EXPECT_EQ(node->strong_count(), 2u);
    EXPECT_TRUE(copy.is_zero());  // a moved-from angle is zero
  }
  EXPECT_EQ(node->strong_count(), 1u);
  // A weak reference keeps nothing alive: once s is reset, upgrade fails and the reference reports
  // expired.
  WeakNodeRef weak(*s);
  ASSERT_TRUE(weak.upgrade().has_value());
  s.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(weak.upgrade().has_value());
}

TEST_F(AngleFixture, NodesAreSharedAcrossThreads) {
  const Angle s = sin1();
  std::vector<std::thread> threads;
  // Four threads copy and upgrade the same node 20000 times each. The count must be back to 1
  // after the joins, so no increment or decrement may be lost between threads. s outlives the
  // threads because every thread is joined first.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s] {
      for (int i = 0; i < 20000; ++i) {
        Angle copy = s;
        WeakNodeRef weak(copy);
        auto again = weak.upgrade();
        ASSERT_TRUE(again.has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(s.node()->strong_count(), 1u);
}

// A node built in a context that is then destroyed must still print and keep the sign fixed when
// it was built.
TEST_F(AngleFixture, AnglesOutliveTheirContext) {
  Angle s;
  {
    AngleContext local;
    AngleBudget budget = local.budget(local.limits.max_work);
    s = build_function(local, FunctionKind::Cos, Angle::rational(1, 3), budget).value();
  }
  EXPECT_EQ(to_string(s), "cos((1/3))");
  EXPECT_EQ(angle_sign_class(s), SignClass::Positive);
}

}  // namespace
}  // namespace vorn
