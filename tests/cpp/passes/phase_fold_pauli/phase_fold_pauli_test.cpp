// Pauli phase folding: merges across Clifford gates, blockers, index modes, qubit compaction and
// the fingerprint chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "angle_test_util.h"
#include "circuit/circuit.h"
#include "optimize_test_util.h"
#include "pauli_words/rotation_store.h"
#include "phase_fold_pauli/entry_chain.h"
#include "phase_fold_pauli/phase_fold_pauli.h"
#include "phase_fold_pauli/qubit_compaction.h"
#include "rotation/phase_gates.h"
#include "support/fault.h"
#include "support/random_keys.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

using testing::angle_of;
using testing::describe;
using testing::g1;
using testing::g2;
using testing::g3;
using testing::make_circuit;

constexpr HashKeys kKeys{0x0123456789abcdefULL, 0xfedcba9876543210ULL};

// Builds a one-qubit rotation whose angle comes from angle_of parsing the text, so "1/10" and
// "pi/4" can be written inline in the cases below.
Gate rot(GateKind kind, std::uint32_t q, std::string_view angle) { return Gate::rotation(kind, q, angle_of(angle)); }
Gate rz(std::uint32_t q, std::string_view angle) { return rot(GateKind::Rz, q, angle); }
Gate rx(std::uint32_t q, std::string_view angle) { return rot(GateKind::Rx, q, angle); }
Gate ry(std::uint32_t q, std::string_view angle) { return rot(GateKind::Ry, q, angle); }
Gate t(std::uint32_t q) { return g1(GateKind::T, q); }

// Reinstalls kKeys before every run, so each fold starts from the same thread keys whatever ran
// before. The checks confirm the pass never changes the declared qubit or clbit count. The context
// is taken by value, so each call gets fresh limits.
Circuit fold_circuit(const Circuit& circuit, AngleContext ctx = AngleContext::for_passes()) {
  fix_thread_hash_keys(kKeys);
  Circuit out = phase_fold_pauli(circuit, ctx);
  EXPECT_EQ(out.num_qubits, circuit.num_qubits);
  EXPECT_EQ(out.num_clbits, circuit.num_clbits);
  return out;
}

// Builds an n-qubit circuit with one clbit, which the Gate::measure cases write into, folds it and
// returns the printed gates.
std::vector<std::string> fold(std::uint64_t n, std::vector<Gate> gates) {
  return describe(fold_circuit(make_circuit(n, std::move(gates), 1)));
}

struct FoldCase {
  const char* name;
  std::vector<Gate> gates;
  // A result that is really empty cannot be written as a case, because an empty list here means
  // the input is expected back.
  std::vector<std::string> expected;  // empty: the gates come back as they went in
};

void run_cases(const std::vector<FoldCase>& cases, std::uint64_t n = 3) {
  for (const FoldCase& c : cases) {
    const std::vector<std::string> input = describe(make_circuit(n, c.gates, 1));
    // When expected is empty, the fold must reproduce the printed input exactly, so nothing may
    // merge.
    EXPECT_EQ(fold(n, c.gates), c.expected.empty() ? input : c.expected) << c.name;
  }
}

// The merged angle is emitted at the later rotation, on its axis. The earlier angle enters with
// the sign the Cliffords between give its Pauli. Example for y: the first rx(1/10) is seen as -X,
// so 1/5 - 1/10 leaves rx(1/10). With x, t and the flipped t sum to zero and both go. With ry(1/5)
// followed by s, the later rx(1/10) sees -Y, so 1/10 - 1/5 gives rx(-1/10).
TEST(PhaseFoldPauli, MergesAcrossCliffordsWithSigns) {
  run_cases({
      {"an h pair carries Z back to Z", {t(0), g1(GateKind::H, 0), g1(GateKind::H, 0), t(0)}, {"h 0", "h 0", "s 0"}},
      {"cx leaves the control's Z alone", {t(0), g2(GateKind::Cx, 0, 1), t(0)}, {"cx 0 1", "s 0"}},
      {"cx changes the target's Z", {t(1), g2(GateKind::Cx, 0, 1), t(1)}, {}},
      {"cz leaves Z alone", {rz(1, "1/10"), g2(GateKind::Cz, 0, 1), rz(1, "1/5")}, {"cz 0 1", "rz 1 ((3/10))"}},
      {"swap moves the axis", {t(0), g2(GateKind::Swap, 0, 1), t(1)}, {"swap 0 1", "s 1"}},
      {"an rx meets an rz after h; the emission follows the later axis",
       {rx(0, "1/10"), g1(GateKind::H, 0), rz(0, "1/5")},
       {"h 0", "rz 0 ((3/10))"}},
      {"x flips the sign of Z: the t pair cancels", {t(0), g1(GateKind::X, 0), t(0)}, {"x 0"}},
      {"y flips the sign of X", {rx(0, "1/10"), g1(GateKind::Y, 0), rx(0, "1/5")}, {"y 0", "rx 0 ((1/10))"}},
      {"sx maps Y to -Z", {rz(0, "1/10"), g1(GateKind::Sx, 0), ry(0, "1/5")}, {"sx 0", "ry 0 ((1/10))"}},
      {"cy maps X of the control to X Y", {rx(0, "1/10"), g2(GateKind::Cy, 0, 1), rx(0, "1/5")}, {}},
      {"cy keeps Y of the target", {ry(1, "1/10"), g2(GateKind::Cy, 0, 1), ry(1, "1/5")}, {"cy 0 1", "ry 1 ((3/10))"}},
      {"p merges as a z rotation written p",
       {rot(GateKind::P, 0, "1/3"), g2(GateKind::Cx, 0, 1), rot(GateKind::P, 0, "1/6")},
       {"cx 0 1", "p 0 ((1/2))"}},
      {"a merged s is applied to the frames: the rx then sees -Y",
       {ry(0, "1/5"), t(0), t(0), rx(0, "1/10")},
       {"s 0", "rx 0 ((-1/10))"}},
      {"a merge to a multiple of 2pi leaves nothing on other axes",
       {rx(0, "1/10"), g1(GateKind::Z, 0), rx(0, "1/10")},
       {"z 0"}},
  });
}

// Blocking is per axis: a gate stops a merge only when it does not keep the tracked Pauli. cp and
// ch instead drop every open rotation, yet rotations that start after them can still merge.
TEST(PhaseFoldPauli, BlockersAndBarriers) {
  run_cases({
      {"Z commutes with a measurement", {t(0), Gate::measure(0, 0), t(0)}, {"measure 0 0", "s 0"}},
      {"X does not", {rx(0, "1/10"), Gate::measure(0, 0), rx(0, "1/5")}, {}},
      {"a measurement elsewhere does not block",
       {rx(0, "1/10"), Gate::measure(1, 0), rx(0, "1/5")},
       {"measure 1 0", "rx 0 ((3/10))"}},
      {"reset blocks Z", {t(0), g1(GateKind::Reset, 0), t(0)}, {}},
      {"a Toffoli target blocks Z", {t(2), g3(GateKind::Ccx, 0, 1, 2), t(2)}, {}},
      {"a Toffoli control passes Z", {t(0), g3(GateKind::Ccx, 0, 1, 2), t(0)}, {"ccx 0 1 2", "s 0"}},
      {"a Toffoli control blocks X", {rx(0, "1/10"), g3(GateKind::Ccx, 0, 1, 2), rx(0, "1/5")}, {}},
      {"ccz passes Z of every qubit", {t(2), g3(GateKind::Ccz, 0, 1, 2), t(2)}, {"ccz 0 1 2", "s 2"}},
      {"ccz blocks X of its target", {rx(2, "1/10"), g3(GateKind::Ccz, 0, 1, 2), rx(2, "1/5")}, {}},
      {"cp empties the map", {t(0), Gate::controlled_rotation(GateKind::Cp, 0, 1, angle_of("1/3")), t(0)}, {}},
      {"ch empties the map", {t(0), g2(GateKind::Ch, 1, 2), t(0)}, {}},
      {"merges still happen after a barrier",
       {g2(GateKind::Ch, 1, 2), t(0), g1(GateKind::H, 0), g1(GateKind::H, 0), t(0)},
       {"ch 1 2", "h 0", "h 0", "s 0"}},
      {"an anticommuting rotation in between blocks", {t(0), rx(0, "1/10"), t(0)}, {}},
  });
}

TEST(PhaseFoldPauli, SingleRotationsAndRefusedMerges) {
  AngleContext scratch;
  // The budget spans the scratch context's full max_work, so building the sum is not cut short;
  // .value() then takes the success for granted.
  AngleBudget budget = scratch.budget(scratch.limits.max_work);
  const Angle sum = add_angles(scratch, Angle::pi_multiple(3, 4), Angle::rational(1, 5), budget).value();
  // pi/4 turns into t even with nothing to merge. A sum such as 1/10 + pi/4 is split into t plus
  // an rz at the later position, which is still no more gates than it replaces. A repeated
  // operand, or qubit 7 on a three-qubit circuit, returns the input unchanged, unmerged t pair
  // included.
  run_cases({
      {"one rotation only: just the rz rewrite", {rz(0, "pi/4"), g1(GateKind::H, 0)}, {"t 0", "h 0"}},
      {"one plain rz stays", {rz(0, "1/10")}, {}},
      {"no repeated print", {rz(0, "1/10"), rz(1, "1/10"), g2(GateKind::Cx, 0, 1)}, {}},
      // 1/10 + 3pi/4 + 1/5 needs s, t and an rz: more than the two gates it would replace.
      {"an oversized merge keeps both", {rz(0, "1/10"), Gate::rotation(GateKind::Rz, 0, sum)}, {}},
      {"a merged rz by a sum splits", {rz(0, "1/10"), g1(GateKind::H, 1), t(0)}, {"h 1", "t 0", "rz 0 ((1/10))"}},
      {"a repeated operand turns the pass off", {t(0), g2(GateKind::Cx, 1, 1), t(0)}, {}},
      {"an operand out of range turns the pass off", {t(0), t(0), g1(GateKind::X, 7)}, {}},
  });
  // A context that refuses every merge leaves the rotations apart.
  AngleContext refusing = AngleContext::for_passes();
  // With no work allowed, every merge is refused, so even the h h pair between the two t leaves
  // them apart.
  refusing.limits.max_work = 0;
  const Circuit input = make_circuit(1, {t(0), g1(GateKind::H, 0), g1(GateKind::H, 0), t(0)});
  EXPECT_EQ(describe(fold_circuit(input, std::move(refusing))), describe(input));
}

// Regression: path compression once linked the found entry to itself, so a lookup that started
// from it after it was merged away never ended. Three t gates: the first two merge into s (the
// first entry is retired and stays in the map), the third looks up from the retired entry.
TEST(PhaseFoldPauli, ChainsStayFiniteAfterMerges) {
  // t t t gives s then t: the first two merge, and the third finds the retired entry's chain and
  // adds pi/4 more.
  run_cases({
      {"t t t", {t(0), t(0), t(0)}, {"s 0", "t 0"}},
      {"t t t t", {t(0), t(0), t(0), t(0)}, {"s 0", "s 0"}},
      {"eight t", std::vector<Gate>(8, t(0)), {"s 0", "s 0", "s 0", "s 0"}},
  });

  // Three entries share one word. Entry e links to e - 1, and entry 0 has no link, giving the
  // chain 2 to 1 to 0.
  RotationStore store = RotationStore::for_qubits(1);
  const std::vector<std::uint64_t> z{0, 1};
  for (std::uint64_t e = 0; e < 3; ++e) {
    StoreEntry entry;
    entry.angle = Angle::pi_multiple(1, 4);
    entry.link = e == 0 ? kNoStoreEntry : e - 1;
    ASSERT_TRUE(store.push_word(z.data(), std::move(entry)));
  }
  // Starting from kNoStoreEntry finds nothing and must not touch the store.
  EXPECT_EQ(chain_find(store, kNoStoreEntry), kNoStoreEntry);
  EXPECT_EQ(chain_find(store, 2), 2u);
  EXPECT_EQ(store.entry(2).link, 1u) << "a live start keeps its link";
  store.retire(2);
  store.retire(1);
  // With 2 and 1 retired, the walk from 2 ends at 0, the first live entry. It then points every
  // visited entry straight at 0, while 0 itself keeps no link.
  EXPECT_EQ(chain_find(store, 2), 0u);
  EXPECT_EQ(store.entry(2).link, 0u);
  EXPECT_EQ(store.entry(1).link, 0u);
  EXPECT_EQ(store.entry(0).link, kNoStoreEntry) << "the found entry never links to itself";
  store.retire(0);
  // Once every entry is retired, the walk finds nothing and resets the start's link to
  // kNoStoreEntry, so later walks from 2 end at once.
  EXPECT_EQ(chain_find(store, 2), kNoStoreEntry);
  EXPECT_EQ(store.entry(2).link, kNoStoreEntry);
}

// Deterministic for a given seed. T and Cx appear twice in the table, so they come up about twice
// as often as other kinds.
std::vector<Gate> random_gates(std::uint32_t n, std::size_t count, std::uint64_t seed) {
  static constexpr GateKind kKinds[] = {GateKind::T,       GateKind::T,     GateKind::Tdg,  GateKind::Rz, GateKind::Rx,
                                        GateKind::Ry,      GateKind::P,     GateKind::H,    GateKind::S,  GateKind::Sdg,
                                        GateKind::X,       GateKind::Z,     GateKind::Y,    GateKind::Sx, GateKind::Cx,
                                        GateKind::Cx,      GateKind::Cz,    GateKind::Swap, GateKind::Cy, GateKind::Ccx,
                                        GateKind::Measure, GateKind::Reset, GateKind::Ccz,  GateKind::Cp};
  static const char* const kAngles[] = {"1/10", "pi/3", "1/4", "pi/8", "-pi/2", "2/7"};
  std::mt19937_64 random(seed);
  std::vector<Gate> gates;
  while (gates.size() < count) {
    const GateKind kind = kKinds[random() % std::size(kKinds)];
    const std::uint32_t arity = gate_kind_info(kind).qubit_operands;
    // Kinds wider than the register are redrawn, so with n = 2 no Ccx or Ccz appears. This also
    // keeps the distinct-qubit loop below finite.
    if (arity > n) continue;
    std::vector<std::uint32_t> qubits;
    while (qubits.size() < arity) {
      const auto q = static_cast<std::uint32_t>(random() % n);
      if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
    }
    // Every measurement writes clbit 0, which is why the circuits are built with one clbit.
    if (kind == GateKind::Measure) {
      gates.push_back(Gate::measure(qubits[0], 0));
    } else if (gate_kind_info(kind).has_angle) {
      const Angle angle = angle_of(kAngles[random() % std::size(kAngles)]);
      // Angled kinds with two operands, here only Cp, go through controlled_rotation with the
      // first qubit as control.
      gates.push_back(arity == 1 ? Gate::rotation(kind, qubits[0], angle)
                                 : Gate::controlled_rotation(kind, qubits[0], qubits[1], angle));
    } else {
      gates.push_back(Gate::from_operands(kind, qubits));
    }
  }
  return gates;
}

// While no budget runs out, the sliced and the bucket index find the same merges; the pass picks
// the sliced index up to 32 declared qubits.
TEST(PhaseFoldPauli, IndexModesAgree) {
  // The mode switches between 32 and 33 declared qubits, so folding the same gates on 32 and on 33
  // qubits runs both indexes.
  EXPECT_EQ(pauli_fold_index_mode(32), StoreIndexMode::Sliced);
  EXPECT_EQ(pauli_fold_index_mode(33), StoreIndexMode::Buckets);
  std::size_t changed = 0;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    // n cycles through 2 to 6, so only the low qubits are used, and the printed output matches
    // whichever register size is declared.
    const std::uint32_t n = 2 + seed % 5;
    const std::vector<Gate> gates = random_gates(n, 60, seed);
    const std::vector<std::string> at32 = describe(fold_circuit(make_circuit(32, gates, 1)));
    EXPECT_EQ(describe(fold_circuit(make_circuit(33, gates, 1))), at32) << seed;

    // Calls the core directly on the rz-rewritten gates, with one pair of random 128-bit seeds per
    // used qubit; the optional from number_qubits_ascending is assumed present. Both calls share
    // the seeds but not the context, so one run's spent work cannot limit the other.
    const Circuit rewritten = rz_to_phase_gates(make_circuit(n, gates, 1));
    std::mt19937_64 random(seed);
    std::vector<PauliSeedPair> seeds(number_qubits_ascending(rewritten.gates, n)->used.size());
    for (PauliSeedPair& pair : seeds) {
      pair.x = u128{random()} << 64 | random();
      pair.z = u128{random()} << 64 | random();
    }
    AngleContext a = AngleContext::for_passes(), b = AngleContext::for_passes();
    const std::vector<Gate> sliced = phase_fold_pauli_core(rewritten.gates, seeds, n, true, a);
    const std::vector<Gate> buckets = phase_fold_pauli_core(rewritten.gates, seeds, n, false, b);
    EXPECT_EQ(describe(make_circuit(n, sliced)), describe(make_circuit(n, buckets))) << seed;
    // The core with these seeds must also match the full pass, so its prints do not depend on how
    // the seeds were drawn.
    EXPECT_EQ(describe(make_circuit(n, sliced)), at32) << seed;
    // Counts seeds where folding did more than the rz rewrite. More than 30 of 60 must change, so
    // the agreement is not between two untouched outputs.
    changed += at32 != describe(rewritten);
  }
  EXPECT_GT(changed, 30u);
  AngleContext ctx;
  // Asking for the sliced index with 33 qubits is a programming error and must throw
  // InternalFault, not fall back.
  EXPECT_THROW((void)phase_fold_pauli_core({}, {}, 33, true, ctx), InternalFault);
}

// Per-qubit state follows the used qubits: scattered qubits of a huge register fold exactly like
// the same circuit on a dense register, and a register too large for the frames leaves the pass
// at its rz rewrite.
TEST(PhaseFoldPauli, UsedQubitsOnly) {
  // Dense qubits 0, 1 and 2 map to 7, 9000 and 19999, scattered across a 20000-qubit register.
  const std::uint32_t spread[] = {7, 9000, 19999};
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const std::vector<Gate> dense = random_gates(3, 50, 100 + seed);
    std::vector<Gate> scattered;
    for (const Gate& gate : dense) {
      std::vector<std::uint32_t> ops(gate.operands().begin(), gate.operands().end());
      // Only the first qubits().size() operands are renumbered; any operand after them, such as a
      // measurement's clbit, is copied as is.
      for (std::size_t k = 0; k < gate.qubits().size(); ++k) ops[k] = spread[ops[k]];
      scattered.push_back(Gate::from_operands(gate.kind(), ops, gate.angle()));
    }
    const Circuit folded = fold_circuit(make_circuit(20000, scattered, 1));
    const Circuit dense_folded = fold_circuit(make_circuit(3, dense, 1));
    ASSERT_EQ(folded.gates.size(), dense_folded.gates.size()) << seed;
    for (std::size_t i = 0; i < folded.gates.size(); ++i) {
      const Gate& a = folded.gates[i];
      const Gate& b = dense_folded.gates[i];
      ASSERT_EQ(a.kind(), b.kind()) << seed << " " << i;
      // Gate order and kinds must match one for one, with each qubit equal to the spread image of
      // the dense qubit and the angles equal.
      for (std::size_t k = 0; k < a.qubits().size(); ++k) EXPECT_EQ(a.qubit(k), spread[b.qubit(k)]);
      if (a.angle()) {
        EXPECT_EQ(*a.angle(), *b.angle());
      }
    }
  }

  // huge is 2^32 - 1. Such a register fails pauli_fold_size_fits, so only the rz rewrite runs:
  // rz(pi/4) becomes t, and the t pair on qubit 0 stays apart.
  const std::uint64_t huge = 4294967295;
  const Circuit input = make_circuit(huge, {rz(huge - 1, "pi/4"), t(0), t(0), rz(5, "1/10")});
  EXPECT_EQ(describe(fold_circuit(input)), (std::vector<std::string>{"t 4294967294", "t 0", "t 0", "rz 5 ((1/10))"}));
  EXPECT_FALSE(pauli_fold_size_fits(huge));
  // The size limit lies somewhere between 20000 and 23170 declared qubits.
  EXPECT_TRUE(pauli_fold_size_fits(20000));
  EXPECT_FALSE(pauli_fold_size_fits(23170));

  const std::optional<QubitCompaction> compacted =
      number_qubits_ascending(std::vector<Gate>{g2(GateKind::Cx, 900, 4), t(900), g3(GateKind::Ccx, 4, 17, 2)}, 1000);
  ASSERT_TRUE(compacted.has_value());
  // used holds each qubit the gates touch, once each, in ascending order.
  EXPECT_EQ(compacted->used, (std::vector<std::uint32_t>{2, 4, 17, 900}));
  EXPECT_EQ(compacted->operands, (std::vector<std::uint32_t>{3, 1, 0, 3, 0, 0, 1, 2, 0}));
}

// The outcome does not depend on the random prints.
TEST(PhaseFoldPauli, OutputDoesNotDependOnTheKeys) {
  // fold_circuit resets kKeys at the start of each round. phase_fold_pauli is then called directly
  // under other keys, so the result has to be the same under both.
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    const Circuit input = make_circuit(4, random_gates(4, 80, 500 + seed), 1);
    const std::vector<std::string> first = describe(fold_circuit(input));
    fix_thread_hash_keys(HashKeys{seed * 7 + 1, ~seed});
    AngleContext ctx = AngleContext::for_passes();
    EXPECT_EQ(describe(phase_fold_pauli(input, ctx)), first) << seed;
  }
}

}  // namespace
}  // namespace vorn
