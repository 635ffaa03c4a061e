// Exact export of gate angles as binary64 values and sums of them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "angle_export/binary64.h"
#include "angle_export/export.h"
#include "angle_test_util.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

using testing::angle_of;
using testing::describe_gates;

// The smallest positive binary64; no expansion term can be finer than it, so dyadic values below
// this grid are refused.
constexpr double kMinSubnormal = 4.9406564584124654e-324;  // 2^-1074
// The largest binary64 equals 2^1024 - 2^971, so -2^1024 expands as -kMaxFinite followed by
// -2^971.
constexpr double kMaxFinite = std::numeric_limits<double>::max();

// Parses the text as an angle and takes its exact rational value; a non-rational text records a
// non-fatal failure and yields a default-constructed Rational, so the calling test still runs to
// its own checks.
Rational rational_of(std::string_view text) {
  std::optional<Rational> r = angle_to_rational(angle_of(text));
  if (!r) ADD_FAILURE() << text << " is not rational";
  return r.value_or(Rational());
}

// std::string copies of the error messages, so tests can compare an error() result against them by
// content.
const std::string kSymbolic(kSymbolicExportError);
const std::string kNotSum(kNotBinary64SumError);
const std::string kLimit(kExpansionLimitError);

// ---- exact_f64 ---------------------------------------------------------------------------------

TEST(ExactF64, GivesTheBinary64OnlyWhenTheValueIsExactlyOne) {
  // An empty expected means exact_f64 must refuse the angle, and a value means it must return
  // exactly that binary64.
  struct Case {
    const char* angle;
    std::optional<double> expected;
  };
  // Worked refusals: 1+2^-60 needs 61 significant bits against binary64's 53, 3*2^-1075 is 1.5
  // units of the smallest subnormal, and 2^1024 is just above the largest finite value.
  const Case cases[] = {
      {"0", 0.0},
      {"1/2", 0.5},
      {"-3/8", -0.375},
      {"2^60", 0x1p60},
      {"2^-1074", kMinSubnormal},
      {"3*2^-1074", 3 * kMinSubnormal},
      {"1/3", std::nullopt},
      {"0.1", std::nullopt},        // the decimal, not the nearest binary64
      {"1+2^-60", std::nullopt},    // 61 significant bits
      {"3*2^-1075", std::nullopt},  // below the subnormal grid
      {"2^1024", std::nullopt},     // beyond the range
      {"pi/4", std::nullopt},
      {"pi/4+1/2", std::nullopt},
      {"sin(1/10)", std::nullopt},
  };
  // Presence is checked for every case; the value is compared only when both sides have one, so a
  // wrong presence gives one failure rather than two.
  for (const Case& c : cases) {
    const std::optional<double> x = exact_f64(angle_of(c.angle));
    EXPECT_EQ(x.has_value(), c.expected.has_value()) << c.angle;
    if (x && c.expected) {
      EXPECT_EQ(*x, *c.expected) << c.angle;
    }
  }
  // An angle built from the binary64 nearest to 0.1 is already exact and comes back unchanged,
  // unlike the decimal text "0.1" above, which is refused.
  EXPECT_EQ(exact_f64(Angle::from_f64(0.1)), 0.1);
}

// ---- expand_binary64_sum ------------------------------------------------------------------------

struct ExpansionCase {
  // Used as the instantiated test's name and, through PrintTo, in failure messages.
  const char* name;
  const char* value;
  std::vector<double> terms;
  // With an error set, terms is ignored and the expansion must fail with exactly this text.
  const char* error;  // nullptr on success
};
// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << c.name; }

class ExpansionTest : public ::testing::TestWithParam<ExpansionCase> {};

// A successful expansion must equal the expected term list in value and in order, largest term
// first.
TEST_P(ExpansionTest, SplitsGreedilyOrRefuses) {
  const ExpansionCase& c = GetParam();
  auto terms = expand_binary64_sum(rational_of(c.value));
  if (c.error != nullptr) {
    ASSERT_FALSE(terms.ok());
    EXPECT_EQ(terms.error(), c.error);
  } else {
    ASSERT_TRUE(terms.ok()) << terms.error();
    EXPECT_EQ(terms.value(), c.terms);
  }
}

// The two refusals differ by cause: a denominator that is not a power of two (1/3, 1/10) gives
// kNotBinary64SumError, while a dyadic value finer than 2^-1074 (2^-1075) gives
// kExpansionLimitError.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpansionTest,
    ::testing::Values(ExpansionCase{"Zero", "0", {}, nullptr}, ExpansionCase{"OneTerm", "-5/4", {-1.25}, nullptr},
                      ExpansionCase{"TwoTerms", "1+2^-60", {1.0, 0x1p-60}, nullptr},
                      ExpansionCase{"SmallestSubnormal", "2^-1074", {kMinSubnormal}, nullptr},
                      ExpansionCase{"SubnormalTail", "1+2^-1074", {1.0, kMinSubnormal}, nullptr},
                      ExpansionCase{"BeyondTheRange", "-2^1024", {-kMaxFinite, -0x1p971}, nullptr},
                      ExpansionCase{"NotDyadic", "1/3", {}, kNotBinary64SumError.data()},
                      ExpansionCase{"DecimalTenth", "0.1", {}, kNotBinary64SumError.data()},
                      ExpansionCase{"BelowSubnormalGrid", "3*2^-1075", {}, kExpansionLimitError.data()},
                      ExpansionCase{"HalfSmallestSubnormal", "2^-1075", {}, kExpansionLimitError.data()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Expansion, SixtyThreeTermsAreTheMost) {
  // Beyond the binary64 range every term is the largest finite value.
  const Rational max = rational_from_f64(kMaxFinite);
  // 63 times kMaxFinite expands into 63 copies of it; one copy more is refused with the limit
  // error, so 63 terms is the cap.
  for (int count : {63, 64}) {
    // A fresh budget for each multiplication, so the first product's cost does not count against
    // the second.
    AngleBudget budget;
    auto value = rational_mul(max, Rational::integer(count), budget);
    ASSERT_TRUE(value.ok());
    auto terms = expand_binary64_sum(value.value());
    if (count == 63) {
      ASSERT_TRUE(terms.ok()) << terms.error();
      EXPECT_EQ(terms.value(), std::vector<double>(63, kMaxFinite));
    } else {
      ASSERT_FALSE(terms.ok());
      EXPECT_EQ(terms.error(), kLimit);
    }
  }
}

// ---- export_gate_exact ---------------------------------------------------------------------------

struct ExportCase {
  const char* name;
  Gate gate;
  // Null when the case expects a refusal; an empty string means the gate exports to no gates at
  // all.
  const char* gates;  // describe_gates() of the exported gates, or
  const char* error;  // the refusal
};
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

// Builds single-qubit rotations on qubit 0; controlled() puts the control on qubit 0 and the
// target on qubit 1.
Gate rz(std::string_view angle) { return Gate::rotation(GateKind::Rz, 0, angle_of(angle)); }
Gate rotation(GateKind kind, std::string_view angle) { return Gate::rotation(kind, 0, angle_of(angle)); }
Gate controlled(GateKind kind, std::string_view angle) {
  return Gate::controlled_rotation(kind, 0, 1, angle_of(angle));
}

class ExportTest : public ::testing::TestWithParam<ExportCase> {};

// out starts empty here, so on success its description is the whole export, and each exported
// angle must itself be one exact binary64.
TEST_P(ExportTest, ExportsExactlyOrRefuses) {
  const ExportCase& c = GetParam();
  std::vector<Gate> out;
  auto exported = export_gate_exact(c.gate, out);
  if (c.error != nullptr) {
    // On a refusal, whatever gates were already appended are shown to help diagnose the case.
    ASSERT_FALSE(exported.ok()) << describe_gates(out);
    EXPECT_EQ(exported.error(), c.error);
  } else {
    ASSERT_TRUE(exported.ok()) << exported.error();
    EXPECT_EQ(describe_gates(out), c.gates);
    // Every exported angle is exactly one binary64.
    for (const Gate& gate : out) {
      if (const Angle* angle = gate.angle()) {
        EXPECT_TRUE(exact_f64(*angle)) << to_string(*angle);
      }
    }
  }
}

// Worked cases: rz(1+2^-60) splits into rz(1) and rz(2^-60), whose denominator is 2^60; rz(2*pi)
// exports to nothing; crz(pi+1) halves to pi/2 and 1/2, giving s and rz(1/2) on the target;
// crz(pi/4) halves to pi/8, which is not a multiple of pi/4 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportTest,
    ::testing::Values(
        // Gates without an angle, and exact binary64 angles, pass unchanged.
        ExportCase{"Cx", Gate::two_qubit(GateKind::Cx, 2, 1), "cx 2,1", nullptr},
        ExportCase{"Measure", Gate::measure(1, 0), "measure 1,0", nullptr},
        ExportCase{"Sx", Gate::one_qubit(GateKind::Sx, 0), "sx 0", nullptr},
        ExportCase{"RzHalf", rz("1/2"), "rz 0 (1/2)", nullptr},
        ExportCase{"RzQuarter", rz("1/4"), "rz 0 (1/4)", nullptr},
        ExportCase{"CrzHalf", controlled(GateKind::Crz, "1/2"), "crz 0,1 (1/2)", nullptr},
        // Dyadic rationals: one gate of the same kind per term.
        ExportCase{"RzTwoTerms", rz("1+2^-60"), "rz 0 1; rz 0 (1/1152921504606846976)", nullptr},
        ExportCase{"RxTwoTerms", rotation(GateKind::Rx, "1+2^-60"), "rx 0 1; rx 0 (1/1152921504606846976)", nullptr},
        ExportCase{"CpTwoTerms", controlled(GateKind::Cp, "1+2^-60"), "cp 0,1 1; cp 0,1 (1/1152921504606846976)",
                   nullptr},
        ExportCase{"RzThird", rz("1/3"), nullptr, kNotBinary64SumError.data()},
        ExportCase{"CrzThird", controlled(GateKind::Crz, "1/3"), nullptr, kNotBinary64SumError.data()},
        ExportCase{"RzBelowSubnormal", rz("3*2^-1075"), nullptr, kExpansionLimitError.data()},
        // Multiples of pi/4 become phase gates, with basis changes for rx and ry.
        ExportCase{"RzQuarterPi", rz("pi/4"), "t 0", nullptr}, ExportCase{"RzTwoPi", rz("2*pi"), "", nullptr},
        ExportCase{"RzQuarterPiPlusHalf", rz("pi/4+1/2"), "t 0; rz 0 (1/2)", nullptr},
        ExportCase{"PHalfPiPlusTwoTerms", rotation(GateKind::P, "pi/2+1+2^-60"),
                   "s 0; rz 0 1; rz 0 (1/1152921504606846976)", nullptr},
        ExportCase{"RxHalfPi", rotation(GateKind::Rx, "pi/2"), "h 0; s 0; h 0", nullptr},
        ExportCase{"RyPi", rotation(GateKind::Ry, "pi"), "sdg 0; h 0; z 0; h 0; s 0", nullptr},
        ExportCase{"RyQuarterPiPlusHalf", rotation(GateKind::Ry, "3*pi/4-1/2"),
                   "sdg 0; h 0; s 0; t 0; rz 0 (-1/2); h 0; s 0", nullptr},
        ExportCase{"PEighthPi", rotation(GateKind::P, "pi/8"), nullptr, kSymbolicExportError.data()},
        ExportCase{"RzEighthPiPlusHalf", rz("pi/8+1/2"), nullptr, kSymbolicExportError.data()},
        ExportCase{"RzQuarterPiPlusThird", rz("pi/4+1/3"), nullptr, kNotBinary64SumError.data()},
        ExportCase{"RzSine", rz("sin(1/10)"), nullptr, kSymbolicExportError.data()},
        ExportCase{"RzPiPlusSine", rz("pi+sin(1/10)"), nullptr, kSymbolicExportError.data()},
        // Controlled rotations go through halved angles: a multiple of pi/2 is needed.
        ExportCase{"CrzPi", controlled(GateKind::Crz, "pi"), "s 1; cx 0,1; sdg 1; cx 0,1", nullptr},
        ExportCase{"CrzHalfPi", controlled(GateKind::Crz, "pi/2"), "t 1; cx 0,1; tdg 1; cx 0,1", nullptr},
        ExportCase{"CpPi", controlled(GateKind::Cp, "pi"), "s 0; s 1; cx 0,1; sdg 1; cx 0,1", nullptr},
        ExportCase{"CrxPi", controlled(GateKind::Crx, "pi"), "h 1; s 1; cx 0,1; sdg 1; cx 0,1; h 1", nullptr},
        ExportCase{"CryPi", controlled(GateKind::Cry, "pi"), "sdg 1; h 1; s 1; cx 0,1; sdg 1; cx 0,1; h 1; s 1",
                   nullptr},
        ExportCase{"CrzPiPlusOne", controlled(GateKind::Crz, "pi+1"),
                   "s 1; rz 1 (1/2); cx 0,1; sdg 1; rz 1 (-1/2); cx 0,1", nullptr},
        ExportCase{"CrzQuarterPi", controlled(GateKind::Crz, "pi/4"), nullptr, kSymbolicExportError.data()},
        ExportCase{"CrySine", controlled(GateKind::Cry, "sin(1/10)"), nullptr, kSymbolicExportError.data()}),
    [](const auto& info) { return std::string(info.param.name); });

// The exported terms are float-valued angles, not rationals, so is_float holds and float_value
// gives each term exactly.
TEST(ExportGateExact, RationalTermsAreBinary64Angles) {
  std::vector<Gate> out;
  ASSERT_TRUE(export_gate_exact(rz("1+2^-60"), out).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].angle()->is_float());
  EXPECT_EQ(out[0].angle()->float_value(), 1.0);
  EXPECT_TRUE(out[1].angle()->is_float());
  EXPECT_EQ(out[1].angle()->float_value(), 0x1p-60);
}

// export_gate_exact appends to out without clearing it: the earlier h 0 stays, and the
// basis-change gates written before the refusal are not removed.
TEST(ExportGateExact, GatesBeforeARefusalStayInTheList) {
  std::vector<Gate> out;
  out.push_back(Gate::one_qubit(GateKind::H, 0));
  // The basis change of cry(pi/4) exports, its rotation by pi/8 does not.
  auto exported = export_gate_exact(controlled(GateKind::Cry, "pi/4"), out);
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), kSymbolic);
  EXPECT_EQ(describe_gates(out), "h 0; sdg 1; h 1");
}

TEST(ExportControlledAngle, HalvingFailureIsWrappedInTheControlledMessage) {
  // A pi coefficient with a 65536-bit denominator is admitted, but its half exceeds max_bits.
  AngleContext ctx;
  AngleBudget budget = ctx.budget(ctx.limits.max_work);
  mpz_class den;
  // den is 2^65535, whose binary form has 65536 bits; halving the coefficient 1/2^65535 needs
  // denominator 2^65536, one bit beyond the limit.
  mpz_ui_pow_ui(den.get_mpz_t(), 2, 65535);
  auto q = rational_from_bigints(mpz_class(1), den, budget);
  ASSERT_TRUE(q.ok());
  // With pi set, the angle is (1/2^65535)*pi, a pi coefficient that export_controlled_angle must
  // halve.
  auto angle = angle_from_rational(ctx, q.value(), /*pi=*/true, budget);
  ASSERT_TRUE(angle.ok()) << angle.error().text();
  const Gate gate = Gate::controlled_rotation(GateKind::Cp, 0, 1, angle.value());

  auto decomposed = export_controlled_angle(gate);
  ASSERT_FALSE(decomposed.ok());
  // export_controlled_angle reports the bare limit message; export_gate_exact below wraps it in
  // the controlled-angle prefix.
  EXPECT_EQ(decomposed.error(), "symbolic angle resource limit: Bits");

  std::vector<Gate> out;
  auto exported = export_gate_exact(gate, out);
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), "controlled angle cannot be exported exactly: symbolic angle resource limit: Bits");
}

// For gates that are not controlled rotations the call succeeds but returns no decomposition, so
// the caller exports them another way.
TEST(ExportControlledAngle, OnlyControlledRotationsHaveADecomposition) {
  for (const Gate& gate : {rz("pi/3"), rotation(GateKind::P, "pi/3"), Gate::two_qubit(GateKind::Cx, 0, 1)}) {
    auto decomposed = export_controlled_angle(gate);
    ASSERT_TRUE(decomposed.ok());
    EXPECT_FALSE(decomposed.value().has_value()) << kind_name(gate.kind());
  }
  // The decomposition itself keeps symbolic halves; the caller exports them.
  auto decomposed = export_controlled_angle(controlled(GateKind::Cp, "pi/3"));
  ASSERT_TRUE(decomposed.ok());
  ASSERT_TRUE(decomposed.value().has_value());
  // cp(pi/3) becomes a phase on the control and a target rotation by the half pi/6, sandwiched
  // between two cx with the half negated in between; the halves stay symbolic.
  EXPECT_EQ(describe_gates(*decomposed.value()), "p 0 ((1/6)*pi); rz 1 ((1/6)*pi); cx 0,1; rz 1 ((-1/6)*pi); cx 0,1");
  // controlled_export_error only prepends the fixed prefix to the message it is given.
  EXPECT_EQ(controlled_export_error("x"), "controlled angle cannot be exported exactly: x");
}

}  // namespace
}  // namespace vorn
