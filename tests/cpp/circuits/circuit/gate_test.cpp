/*
 * Checks the gate-kind table against a literal list, the GateKindSet bit numbering and text form,
 * the Gate builders and the faults they raise on mismatched kinds, clone_gate, and
 * circuit_metrics. The kind table drives the rest: each kind's code indexes kAllGateKinds, names
 * round-trip through gate_kind_from_name, and the info flags two_qubit, t_count and counts_as_rz
 * are what the metric tests count. Every metrics case runs twice, once at its own register size
 * and once at the largest declared count, so depth must come only from the qubits that gates
 * actually touch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/gate.h"
#include "circuit/gate_kind.h"
#include "circuit/metrics.h"
#include "support/fault.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {
namespace {

using K = GateKind;
// 2^32 - 1, the largest declared qubit count the tests use; since qubit indices are 32-bit, the
// highest index that stays below it is 4294967294.
constexpr std::uint64_t kMaxDeclared = 4294967295u;

TEST(GateKindTable, StoredOrderAndOperandLayout) {
  // One row per kind; operands counts the qubits plus any classical bit, so measure has 1 qubit
  // but 2 operands.
  struct Case {
    GateKind kind;
    const char* name;
    std::uint32_t qubits;
    std::size_t operands;
    bool angle;
  } cases[] = {
      {K::X, "x", 1, 1, false},
      {K::H, "h", 1, 1, false},
      {K::S, "s", 1, 1, false},
      {K::Sdg, "sdg", 1, 1, false},
      {K::Z, "z", 1, 1, false},
      {K::T, "t", 1, 1, false},
      {K::Tdg, "tdg", 1, 1, false},
      {K::Rz, "rz", 1, 1, true},
      {K::Cx, "cx", 2, 2, false},
      {K::Cz, "cz", 2, 2, false},
      {K::Ccx, "ccx", 3, 3, false},
      {K::Ccz, "ccz", 3, 3, false},
      {K::Measure, "measure", 1, 2, false},
      {K::Reset, "reset", 1, 1, false},
      {K::P, "p", 1, 1, true},
      {K::Y, "y", 1, 1, false},
      {K::Sx, "sx", 1, 1, false},
      {K::Rx, "rx", 1, 1, true},
      {K::Ry, "ry", 1, 1, true},
      {K::Swap, "swap", 2, 2, false},
      {K::Cy, "cy", 2, 2, false},
      {K::Cp, "cp", 2, 2, true},
      {K::Crx, "crx", 2, 2, true},
      {K::Cry, "cry", 2, 2, true},
      {K::Crz, "crz", 2, 2, true},
      {K::Ch, "ch", 2, 2, false},
      {K::Cswap, "cswap", 3, 3, false},
  };
  // The row index is used as the kind code below, so the table must list every kind exactly once
  // and in code order.
  ASSERT_EQ(std::size(cases), kGateKindCount);
  for (std::uint32_t code = 0; code < kGateKindCount; ++code) {
    const Case& c = cases[code];
    EXPECT_EQ(gate_kind_code(c.kind), code) << c.name;
    EXPECT_EQ(kAllGateKinds[code], c.kind) << c.name;
    EXPECT_EQ(kind_name(c.kind), c.name);
    EXPECT_EQ(gate_kind_from_name(c.name), c.kind) << c.name;
    EXPECT_EQ(gate_kind_info(c.kind).qubit_operands, c.qubits) << c.name;

    const std::vector<std::uint32_t> operands = {7, 8, 9, 10};  // only the first few are used
    const Angle angle = Angle::rational(1, 3);
    // from_operands takes the first n of 7, 8, 9, 10, and an angle only for angle kinds; for
    // measure that is qubit 7 and classical bit 8, which is why qubits() has one entry while
    // operands() has two.
    Gate gate = Gate::from_operands(c.kind, std::span(operands).first(c.operands), c.angle ? &angle : nullptr);
    EXPECT_EQ(gate.kind(), c.kind);
    EXPECT_EQ(gate.operands().size(), c.operands) << c.name;
    EXPECT_EQ(gate.qubits().size(), c.qubits) << c.name;
    EXPECT_EQ(gate.has_angle(), c.angle) << c.name;
    if (c.angle) {
      ASSERT_NE(gate.angle(), nullptr) << c.name;
      EXPECT_EQ(*gate.angle(), angle) << c.name;
    } else {
      EXPECT_EQ(gate.angle(), nullptr) << c.name;
    }
  }
}

TEST(GateKindTable, NamesAreExactAndCaseSensitive) {
  // Lookup does no trimming or case folding: upper case, a trailing space, empty text and names
  // outside the table all give nullopt.
  for (const char* unknown : {"CX", "u3", "", "cx ", "id"}) {
    EXPECT_EQ(gate_kind_from_name(unknown), std::nullopt) << unknown;
  }
}

TEST(GateKindTable, CountedKindsMatchTheMetricMasks) {
  // Two-qubit gates are the mask 0x3f80300 over kind codes; ccx, ccz and cswap are not in it.
  std::uint32_t two_qubit_codes = 0;
  std::uint32_t t_codes = 0;
  std::uint32_t rz_codes = 0;
  for (GateKind kind : kAllGateKinds) {
    const GateKindInfo& info = gate_kind_info(kind);
    // Each flag sets the bit at the kind's code, not its GateKindSet bit, so the masks read
    // against the code table: 0x3f80300 is codes 8 and 9 (cx, cz) plus codes 19 through 25 (swap
    // through ch).
    if (info.two_qubit) two_qubit_codes |= 1u << gate_kind_code(kind);
    if (info.t_count) t_codes |= 1u << gate_kind_code(kind);
    if (info.counts_as_rz) rz_codes |= 1u << gate_kind_code(kind);
  }
  EXPECT_EQ(two_qubit_codes, 0x3f80300u);
  // Only codes 5 and 6 (t, tdg) add to the T count and only code 7 (rz) to the rz count; p, rx and
  // ry are not counted as rz.
  EXPECT_EQ(t_codes, (1u << 5) | (1u << 6));
  EXPECT_EQ(rz_codes, 1u << 7);
}

TEST(GateKindSet, BitOrderStartsHXZSSdgThenFollowsCodes) {
  const char* by_bit[] = {"h",  "x",    "z",   "s",       "sdg",   "t",   "tdg", "rz", "cx",
                          "cz", "ccx",  "ccz", "measure", "reset", "p",   "y",   "sx", "rx",
                          "ry", "swap", "cy",  "cp",      "crx",   "cry", "crz", "ch", "cswap"};
  ASSERT_EQ(std::size(by_bit), kGateKindCount);
  for (std::uint32_t bit = 0; bit < kGateKindCount; ++bit) {
    EXPECT_EQ(gate_kind_name(bit), by_bit[bit]) << bit;
    EXPECT_EQ(gate_kind_bit(gate_kind_from_bit(bit)), bit);
  }
  for (GateKind kind : kAllGateKinds) {
    const std::uint32_t code = gate_kind_code(kind);
    // Set bits reorder only the first five codes: x, h, s, sdg, z have codes 0 to 4 but bits 1, 0,
    // 3, 4, 2; from code 5 on, bit equals code.
    const std::uint32_t expected = kind == K::X     ? 1
                                   : kind == K::H   ? 0
                                   : kind == K::S   ? 3
                                   : kind == K::Sdg ? 4
                                   : kind == K::Z   ? 2
                                                    : code;
    EXPECT_EQ(gate_kind_bit(kind), expected) << kind_name(kind);
    EXPECT_EQ(GateKindSet::of({kind}).bits(), 1u << expected) << kind_name(kind);
  }
}

TEST(GateKindSet, TextFormListsNamesInBitOrder) {
  struct Case {
    GateKindSet set;
    const char* text;
  } cases[] = {
      {GateKindSet(), "{}"},
      {GateKindSet::of({K::Sdg, K::H}), "{h, sdg}"},
      {GateKindSet::of({K::Cx, K::X, K::H}), "{h, x, cx}"},
      {GateKindSet::of({K::Cswap}), "{cswap}"},
      {kMurmBasisKinds, "{h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}"},
      {kRotationDecompositionKinds, "{rz, p, rx, ry, cp, crx, cry, crz}"},
      {GateKindSet::from_bits(0xffffffffu),
       "{h, x, z, s, sdg, t, tdg, rz, cx, cz, ccx, ccz, measure, reset, p, y, sx, rx, ry, swap, cy, cp, "
       "crx, cry, crz, ch, cswap}"},
  };
  // to_string walks the bits upward, so of({Cx, X, H}) prints as h, x, cx whatever order the kinds
  // were given in.
  for (const auto& c : cases) EXPECT_EQ(c.set.to_string(), c.text);
  EXPECT_EQ(GateKindSet::from_bits(0xffffffffu).bits(), 0x7ffffffu);  // bits 27-31 stay clear
}

TEST(GateKindSet, OfGateListIsTheUnionOfKindsPresent) {
  // An empty gate list gives the empty set.
  EXPECT_EQ(gate_kind_set({}), GateKindSet());
  const std::vector<Gate> gates = {Gate::one_qubit(K::X, 0), Gate::two_qubit(K::Cx, 0, 1), Gate::one_qubit(K::X, 1),
                                   Gate::measure(0, 0), Gate::rotation(K::Rz, 1, Angle::pi_multiple(1, 8))};
  const GateKindSet set = gate_kind_set(gates);
  // The two X gates collapse into one member; the set records which kinds occur, not how often.
  EXPECT_EQ(set, GateKindSet::of({K::X, K::Cx, K::Measure, K::Rz}));
  EXPECT_EQ(set.to_string(), "{x, rz, cx, measure}");
  // The rz gate alone makes the set meet the rotation decomposition kinds, while none of x, cx,
  // measure and rz is among the Toffoli decomposition kinds.
  EXPECT_TRUE(set.intersects(kRotationDecompositionKinds));
  EXPECT_FALSE(set.intersects(kToffoliDecompositionKinds));
}

TEST(GateRecord, BuildersPlaceOperandsInStatementOrder) {
  // Operands keep the order they are written in: qubit(0) is the first argument and qubit(2) the
  // last.
  const Gate ccx = Gate::three_qubit(K::Ccx, 4, 5, 6);
  EXPECT_EQ(ccx.qubit(0), 4u);
  EXPECT_EQ(ccx.qubit(2), 6u);
  // controlled_rotation takes the control first, then the target, then the angle.
  const Gate crz = Gate::controlled_rotation(K::Crz, 3, 1, Angle::pi_multiple(-1, 4));
  EXPECT_EQ(crz.control(), 3u);
  EXPECT_EQ(crz.target(), 1u);
  EXPECT_EQ(*crz.angle(), Angle::pi_multiple(-1, 4));
  const Gate measure = Gate::measure(2, 9);
  EXPECT_EQ(measure.qubit(), 2u);
  EXPECT_EQ(measure.clbit(), 9u);
  EXPECT_EQ(measure.qubits().size(), 1u);
  // with_angle returns a gate of the same kind and qubit with only the angle replaced: here 1/2
  // becomes 3.
  const Gate rotated = Gate::rotation(K::Rx, 7, Angle::rational(1, 2)).with_angle(Angle::rational(3));
  EXPECT_EQ(rotated.kind(), K::Rx);
  EXPECT_EQ(rotated.qubit(), 7u);
  EXPECT_EQ(*rotated.angle(), Angle::rational(3));
}

TEST(GateRecord, MismatchedBuilderIsABrokenInvariant) {
  // Each builder checks the kind against its own shape: rz needs an angle, h takes none, ccx is
  // not two-qubit, and cx is neither three-qubit nor a rotation; every mismatch throws
  // InternalFault instead of building the gate.
  EXPECT_THROW(Gate::one_qubit(K::Rz, 0), InternalFault);
  EXPECT_THROW(Gate::rotation(K::H, 0, Angle()), InternalFault);
  EXPECT_THROW(Gate::two_qubit(K::Ccx, 0, 1), InternalFault);
  EXPECT_THROW(Gate::three_qubit(K::Cx, 0, 1, 2), InternalFault);
  EXPECT_THROW(Gate::controlled_rotation(K::Cx, 0, 1, Angle()), InternalFault);
  const std::uint32_t two[] = {0, 1};
  const Angle angle = Angle::rational(1);
  // from_operands checks the operand count and the presence of an angle together: h with two
  // operands, cx given an angle and cp without one all fault.
  EXPECT_THROW(Gate::from_operands(K::H, two), InternalFault);
  EXPECT_THROW(Gate::from_operands(K::Cx, two, &angle), InternalFault);
  EXPECT_THROW(Gate::from_operands(K::Cp, two), InternalFault);
  // clbit() answers only for measure and with_angle only for angle kinds; asking either of an x
  // gate faults.
  EXPECT_THROW(Gate::one_qubit(K::X, 0).clbit(), InternalFault);
  EXPECT_THROW(Gate::one_qubit(K::X, 0).with_angle(angle), InternalFault);
}

TEST(GateRecord, CloneCopiesOperandsAndSharesExpressionNode) {
  AngleContext ctx;
  AngleBudget budget = ctx.budget(1000);
  auto built = build_function(ctx, FunctionKind::Sin, Angle::rational(1, 3), budget);
  ASSERT_TRUE(built.ok());
  ASSERT_TRUE(built.value().is_expr());
  // The sin expression makes the angle a shared node rather than a plain rational, as is_expr
  // confirms; its strong count is what a copy must raise.
  const Gate original = Gate::controlled_rotation(K::Cp, 5, 2, built.value());
  const ExprNode* node = original.angle()->node();
  const std::uint64_t before = node->strong_count();
  {
    const Gate copy = clone_gate(original);
    EXPECT_EQ(copy.kind(), K::Cp);
    EXPECT_EQ(copy.control(), 5u);
    EXPECT_EQ(copy.target(), 2u);
    EXPECT_EQ(copy.angle()->node(), node);  // the same node, not a deep copy
    // clone_gate copies the kind and operands but holds the same ExprNode, raising its strong
    // count by one until the copy leaves scope.
    EXPECT_EQ(node->strong_count(), before + 1);
  }
  EXPECT_EQ(node->strong_count(), before);

  // A cloned measure keeps its classical bit along with its qubit.
  const Gate measure = clone_gate(Gate::measure(3, 4));
  EXPECT_EQ(measure.kind(), K::Measure);
  EXPECT_EQ(measure.qubit(), 3u);
  EXPECT_EQ(measure.clbit(), 4u);
}

// Going by the cases' numbers, expected holds gate count, two-qubit count, depth, T count and rz
// count, in that order.
struct MetricsCase {
  const char* label;
  std::uint64_t num_qubits;
  std::vector<Gate> gates;
  CircuitMetrics expected;
};

// Depth follows qubits only: two measures into one classical bit share a layer. In the parallel
// case h 0, h 1 and swap 2,3 fill layer one and cz, ch fill layer two. In the deepest-operand case
// y, sx and z stack q0 to 3, then crx 2,0 goes to 4, cry to 5, cy to 6 and crz to 7.
std::vector<MetricsCase> metrics_cases() {
  const Angle a = Angle::rational(1, 5);
  return {
      {"empty circuit", 4, {}, {0, 0, 0, 0, 0}},
      {"measure then h on one qubit", 1, {Gate::measure(0, 0), Gate::one_qubit(K::H, 0)}, {2, 0, 2, 0, 0}},
      {"a shared classical bit does not raise depth", 2, {Gate::measure(0, 0), Gate::measure(1, 0)}, {2, 0, 1, 0, 0}},
      {"reset occupies a layer", 1, {Gate::one_qubit(K::Reset, 0), Gate::one_qubit(K::X, 0)}, {2, 0, 2, 0, 0}},
      {"h, cx, ccx staircase",
       3,
       {Gate::one_qubit(K::H, 0), Gate::two_qubit(K::Cx, 0, 1), Gate::three_qubit(K::Ccx, 0, 1, 2)},
       {3, 1, 3, 0, 0}},
      {"cswap uses all three qubits but is not two-qubit",
       4,
       {Gate::one_qubit(K::X, 2), Gate::three_qubit(K::Cswap, 0, 1, 2), Gate::one_qubit(K::X, 0)},
       {3, 0, 3, 0, 0}},
      {"ccz is not two-qubit", 3, {Gate::three_qubit(K::Ccz, 0, 1, 2)}, {1, 0, 1, 0, 0}},
      {"cp is two-qubit, p is not rz",
       2,
       {Gate::controlled_rotation(K::Cp, 0, 1, a), Gate::rotation(K::P, 0, a), Gate::rotation(K::Rz, 1, a)},
       {3, 1, 2, 0, 1}},
      {"t and tdg count, s does not",
       1,
       {Gate::one_qubit(K::T, 0), Gate::one_qubit(K::Tdg, 0), Gate::one_qubit(K::S, 0)},
       {3, 0, 3, 2, 0}},
      {"parallel gates share a layer",
       4,
       {Gate::one_qubit(K::H, 0), Gate::one_qubit(K::H, 1), Gate::two_qubit(K::Swap, 2, 3),
        Gate::two_qubit(K::Cz, 0, 1), Gate::two_qubit(K::Ch, 2, 3)},
       {5, 3, 2, 0, 0}},
      {"depth takes the deepest operand",
       3,
       {Gate::one_qubit(K::Y, 0), Gate::one_qubit(K::Sx, 0), Gate::one_qubit(K::Z, 0),
        Gate::controlled_rotation(K::Crx, 2, 0, a), Gate::controlled_rotation(K::Cry, 2, 1, a),
        Gate::two_qubit(K::Cy, 1, 2), Gate::controlled_rotation(K::Crz, 1, 2, a)},
       {7, 4, 7, 0, 0}},
  };
}

TEST(CircuitMetrics, CountsAndDepthRules) {
  for (const MetricsCase& c : metrics_cases()) {
    // Each circuit is built with one classical bit; it is then scored again with num_qubits
    // raised, which must leave every count unchanged.
    Circuit circuit{c.gates, c.num_qubits, 1};
    EXPECT_EQ(circuit_metrics(circuit), c.expected) << c.label;
    // Depth depends only on the qubits in use, not on how many are declared.
    circuit.num_qubits = kMaxDeclared;
    EXPECT_EQ(circuit_metrics(circuit), c.expected) << c.label << " (declared 2^32 - 1 qubits)";
  }
}

TEST(CircuitMetrics, HugeDeclaredQubitCountUsesOnlyTheQubitsInUse) {
  // A per-declared-qubit counter array would need 32 GiB here.
  constexpr std::uint32_t kLast = 4294967294u;
  // Trace: h on kLast is layer 1, cx kLast,0 layer 2, t on 0 layer 3, and x on kLast also layer 3,
  // since kLast last sat at 2; so 4 gates, 1 two-qubit, depth 3 and one T.
  Circuit circuit{{Gate::one_qubit(K::H, kLast), Gate::two_qubit(K::Cx, kLast, 0), Gate::one_qubit(K::T, 0),
                   Gate::one_qubit(K::X, kLast)},
                  kMaxDeclared,
                  kMaxDeclared};
  EXPECT_EQ(circuit_metrics(circuit), (CircuitMetrics{4, 1, 3, 1, 0}));
}

// A qubit equal to the declared count is out of range; circuit_metrics raises InternalFault naming
// the declared length and the index, both for a 2-qubit register and for a sparse 5000-qubit one.
TEST(CircuitMetrics, QubitNotBelowDeclaredCountIsABrokenInvariant) {
  struct Case {
    const char* label;
    Circuit circuit;
    const char* message;
  } cases[] = {
      {"small declared count",
       {{Gate::two_qubit(K::Cx, 0, 2)}, 2, 0},
       "index out of bounds: the len is 2 but the index is 2"},
      {"large declared count, few gates",
       {{Gate::one_qubit(K::H, 1), Gate::one_qubit(K::H, 5000)}, 5000, 0},
       "index out of bounds: the len is 5000 but the index is 5000"},
  };
  for (const auto& c : cases) {
    try {
      (void)circuit_metrics(c.circuit);
      // Reaching this line means no fault was thrown, which fails the case.
      ADD_FAILURE() << c.label << ": no fault";
    } catch (const InternalFault& fault) {
      EXPECT_EQ(fault.message(), c.message) << c.label;
    }
  }
}

}  // namespace
}  // namespace vorn
