// The SuperOpt pass run: the sweep, barriers, the incremental mask between runs of one pass
// object, and the soundness of the output (exact unitaries of small circuits).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "super_opt/incremental.h"
#include "super_opt/super_opt.h"
#include "super_opt_test_util.h"

namespace vorn {
namespace {

using namespace vorn::testing;
using K = GateKind;

// Measure, reset and the angle-bearing kinds: what no window may hold.
bool is_barrier(const Gate& gate) { return gate.kind() == K::Measure || gate.kind() == K::Reset || gate.has_angle(); }

// Runs the body and returns the message of any InternalFault it throws, or "no fault" when it
// returns normally; exceptions of any other type are not caught here and escape to the test.
std::string fault_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const InternalFault& fault) {
    return fault.message();
  }
  return "no fault";
}

TEST(SuperOptPass, EmptyCircuitKeepsItsCounts) {
  const Circuit out = super_opt_pass_run(small_pass(2, 6), make_circuit(7, {}, 3));
  EXPECT_TRUE(out.gates.empty());
  EXPECT_EQ(out.num_qubits, 7u);
  EXPECT_EQ(out.num_clbits, 3u);
}

TEST(SuperOptPass, FailuresAreInternalFaults) {
  // A window size of zero is reported as a fault even for a one-gate circuit; small_pass builds
  // its table with max_gates 0 in that case, so the set-up itself still succeeds.
  EXPECT_EQ(fault_text([] { (void)super_opt_pass_run(small_pass(2, 0), make_circuit(2, {g1(K::H, 0)})); }),
            "SuperOpt failed: window_gates must be greater than zero");
  // The smallest qubit of the offending gate's support is reported.
  EXPECT_EQ(fault_text([] {
              (void)super_opt_pass_run(small_pass(2, 6), make_circuit(3, {g1(K::H, 0), g2(K::Cx, 9, 3)}));
            }),
            "SuperOpt failed: gate 1 references qubit 3, but the circuit has 3 qubits");
  // A measure into an existing clbit is valid input, so the pass must let it through without
  // raising.
  EXPECT_EQ(fault_text([] { (void)super_opt_pass_run(small_pass(2, 6), make_circuit(1, {Gate::measure(0, 0)}, 1)); }),
            "no fault");
}

TEST(SuperOptPass, RewritesOfSmallCircuits) {
  struct Case {
    std::string name;
    std::uint64_t window_gates;
    std::vector<Gate> gates;
    std::vector<Gate> expected;
  };
  // Both rx by pi/3 and rz by pi/7 carry angles, so is_barrier counts them as barriers; rz by pi/7
  // is not a multiple of pi/4 and so cannot take part in a window.
  const Gate rx = Gate::rotation(K::Rx, 1, Angle::pi_multiple(1, 3));
  const Gate rz7 = rz(0, Angle::pi_multiple(1, 7));
  // Worked case: t0 x1 t0 h1 holds the window t t on qubit 0, which equals s; the s lands where
  // the first t stood, ahead of x1, and the second t is dropped. Five h gates lose the pairs 0-1
  // and 2-3, leaving one. With window_gates 1 no window is evaluated, yet the expected output
  // still shows the rz by pi/4 as t.
  const std::vector<Case> cases = {
      {"h h disappears", 6, {g1(K::H, 0), g1(K::H, 0), g1(K::T, 1)}, {g1(K::T, 1)}},
      {"an rz by a multiple of pi/4 takes part", 6, {g1(K::S, 0), rz(0, Angle::pi_multiple(-1, 2))}, {}},
      {"a window of one gate is never evaluated",
       1,
       {g1(K::H, 0), g1(K::H, 0), rz(1, Angle::pi_multiple(1, 4))},
       {g1(K::H, 0), g1(K::H, 0), g1(K::T, 1)}},
      {"a measure is a barrier",
       6,
       {g1(K::H, 0), Gate::measure(0, 0), g1(K::H, 0)},
       {g1(K::H, 0), Gate::measure(0, 0), g1(K::H, 0)}},
      {"a reset is a barrier",
       6,
       {g1(K::H, 0), g1(K::Reset, 0), g1(K::H, 0)},
       {g1(K::H, 0), g1(K::Reset, 0), g1(K::H, 0)}},
      {"an rz by another angle is a barrier", 6, {g1(K::H, 0), rz7, g1(K::H, 0)}, {g1(K::H, 0), rz7, g1(K::H, 0)}},
      {"a barrier on a qubit the window takes on is pulled in and blocks it",
       6,
       {g1(K::H, 0), rx, g2(K::Cx, 0, 1), g1(K::H, 0)},
       {g1(K::H, 0), rx, g2(K::Cx, 0, 1), g1(K::H, 0)}},
      {"the replacement takes the place of the window's first gate",
       6,
       {g1(K::T, 0), g1(K::X, 1), g1(K::T, 0), g1(K::H, 1)},
       {g1(K::S, 0), g1(K::X, 1), g1(K::H, 1)}},
      {"a run of h cancels pair by pair",
       6,
       {g1(K::H, 0), g1(K::H, 0), g1(K::H, 0), g1(K::H, 0), g1(K::H, 0)},
       {g1(K::H, 0)}},
      {"the older of two windows sharing a gate is replaced",
       6,
       {g1(K::X, 0), g1(K::H, 0), g1(K::H, 0)},
       {g1(K::X, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Circuit in = make_circuit(3, c.gates, 1);
    // Each case gets a fresh set-up from small_pass, so no previous input from an earlier case can
    // narrow the windows of this one.
    const Circuit out = super_opt_pass_run(small_pass(2, c.window_gates), in);
    EXPECT_EQ(describe(out), describe(make_circuit(3, c.expected)));
    EXPECT_EQ(out.num_qubits, 3u);
    EXPECT_EQ(out.num_clbits, 1u);
    EXPECT_EQ(in.gates.size(), c.gates.size());  // the input is left as it was
  }
}

TEST(SuperOptPass, SecondRunOfOnePassObjectLooksOnlyAtChanges) {
  // One set-up is reused on purpose: its shared state keeps the previous input, and later runs are
  // compared against it.
  const SuperOptSetup pass = small_pass(2, 6);
  const Circuit in = make_circuit(2, {g1(K::H, 0), g1(K::H, 0), g1(K::T, 1), g1(K::T, 1)});
  // h h on qubit 0 cancels, and t t on qubit 1 becomes s.
  EXPECT_EQ(describe(super_opt_pass_run(pass, in)), (std::vector<std::string>{"s 1"}));
  // The same input again: no gate differs from the previous input, so no window opens.
  EXPECT_EQ(describe(super_opt_pass_run(pass, in)), describe(in));
  // A change on qubit 1 opens windows there only.
  const Circuit changed = make_circuit(2, {g1(K::H, 0), g1(K::H, 0), g1(K::T, 1), g1(K::Tdg, 1)});
  // t tdg on qubit 1 is the identity and is removed, but the h h on qubit 0 matches the previous
  // input there, so no window covers it and both gates stay.
  EXPECT_EQ(describe(super_opt_pass_run(pass, changed)), (std::vector<std::string>{"h 0", "h 0"}));
  // Another qubit count forgets the previous input.
  EXPECT_EQ(describe(super_opt_pass_run(pass, make_circuit(3, in.gates))), (std::vector<std::string>{"s 1"}));
  // A fresh set-up starts from scratch.
  EXPECT_EQ(describe(super_opt_pass_run(small_pass(2, 6), in)), (std::vector<std::string>{"s 1"}));
}

TEST(SuperOptPass, HugeDeclaredQubitCountCostsNothing) {
  const std::uint32_t far = 4000000000u;
  // The declared qubit count is the largest uint32 value, and the gates touch qubit 4000000000;
  // the two h gates on it still cancel and the cx is kept.
  const Circuit in = make_circuit(4294967295u, {g1(K::H, far), g1(K::H, far), g2(K::Cx, 3, far)}, 0);
  EXPECT_EQ(describe(super_opt_pass_run(small_pass(2, 6), in)),
            (std::vector<std::string>{"cx 3 " + std::to_string(far)}));
}

// Runs with one set-up repeatedly, as a level pipeline's rounds would, checking every output.
void check_rounds(const SuperOptSetup& pass, const Circuit& in, int rounds) {
  // The reference unitary is taken once from the original input, so every round is checked against
  // it rather than against the round before.
  const std::optional<ExactUnitary> expected = circuit_unitary(in);
  ASSERT_TRUE(expected.has_value());
  Circuit current = in;
  for (int round = 0; round < rounds; ++round) {
    Circuit out = super_opt_pass_run(pass, current);
    ASSERT_LE(out.gates.size(), current.gates.size()) << "round " << round;
    const std::optional<ExactUnitary> got = circuit_unitary(out);
    ASSERT_TRUE(got.has_value()) << "round " << round;
    ASSERT_TRUE(equal_up_to_global_phase(*got, *expected)) << "round " << round;
    // Each output becomes the next input, so later rounds of the same set-up see only the gates
    // changed by the round before.
    current = std::move(out);
  }
}

TEST(SuperOptPass, RandomCliffordTCircuitsStayEquivalentAndNeverGrow) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Seeds give 1 to 4 qubits and 12 to 25 gates; seed 5, for example, gives 2 qubits and 17
    // gates.
    const std::uint32_t qubits = 1 + seed % 4;
    const Circuit in = random_circuit(seed, qubits, 12 + seed % 14, clifford_t_kinds());
    check_rounds(small_pass(2, 6), in, 3);
  }
}

TEST(SuperOptPass, EveryEncodableKindStaysEquivalent) {
  // Ccx is added to the base basis so that the width-3 table can store Toffoli circuits.
  const GateKindSet basis = kBaseSuperOptBasis | GateKindSet::of({K::Ccx});
  for (std::uint32_t seed = 100; seed < 130; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Circuit in = random_circuit(seed, 3 + seed % 2, 10 + seed % 8, encodable_kinds());
    if (!circuit_unitary(in).has_value()) continue;  // too deep for eight-bit coefficients
    // Width 3 with window_gates 4 gives a table of circuits of at most 3 gates, run for two
    // rounds.
    check_rounds(small_pass(3, 4, basis), in, 2);
  }
}

TEST(SuperOptPass, BarriersPassThroughInOrder) {
  const std::vector<Gate> barriers = {Gate::measure(1, 0), g1(K::Reset, 2),
                                      Gate::rotation(K::Rz, 0, Angle::pi_multiple(1, 5)),
                                      Gate::rotation(K::Ry, 1, Angle::pi_multiple(2, 3)),
                                      Gate::controlled_rotation(K::Crz, 2, 0, Angle::pi_multiple(1, 9))};
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    Circuit in = random_circuit(seed, 3, 30, encodable_kinds());
    in.num_clbits = 1;
    // Each insertion shifts the later gates, so the barriers end up at indices 4, 9, 14, 19 and 24
    // of the final list.
    for (std::size_t i = 0; i < barriers.size(); ++i) in.gates.insert(in.gates.begin() + 4 + 5 * i, barriers[i]);
    const Circuit out = super_opt_pass_run(small_pass(2, 6), in);
    ASSERT_LE(out.gates.size(), in.gates.size());
    std::vector<std::string> kept;
    for (const Gate& gate : out.gates) {
      // The random part uses only encodable kinds, which have no angle, measure or reset, so the
      // gates kept here are exactly the inserted barriers, in output order.
      if (is_barrier(gate)) kept.push_back(describe(gate));
    }
    EXPECT_EQ(kept, describe(make_circuit(3, barriers))) << "seed " << seed;
  }
}

// ---- The incremental mask ---------------------------------------------------------------------

std::vector<int> dirty_gates(const std::optional<std::vector<std::uint8_t>>& mask) {
  std::vector<int> dirty;
  // Collects the indices of nonzero mask entries in ascending order.
  for (std::size_t i = 0; i < mask->size(); ++i) {
    if ((*mask)[i] != 0) dirty.push_back(static_cast<int>(i));
  }
  return dirty;
}

TEST(IncrementalMask, AbsentWithoutAComparableInput) {
  const Circuit c = make_circuit(2, {g1(K::H, 0)});
  // Without a previous input there is nothing to compare against, so no mask is produced.
  EXPECT_FALSE(incremental_dirty_mask(std::nullopt, c.gates, 2, 6).has_value());
  // A previous input with 3 qubits does not match the qubit count 2 passed here, so there is again
  // no mask.
  EXPECT_FALSE(incremental_dirty_mask(make_circuit(3, c.gates), c.gates, 2, 6).has_value());
  // An identical previous input yields a mask with no gate marked.
  EXPECT_EQ(dirty_gates(incremental_dirty_mask(c, c.gates, 2, 6)), std::vector<int>{});
}

TEST(IncrementalMask, ChangedStretchWidensThenSpreads) {
  std::vector<Gate> before;
  // Alternating h and t on qubit 0 means any replaced gate differs from its old value.
  for (int i = 0; i < 10; ++i) before.push_back(g1(i % 2 == 0 ? K::H : K::T, 0));
  std::vector<Gate> after = before;
  after[5] = g1(K::S, 0);
  const Circuit previous = make_circuit(1, before);
  // The differing gate 5 widens to 4..6, then spreads two steps each way (window_gates 3).
  EXPECT_EQ(dirty_gates(incremental_dirty_mask(previous, after, 1, 3)), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
  // With window_gates 1 there is no spread step, so only the widened stretch 4..6 is marked.
  EXPECT_EQ(dirty_gates(incremental_dirty_mask(previous, after, 1, 1)), (std::vector<int>{4, 5, 6}));
  // A removed gate marks its neighbours; a shortened tail marks the new last gate.
  std::vector<Gate> shorter(before.begin(), before.begin() + 7);
  // After the erase the six gates are the old gates 0, 1, 2, 4, 5 and 6.
  shorter.erase(shorter.begin() + 3);
  EXPECT_EQ(dirty_gates(incremental_dirty_mask(previous, shorter, 1, 1)), (std::vector<int>{2, 3, 4, 5}));
}

TEST(IncrementalMask, SpreadsAcrossQubitsThroughSharedGates) {
  // Gates: 0 h0, 1 h1, 2 cx 0 1, 3 t1, 4 h1, 5 x0. Changing gate 5 marks 2 and 5 (its widened
  // stretch on qubit 0); one spread step reaches 3 through the cx's stream on qubit 1, and 0.
  const std::vector<Gate> before = {g1(K::H, 0), g1(K::H, 1), g2(K::Cx, 0, 1), g1(K::T, 1), g1(K::H, 1), g1(K::X, 0)};
  std::vector<Gate> after = before;
  after[5] = g1(K::Z, 0);
  // With window_gates 1 only the widened stretch is marked, with no spread across qubits.
  EXPECT_EQ(dirty_gates(incremental_dirty_mask(make_circuit(2, before), after, 2, 1)), (std::vector<int>{2, 5}));
  EXPECT_EQ(dirty_gates(incremental_dirty_mask(make_circuit(2, before), after, 2, 2)),
            (std::vector<int>{0, 1, 2, 3, 5}));
}

}  // namespace
}  // namespace vorn
