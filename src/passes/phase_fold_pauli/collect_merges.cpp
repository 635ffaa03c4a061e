// The main walk of PhaseFoldPauli.
//
// Every non-Clifford rotation is carried back to the start of the circuit through the Clifford
// gates before it. Its axis print finds the newest stored rotation with the same print (the
// fingerprint map, then the entry chain confirms the exact word), and the store's index checks
// that nothing recorded since anticommutes with it. A merge retires the stored rotation and puts
// the merged angle at the new rotation's position; measurements, resets and Toffolis enter the
// store as blockers that no rotation may be carried across unless it commutes with them.
#include <utility>

#include "pauli_words/rotation_store.h"
#include "phase_fold_pauli/entry_chain.h"
#include "phase_fold_pauli/fingerprint_map.h"
#include "phase_fold_pauli/fold_stages.h"
#include "phase_fold_pauli/phase_fold_pauli.h"
#include "rotation/phase_gates.h"
#include "rotation/rotation_merge.h"
#include "support/fault.h"

namespace vorn::pauli_fold {

namespace {

constexpr PauliLetter kX = PauliLetter::X;
constexpr PauliLetter kZ = PauliLetter::Z;

// Support groups of the dense qubits, taken from the declared numbering: groups of W consecutive
// declared qubits, W from the declared count.
std::vector<std::uint8_t> support_groups(const FoldInput& input) {
  const std::size_t w = pauli_word_width(input.num_qubits);
  std::vector<std::uint8_t> groups(input.qubits.used.size());
  for (std::size_t d = 0; d < groups.size(); ++d) groups[d] = static_cast<std::uint8_t>(input.qubits.used[d] / w);
  return groups;
}

class MergeWalk {
 public:
  MergeWalk(const FoldInput& input, AngleContext& context)
      : input_(input),
        context_(context),
        prints_(input.seeds),
        frame_(input.qubits.used_count()),
        store_(input.qubits.used_count(), input.sliced ? StoreIndexMode::Sliced : StoreIndexMode::Buckets,
               support_groups(input)) {
    merges_.removed.assign((input.gates.size() + 63) / 64, 0);
    query_.bits.assign(2 * frame_.width(), 0);
  }

  Merges run() {
    for (std::size_t i = 0; i < input_.gates.size(); ++i)
      if (!step(i)) break;  // the store is full: keep what was found so far
    return std::move(merges_);
  }

 private:
  // One gate; false when a refused push ends the walk.
  bool step(std::size_t i) {
    const Gate& gate = input_.gates[i];
    const std::uint32_t* q = input_.qubits.dense(i);
    if (ends_merging(gate.kind())) {
      // Stored entries stay (they still block), but nothing later may merge with them.
      map_.clear();
      return true;
    }
    switch (gate.kind()) {
      case GateKind::Measure: return push_blocker(frame_.image_bits(q[0], kZ), i);
      case GateKind::Reset:
        return push_blocker(frame_.image_bits(q[0], kZ), i) && push_blocker(frame_.image_bits(q[0], kX), i);
      case GateKind::Ccx:
      case GateKind::Ccz:
        return push_toffoli_blockers(store_, frame_, q[0], q[1], q[2], gate.kind() == GateKind::Ccx, i);
      case GateKind::X:
      case GateKind::H:
      case GateKind::S:
      case GateKind::Sdg:
      case GateKind::Z:
      case GateKind::Cx:
      case GateKind::Cz:
      case GateKind::Y:
      case GateKind::Sx:
      case GateKind::Swap:
      case GateKind::Cy:
        conjugate_fingerprint_frame(prints_, gate.kind(), q[0], q[1]);
        conjugate_pauli_frame(frame_, gate.kind(), q[0], q[1]);
        return true;
      default: break;
    }
    const std::optional<RotationAxis> axis = rotation_axis_of(gate.kind());
    if (!axis) unreachable("non-rotation gate kinds are exhausted above");
    return rotation(i, gate, q[0], *axis);
  }

  bool push_blocker(const std::uint64_t* bits, std::size_t i) {
    StoreEntry blocker;
    blocker.gate_index = i;
    return store_.push_word(bits, std::move(blocker)).has_value();
  }

  bool rotation(std::size_t i, const Gate& gate, std::uint32_t q, RotationAxis axis) {
    Angle theta = rotation_angle_of(gate);
    if (is_clifford_angle(theta)) {
      apply_clifford_rotation(frame_, prints_, theta, q, axis);
      return true;
    }
    const u128 print = fingerprint_of_axis(prints_, axis, q);
    axis_word(frame_, axis, q, query_);
    const int sigma = hermitian_sign(query_);
    std::uint64_t count = 1;

    const std::uint64_t newest = map_.find(print);
    if (newest != FingerprintMap::kAbsent) {
      StepBudget budget{kPauliFoldStepBudget};
      const std::uint64_t r = find_candidate(newest, budget);
      if (r != kNoStoreEntry && store_.scan_after(r, query_.bits.data(), budget) == ScanOutcome::Commutes) {
        const StoreEntry& held = store_.entry(r);
        if (!held.angle) internal_fault("candidates are rotations");
        const auto s = static_cast<std::int8_t>(held.sign * sigma);
        AngleResult<Angle> merged = merge_rotation_angle(context_, *held.angle, s, theta);
        if (merged.ok() && z_rotation_gate_count(merged.value()) <= held.count + 1) {
          const std::uint64_t held_gate = held.gate_index;
          count = held.count + 1;
          store_.retire(r);
          merges_.removed[held_gate / 64] |= std::uint64_t{1} << (held_gate % 64);
          theta = std::move(merged).value();
          merges_.replacements.push_back(Replacement{theta, i, gate.qubit(), axis});
          if (is_clifford_angle(theta)) {
            apply_clifford_rotation(frame_, prints_, theta, q, axis);
            return true;
          }
        }
      }
    }

    StoreEntry entry;
    entry.angle = std::move(theta);
    entry.gate_index = i;
    entry.count = count;
    entry.sign = static_cast<std::int8_t>(sigma);
    const std::optional<std::uint64_t> pushed = store_.push_word(query_.bits.data(), std::move(entry));
    if (!pushed) return false;
    const std::uint64_t previous = map_.exchange(print, *pushed);
    store_.entry(*pushed).link = previous == FingerprintMap::kAbsent ? kNoStoreEntry : previous;
    return true;
  }

  // The newest live entry with exactly the query's bits on the chain from `newest`, or
  // kNoStoreEntry; each word comparison costs one step.
  std::uint64_t find_candidate(std::uint64_t newest, StepBudget& budget) {
    const std::size_t n = query_.bits.size();
    for (std::uint64_t r = chain_find(store_, newest); r != kNoStoreEntry;
         r = chain_find(store_, store_.entry(r).link)) {
      if (!budget.charge(1)) return kNoStoreEntry;
      const std::uint64_t* stored = store_.word(r);
      bool equal = true;
      for (std::size_t k = 0; k < n && equal; ++k) equal = stored[k] == query_.bits[k];
      if (equal) return r;
    }
    return kNoStoreEntry;
  }

  const FoldInput& input_;
  AngleContext& context_;
  FingerprintFrame prints_;
  PauliFrame frame_;
  RotationStore store_;
  FingerprintMap map_;
  PauliWord query_;
  Merges merges_;
};

}  // namespace

Merges collect_merges(const FoldInput& input, AngleContext& context) {
  if (input.seeds.size() != input.qubits.used.size()) internal_fault("one seed pair per used qubit");
  return MergeWalk(input, context).run();
}

}  // namespace vorn::pauli_fold
