// Rotation-angle merging and the conversion of z-rotations into phase gates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "angle_stats/angle_stats.h"
#include "angle_test_util.h"
#include "circuit/circuit.h"
#include "rotation/phase_gates.h"
#include "rotation/rotation_merge.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

using testing::angle_of;
using testing::describe_gates;

// ---- merge_rotation_angle ----------------------------------------------------------------------

struct MergeCase {
  // The merged angle is s*a + b. For example a=1/3, s=-1, b=1/2 gives -1/3+1/2 = 1/6, as in
  // NegatedRationalSum.
  const char* name;
  const char* a;
  int s;
  const char* b;
  const char* expected;     // parsed and compared by value
  Angle::Tag expected_tag;  // canonical form of the result
};
// Failure messages name the case instead of dumping its bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

// The context comes from AngleContext::for_passes(), and the result must equal the expected value
// and also carry the expected canonical tag.
TEST_P(MergeTest, MergesExactlyIntoCanonicalForm) {
  const MergeCase& c = GetParam();
  AngleContext ctx = AngleContext::for_passes();
  auto merged = merge_rotation_angle(ctx, angle_of(c.a), static_cast<std::int8_t>(c.s), angle_of(c.b));
  ASSERT_TRUE(merged.ok()) << merged.error().text();
  EXPECT_TRUE(angle_eq(merged.value(), angle_of(c.expected))) << to_string(merged.value()) << " != " << c.expected;
  EXPECT_EQ(merged.value().tag(), c.expected_tag) << to_string(merged.value());
}

// Pi multiples are reduced modulo 2pi. In ReducedIntoMinusPiToPi, 2pi/3+2pi/3 = 4pi/3 becomes
// -2pi/3. In HugePiMultipleReduced, (2^40+1/3)pi + pi/3 drops the even multiple 2^40 and leaves
// 2pi/3. A result of zero is always the Rational tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTest,
    ::testing::Values(
        // Quarter-pi fast path: results in [0, 2pi), zero is the Rational 0/1.
        MergeCase{"QuarterPiTwice", "pi/4", 1, "pi/4", "pi/2", Angle::Tag::PiMultiple},
        MergeCase{"QuarterPiCancels", "pi/4", -1, "pi/4", "0", Angle::Tag::Rational},
        MergeCase{"WrapsAtTwoPi", "7*pi/4", 1, "pi/2", "pi/4", Angle::Tag::PiMultiple},
        MergeCase{"NegatedWrapsAtZero", "3*pi/4", -1, "pi/4", "3*pi/2", Angle::Tag::PiMultiple},
        MergeCase{"NegativeQuarterPi", "0", -1, "-pi/4", "7*pi/4", Angle::Tag::PiMultiple},
        MergeCase{"PiTwiceIsZero", "pi", 1, "pi", "0", Angle::Tag::Rational},
        // General path: multiples of pi reduced into [-pi, pi).
        MergeCase{"ThirdPiTwice", "pi/3", 1, "pi/3", "2*pi/3", Angle::Tag::PiMultiple},
        MergeCase{"ReducedIntoMinusPiToPi", "2*pi/3", 1, "2*pi/3", "-2*pi/3", Angle::Tag::PiMultiple},
        MergeCase{"ZeroPlusThirdPi", "0", 1, "pi/3", "pi/3", Angle::Tag::PiMultiple},
        MergeCase{"FiveThirdsPiReduced", "0", 1, "5*pi/3", "-pi/3", Angle::Tag::PiMultiple},
        MergeCase{"ThirdPiCancels", "pi/3", -1, "pi/3", "0", Angle::Tag::Rational},
        MergeCase{"HugePiMultipleReduced", "(2^40+1/3)*pi", 1, "pi/3", "2*pi/3", Angle::Tag::PiMultiple},
        MergeCase{"EighthPiTwice", "pi/8", 1, "pi/8", "pi/4", Angle::Tag::PiMultiple},
        // Rationals and mixed sums.
        MergeCase{"RationalSum", "1/2", 1, "1/4", "3/4", Angle::Tag::Rational},
        MergeCase{"NegatedRationalSum", "1/3", -1, "1/2", "1/6", Angle::Tag::Rational},
        MergeCase{"PiMultiplePlusRational", "pi/4", 1, "1/2", "pi/4+1/2", Angle::Tag::Expr},
        MergeCase{"PiPartCancels", "pi/4+1/2", -1, "pi/4", "-1/2", Angle::Tag::Rational},
        MergeCase{"SineCancels", "sin(1)", -1, "sin(1)", "0", Angle::Tag::Rational}),
    [](const auto& info) { return std::string(info.param.name); });

// The fast path needs one unit of work beyond the two spent admitting the inputs. With max_work 2
// it is refused with the Work message, and with 3 it succeeds with pi/2.
TEST(MergeRotationAngle, FastPathChecksTheRemainingWorkWithoutTakingIt) {
  // Admitting two angles leaves max_work - 2: none at 2, one unit at 3.
  for (std::uint64_t max_work : {2u, 3u}) {
    ResourceLimits limits;
    limits.max_work = max_work;
    AngleContext ctx(limits);
    auto merged = merge_rotation_angle(ctx, Angle::pi_multiple(1, 4), 1, Angle::pi_multiple(1, 4));
    if (max_work == 2) {
      ASSERT_FALSE(merged.ok());
      EXPECT_EQ(merged.error().text(), "symbolic angle resource limit: Work");
    } else {
      ASSERT_TRUE(merged.ok()) << merged.error().text();
      EXPECT_TRUE(angle_eq(merged.value(), Angle::pi_multiple(1, 2)));
    }
  }
}

// ---- Counting refused merges ---------------------------------------------------------------------

struct RefusedMergeCase {
  const char* name;
  ResourceLimits limits;
  const char* a;
  const char* b;
  const char* message;
};
void PrintTo(const RefusedMergeCase& c, std::ostream* os) { *os << c.name; }

class RefusedMergeTest : public ::testing::TestWithParam<RefusedMergeCase> {};

// The stats collector is installed for the scope of the test. A refused merge must be counted only
// as a limit merge, not as inexact or non-finite, and both inputs must stay equal to fresh parses
// of their text.
TEST_P(RefusedMergeTest, IsReturnedAndCountedAsALimitMerge) {
  const RefusedMergeCase& c = GetParam();
  auto stats = std::make_shared<AngleStats>();
  ScopedAngleStats installed(stats);
  AngleContext ctx(c.limits);
  const Angle a = angle_of(c.a);
  const Angle b = angle_of(c.b);
  auto merged = merge_rotation_angle(ctx, a, 1, b);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().text(), c.message);
  EXPECT_EQ(stats->limit_merges(), 1u);
  EXPECT_EQ(stats->inexact_merges(), 0u);
  EXPECT_EQ(stats->non_finite_merges(), 0u);
  // The inputs are left as they were.
  EXPECT_TRUE(angle_eq(a, angle_of(c.a)));
  EXPECT_TRUE(angle_eq(b, angle_of(c.b)));
}

// Each helper sets one limit and leaves the others at their ResourceLimits defaults.
ResourceLimits with_work(std::uint64_t work) {
  ResourceLimits limits;
  limits.max_work = work;
  return limits;
}
ResourceLimits with_bits(std::uint64_t bits) {
  ResourceLimits limits;
  limits.max_bits = bits;
  return limits;
}
ResourceLimits with_terms(std::uint64_t terms) {
  ResourceLimits limits;
  limits.max_terms = terms;
  return limits;
}

// 1/3+1/5 = 8/15 needs four bits for the denominator 15, which exceeds the limit of 3. A sum of
// three sines exceeds the limit of 2 terms.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMergeTest,
    ::testing::Values(RefusedMergeCase{"NoWork", with_work(0), "pi/4", "pi/4", "symbolic angle resource limit: Work"},
                      RefusedMergeCase{"SumTooWide", with_bits(3), "1/3", "1/5", "symbolic angle resource limit: Bits"},
                      RefusedMergeCase{"TooManyTerms", with_terms(2), "sin(1)+sin(2)", "sin(3)",
                                       "symbolic angle resource limit: Terms"}),
    [](const auto& info) { return std::string(info.param.name); });

// ctx uses default limits and serves the successful merges below, while starved has no work at
// all.
TEST(MergeRotationAngle, SuccessfulMergesAndThreadsWithoutCollectorCountNothing) {
  AngleContext ctx;
  // No collector on this thread: a refusal is still returned, and nothing breaks.
  ResourceLimits no_work;
  no_work.max_work = 0;
  AngleContext starved(no_work);
  // No collector is installed yet, so the refusal is only returned and nothing is counted.
  EXPECT_FALSE(merge_rotation_angle(starved, Angle::pi_multiple(1, 4), 1, Angle()).ok());

  auto stats = std::make_shared<AngleStats>();
  ScopedAngleStats installed(stats);
  // Neither a mixed pi-and-rational sum nor a cancelling quarter-pi pair is refused, so each
  // counter stays at zero.
  EXPECT_TRUE(merge_rotation_angle(ctx, Angle::pi_multiple(1, 3), 1, Angle::rational(1, 2)).ok());
  EXPECT_TRUE(merge_rotation_angle(ctx, Angle::pi_multiple(1, 4), -1, Angle::pi_multiple(1, 4)).ok());
  EXPECT_EQ(stats->limit_merges(), 0u);
  EXPECT_EQ(stats->inexact_merges(), 0u);
  EXPECT_EQ(stats->non_finite_merges(), 0u);
}

// ---- emit_z_rotation and friends -----------------------------------------------------------------

struct ZRotationCase {
  const char* name;
  const char* angle;
  const char* gates;  // describe_gates() of the gates on qubit 3
};
void PrintTo(const ZRotationCase& c, std::ostream* os) { *os << c.name; }

class ZRotationTest : public ::testing::TestWithParam<ZRotationCase> {};

// emit_z_rotation appends to the list, and z_rotation_gate_count must predict how many gates it
// appends. z_rotation_gates must build the same gates in a vector whose capacity is exactly its
// size.
TEST_P(ZRotationTest, EmitsPhaseGatesThenRz) {
  const ZRotationCase& c = GetParam();
  const Angle angle = angle_of(c.angle);
  std::vector<Gate> gates;
  emit_z_rotation(angle, 3, gates);
  EXPECT_EQ(describe_gates(gates), c.gates);
  EXPECT_EQ(z_rotation_gate_count(angle), gates.size());
  const std::vector<Gate> fresh = z_rotation_gates(angle, 3);
  EXPECT_EQ(describe_gates(fresh), c.gates);
  EXPECT_EQ(fresh.capacity(), fresh.size());
}

// Quarter-pi multiples k*pi/4 with k taken modulo 8 map to phase gates: 0 gives nothing, then t,
// s, s;t, z, z;t, sdg, tdg. For example 9pi/4 gives k=1 (t) and -pi/4 gives k=7 (tdg). A
// pi-plus-rational sum gives the phase gates for the pi part, then an rz of the rational part, and
// 2pi+1/2 leaves only rz(1/2).
INSTANTIATE_TEST_SUITE_P(
    Cases, ZRotationTest,
    ::testing::Values(ZRotationCase{"Zero", "0", ""}, ZRotationCase{"QuarterPi", "pi/4", "t 3"},
                      ZRotationCase{"HalfPi", "pi/2", "s 3"}, ZRotationCase{"ThreeQuartersPi", "3*pi/4", "s 3; t 3"},
                      ZRotationCase{"Pi", "pi", "z 3"}, ZRotationCase{"FiveQuartersPi", "5*pi/4", "z 3; t 3"},
                      ZRotationCase{"ThreeHalvesPi", "3*pi/2", "sdg 3"},
                      ZRotationCase{"SevenQuartersPi", "7*pi/4", "tdg 3"}, ZRotationCase{"TwoPi", "2*pi", ""},
                      ZRotationCase{"MinusQuarterPi", "-pi/4", "tdg 3"},
                      ZRotationCase{"NineQuartersPi", "9*pi/4", "t 3"},
                      // A pi multiple too large for the inline pair is still a quarter multiple.
                      ZRotationCase{"HugeQuarterPiMultiple", "(2^40+1/4)*pi", "t 3"},
                      ZRotationCase{"EighthPi", "pi/8", "rz 3 ((1/8)*pi)"},
                      ZRotationCase{"Rational", "0.5", "rz 3 (1/2)"},
                      ZRotationCase{"QuarterPiPlusRational", "pi/4+1/2", "t 3; rz 3 (1/2)"},
                      ZRotationCase{"ThreeQuartersPiPlusRational", "3*pi/4+1/2", "s 3; t 3; rz 3 (1/2)"},
                      ZRotationCase{"TwoPiPlusRational", "2*pi+1/2", "rz 3 (1/2)"},
                      ZRotationCase{"EighthPiPlusRational", "pi/8+1/2", "rz 3 ((1/8)*pi); rz 3 (1/2)"},
                      ZRotationCase{"Sine", "sin(1)", "rz 3 sin(1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Any sine atom keeps the whole angle in one Rz carrying the original angle, and
// split_pi_and_rational declines every such sum.
TEST(ZRotation, OtherSumsStayOneRz) {
  // Only a sum of exactly the atoms pi and one is split.
  for (const char* text : {"pi/4+sin(1)", "pi/4+1/2+sin(1)", "1/2+sin(1)"}) {
    const Angle angle = angle_of(text);
    std::vector<Gate> gates;
    emit_z_rotation(angle, 0, gates);
    ASSERT_EQ(gates.size(), 1u) << text;
    EXPECT_EQ(gates[0].kind(), GateKind::Rz);
    EXPECT_TRUE(angle_eq(*gates[0].angle(), angle));
    EXPECT_FALSE(split_pi_and_rational(angle).has_value()) << text;
  }
}

// The split returns the pi part first even when the rational part is written first. A lone pi
// multiple or a lone rational is not a sum, so it is not split.
TEST(ZRotation, SplitGivesThePiPartAndTheRationalPart) {
  auto split = split_pi_and_rational(angle_of("1/2 + 3*pi/4"));
  ASSERT_TRUE(split.has_value());
  EXPECT_TRUE(angle_eq(split->first, Angle::pi_multiple(3, 4)));
  EXPECT_TRUE(angle_eq(split->second, Angle::rational(1, 2)));
  EXPECT_FALSE(split_pi_and_rational(angle_of("pi/4")).has_value());
  EXPECT_FALSE(split_pi_and_rational(angle_of("1/2")).has_value());
}

struct BoundedCase {
  const char* name;
  const char* angle;
  std::size_t already;  // gates in the list before the call
  std::size_t bound;
  bool within;
  std::size_t size_after;
};
void PrintTo(const BoundedCase& c, std::ostream* os) { *os << c.name; }

class BoundedZRotationTest : public ::testing::TestWithParam<BoundedCase> {};

// The bound limits the length of the whole list, including the gates already in it. The first gate
// past the bound is still appended before the call stops and returns false. For example,
// 3*pi/4+1/2 needs three gates, and with bound 1 the list stops at two.
TEST_P(BoundedZRotationTest, StopsAtTheFirstGateBeyondTheBound) {
  const BoundedCase& c = GetParam();
  std::vector<Gate> gates(c.already, Gate::one_qubit(GateKind::H, 0));
  EXPECT_EQ(emit_z_rotation_bounded(angle_of(c.angle), 0, gates, c.bound), c.within);
  EXPECT_EQ(gates.size(), c.size_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundedZRotationTest,
                         ::testing::Values(BoundedCase{"ZeroNeedsNoRoom", "0", 0, 0, true, 0},
                                           BoundedCase{"OneGateOverNoRoom", "pi/4", 0, 0, false, 1},
                                           BoundedCase{"TwoGatesFitTwo", "3*pi/4", 0, 2, true, 2},
                                           BoundedCase{"TwoGatesOverOne", "3*pi/4", 0, 1, false, 2},
                                           BoundedCase{"StopsAtTheSecondOfThree", "3*pi/4+1/2", 0, 1, false, 2},
                                           BoundedCase{"CountsTheGatesAlreadyThere", "3*pi/4+1/2", 1, 3, false, 4},
                                           BoundedCase{"RzTakesTheLastPlace", "pi/8", 4, 5, true, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- rz_to_phase_gates ------------------------------------------------------------------------

TEST(RzToPhaseGates, CircuitWithoutEligibleRzIsReturnedUncopied) {
  // Nothing here is replaced: the Float 0.5 and pi/8 are not quarter-pi multiples, the pi/4+1/2
  // sum stays one Rz, and P is not an Rz. The unchanged data pointer shows that the moved-in gate
  // storage is returned as it is.
  Circuit circuit;
  circuit.num_qubits = 2;
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.5)));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 1, angle_of("pi/8")));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 1, angle_of("pi/4+1/2")));
  circuit.gates.push_back(Gate::rotation(GateKind::P, 1, angle_of("pi/4")));
  circuit.gates.push_back(Gate::two_qubit(GateKind::Cx, 0, 1));
  const Gate* storage = circuit.gates.data();
  Circuit result = rz_to_phase_gates(std::move(circuit));
  EXPECT_EQ(result.gates.data(), storage);
  EXPECT_EQ(result.gates.size(), 5u);
}

// Rz(pi/4) becomes t, and Rz(2pi) and the default Angle() are dropped entirely. Rz((2^40+3/4)*pi)
// becomes s and t. The other gates pass through in order.
TEST(RzToPhaseGates, ReplacesQuarterMultiplesAndKeepsEverythingElse) {
  Circuit circuit;
  circuit.num_qubits = 3;
  circuit.num_clbits = 1;
  circuit.gates.push_back(Gate::one_qubit(GateKind::H, 0));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 0, Angle::pi_multiple(1, 4)));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 1, Angle::pi_multiple(2, 1)));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 2, Angle()));
  circuit.gates.push_back(Gate::two_qubit(GateKind::Cx, 0, 1));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 1, angle_of("(2^40+3/4)*pi")));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 2, Angle::from_f64(0.5)));
  circuit.gates.push_back(Gate::rotation(GateKind::Rz, 2, angle_of("pi/4+1/2")));
  circuit.gates.push_back(Gate::measure(2, 0));
  // The sum angle is copied before the circuit is moved, so it can be compared afterwards.
  const Angle symbolic = *circuit.gates[7].angle();

  Circuit result = rz_to_phase_gates(std::move(circuit));
  EXPECT_EQ(result.num_qubits, 3u);
  EXPECT_EQ(result.num_clbits, 1u);
  EXPECT_EQ(describe_gates(result.gates),
            "h 0; t 0; cx 0,1; s 1; t 1; rz 2 (1/2); rz 2 " + to_string(symbolic) + "; measure 2,0");
  // A kept expression angle shares its node with the input's.
  EXPECT_EQ(result.gates[6].angle()->node(), symbolic.node());
}

}  // namespace
}  // namespace vorn
