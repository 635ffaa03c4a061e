// The MURM table: gate codes, alphabets, pruning and the breadth-first parallel build.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "murm_table/matrix.h"
#include "murm_table/murm.h"
#include "support/fault.h"

namespace vorn {
namespace {

using K = GateKind;
using T = MurmTag;

// Wraps MurmGateCode::make so that callers can leave unused operand bytes at zero; one-qubit codes
// pass only q0.
MurmGateCode code(T tag, std::uint8_t q0 = 0, std::uint8_t q1 = 0, std::uint8_t q2 = 0) {
  return MurmGateCode::make(tag, q0, q1, q2);
}

GateKindSet kinds(std::initializer_list<GateKind> list) { return GateKindSet::of(list); }

// Runs the build with no pool argument, which the thread-count comparison below calls the
// process-wide pool. A result that is not ok is recorded as a test failure before it is unwrapped.
MurmLibrary build(std::uint64_t max_qubits, std::uint64_t max_gates, std::uint64_t max_entries, GateKindSet basis) {
  Result<MurmLibrary, SuperOptError> library = build_murm_library(max_qubits, max_gates, max_entries, basis);
  EXPECT_TRUE(library.ok());
  return std::move(library).value();
}

// Fingerprint of the width-qubit identity, which every arena keeps as its root at index 0.
std::uint64_t identity_fingerprint(std::uint64_t width) { return murm_fingerprint(identity_unitary(width).value()); }

TEST(MurmGateCode, BytesGatesAndCanonicalForm) {
  // The expected raw value pins how the tag and the three operands are packed into one 32-bit
  // code, so any change to that packing fails here first.
  const MurmGateCode ccx = code(T::Ccx, 0, 2, 1);
  EXPECT_EQ(ccx.value, 0x01020009u);
  EXPECT_EQ(MurmGateCode::root().value, 0xFFu);
  // The root is a sentinel code that stands for no gate.
  EXPECT_TRUE(MurmGateCode::root().is_root());

  const Gate gate = murm_code_gate(ccx);
  EXPECT_EQ(gate.kind(), K::Ccx);
  EXPECT_EQ(std::vector<std::uint32_t>(gate.qubits().begin(), gate.qubits().end()),
            (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(murm_code_gate(code(T::Tdg, 3)).kind(), K::Tdg);
  // Both the root sentinel and a raw value with no known tag fault instead of yielding a gate.
  EXPECT_THROW(murm_code_gate(MurmGateCode::root()), InternalFault);
  EXPECT_THROW(murm_code_gate(MurmGateCode::from_raw(11)), InternalFault);

  // Each case gives a raw code, the code after the operand bytes its kind does not use are
  // cleared, and the canonical form in which interchangeable operands are sorted.
  struct Case {
    std::uint32_t raw, without_unused, canonical;
  };
  const std::vector<Case> cases = {
      {0x07060500u, 0x00000500u, 0x00000500u},  // h keeps only q0
      {0x09020107u, 0x00020107u, 0x00020107u},  // cx keeps its order
      {0x09010208u, 0x00010208u, 0x00020108u},  // cz sorted
      {0x02000109u, 0x02000109u, 0x02010009u},  // ccx controls sorted, target kept
      {0x0001020Au, 0x0001020Au, 0x0201000Au},  // ccz sorted
      {0x000000FFu, 0x000000FFu, 0x000000FFu},  // the root
  };
  for (const Case& c : cases) {
    // Streaming the raw value names the failing case.
    EXPECT_EQ(murm_code_without_unused_operands(MurmGateCode::from_raw(c.raw)).value, c.without_unused) << c.raw;
    EXPECT_EQ(murm_code_canonical(MurmGateCode::from_raw(c.raw)).value, c.canonical) << c.raw;
  }
}

TEST(MurmAlphabet, OrderFollowsBasisBitsThenOperands) {
  // With three qubits, kind k of the one-qubit kinds on qubit q sits at index 3k + q. H on 0 at 0
  // and X on 0 at 3 show this kind-major order, and Tdg on 2 at 20 is the last one-qubit code.
  const std::vector<MurmGateCode> base = murm_alphabet(3, kBaseSuperOptBasis);
  ASSERT_EQ(base.size(), 27u);  // 7 one-qubit kinds on 3 qubits, 6 cx pairs
  EXPECT_EQ(base[0], code(T::H, 0));
  EXPECT_EQ(base[3], code(T::X, 0));
  EXPECT_EQ(base[20], code(T::Tdg, 2));
  // The six remaining codes are every ordered cx pair, sorted by control and then by target.
  const std::vector<MurmGateCode> cx(base.begin() + 21, base.end());
  EXPECT_EQ(cx, (std::vector<MurmGateCode>{code(T::Cx, 0, 1), code(T::Cx, 0, 2), code(T::Cx, 1, 0), code(T::Cx, 1, 2),
                                           code(T::Cx, 2, 0), code(T::Cx, 2, 1)}));

  // Symmetric kinds add each unordered operand set once: three cz pairs and one ccz. Ccx adds one
  // code per choice of target, with its controls sorted. That gives 3 + 3 + 1 = 7 codes.
  EXPECT_EQ(murm_alphabet(3, kinds({K::Cz, K::Ccx, K::Ccz})),
            (std::vector<MurmGateCode>{code(T::Cz, 0, 1), code(T::Cz, 0, 2), code(T::Cz, 1, 2), code(T::Ccx, 0, 1, 2),
                                       code(T::Ccx, 0, 2, 1), code(T::Ccx, 1, 2, 0), code(T::Ccz, 0, 1, 2)}));
  // Multi-qubit gates need enough width.
  EXPECT_TRUE(murm_alphabet(1, kinds({K::Cx, K::Cz, K::Ccx, K::Ccz})).empty());
  // At width 2 no three-qubit code fits, so ccx drops out and cz keeps its single pair.
  EXPECT_EQ(murm_alphabet(2, kinds({K::Ccx, K::Cz})), (std::vector<MurmGateCode>{code(T::Cz, 0, 1)}));

  // The unsupported kind must fault with this exact message; FAIL is reached only if the call
  // returns normally.
  try {
    (void)murm_alphabet(2, kinds({K::H, K::Rz}));
    FAIL() << "rz accepted";
  } catch (const InternalFault& fault) {
    EXPECT_EQ(fault.message(), "internal error: entered unreachable code: unsupported MURM gate kind");
  }
}

TEST(MurmAlphabet, PruningRules) {
  struct Case {
    const char* name;
    MurmGateCode last, next;
    bool pruned;
  };
  // murm_prunes(last, next) says whether next is skipped after a node whose last gate is last. The
  // cases prune inverse pairs and repeated self-inverse gates on the same operands. They also
  // prune disjoint gates in the non-canonical order, either higher tag first or the same tag with
  // descending operands. A pair on a shared qubit, such as cx then h, is kept whatever its tag
  // order.
  const std::vector<Case> cases = {
      {"root prunes nothing", MurmGateCode::root(), code(T::H, 0), false},
      {"s then sdg", code(T::S, 1), code(T::Sdg, 1), true},
      {"sdg then s", code(T::Sdg, 0), code(T::S, 0), true},
      {"t then tdg", code(T::T, 2), code(T::Tdg, 2), true},
      {"tdg then t", code(T::Tdg, 2), code(T::T, 2), true},
      {"inverse on another qubit, ascending", code(T::S, 0), code(T::Sdg, 1), false},
      {"s then s", code(T::S, 0), code(T::S, 0), false},
      {"t then t", code(T::T, 0), code(T::T, 0), false},
      {"h then h", code(T::H, 1), code(T::H, 1), true},
      {"x then x", code(T::X, 0), code(T::X, 0), true},
      {"z then z", code(T::Z, 0), code(T::Z, 0), true},
      {"cx repeated", code(T::Cx, 1, 0), code(T::Cx, 1, 0), true},
      {"cx reversed", code(T::Cx, 1, 0), code(T::Cx, 0, 1), false},
      {"cz repeated", code(T::Cz, 0, 2), code(T::Cz, 0, 2), true},
      {"ccx repeated", code(T::Ccx, 0, 1, 2), code(T::Ccx, 0, 1, 2), true},
      {"ccx other target", code(T::Ccx, 0, 1, 2), code(T::Ccx, 0, 2, 1), false},
      {"ccz repeated", code(T::Ccz, 0, 1, 2), code(T::Ccz, 0, 1, 2), true},
      {"disjoint, same tag descending", code(T::X, 1), code(T::X, 0), true},
      {"disjoint, same tag ascending", code(T::X, 0), code(T::X, 1), false},
      {"disjoint, higher tag first", code(T::T, 0), code(T::H, 1), true},
      {"disjoint, lower tag first", code(T::H, 1), code(T::T, 0), false},
      {"disjoint cx after one-qubit gate", code(T::H, 2), code(T::Cx, 0, 1), false},
      {"disjoint one-qubit gate after cx", code(T::Cx, 0, 1), code(T::Tdg, 2), true},
      {"disjoint cx descending operands", code(T::Cx, 2, 3), code(T::Cx, 1, 0), true},
      {"overlapping, higher tag first", code(T::Cx, 0, 1), code(T::H, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(murm_prunes(c.last, c.next), c.pruned) << c.name;
}

// Reference: the sequential breadth-first search the parallel build must equal.
MurmLibrary sequential_build(std::uint64_t max_qubits, std::uint64_t max_gates, std::uint64_t cap, GateKindSet basis) {
  // Index 0 of each vector is a placeholder: an empty arena, a zero flag and a zero depth. This
  // lets widths, saturated and completed_depth be indexed directly by width.
  MurmLibrary library;
  library.widths.emplace_back();
  library.saturated.push_back(0);
  library.completed_depth.push_back(0);
  // Each width gets its own arena, alphabet and cap, independent of the other widths.
  for (std::uint64_t w = 1; w <= max_qubits; ++w) {
    SynthesisArena arena = SynthesisArena::with_root(identity_fingerprint(w));
    const std::vector<MurmGateCode> alphabet = murm_alphabet(w, basis);
    // Each layer entry pairs an arena index with its exact unitary, so children are made by
    // applying one more code; the first layer holds only the root with the identity.
    std::vector<std::pair<std::uint32_t, ExactUnitary>> layer = {{0, identity_unitary(w).value()}};
    bool saturated = false;
    std::uint64_t depth = 0;
    // The search stops when the width has no codes, the cap has been hit, max_gates layers have
    // finished, or the last layer added nothing.
    while (!alphabet.empty() && !saturated && depth < max_gates && !layer.empty()) {
      std::vector<std::pair<std::uint32_t, ExactUnitary>> next;
      for (const auto& [node, matrix] : layer) {
        for (const MurmGateCode c : alphabet) {
          // Once saturated, the rest of the layer is passed over; otherwise, codes pruned after
          // the node's last gate are skipped.
          if (saturated || murm_prunes(arena.node(node).gate, c)) continue;
          ExactUnitary child = matrix;
          // A false return from apply_murm_code drops this child.
          if (!apply_murm_code(child, c, w)) continue;
          const std::uint64_t fingerprint = murm_fingerprint(child);
          // A fingerprint already present, from an earlier layer or an earlier child of this one,
          // is skipped. Each unitary therefore keeps the first path found in breadth-first order,
          // which is also a shortest one.
          if (arena.contains(fingerprint)) continue;
          // The cap is checked only for new fingerprints. With basis {S} and cap 4, layer 4
          // reaches only the identity again, so the width ends unsaturated.
          if (arena.size() >= cap) {
            saturated = true;
            continue;
          }
          // push cannot return nullopt here, because contains was checked just above.
          next.emplace_back(*arena.push(node, c, fingerprint), child);
        }
      }
      // Depth counts layers finished without hitting the cap, including a final layer that found
      // nothing new. With {S} and cap 3, layer 3 saturates on S cubed, so there are 3 nodes and
      // depth stays 2. With cap 4, layer 4 finds nothing and depth reaches 4.
      if (!saturated) ++depth;
      layer = std::move(next);
    }
    library.widths.push_back(std::move(arena));
    library.saturated.push_back(saturated ? 1 : 0);
    library.completed_depth.push_back(depth);
  }
  return library;
}

// The library must be identical with one and eight threads, must equal the sequential reference,
// and must equal the build on the default pool.
TEST(MurmBuild, SameTableForEveryThreadCount) {
  struct Case {
    const char* name;
    std::uint64_t max_qubits, max_gates, cap;
    GateKindSet basis;
  };
  const std::vector<Case> cases = {
      {"two qubits, base basis", 2, 6, 1500, kBaseSuperOptBasis},
      // Width 3 takes frontiers of several batches (2427 entries each) before the cap stops it.
      {"three qubits, full basis", 3, 5, 20000, kMurmBasisKinds},
      {"unsaturated run to the depth bound", 2, 3, 100000, kinds({K::H, K::T, K::Cx})},
  };
  // Both pools are created once and reused for every case.
  ThreadPool one_thread(1);
  ThreadPool eight_threads(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<MurmLibrary, SuperOptError> serial =
        build_murm_library(c.max_qubits, c.max_gates, c.cap, c.basis, one_thread);
    const Result<MurmLibrary, SuperOptError> parallel =
        build_murm_library(c.max_qubits, c.max_gates, c.cap, c.basis, eight_threads);
    ASSERT_TRUE(serial.ok());
    ASSERT_TRUE(parallel.ok());
    EXPECT_EQ(serial.value(), parallel.value());
    const MurmLibrary reference = sequential_build(c.max_qubits, c.max_gates, c.cap, c.basis);
    EXPECT_EQ(parallel.value(), reference);
    EXPECT_EQ(parallel.value(), build(c.max_qubits, c.max_gates, c.cap, c.basis));  // the process-wide pool
  }
}

TEST(MurmBuild, EveryNodeIsReachedByItsPath) {
  const MurmLibrary library = build(3, 4, 3000, kMurmBasisKinds);
  // There is one arena per width from 0 to 3, and the width-0 arena stays empty.
  ASSERT_EQ(library.widths.size(), 4u);
  EXPECT_TRUE(library.widths[0].empty());
  for (std::uint64_t w = 1; w <= 3; ++w) {
    const SynthesisArena& arena = library.widths[w];
    ASSERT_FALSE(arena.empty());
    // The root has no parent and is indexed under the identity fingerprint.
    EXPECT_FALSE(arena.node(0).has_parent());
    EXPECT_EQ(arena.find(identity_fingerprint(w)), 0u);
    std::vector<std::uint32_t> local;
    // Path gates are replayed on qubits 0 to w-1, each mapped to itself.
    for (std::uint32_t q = 0; q < w; ++q) local.push_back(q);
    for (std::uint32_t node = 1; node < arena.size(); ++node) {
      // Parents always precede their children, so every path leads back to the root through lower
      // indexes.
      ASSERT_LT(arena.node(node).parent, node);
      ExactUnitary u = identity_unitary(w).value();
      const std::vector<Gate> gates = arena.path_gates(node);
      // No path is longer than the max_gates bound of 4.
      ASSERT_LE(gates.size(), 4u);
      for (const Gate& gate : gates) ASSERT_TRUE(apply_gate_exact(u, gate, local));
      // The replayed unitary's fingerprint must lead back to this same node, which ties together
      // the gate list, the matrix and the index.
      ASSERT_EQ(arena.find(murm_fingerprint(u)), node);
    }
  }
}

// One expected table shape: node counts per width, saturation flags, and optionally the completed
// depth per width.
struct EdgeCase {
  const char* name;
  std::uint64_t max_qubits, max_gates, cap;
  GateKindSet basis;
  std::vector<std::size_t> node_counts;  // per width, width 0 first
  std::vector<std::uint8_t> saturated;
  std::optional<std::vector<std::uint64_t>> completed_depth;  // absent: not checked
};

TEST(MurmBuild, KnownTableShapes) {
  // For cz only, width 1 has no cz code, so only its root remains. At width 2, cz is added, cz
  // after cz is pruned, and layer 2 is empty, so depth is 2. For the depth bound, layer 1 adds H
  // and T, and layer 2 adds HT, TH and TT while H after H is pruned, giving 6 nodes. With a cap of
  // one, the root alone fills the cap.
  const std::vector<EdgeCase> cases = {
      {"no gates: roots only", 3, 0, 100, kBaseSuperOptBasis, {0, 1, 1, 1}, {0, 0, 0, 0}, {{0, 0, 0, 0}}},
      {"cap of one: the first new unitary saturates", 2, 5, 1, kBaseSuperOptBasis, {0, 1, 1}, {0, 1, 1}, {{0, 0, 0}}},
      {"cz only", 2, 3, 100, kinds({K::Cz}), {0, 1, 2}, {0, 0, 0}, {{0, 0, 2}}},
      {"s only", 1, 6, 100, kinds({K::S}), {0, 4}, {0, 0}, {{0, 4}}},
      {"s only, cap met by no new unitary", 1, 6, 4, kinds({K::S}), {0, 4}, {0, 0}, {{0, 4}}},
      {"s only, cap met by the third", 1, 6, 3, kinds({K::S}), {0, 3}, {0, 1}, {{0, 2}}},
      {"depth bound stops a growing width", 1, 2, 100, kinds({K::H, K::T}), {0, 6}, {0, 0}, {{0, 2}}},
      // The single-qubit Clifford group has 24 elements up to phase, the two-qubit one 11520.
      {"Clifford groups", 2, 40, 20000, kinds({K::H, K::S, K::Cx}), {0, 24, 11520}, {0, 0, 0}, std::nullopt},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MurmLibrary library = build(c.max_qubits, c.max_gates, c.cap, c.basis);
    std::vector<std::size_t> counts;
    // Counts include width 0, whose arena is always empty.
    for (const SynthesisArena& arena : library.widths) counts.push_back(arena.size());
    EXPECT_EQ(counts, c.node_counts);
    EXPECT_EQ(library.saturated, c.saturated);
    if (c.completed_depth) {
      EXPECT_EQ(library.completed_depth, *c.completed_depth);
    }
  }
}

TEST(MurmBuild, XOnlyKeepsOneOrderOfCommutingGates) {
  const MurmLibrary library = build(2, 3, 100, kinds({K::X}));
  const SynthesisArena& w2 = library.widths[2];
  // The four nodes are the root, x on 0, x on 1, and x on 0 then x on 1. X on 1 then x on 0 is
  // pruned as a disjoint descending pair, and each repeat is pruned.
  ASSERT_EQ(w2.size(), 4u);
  EXPECT_EQ(w2.node(1), (MurmNode{0, code(T::X, 0)}));
  EXPECT_EQ(w2.node(2), (MurmNode{0, code(T::X, 1)}));
  EXPECT_EQ(w2.node(3), (MurmNode{1, code(T::X, 1)}));  // x on 0, then x on 1
  EXPECT_EQ(w2.path_codes(3), (std::vector<MurmGateCode>{code(T::X, 0), code(T::X, 1)}));
  // The root's path is empty.
  EXPECT_TRUE(w2.path_codes(0).empty());
  EXPECT_EQ(library.completed_depth[2], 3u);  // layer 3 was tried and found nothing new
  // Width 1 holds only the root and x on 0.
  EXPECT_EQ(library.widths[1].size(), 2u);
}

TEST(SynthesisArena, PushIndexesEachFingerprintOnce) {
  // The root fingerprint 42 is indexed at 0.
  SynthesisArena arena = SynthesisArena::with_root(42);
  EXPECT_EQ(arena.find(42), 0u);
  EXPECT_EQ(arena.push(0, code(T::H, 0), 7), 1u);
  // The duplicate fingerprint is refused even though its parent and code differ.
  EXPECT_EQ(arena.push(1, code(T::T, 0), 7), std::nullopt);  // already present: nothing changes
  EXPECT_EQ(arena.size(), 2u);
  // Parent 5 does not exist in a two-node arena.
  EXPECT_THROW((void)arena.push(5, code(T::T, 0), 8), InternalFault);  // parent must precede the child

  // Growth of the open-addressed index keeps every entry.
  for (std::uint32_t i = 2; i < 5000; ++i) ASSERT_TRUE(arena.push(i - 1, code(T::S, 0), i * 0x9E3779B97F4A7C15ULL));
  for (std::uint32_t i = 2; i < 5000; ++i) ASSERT_EQ(arena.find(i * 0x9E3779B97F4A7C15ULL), i);
  // Every index, including the root and node 1, must round-trip through its fingerprint after
  // growth.
  for (std::uint32_t i = 0; i < arena.size(); ++i) ASSERT_EQ(arena.find(arena.fingerprint(i)), i);
}

}  // namespace
}  // namespace vorn
