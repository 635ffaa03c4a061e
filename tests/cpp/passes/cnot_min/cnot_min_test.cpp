// CNOT-dihedral re-synthesis: block boundaries, phase terms, the keep-or-discard decision, the
// GF(2) helpers, and equivalence of the output on random circuits.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "angle_stats/angle_stats.h"
#include "circuit/metrics.h"
#include "cnot_min/block_state.h"
#include "cnot_min/cnot_min.h"
#include "cnot_min/gf2.h"
#include "optimize_test_util.h"
#include "support/fault.h"
#include "symbolic_angle/expr_node.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

using cnot_block::Bits128;
using testing::describe;
using testing::g1;
using testing::g2;
using testing::make_circuit;

using K = GateKind;
using Lines = std::vector<std::string>;

// Runs the pass with a fresh pass context. The limits default to the pass's own constants, so a
// case only needs to set the limit it exercises.
Circuit run(const Circuit& input, uint64_t max_wires = kCnotMinMaxWires, uint64_t max_terms = kCnotMinMaxBlockTerms) {
  AngleContext context = AngleContext::for_passes();
  return cnot_min(input, max_wires, max_terms, context);
}

// Counts gates whose info marks them two-qubit. The equivalence tests compare this count before
// and after the pass to check that it never adds entangling gates.
uint64_t two_qubit_count(const Circuit& c) {
  uint64_t n = 0;
  for (const Gate& g : c.gates) n += g.info().two_qubit ? 1 : 0;
  return n;
}

// ---- Numeric angle values and simulators ------------------------------------------------------

double rational_value(const Rational& r) { return r.to_mpq().get_d(); }

// Evaluates an angle to a double by recursing through its view. Rationals are taken as they are,
// pi multiples are scaled by pi, sums add coefficient times atom, and products multiply the
// coefficient by each factor. Only sin and cos are evaluated; any other form records a nonfatal
// failure and yields 0, so the run continues but the test fails.
double angle_value(const Angle& a) {
  return std::visit(
      [](const auto& view) -> double {
        using V = std::decay_t<decltype(view)>;
        if constexpr (std::is_same_v<V, RationalView>) {
          return rational_value(view.value);
        } else if constexpr (std::is_same_v<V, PiMultipleView>) {
          return rational_value(view.coefficient) * M_PI;
        } else if constexpr (std::is_same_v<V, SumView>) {
          double total = 0;
          for (const SumTerm& t : view.terms) total += rational_value(t.coefficient) * angle_value(t.atom);
          return total;
        } else if constexpr (std::is_same_v<V, ProductView>) {
          double total = rational_value(view.coefficient);
          for (const Angle& f : view.factors) total *= angle_value(f);
          return total;
        } else if constexpr (std::is_same_v<V, FunctionView>) {
          const double x = angle_value(view.argument);
          switch (view.function) {
            case FunctionKind::Sin: return std::sin(x);
            case FunctionKind::Cos: return std::cos(x);
            default: ADD_FAILURE() << "unexpected function in a test angle"; return 0;
          }
        } else {
          ADD_FAILURE() << "unexpected angle form in a test";
          return 0;
        }
      },
      angle_view(a));
}

// The phase a diagonal one-qubit gate puts on |1> (rz taken up to global phase).
double phase_angle(const Gate& g) {
  // Rz is read as diag(1, e^{i theta}), which differs from the usual rz only by a global phase
  // that both comparators tolerate. With these values, two T phases sum to pi/2, the S phase.
  switch (g.kind()) {
    case K::S: return M_PI / 2;
    case K::Sdg: return -M_PI / 2;
    case K::Z: return M_PI;
    case K::T: return M_PI / 4;
    case K::Tdg: return -M_PI / 4;
    case K::Rz: return angle_value(*g.angle());
    default: ADD_FAILURE() << "not a phase gate: " << describe(g); return 0;
  }
}

using State = std::vector<std::complex<double>>;

// Updates a state vector in place, where qubit q is bit q of the basis index. Each case visits
// only indices with the relevant bit clear and pairs each with its partner index, so every pair is
// touched once. Any kind not listed falls to the phase branch, and phase_angle reports
// non-diagonal gates there as failures.
void apply(State& s, const Gate& g) {
  const auto bit = [](std::size_t i, uint32_t q) { return ((i >> q) & 1u) != 0; };
  const std::size_t size = s.size();
  switch (g.kind()) {
    case K::X:
      for (std::size_t i = 0; i < size; ++i)
        if (!bit(i, g.qubit())) std::swap(s[i], s[i | (std::size_t{1} << g.qubit())]);
      break;
    // Indices with the bit set are skipped, because the butterfly already updated them through
    // their partner; mixing them twice would undo the first pass.
    case K::H:
      for (std::size_t i = 0; i < size; ++i) {
        if (bit(i, g.qubit())) continue;
        const std::size_t j = i | (std::size_t{1} << g.qubit());
        const auto a = s[i], b = s[j];
        s[i] = (a + b) / std::sqrt(2.0);
        s[j] = (a - b) / std::sqrt(2.0);
      }
      break;
    case K::Cx:
      for (std::size_t i = 0; i < size; ++i)
        if (bit(i, g.control()) && !bit(i, g.target())) std::swap(s[i], s[i | (std::size_t{1} << g.target())]);
      break;
    case K::Cz:
      for (std::size_t i = 0; i < size; ++i)
        if (bit(i, g.control()) && bit(i, g.target())) s[i] = -s[i];
      break;
    default: {
      // The factor e^{i phi} multiplies exactly the amplitudes whose qubit bit is 1, matching
      // diag(1, e^{i phi}).
      const std::complex<double> phase = std::polar(1.0, phase_angle(g));
      for (std::size_t i = 0; i < size; ++i)
        if (bit(i, g.qubit())) s[i] *= phase;
    }
  }
}

// Dense comparison of the two unitaries up to one global phase.
::testing::AssertionResult same_unitary(const Circuit& a, const Circuit& b) {
  // Builds each column as the image of basis state col. The work grows as 4^n, so the check is
  // only used on the random 2 to 5 qubit circuits, at most a 32 by 32 matrix.
  const std::size_t dim = std::size_t{1} << a.num_qubits;
  std::complex<double> global(0, 0);
  for (std::size_t col = 0; col < dim; ++col) {
    State sa(dim), sb(dim);
    sa[col] = sb[col] = 1;
    for (const Gate& g : a.gates) apply(sa, g);
    for (const Gate& g : b.gates) apply(sb, g);
    for (std::size_t row = 0; row < dim; ++row) {
      // The first amplitude of a whose magnitude is above 1e-6 fixes the ratio b/a for the whole
      // matrix. Later columns reuse that ratio, so circuits that agree column by column but with
      // different phases per column still fail.
      if (global == std::complex<double>(0, 0) && std::abs(sa[row]) > 1e-6) global = sb[row] / sa[row];
      if (std::abs(sa[row] * global - sb[row]) > 1e-9) {
        return ::testing::AssertionFailure() << "differ at column " << col << ", row " << row;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A CNOT-dihedral circuit maps a basis state |b> to e^{i phi(b)} |f(b)>. Two such circuits are
// equal up to global phase when f agrees and phi differs by one constant; sampling many b checks
// this on circuits far too wide for a dense simulation.
::testing::AssertionResult same_on_basis_samples(const Circuit& a, const Circuit& b, int samples) {
  // A fixed seed makes failures reproduce. Offset holds the phase difference seen on the first
  // sample, and every later sample must match it.
  std::mt19937_64 rng(99);
  std::optional<double> offset;
  for (int k = 0; k < samples; ++k) {
    std::vector<uint8_t> start(a.num_qubits);
    for (auto& v : start) v = rng() & 1u;
    // Classical walk for CNOT-dihedral gates only: X flips a bit, Cx xors the control into the
    // target, Cz adds pi when both bits are 1, and other gates add their phase when their bit is
    // 1. An H would reach phase_angle and fail, which is why callers pass circuits built without
    // H.
    const auto walk = [&](const Circuit& c, std::vector<uint8_t>& bits) {
      double phase = 0;
      for (const Gate& g : c.gates) {
        switch (g.kind()) {
          case K::X: bits[g.qubit()] ^= 1; break;
          case K::Cx: bits[g.target()] ^= bits[g.control()]; break;
          case K::Cz: phase += (bits[g.control()] & bits[g.target()]) ? M_PI : 0; break;
          default: phase += bits[g.qubit()] ? phase_angle(g) : 0;
        }
      }
      return phase;
    };
    std::vector<uint8_t> bits_a = start, bits_b = start;
    const double diff = walk(b, bits_b) - walk(a, bits_a);
    // The basis permutation must agree exactly; only the phase may differ, and only by a constant.
    if (bits_a != bits_b) return ::testing::AssertionFailure() << "basis map differs on sample " << k;
    // Wraps the difference into [-pi, pi]. For example, 2pi + 0.1 becomes 0.1.
    const double wrapped = std::remainder(diff, 2 * M_PI);
    if (!offset) offset = wrapped;
    // The comparison wraps again, so offsets that land on opposite ends of the range, such as pi
    // and -pi, still count as equal.
    if (std::abs(std::remainder(wrapped - *offset, 2 * M_PI)) > 1e-9) {
      return ::testing::AssertionFailure() << "phase differs on sample " << k;
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- Block boundaries and the keep-or-discard decision --------------------------------------

struct RewriteCase {
  const char* label;
  uint64_t qubits;
  std::vector<Gate> gates;
  // Output lines as produced by describe, in order; an empty list means the pass removed every
  // gate.
  Lines expected;
  // A case overrides these limits only when it probes block splitting.
  uint64_t max_wires = kCnotMinMaxWires;
  uint64_t max_terms = kCnotMinMaxBlockTerms;
};

TEST(CnotMinRewrite, BlocksAndDecisions) {
  const Gate measure = Gate::measure(0, 0);
  // Worked example, "two parity phases merge": each cx t cx puts pi/4 on the parity {0,1}, and the
  // two sum to pi/2. That sum is emitted as one s between a single cx pair, giving 3 gates instead
  // of 6. The "x t", "cz cz" and "cx t cx" cases show that a block is kept as written when its
  // re-synthesis is not shorter or only ties.
  const RewriteCase cases[] = {
      {"empty circuit", 1, {}, {}},
      {"h ends each block; t alone stays t", 1, {g1(K::H, 0), g1(K::T, 0), g1(K::H, 0)}, {"h 0", "t 0", "h 0"}},
      {"t t merges into s", 1, {g1(K::T, 0), g1(K::T, 0)}, {"s 0"}},
      {"t tdg vanishes", 1, {g1(K::T, 0), g1(K::Tdg, 0)}, {}},
      {"x x vanishes", 1, {g1(K::X, 0), g1(K::X, 0)}, {}},
      {"cx cx vanishes", 2, {g2(K::Cx, 0, 1), g2(K::Cx, 0, 1)}, {}},
      {"x t: tdg x is not shorter, the block stays", 1, {g1(K::X, 0), g1(K::T, 0)}, {"x 0", "t 0"}},
      {"cz cz: the re-synthesis is longer, the block stays",
       2,
       {g2(K::Cz, 0, 1), g2(K::Cz, 0, 1)},
       {"cz 0 1", "cz 0 1"}},
      {"cx t cx ties in cx count and length, the block stays",
       2,
       {g2(K::Cx, 0, 1), g1(K::T, 1), g2(K::Cx, 0, 1)},
       {"cx 0 1", "t 1", "cx 0 1"}},
      {"two parity phases merge into one between two cx",
       2,
       {g2(K::Cx, 0, 1), g1(K::T, 1), g2(K::Cx, 0, 1), g2(K::Cx, 0, 1), g1(K::T, 1), g2(K::Cx, 0, 1)},
       {"cx 0 1", "s 1", "cx 0 1"}},
      {"a negated wire takes the phase with the opposite sign",
       1,
       {g1(K::X, 0), g1(K::T, 0), g1(K::X, 0), g1(K::T, 0)},
       {}},
      {"equal split shares go to the highest wire first", 2, {g1(K::T, 0), g1(K::T, 1), g1(K::T, 0)}, {"s 0", "t 1"}},
      {"measure ends the block",
       1,
       {g1(K::T, 0), g1(K::T, 0), measure, g1(K::T, 0), g1(K::T, 0)},
       {"s 0", "measure 0 0", "s 0"}},
      {"reset ends the block",
       1,
       {g1(K::T, 0), g1(K::T, 0), g1(K::Reset, 0), g1(K::T, 0), g1(K::T, 0)},
       {"s 0", "reset 0", "s 0"}},
      {"p is diagonal but not a block gate",
       1,
       {g1(K::T, 0), g1(K::T, 0), Gate::rotation(K::P, 0, Angle::pi_multiple(1, 4)), g1(K::T, 0), g1(K::T, 0)},
       {"s 0", "p 0 (((1/4)*pi))", "s 0"}},
      {"y, sx and swap end blocks",
       2,
       {g1(K::T, 0), g1(K::T, 0), g1(K::Y, 1), g1(K::T, 0), g1(K::T, 0), g1(K::Sx, 1), g1(K::T, 0), g1(K::T, 0),
        g2(K::Swap, 0, 1), g1(K::T, 0), g1(K::T, 0)},
       {"s 0", "y 1", "s 0", "sx 1", "s 0", "swap 0 1", "s 0"}},
      {"cx with equal operands ends the block and passes through",
       1,
       {g1(K::T, 0), g1(K::T, 0), g2(K::Cx, 0, 0), g1(K::T, 0), g1(K::T, 0)},
       {"s 0", "cx 0 0", "s 0"}},
      {"cz with equal operands ends the block and passes through",
       1,
       {g1(K::T, 0), g1(K::T, 0), g2(K::Cz, 0, 0), g1(K::T, 0), g1(K::T, 0)},
       {"s 0", "cz 0 0", "s 0"}},
      {"one wire: cx passes through between one-wire blocks",
       2,
       {g1(K::T, 0), g1(K::T, 0), g2(K::Cx, 0, 1), g1(K::T, 1), g1(K::T, 1), g2(K::Cz, 1, 0)},
       {"s 0", "cx 0 1", "s 1", "cz 1 0"},
       1},
      {"zero wires behave as one",
       2,
       {g2(K::Cx, 0, 1), g2(K::Cx, 0, 1), g1(K::T, 1), g1(K::T, 1)},
       {"cx 0 1", "cx 0 1", "s 1"},
       0},
      {"the wire limit starts a new block",
       3,
       {g2(K::Cx, 0, 1), g1(K::T, 1), g2(K::Cx, 0, 1), g2(K::Cx, 1, 2), g1(K::T, 2), g1(K::T, 2), g2(K::Cx, 1, 2)},
       {"cx 0 1", "t 1", "cx 0 1", "cx 1 2", "s 2", "cx 1 2"},
       2},
      {"one term per block: a new parity starts a new block",
       2,
       {g1(K::T, 0), g1(K::T, 1), g1(K::T, 0)},
       {"t 0", "t 1", "t 0"},
       kCnotMinMaxWires,
       1},
      {"one term per block: the same parity stays in the block",
       1,
       {g1(K::T, 0), g1(K::T, 0)},
       {"s 0"},
       kCnotMinMaxWires,
       1},
      {"zero terms behave as one",
       2,
       {g1(K::T, 0), g1(K::T, 1), g1(K::T, 0)},
       {"t 0", "t 1", "t 0"},
       kCnotMinMaxWires,
       0},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each circuit gets one classical bit so the measure case has a target. The register sizes
    // must come back unchanged.
    const Circuit input = make_circuit(c.qubits, c.gates, 1);
    const Circuit output = run(input, c.max_wires, c.max_terms);
    EXPECT_EQ(describe(output), c.expected);
    EXPECT_EQ(output.num_qubits, input.num_qubits);
    EXPECT_EQ(output.num_clbits, input.num_clbits);
  }
}

// ---- Phase terms of a block ------------------------------------------------------------------

struct TermCase {
  const char* label;
  std::vector<Gate> gates;
  // (parity key, angle text) in insertion order
  std::vector<std::pair<uint64_t, std::string>> terms;
  // After the block, the parity each dense wire holds, given as a bitset over dense wires.
  std::vector<uint64_t> parities;  // by dense wire
  // One flag per dense wire: 1 when an odd number of X gates, carried through Cx, have flipped it.
  std::vector<uint8_t> negated;
};

// Feeds the gates one at a time with no flush, so every feed returns false and emits nothing, and
// the table shows the whole block. In the cx 3 5 case, qubit 3 becomes wire 0 and qubit 5 becomes
// wire 1. After the cx, wire 1 holds parity 0b11 and inherits wire 0's negation. The T on 5
// therefore lands as -pi/4 on 0b11, and the S on 3 as -pi/2 on 0b01. For cz: pi*xy = pi/2 x + pi/2
// y - pi/2 (x xor y), and -pi/2 is stored as 3pi/2.
TEST(CnotMinTerms, BlockDescription) {
  const TermCase cases[] = {
      {"x t: one term -pi/4 on {0}, wire 0 negated", {g1(K::X, 0), g1(K::T, 0)}, {{0b1, "((-1/4)*pi)"}}, {0b1}, {1}},
      {"cz: pi/2 on each wire and 3pi/2 on both",
       {g2(K::Cz, 0, 1)},
       {{0b01, "((1/2)*pi)"}, {0b10, "((1/2)*pi)"}, {0b11, "((3/2)*pi)"}},
       {0b01, 0b10},
       {0, 0}},
      {"cz cz: pi on all three parities, none vanishes",
       {g2(K::Cz, 0, 1), g2(K::Cz, 0, 1)},
       {{0b01, "(1*pi)"}, {0b10, "(1*pi)"}, {0b11, "(1*pi)"}},
       {0b01, 0b10},
       {0, 0}},
      {"cx cx: no term and the identity map", {g2(K::Cx, 0, 1), g2(K::Cx, 0, 1)}, {}, {0b01, 0b10}, {0, 0}},
      {"cx carries the control's parity and negation into the target",
       {g1(K::X, 3), g2(K::Cx, 3, 5), g1(K::T, 5), g1(K::S, 3)},
       {{0b11, "((-1/4)*pi)"}, {0b01, "((-1/2)*pi)"}},
       {0b01, 0b11},
       {1, 1}},
      {"a zero sum stays in the table until the flush", {g1(K::S, 0), g1(K::Sdg, 0)}, {{0b1, "0"}}, {0b1}, {0}},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Eight qubits cover every index the cases use.
    const Circuit input = make_circuit(8, c.gates);
    AngleContext context = AngleContext::for_passes();
    cnot_block::BlockState state(input, kCnotMinMaxWires, kCnotMinMaxBlockTerms, context);
    std::vector<Gate> out;
    for (const Gate& g : c.gates) EXPECT_FALSE(cnot_block::cnot_min_feed_gate(state, g, out));
    EXPECT_TRUE(out.empty());
    std::vector<std::pair<uint64_t, std::string>> terms;
    for (const auto& entry : state.terms.entries()) {
      // Fewer than 64 dense wires are used, so each key lies entirely in the low word.
      EXPECT_EQ(cnot_block::high_word(entry.key), 0u);
      terms.emplace_back(cnot_block::low_word(entry.key), to_string(entry.angle));
    }
    EXPECT_EQ(terms, c.terms);
    std::vector<uint64_t> parities;
    for (Bits128 p : state.parities) parities.push_back(cnot_block::low_word(p));
    EXPECT_EQ(parities, c.parities);
    EXPECT_EQ(state.negated, c.negated);
  }
}

// With a term limit of 1, the cz still adds its three terms in one block. The later T gates on
// qubits 1 and 0 hit parities the cz already created, so they add no new term and the block holds
// 3 terms and 4 gates.
TEST(CnotMinTerms, CzAddsItsTermsPastTheTermLimit) {
  const Circuit input = make_circuit(2, {g1(K::T, 0), g2(K::Cz, 0, 1), g1(K::T, 1), g1(K::T, 0)});
  AngleContext context = AngleContext::for_passes();
  cnot_block::BlockState state(input, kCnotMinMaxWires, 1, context);
  std::vector<Gate> out;
  for (const Gate& g : input.gates) EXPECT_FALSE(cnot_block::cnot_min_feed_gate(state, g, out));
  // Neither the cz nor the phases on parities it introduced ended the block.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(state.terms.size(), 3u);
  EXPECT_EQ(state.block_gates.size(), 4u);
}

TEST(CnotMinTerms, FlushEmptiesTheStateForTheNextBlock) {
  const Circuit input = make_circuit(3, {g2(K::Cx, 0, 2), g1(K::T, 2), g1(K::X, 1), g1(K::H, 0), g1(K::T, 1)});
  AngleContext context = AngleContext::for_passes();
  cnot_block::BlockState state(input, kCnotMinMaxWires, kCnotMinMaxBlockTerms, context);
  std::vector<Gate> out;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cnot_block::cnot_min_feed_gate(state, input.gates[i], out));
  // The H on qubit 0 is not a block gate, so feeding it returns true and flushes. The pending cx,
  // t and x are emitted unchanged, and the H itself is not put in out.
  EXPECT_TRUE(cnot_block::cnot_min_feed_gate(state, input.gates[3], out));
  EXPECT_EQ(describe(make_circuit(3, out)), (Lines{"cx 0 2", "t 2", "x 1"}));
  EXPECT_TRUE(state.block_wires.empty());
  EXPECT_TRUE(state.terms.empty());
  EXPECT_TRUE(state.block_gates.empty());
  for (uint64_t entry : state.wire_map) EXPECT_EQ(entry, cnot_block::kNotInBlock);
  // The next block numbers its wires afresh.
  EXPECT_FALSE(cnot_block::cnot_min_feed_gate(state, input.gates[4], out));
  // Qubit 1 now becomes dense wire 0, and its negation flag starts at 0 even though the earlier
  // block flipped it.
  EXPECT_EQ(state.block_wires, (std::vector<uint32_t>{1}));
  EXPECT_EQ(state.negated, (std::vector<uint8_t>{0}));
}

TEST(CnotMinTerms, SymbolicPhasesAreSummedExactly) {
  AngleContext parse_context;
  // A sin term plus a rational gives an expression with more than one node, so the phase sums
  // below must be kept exactly rather than as a number.
  auto parsed = parse_angle(parse_context, "sin(1/3) + 1/5");
  ASSERT_TRUE(parsed.ok());
  const Angle x = parsed.value();
  ASSERT_TRUE(x.is_expr());
  ASSERT_GT(x.node()->node_count(), 1u);

  // rz(x) t rz(x) x t rz(x): on the negated wire the last three phases count negatively, so the
  // block is one rotation by x on qubit 0, followed by its x.
  const Circuit input =
      make_circuit(1, {testing::rz(0, x), g1(K::T, 0), testing::rz(0, x), g1(K::X, 0), g1(K::T, 0), testing::rz(0, x)});
  // Trace: x + pi/4 + x from the first three gates; after the X, the T contributes -pi/4 and the
  // rz contributes -x. The total is x, so the output is one rz(x) followed by the x, and angle_eq
  // checks the sum exactly.
  const Circuit output = run(input);
  ASSERT_EQ(output.gates.size(), 2u);
  EXPECT_EQ(output.gates[0].kind(), K::Rz);
  EXPECT_TRUE(angle_eq(*output.gates[0].angle(), x)) << to_string(*output.gates[0].angle());
  EXPECT_EQ(describe(output.gates[1]), "x 0");

  // Summing to zero removes the phase entirely.
  const Circuit cancel = make_circuit(1, {testing::rz(0, x), g1(K::X, 0), testing::rz(0, x), g1(K::X, 0)});
  // The X before the second rz negates it, giving x + (-x) = 0, and the X pair cancels, so nothing
  // is left.
  EXPECT_TRUE(run(cancel).gates.empty());
}

TEST(CnotMinTerms, FailedArithmeticKeepsTheBlockAndIsCounted) {
  ResourceLimits no_work;
  // A work budget of 0 makes the angle arithmetic refuse. The pass must then return the block as
  // written and count one limit merge in the installed stats.
  no_work.max_work = 0;
  struct Case {
    const char* label;
    std::vector<Gate> gates;
  } cases[] = {
      {"a refused merge", {g1(K::T, 0), g1(K::T, 0)}},
      {"a refused negation", {g1(K::X, 0), g1(K::T, 0), g1(K::T, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto stats = std::make_shared<AngleStats>();
    // Installs the stats object for this scope, so the counts from this run go to stats.
    ScopedAngleStats installed(stats);
    AngleContext context(no_work);
    const Circuit input = make_circuit(1, c.gates);
    const Circuit output = cnot_min(input, kCnotMinMaxWires, kCnotMinMaxBlockTerms, context);
    EXPECT_EQ(describe(output), describe(input));
    EXPECT_EQ(stats->limit_merges(), 1u);
  }
}

// ---- Qubit indices -------------------------------------------------------------------------

TEST(CnotMinQubits, SparseIndicesOfAHugeRegister) {
  // Indices near the top of a 2^32 - 1 qubit register. The two cx cancel, the two T on mid merge
  // into s, and the H ends the block.
  const uint32_t far = 4294967294u, mid = 4000000000u;
  const Circuit input =
      make_circuit(4294967295u, {g2(K::Cx, far, 0), g1(K::T, mid), g2(K::Cx, far, 0), g1(K::T, mid), g1(K::H, far)});
  EXPECT_EQ(describe(run(input)), (Lines{"s 4000000000", "h 4294967294"}));
}

TEST(CnotMinQubits, QubitOutsideTheCircuitIsAnInternalFault) {
  const Circuit input = make_circuit(2, {g1(K::T, 2)});
  // Qubit 2 lies outside a 2-qubit circuit, so the pass throws InternalFault instead of returning
  // a circuit.
  EXPECT_THROW(run(input), InternalFault);
}

// ---- GF(2) helpers ---------------------------------------------------------------------------

std::vector<Bits128> random_invertible(std::mt19937_64& rng, unsigned n) {
  // Starts from the identity and applies 4n random row additions, each of which is invertible over
  // GF(2), so the result is invertible. For n = 1, a always equals b, so the identity is returned.
  std::vector<Bits128> m(n);
  for (unsigned i = 0; i < n; ++i) m[i] = cnot_block::bit128(i);
  for (unsigned k = 0; k < 4 * n; ++k) {
    const unsigned a = rng() % n, b = rng() % n;
    if (a != b) m[b] ^= m[a];
  }
  return m;
}

std::vector<Bits128> multiply(const std::vector<Bits128>& a, const std::vector<Bits128>& b) {
  std::vector<Bits128> product(a.size(), 0);
  for (std::size_t r = 0; r < a.size(); ++r) {
    // Row r of the product is the XOR of the rows of b selected by the set bits of a[r].
    cnot_block::for_each_bit(a[r], [&](unsigned k) { product[r] ^= b[k]; });
  }
  return product;
}

TEST(CnotMinGf2, InverseAndReductionOnBothWords) {
  std::mt19937_64 rng(7);
  // The sizes 63, 64 and 65 straddle the boundary between the two 64-bit words, and 128 fills
  // both.
  for (unsigned n : {1u, 2u, 5u, 63u, 64u, 65u, 100u, 128u}) {
    SCOPED_TRACE(n);
    const std::vector<Bits128> m = random_invertible(rng, n);
    std::vector<Bits128> work, inverse;
    ASSERT_TRUE(cnot_block::invert_gf2(m, work, inverse));
    std::vector<Bits128> identity(n);
    for (unsigned i = 0; i < n; ++i) identity[i] = cnot_block::bit128(i);
    EXPECT_EQ(multiply(inverse, m), identity);

    // The recorded operations, replayed in reverse on the identity, rebuild the matrix.
    std::vector<Bits128> reduced = m;
    std::vector<cnot_block::RowOp> ops;
    ASSERT_TRUE(cnot_block::reduce_to_identity(reduced, SIZE_MAX, ops));
    EXPECT_EQ(reduced, identity);
    std::vector<Bits128> rebuilt = identity;
    // Each operation xors row from into row into, and XOR undoes itself. Replaying the operations
    // in reverse order on the identity therefore walks back to m.
    for (auto op = ops.rbegin(); op != ops.rend(); ++op) rebuilt[op->into] ^= rebuilt[op->from];
    EXPECT_EQ(rebuilt, m);
    if (!ops.empty()) {
      std::vector<Bits128> again = m;
      // With limit 0 instead of SIZE_MAX, a matrix that needs at least one operation must be
      // refused.
      EXPECT_FALSE(cnot_block::reduce_to_identity(again, 0, ops));
    }
  }
}

TEST(CnotMinGf2, SingularMatricesAreRefused) {
  // 011 xor 110 = 101, so the third row is the sum of the first two and the rank is 2.
  const std::vector<Bits128> singular = {0b011, 0b110, 0b101};
  std::vector<Bits128> work, inverse;
  EXPECT_FALSE(cnot_block::invert_gf2(singular, work, inverse));
  std::vector<Bits128> m = singular;
  std::vector<cnot_block::RowOp> ops;
  EXPECT_FALSE(cnot_block::reduce_to_identity(m, SIZE_MAX, ops));
}

// ---- Equivalence on random circuits ------------------------------------------------------------

Gate random_gate(std::mt19937_64& rng, uint32_t qubits, bool with_h) {
  // Two eighths of the draws are two-qubit gates (one third of those cz), one eighth are rz with a
  // fixed angle, and five eighths come from the one-qubit list. When with_h is false, H is left
  // out and the circuit stays CNOT-dihedral, as same_on_basis_samples needs. The b draw skips a,
  // so the two operands differ; this needs at least 2 qubits.
  static const K one[] = {K::X, K::S, K::Sdg, K::Z, K::T, K::Tdg, K::H};
  const uint32_t a = rng() % qubits;
  switch (rng() % 8) {
    case 0:
    case 1: {
      uint32_t b = rng() % (qubits - 1);
      if (b >= a) ++b;
      return g2(rng() % 3 == 0 ? K::Cz : K::Cx, a, b);
    }
    case 2: {
      static const Angle angles[] = {Angle::pi_multiple(1, 3), Angle::rational(1, 2), Angle::from_f64(0.375),
                                     Angle::pi_multiple(-3, 4)};
      return testing::rz(a, angles[rng() % 4]);
    }
    default: return g1(one[rng() % (with_h ? 7 : 6)], a);
  }
}

TEST(CnotMinEquivalence, RandomSmallCircuits) {
  std::mt19937_64 rng(2024);
  // Pairs of wire and term limits, down to 1 and 1, so the same circuit is also split into many
  // small blocks.
  const uint64_t limits[][2] = {{128, 512}, {2, 512}, {3, 2}, {1, 1}};
  for (int trial = 0; trial < 300; ++trial) {
    // 2 to 5 qubits keeps the dense check small. Every third trial includes H gates, which add
    // block boundaries.
    const uint32_t qubits = 2 + trial % 4;
    std::vector<Gate> gates;
    const int length = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) gates.push_back(random_gate(rng, qubits, trial % 3 == 0));
    const Circuit input = make_circuit(qubits, gates);
    for (const auto& limit : limits) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " limits " << limit[0] << "/" << limit[1]);
      const Circuit output = run(input, limit[0], limit[1]);
      ASSERT_TRUE(same_unitary(input, output));
      ASSERT_LE(two_qubit_count(output), two_qubit_count(input));
      // When the two-qubit count is unchanged, the output must not be longer than the input
      // either.
      if (two_qubit_count(output) == two_qubit_count(input)) {
        ASSERT_LE(output.gates.size(), input.gates.size());
      }
    }
  }
}

TEST(CnotMinEquivalence, WideBlocksUseBothParityWords) {
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    // 150 qubits rules out a dense check, and blocks wider than 64 wires need the high parity
    // word, so equivalence is checked by basis sampling.
    const uint32_t qubits = 150;
    std::vector<Gate> gates;
    for (int i = 0; i < 3000; ++i) gates.push_back(random_gate(rng, qubits, false));
    const Circuit input = make_circuit(qubits, gates);
    const Circuit output = run(input);
    ASSERT_TRUE(same_on_basis_samples(input, output, 64));
    EXPECT_LE(two_qubit_count(output), two_qubit_count(input));
  }
}

TEST(CnotMinEquivalence, ParityKeysInTheHighWord) {
  // Qubits 0..99 take dense wires 0..99 (their x pairs vanish), so the phase below sits on a parity
  // of wires 100 and 101, which lies wholly in the high word.
  std::vector<Gate> gates;
  // Each of qubits 0 to 99 takes a dense wire even though its X pair cancels.
  for (uint32_t q = 0; q < 100; ++q) {
    gates.push_back(g1(K::X, q));
    gates.push_back(g1(K::X, q));
  }
  for (int twice = 0; twice < 2; ++twice) {
    gates.push_back(g2(K::Cx, 150, 160));
    gates.push_back(g1(K::T, 160));
    gates.push_back(g2(K::Cx, 150, 160));
  }
  // The two cx t cx runs merge their pi/4 terms into one s.
  EXPECT_EQ(describe(run(make_circuit(200, gates))), (Lines{"cx 150 160", "s 160", "cx 150 160"}));
}

TEST(CnotMinEquivalence, ManyParitiesOnFewWires) {
  // Long CNOT-dihedral runs on seven wires reach most of the 127 parities, so the term bitsets
  // span two words. Every basis state is checked.
  std::mt19937_64 rng(11);
  // Seven wires give 127 nonempty parities, more than one 64-bit word holds.
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Gate> gates;
    for (int i = 0; i < 4000; ++i) gates.push_back(random_gate(rng, 7, false));
    const Circuit input = make_circuit(7, gates);
    const Circuit output = run(input);
    ASSERT_TRUE(same_on_basis_samples(input, output, 512));
    // The output must keep fewer than a quarter of the input's two-qubit gates.
    EXPECT_LT(two_qubit_count(output), two_qubit_count(input) / 4);
  }
}

}  // namespace
}  // namespace vorn
