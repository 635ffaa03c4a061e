/*
 * Tests the Rational type: building values from integer pairs, GMP ratios and doubles, arithmetic
 * and powers charged against an AngleBudget, wrapping mod two, exact square roots, quarter-pi
 * indices, ordering, text and rounding back to binary64. Q turns decimal text into a canonical
 * value with no bit limit. outcome folds a value or an error into one string, so a single table
 * column can hold both, and it also checks canonical form on every success. budget_with builds
 * budgets with a chosen bit limit and work allowance, so the tests can show exactly when work is
 * charged. The last test compares rounding with MPFR on random ratios.
 */
#include "symbolic_angle/rational.h"

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/bigint.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

// The limits of the inline pair: a numerator must fit int64 and a denominator must fit uint64, as
// has_canonical_form checks.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// 2^63 is one past the largest inline numerator and 2^64 is one past the largest inline
// denominator, so values built from them test the switch between forms.
constexpr i128 kTwo63 = i128(1) << 63;
constexpr i128 kTwo64 = i128(1) << 64;
// Expected error texts, compared with what outcome returns for a failed result.
const char* const kBits = "symbolic angle resource limit: Bits";
const char* const kWork = "symbolic angle resource limit: Work";
const char* const kDivZero = "angle expression must be finite: division by zero";

// A rational from decimal text such as "-3/2" or "18446744073709551616", in canonical form.
Rational Q(const std::string& text) {
  // GMP's string constructor does not reduce the fraction, so canonicalize is needed to remove
  // common factors and move the sign to the numerator before conversion.
  mpq_class q(text, 10);
  q.canonicalize();
  // A bit limit of uint64 max means no size check applies, and value() assumes the conversion
  // succeeds.
  auto r = rational_from_big_ratio(q, std::numeric_limits<std::uint64_t>::max());
  return r.value();
}

// The form a value must take: inline exactly when the reduced pair fits it.
bool has_canonical_form(const Rational& r) {
  const mpz_class n = r.numerator();
  const mpz_class d = r.denominator();
  // Comparing the two booleans requires both directions: a fitting pair must be inline, and an
  // inline value must fit.
  return r.is_small() == (mpz_fits_i64(n.get_mpz_t()) && mpz_fits_u64(d.get_mpz_t()));
}

// The value's text, or the error's text, so that one table column covers both.
std::string outcome(const AngleResult<Rational>& r) {
  if (!r.ok()) return r.error().text();
  // This check fails on its own without changing the returned text, so a value that is equal but
  // in the wrong form still reports an error.
  EXPECT_TRUE(has_canonical_form(r.value())) << to_string(r.value());
  return to_string(r.value());
}

std::string outcome(const AngleResult<std::optional<Rational>>& r) {
  if (!r.ok()) return r.error().text();
  // An empty optional is spelt "none", as for a non-square passed to rational_exact_sqrt.
  if (!r.value()) return "none";
  EXPECT_TRUE(has_canonical_form(*r.value()));
  return to_string(*r.value());
}

// The default of 4,000,000 units is far more than any single table case uses.
AngleBudget budget_with(std::uint64_t max_bits, std::uint64_t work = 4000000) {
  AngleBudget b;
  b.max_bits = max_bits;
  b.remaining_work = work;
  return b;
}

// ---- construction ------------------------------------------------------------------------------

TEST(RationalConstruction, FromRatioReducesAndPicksTheForm) {
  struct Case {
    i128 num, den;
    std::uint64_t max_bits;
    std::string expected;
    // Expected inline form, only checked when construction succeeds.
    bool small;
  };
  // The cases show the pair is reduced before the form is chosen: 16/2 becomes 8, which needs 4
  // bits and so fails at 3, while kTwo64*3 over kTwo64*6 reduces to an inline 1/2. Also, -2^127
  // over -2^64 becomes +2^63, which is too large to be inline.
  const std::vector<Case> cases = {
      {6, -4, 65536, "(-3/2)", true},
      {0, -5, 65536, "0", true},
      {-6, -4, 65536, "(3/2)", true},
      {1, 0, 65536, kDivZero, true},
      {0, 0, 65536, kDivZero, true},
      {8, 1, 3, kBits, true},
      {16, 2, 3, kBits, true},  // reduced first, still 4 bits
      {7, 1, 3, "7", true},
      {14, 2, 3, "7", true},
      {kTwo63, 1, 65536, "9223372036854775808", false},
      {-kTwo63, 1, 65536, "-9223372036854775808", true},
      {1, kTwo64, 65536, "(1/18446744073709551616)", false},
      {kTwo63 - 1, kTwo64 - 1, 65536, "(9223372036854775807/18446744073709551615)", true},
      {2 * kTwo64, 2, 65536, "18446744073709551616", false},
      {std::numeric_limits<i128>::min(), -kTwo64, 65536, "9223372036854775808", false},
      {kTwo64 * 3, kTwo64 * 6, 65536, "(1/2)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    AngleBudget budget = budget_with(c.max_bits);
    // A fresh budget per case, so a bit failure in one row cannot affect the next.
    const auto r = rational_from_ratio(c.num, c.den, budget);
    EXPECT_EQ(outcome(r), c.expected);
    if (r.ok()) {
      EXPECT_EQ(r.value().is_small(), c.small);
    }
  }
}

TEST(RationalConstruction, SmallPathChargesNoWorkBigPathPaysForItsWords) {
  AngleBudget budget = budget_with(65536, 10);
  ASSERT_TRUE(rational_from_ratio(kI64Max, 3, budget).ok());
  // kI64Max/3 is already reduced and fits the inline pair, so the budget keeps all 10 units.
  EXPECT_EQ(budget.remaining_work, 10u);
  // 2^64 / 1: two 64-bit words, 4 units.
  ASSERT_TRUE(rational_from_ratio(kTwo64, 1, budget).ok());
  EXPECT_EQ(budget.remaining_work, 6u);
}

TEST(RationalConstruction, FromBigintsChecksBitsBeforeReducingAndChargesWords) {
  const mpz_class two70 = mpz_class(1) << 70;
  AngleBudget budget = budget_with(64, 100);
  // The value is 1/3, but the unreduced pair is 72 bits wide.
  EXPECT_EQ(outcome(rational_from_bigints(two70, two70 * 3, budget)), kBits);
  // The refused call takes no work.
  EXPECT_EQ(budget.remaining_work, 100u);

  budget = budget_with(65536, 100);
  EXPECT_EQ(outcome(rational_from_bigints(two70, two70 * 3, budget)), "(1/3)");
  EXPECT_EQ(budget.remaining_work, 100u - 4u);  // 72 bits: two words

  const mpz_class two200 = mpz_class(1) << 200;  // 201 bits: four words, 16 units
  budget = budget_with(65536, 15);
  // Fifteen units are one short of the 16 needed, and the failed charge leaves all 15 in the
  // budget.
  EXPECT_EQ(outcome(rational_from_bigints(two200, 1, budget)), kWork);
  EXPECT_EQ(budget.remaining_work, 15u);
  budget.remaining_work = 16;
  // With exactly 16 units the call succeeds and uses every one; the two negative signs cancel,
  // giving +2^199.
  EXPECT_EQ(outcome(rational_from_bigints(-two200, -2, budget)), mpz_class(two200 / 2).get_str());
  EXPECT_EQ(budget.remaining_work, 0u);

  // The budget is empty here, yet the zero denominator is reported as division by zero, not as
  // exhausted work.
  EXPECT_EQ(outcome(rational_from_bigints(5, 0, budget)), kDivZero);
  budget = budget_with(65536, 100);
  // A zero with a negative denominator is normalised to plain 0.
  EXPECT_EQ(outcome(rational_from_bigints(0, -7, budget)), "0");
}

TEST(RationalConstruction, FromBigRatioChecksBitsAndFindsTheInlineForm) {
  mpq_class half(1, 2);
  // The second argument is the bit limit: 1/2 needs 2 bits for its denominator, so a limit of 1
  // fails.
  EXPECT_TRUE(rational_from_big_ratio(half, 2).value().is_small());
  EXPECT_EQ(outcome(rational_from_big_ratio(half, 1)), kBits);
  mpq_class big(mpz_class(1), mpz_class(1) << 64);
  // The denominator 2^64 needs 65 bits and does not fit uint64, so the value takes the big form.
  EXPECT_TRUE(rational_from_big_ratio(big, 65).value().is_big());
  EXPECT_EQ(outcome(rational_from_big_ratio(big, 64)), kBits);
}

TEST(RationalConstruction, NewUsesTheDefaultBudget) {
  EXPECT_EQ(outcome(rational_new(6, 4)), "(3/2)");
  EXPECT_EQ(outcome(rational_new(1, 0)), kDivZero);
  // The extreme inline pair: 2^63 and 2^64-1 share no factor, so it is kept as it is.
  EXPECT_EQ(outcome(rational_new(kI64Min, kU64Max)), "(-9223372036854775808/18446744073709551615)");
}

TEST(RationalConstruction, FromReducedRejectsUnreducedPairs) {
  EXPECT_EQ(to_string(Rational::from_reduced(-3, 4)), "(-3/4)");
  // from_reduced does not reduce; a common factor, a zero denominator, or a zero not written as
  // 0/1 each throw InternalFault.
  EXPECT_THROW(Rational::from_reduced(2, 4), InternalFault);
  EXPECT_THROW(Rational::from_reduced(1, 0), InternalFault);
  EXPECT_THROW(Rational::from_reduced(0, 2), InternalFault);
}

TEST(RationalFromF64, GivesTheExactValueInCanonicalForm) {
  struct Case {
    double x;
    std::string expected;
    bool small;
  };
  // Each double is converted exactly. 0.1 is the nearest binary64, 3602879701896397/2^55, and -0.0
  // becomes the single unsigned zero. The form depends only on the value: 2^-63 is inline, while
  // 2^-64 and +2^63 are big.
  const std::vector<Case> cases = {
      {0.1, "(3602879701896397/36028797018963968)", true},
      {-0.0, "0", true},
      {0.0, "0", true},
      {-0.75, "(-3/4)", true},
      {std::ldexp(1.0, -63), "(1/9223372036854775808)", true},
      {std::ldexp(1.0, -64), "(1/18446744073709551616)", false},
      {std::ldexp(1.0, 62), "4611686018427387904", true},
      {std::ldexp(1.0, 63), "9223372036854775808", false},
      // Fits the inline form, so it must take it: equal values never differ in form.
      {-std::ldexp(1.0, 63), "-9223372036854775808", true},
      {-std::ldexp(1.0, 64), "-18446744073709551616", false},
      {-std::ldexp(3.0, 61), "-6917529027641081856", true},
      {std::ldexp(3.0, 62), "13835058055282163712", false},
      {9007199254740993.0, "9007199254740992", true},  // the literal itself rounds to 2^53
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const Rational r = rational_from_f64(c.x);
    EXPECT_EQ(to_string(r), c.expected);
    EXPECT_EQ(r.is_small(), c.small);
    EXPECT_TRUE(has_canonical_form(r));
  }
  const Rational tiny = rational_from_f64(std::numeric_limits<double>::denorm_min());
  // denorm_min is exactly 2^-1074, so the denominator needs 1075 bits.
  EXPECT_EQ(tiny.denominator(), mpz_class(1) << 1074);
  EXPECT_EQ(tiny.numerator(), 1);
  const Rational huge = rational_from_f64(-DBL_MAX);
  // -DBL_MAX is -(2^53-1)*2^971, an integer with 1024 bits.
  EXPECT_EQ(huge.numerator(), -((mpz_class(1) << 53) - 1) * (mpz_class(1) << 971));
  // Values that are not finite cannot become rationals, so NaN and infinity throw.
  EXPECT_THROW(rational_from_f64(std::nan("")), InternalFault);
  EXPECT_THROW(rational_from_f64(-HUGE_VAL), InternalFault);
}

TEST(RationalFromF64, MinusTwoToThe63EqualsTheComputedValue) {
  const Rational from_double = rational_from_f64(-std::ldexp(1.0, 63));
  const Rational from_pair = rational_new(kI64Min, 1).value();
  AngleBudget budget;
  // -2^62 times 2 lands exactly on int64 min, checking that the product at the edge of the inline
  // range is kept inline and compares equal to the other two.
  const Rational from_mul = rational_mul(Rational::integer(kI64Min / 2), Rational::integer(2), budget).value();
  EXPECT_TRUE(from_double.is_small());
  EXPECT_TRUE(rational_eq(from_double, from_pair));
  EXPECT_TRUE(rational_eq(from_double, from_mul));
}

TEST(RationalFromF64, RoundTripsThroughToF64) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random 64-bit patterns cover all exponents, subnormals and both signs; infinities and NaNs
    // are skipped.
    const double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    const Rational r = rational_from_f64(x);
    ASSERT_TRUE(has_canonical_form(r)) << x;
    // Bit patterns are compared, and -0.0 is expected back as +0.0 because the rational zero has
    // no sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(rational_to_f64(r)), std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x)) << x;
  }
}

// ---- arithmetic --------------------------------------------------------------------------------

struct BinaryCase {
  // Operands and the expected outcome as text, so one column holds both values and error messages.
  std::string a, b, expected;
};

void check_binary(const std::vector<BinaryCase>& cases,
                  AngleResult<Rational> (*op)(const Rational&, const Rational&, AngleBudget&)) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " , " + c.b);
    // Each case gets the default budget, and both operands are built by Q.
    AngleBudget budget;
    EXPECT_EQ(outcome(op(Q(c.a), Q(c.b), budget)), c.expected);
  }
}

TEST(RationalArithmetic, Add) {
  // The sums show moving between forms in both directions: 2^63-1 plus 1 becomes big, and 2^63
  // minus 1 becomes inline again. Two opposite big values sum to 0.
  check_binary(
      {
          {"1/3", "1/6", "(1/2)"},
          {"1/2", "1/2", "1"},
          {"9223372036854775807", "1", "9223372036854775808"},
          {"-9223372036854775808", "-1", "-9223372036854775809"},
          {"9223372036854775808", "-1", "9223372036854775807"},  // big back to inline
          {"1/18446744073709551615", "1/18446744073709551614",
           "(36893488147419103229/340282366920938463408034375210639556610)"},
          {"1/18446744073709551616", "-1/18446744073709551616", "0"},
          {"0", "0", "0"},
          {"-5/7", "0", "(-5/7)"},
      },
      rational_add);
}

TEST(RationalArithmetic, Mul) {
  // -2^63 times -1 and 2^32 squared both leave the inline range, while (2^63-1)/2 times its
  // reciprocal reduces back to 1.
  check_binary(
      {
          {"2/3", "3/4", "(1/2)"},
          {"-9223372036854775808", "-1", "9223372036854775808"},
          {"4294967296", "4294967296", "18446744073709551616"},
          {"9223372036854775807/2", "2/9223372036854775807", "1"},
          {"1/18446744073709551615", "1/18446744073709551615", "(1/340282366920938463426481119284349108225)"},
          {"1/18446744073709551616", "2", "(1/9223372036854775808)"},
          {"-9223372036854775808", "0", "0"},
          {"-1", "-1", "1"},
      },
      rational_mul);
}

TEST(RationalArithmetic, Div) {
  // A zero divisor gives division by zero, and dividing the big 2^64 by 2 gives 2^63, which is
  // still too large to be inline.
  check_binary(
      {
          {"1/2", "1/4", "2"},
          {"-1/2", "3", "(-1/6)"},
          {"1", "-2", "(-1/2)"},
          {"-9223372036854775808", "-1", "9223372036854775808"},
          {"18446744073709551615", "1/18446744073709551615", "340282366920938463426481119284349108225"},
          {"18446744073709551616", "2", "9223372036854775808"},
          {"18446744073709551616", "4", "4611686018427387904"},
          {"0", "-3/5", "0"},
          {"5", "0", kDivZero},
      },
      rational_div);
}

TEST(RationalArithmetic, DivisionOfAValueByItselfIsOne) {
  // The inputs include inline and big values, each giving exactly 1.
  for (const char* x : {"1", "-7/3", "9223372036854775808", "-1/18446744073709551616"}) {
    AngleBudget budget;
    EXPECT_EQ(outcome(rational_div(Q(x), Q(x), budget)), "1") << x;
  }
}

TEST(RationalArithmetic, ShortcutsShareTheBigOperand) {
  const Rational big = Q("340282366920938463463374607431768211457/3");
  AngleBudget budget;
  const Rational zero, one = Rational::one();
  // Adding zero or multiplying by one returns the big operand's storage itself and does not
  // rebuild it.
  EXPECT_TRUE(rational_add(zero, big, budget).value().shares_storage_with(big));
  EXPECT_TRUE(rational_add(big, zero, budget).value().shares_storage_with(big));
  EXPECT_TRUE(rational_mul(one, big, budget).value().shares_storage_with(big));
  EXPECT_TRUE(rational_mul(big, one, budget).value().shares_storage_with(big));
  // Four operations, one unit each: no big-integer work was paid for.
  EXPECT_EQ(budget.remaining_work, 4000000u - 4u);
  const Rational copy = big;
  // Copying a Rational also shares the big storage.
  EXPECT_TRUE(copy.shares_storage_with(big));
}

TEST(RationalArithmetic, ExhaustedWorkFailsEvenForTrivialOperands) {
  using Op = AngleResult<Rational> (*)(const Rational&, const Rational&, AngleBudget&);
  for (Op op : {Op(rational_add), Op(rational_mul), Op(rational_div)}) {
    // With an empty budget, even 0+0, 0*0 and 0/1 fail on work and do not go negative; 1 is used
    // as the divisor so that division is not by zero.
    AngleBudget budget = budget_with(65536, 0);
    const Rational x = op == Op(rational_div) ? Rational::one() : Rational();
    EXPECT_EQ(outcome(op(Rational(), x, budget)), kWork);
    EXPECT_EQ(budget.remaining_work, 0u);
  }
  // A zero divisor is reported before any work is asked for.
  AngleBudget budget = budget_with(65536, 0);
  // Division by zero is checked before the base unit is asked for, so an empty budget still
  // reports it.
  EXPECT_EQ(outcome(rational_div(Rational::one(), Rational(), budget)), kDivZero);
}

TEST(RationalArithmetic, BigOperandsPayTheSquareOfTheirWordCount) {
  const Rational a = Q("1/340282366920938463463374607431768211456");  // 2^128: 129 bits, 3 words
  const Rational b = Q("3");
  AngleBudget budget = budget_with(65536, 100);
  ASSERT_TRUE(rational_add(a, b, budget).ok());
  // a's denominator has 129 bits, which is three 64-bit words, so 3^2 = 9 units plus the base
  // unit.
  EXPECT_EQ(budget.remaining_work, 100u - 1u - 9u);

  // Small operands whose 128-bit sum overflows pay for one word.
  budget = budget_with(65536, 100);
  ASSERT_TRUE(rational_add(Q("1/18446744073709551615"), Q("1/18446744073709551614"), budget).ok());
  // One base unit plus one word, because the inline operands' 128-bit intermediate overflows.
  EXPECT_EQ(budget.remaining_work, 100u - 2u);

  // One unit taken, then the nine of the big cost are missing: nothing is computed.
  budget = budget_with(65536, 9);
  EXPECT_EQ(outcome(rational_mul(a, b, budget)), kWork);
  // The base unit is taken and not returned when the 9-unit charge fails, leaving 8.
  EXPECT_EQ(budget.remaining_work, 8u);
}

TEST(RationalArithmetic, ResultsWiderThanMaxBitsAreRefused) {
  // With a 64-bit limit, 2^64 needs 65 bits, and 1/(3*2^63) has a 66-bit denominator, so all three
  // fail. (2^32-1)(2^32+1) = 2^64-1 is exactly 64 bits and succeeds.
  AngleBudget budget = budget_with(64);
  EXPECT_EQ(outcome(rational_mul(Q("4294967296"), Q("4294967296"), budget)), kBits);
  EXPECT_EQ(outcome(rational_add(Q("18446744073709551615"), Q("1"), budget)), kBits);
  EXPECT_EQ(outcome(rational_div(Q("1/3"), Q("9223372036854775808"), budget)), kBits);
  EXPECT_EQ(outcome(rational_mul(Q("4294967295"), Q("4294967297"), budget)), "18446744073709551615");
}

TEST(RationalPow, Table) {
  struct Case {
    std::string base;
    std::int64_t exponent;
    std::string expected;
  };
  // 0^0 has its own error while 0^-1 is division by zero. Powers of 1 and -1 depend only on
  // parity, even for int64 min. (-2)^63 lands on int64 min inline, and 2^65536 needs 65537 bits,
  // one more than the default limit.
  const std::vector<Case> cases = {
      {"0", 0, "0^0 is outside the supported real domain"},
      {"0", -1, kDivZero},
      {"0", 5, "0"},
      {"7/3", 0, "1"},
      {"1", kI64Min, "1"},
      {"-1", (std::int64_t(1) << 62) + 1, "-1"},
      {"-1", kI64Min, "1"},
      {"2/3", -2, "(9/4)"},
      {"-1/2", -3, "-8"},
      {"-2", 63, "-9223372036854775808"},
      {"2", 64, "18446744073709551616"},
      {"2", 65536, kBits},
      {"3", 40, "12157665459056928801"},
      {"18446744073709551616", 0, "1"},
      {"-18446744073709551616", 2, "340282366920938463463374607431768211456"},
      {"1/18446744073709551616", -1, "18446744073709551616"},
      {"2", kI64Max, kBits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " ^ " + std::to_string(c.exponent));
    AngleBudget budget;
    EXPECT_EQ(outcome(rational_pow(Q(c.base), c.exponent, budget)), c.expected);
  }
}

TEST(RationalPow, TrivialBasesAndTheSizeGuardTakeNoWork) {
  AngleBudget budget = budget_with(65536, 0);
  // A base of -1 with a huge odd exponent succeeds with no work at all.
  EXPECT_EQ(outcome(rational_pow(Q("-1"), (std::int64_t(1) << 62) + 1, budget)), "-1");
  budget = budget_with(65536, 7);
  EXPECT_EQ(outcome(rational_pow(Q("2"), 65536, budget)), kBits);
  // The oversized result is refused before any multiply, so all 7 units remain.
  EXPECT_EQ(budget.remaining_work, 7u);
  // 3^16: squarings 3->9->81->6561->43046721 and one multiply: five products.
  budget = budget_with(65536, 5);
  EXPECT_EQ(outcome(rational_pow(Q("3"), 16, budget)), "43046721");
  EXPECT_EQ(budget.remaining_work, 0u);
  budget = budget_with(65536, 4);
  EXPECT_EQ(outcome(rational_pow(Q("3"), 16, budget)), kWork);
}

TEST(RationalWrapModTwo, Table) {
  // Results fall in [-1, 1) and differ from the input by a multiple of 2, so 1 maps to -1 and 3/2
  // to -1/2. The last input is 3 + 2^-64, which becomes -1 + 2^-64.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "-1"},
      {"-1", "-1"},
      {"7/4", "(-1/4)"},
      {"-3/2", "(1/2)"},
      {"0", "0"},
      {"3/2", "(-1/2)"},
      {"5", "-1"},
      {"-9223372036854775808", "0"},
      {"9223372036854775807", "-1"},
      {"1/18446744073709551615", "(1/18446744073709551615)"},
      {"36893488147419103233/2", "(1/2)"},  // 2^64 + 1/2
      {"55340232221128654849/18446744073709551616", "(-18446744073709551615/18446744073709551616)"},
  };
  for (const auto& [in, out] : cases) {
    AngleBudget budget;
    EXPECT_EQ(outcome(rational_wrap_mod_two(Q(in), budget)), out) << in;
  }
  // Big input pays its own cost and that of the rebuild.
  AngleBudget budget = budget_with(65536, 3);
  EXPECT_EQ(outcome(rational_wrap_mod_two(Q("36893488147419103233/2"), budget)), kWork);
}

TEST(RationalExactSqrt, Table) {
  // An exact root needs both numerator and denominator to be perfect squares and the value not
  // negative, so 1/(2^64-1) and 2^128+1 give none, while 9223372030926249001 is 3037000499^2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"9/4", "(3/2)"},
      {"2", "none"},
      {"-4", "none"},
      {"0", "0"},
      {"1/18446744073709551615", "none"},
      {"18446744073709551616", "4294967296"},
      {"1/340282366920938463463374607431768211456", "(1/18446744073709551616)"},
      {"340282366920938463463374607431768211457", "none"},
      {"-340282366920938463463374607431768211456", "none"},
      {"18446744065119617025", "4294967295"},  // (2^32-1)^2, near the top of u64
      {"9223372030926249001/4", "(3037000499/2)"},
  };
  for (const auto& [in, out] : cases) {
    AngleBudget budget;
    EXPECT_EQ(outcome(rational_exact_sqrt(Q(in), budget)), out) << in;
  }
  // 2^128 has 129 bits, which is three words and so nine units, far more than the three given.
  AngleBudget budget = budget_with(65536, 3);  // 129 bits: 9 units
  EXPECT_EQ(outcome(rational_exact_sqrt(Q("340282366920938463463374607431768211456"), budget)), kWork);
}

TEST(RationalQuarterPiIndex, Table) {
  struct Case {
    std::string r;
    std::uint8_t m;
    std::optional<std::uint32_t> expected;
  };
  // The expected indices are 4r reduced into [0, m) when 4r is an integer, and nullopt otherwise.
  // For example, 5/2 at m=16 gives 10, -1/4 at m=8 gives 7, and 1/8 at m=8 has 4r = 1/2, which is
  // not an integer.
  const std::vector<Case> cases = {
      {"3/4", 8, 3},
      {"-1/4", 8, 7},
      {"9/4", 8, 1},
      {"1/8", 8, std::nullopt},
      {"5/2", 16, 10},
      {"-1/4", 16, 15},
      {"0", 8, 0},
      {"2", 16, 8},
      {"-9223372036854775808", 16, 0},
      {"73786976294838206467/4", 8, 3},  // 2^64 + 3/4
      {"-73786976294838206467/4", 8, 5},
      {"1/18446744073709551616", 8, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rational_quarter_pi_index(Q(c.r), c.m), c.expected) << c.r << " mod " << int(c.m);
  }
}

// ---- comparison, text, size --------------------------------------------------------------------

TEST(RationalOrder, ComparesByValueAcrossForms) {
  // Strictly ascending values that mix the inline and big forms at both signs, so each pair's
  // expected order is the order of their indices.
  const std::vector<std::string> ascending = {
      "-18446744073709551616",
      "-9223372036854775808",
      "-1",
      "-1/2",
      "-1/18446744073709551616",
      "0",
      "1/18446744073709551616",
      "1/9223372036854775808",
      "1",
      "9223372036854775807",
      "9223372036854775808",
      "36893488147419103233/2",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const Rational a = Q(ascending[i]), b = Q(ascending[j]);
      // The three-way result must match the index order exactly, and equality must hold only on
      // the diagonal.
      EXPECT_EQ(rational_cmp(a, b), i <=> j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(rational_eq(a, b), i == j);
      EXPECT_EQ(a == b, i == j);
    }
  }
  // Equal big values in separate blocks.
  EXPECT_TRUE(rational_eq(Q("1/18446744073709551616"), Q("2/36893488147419103232")));
}

TEST(RationalText, PrintsIntegersBareAndFractionsInParentheses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"},
      {"-3", "-3"},
      {"1/2", "(1/2)"},
      {"-1/2", "(-1/2)"},
      {"-18446744073709551616", "-18446744073709551616"},
      {"-1/18446744073709551616", "(-1/18446744073709551616)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_string(Q(in)), out);
  std::string sink = "x=";
  // display_rational appends to the string and keeps what was already there.
  display_rational(Q("3/8"), sink);
  EXPECT_EQ(sink, "x=(3/8)");
}

TEST(RationalText, ScaledDecimalSpellsDecimalFractionsAsOneLiteral) {
  // Fractions whose denominator has only the prime factors 2 and 5 are scaled to a power of ten:
  // 1/2^64 becomes 5^64 e-64. Any other prime factor keeps the plain fraction.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1/2", "(5e-1)"},
      {"-3/40", "(-75e-3)"},   // 40 = 2^3 * 5: scaled by 25 to 10^3
      {"7/3125", "(224e-5)"},  // 5^5, scaled by 2^5
      {"1/18446744073709551616", "(542101086242752217003726400434970855712890625e-64)"},
      {"12", "12"},        // integers are spelt as always
      {"-5/6", "(-5/6)"},  // a factor 3: a fraction still
      {"1/7", "(1/7)"},
  };
  for (const auto& [in, out] : cases) {
    std::string text;
    display_rational(Q(in), text, RationalSpelling::ScaledDecimal);
    EXPECT_EQ(text, out) << in;
    // The parser reads it back to the same value.
    AngleContext context;
    // Each spelling must parse back to the same canonical value.
    auto back = parse_angle(context, text);
    ASSERT_TRUE(back.ok()) << in;
    EXPECT_EQ(to_string(back.value()), to_string(Q(in)));
  }
}

TEST(RationalBitSize, LargerOfNumeratorAndDenominator) {
  // Zero is 0/1, so its size is that of its denominator.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"0", 1}, {"1", 1}, {"-1/2", 2}, {"-9223372036854775808", 64}, {"1/18446744073709551616", 65}, {"5/3", 3},
  };
  for (const auto& [in, bits] : cases) EXPECT_EQ(rational_bit_size(Q(in)), bits) << in;
}

TEST(RationalAccessors, SignAndFormQueries) {
  const Rational big = Q("-1/18446744073709551616");
  EXPECT_EQ(big.sign(), -1);
  EXPECT_FALSE(big.is_integer());
  EXPECT_EQ(mpz_cmp_si(big.big_numerator(), -1), 0);
  // Asking for the inline part of a big value, or the big part of an inline one, throws
  // InternalFault.
  EXPECT_THROW((void)big.small_numerator(), InternalFault);
  EXPECT_THROW((void)Rational::one().big_denominator(), InternalFault);
  EXPECT_TRUE(Q("18446744073709551616").is_integer());
  EXPECT_TRUE(Rational().is_zero());
  EXPECT_TRUE(Rational::one().is_one());
  EXPECT_EQ(Q("-7/2").to_mpq(), mpq_class(-7, 2));
}

// ---- conversion to binary64 --------------------------------------------------------------------

TEST(RationalToF64, RoundsHalfToEven) {
  const double min_sub = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::string r;
    double expected;
  };
  // Ties round to an even mantissa: 2^53+1 rounds down and 2^53+3 rounds up. 1/(2^64-1) rounds to
  // 2^-64.
  const std::vector<Case> cases = {
      {"1/3", 1.0 / 3.0},
      {"-2/3", -2.0 / 3.0},
      {"9007199254740993", 9007199254740992.0},    // 2^53 + 1: tie, down to even
      {"9007199254740995", 9007199254740996.0},    // 2^53 + 3: tie, up to even
      {"18014398509481987", 18014398509481988.0},  // 2^54 + 3: above the tie
      {"9223372036854775807", 9223372036854775808.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"1/18446744073709551615", std::ldexp(1.0, -64)},
  };
  for (const auto& c : cases) EXPECT_EQ(rational_to_f64(Q(c.r)), c.expected) << c.r;

  // Builds 2^e exactly by shifting either the numerator or the denominator of 1.
  auto pow2 = [](long e) {
    mpq_class q(1);
    if (e >= 0)
      mpz_mul_2exp(q.get_num_mpz_t(), q.get_num_mpz_t(), e);
    else
      mpz_mul_2exp(q.get_den_mpz_t(), q.get_den_mpz_t(), -e);
    return q;
  };
  auto f64 = [](const mpq_class& q) {
    mpq_class c = q;
    c.canonicalize();
    // Canonicalizes first and then converts through a Rational with no bit limit.
    return rational_to_f64(rational_from_big_ratio(c, kU64Max).value());
  };
  EXPECT_EQ(f64(pow2(53) + 1 + pow2(-100)), 9007199254740994.0);  // just above the tie
  EXPECT_EQ(f64(pow2(1023)), std::ldexp(1.0, 1023));
  EXPECT_EQ(f64(pow2(1024)), HUGE_VAL);
  EXPECT_EQ(f64(-pow2(1024)), -HUGE_VAL);
  // 2^1024 - 2^970 lies halfway between DBL_MAX and 2^1024, and the tie goes to the even side,
  // which overflows to infinity.
  EXPECT_EQ(f64(pow2(1024) - pow2(970)), HUGE_VAL);            // tie at the top goes up
  EXPECT_EQ(f64(pow2(1024) - pow2(970) - pow2(-5)), DBL_MAX);  // just below the tie
  EXPECT_EQ(f64(pow2(5000)), HUGE_VAL);

  // Around and below the subnormal range.
  EXPECT_EQ(f64(pow2(-1074)), min_sub);
  EXPECT_EQ(f64(mpq_class(3) * pow2(-1076)), min_sub);                // 0.75 ulp
  EXPECT_EQ(f64(mpq_class(3) * pow2(-1075)), 2 * min_sub);            // 1.5 ulp: tie, to even 2
  EXPECT_EQ(f64(mpq_class(5) * pow2(-1075)), 2 * min_sub);            // 2.5 ulp: tie, to even 2
  // Half of denorm_min is a tie between 0 and denorm_min and goes to the even 0.
  EXPECT_EQ(f64(pow2(-1075)), 0.0);                                   // half ulp: tie, to 0
  EXPECT_EQ(f64(pow2(-1075) + pow2(-3000)), min_sub);                 // just above half
  EXPECT_EQ(f64(pow2(-1022) - pow2(-1076)), std::ldexp(1.0, -1022));  // rounds up to normal
  EXPECT_EQ(f64(pow2(-1022) - pow2(-1074)), std::ldexp(1.0, -1022) - min_sub);
  const double negative_tiny = f64(-pow2(-1076));
  EXPECT_EQ(negative_tiny, 0.0);
  // A negative value that underflows keeps its sign as -0.0.
  EXPECT_TRUE(std::signbit(negative_tiny));
  EXPECT_EQ(f64(-pow2(-5000)), 0.0);
}

// Independent check against MPFR rounding to a binary64 with its subnormal range.
double mpfr_reference_f64(const mpq_class& q) {
  const mpfr_exp_t old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
  // An exponent range of -1073 to 1024, in MPFR's convention with the mantissa in [0.5, 1),
  // matches binary64. The old range is saved and restored afterwards.
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x;
  mpfr_init2(x, 53);
  const int t = mpfr_set_q(x, q.get_mpq_t(), MPFR_RNDN);
  // The first rounding's ternary value is passed through the range check and subnormalize, so
  // subnormal results are rounded once rather than twice.
  mpfr_subnormalize(x, mpfr_check_range(x, t, MPFR_RNDN), MPFR_RNDN);
  const double d = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_set_emin(old_min);
  mpfr_set_emax(old_max);
  return d;
}

TEST(RationalToF64, AgreesWithMpfrOnRandomRatios) {
  std::mt19937_64 rng(777);
  for (int i = 0; i < 4000; ++i) {
    // Numerators and denominators of up to 300 bits, with a scale of plus or minus 1200 bits,
    // reach both overflow and the subnormal range.
    const int num_bits = 1 + static_cast<int>(rng() % 300);
    const int den_bits = 1 + static_cast<int>(rng() % 300);
    const int shift = static_cast<int>(rng() % 2400) - 1200;
    mpz_class n = 0, d = 0;
    for (int b = 0; b < num_bits; b += 64) n = (n << 64) + static_cast<unsigned long>(rng());
    for (int b = 0; b < den_bits; b += 64) d = (d << 64) + static_cast<unsigned long>(rng());
    // Each part is filled 64 bits at a time and then shifted down to its exact width.
    n >>= (num_bits + 63) / 64 * 64 - num_bits;
    d >>= (den_bits + 63) / 64 * 64 - den_bits;
    // A zero denominator is replaced with 1 so the ratio is defined.
    if (d == 0) d = 1;
    if (rng() & 1) n = -n;
    mpq_class q(n, d);
    if (shift >= 0)
      mpz_mul_2exp(q.get_num_mpz_t(), q.get_num_mpz_t(), shift);
    else
      mpz_mul_2exp(q.get_den_mpz_t(), q.get_den_mpz_t(), -shift);
    q.canonicalize();
    const Rational r = rational_from_big_ratio(q, kU64Max).value();
    const double expected = mpfr_reference_f64(q);
    // Bit patterns are compared, so the signs of zero and infinity must also match.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(rational_to_f64(r)), std::bit_cast<std::uint64_t>(expected)) << q.get_str();
  }
}

}  // namespace
}  // namespace vorn
