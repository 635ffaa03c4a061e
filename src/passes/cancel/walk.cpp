// The forward walk of gate cancellation.
//
// Each qubit keeps a stack of the positions of the surviving gates on it. A gate meets the latest
// surviving earlier gate on any of its qubits (the greatest of its stacks' tops); when the two
// cancel, both are marked and popped, which makes the gate underneath the top again, so nested
// pairs (x h h x) vanish in one walk.
#include "angle_stats/angle_stats.h"
#include "cancel/cancel_rules.h"
#include "cancel/cancel_state.h"
#include "symbolic_angle/context.h"

namespace vorn::cancel {
namespace {

// Whether two rotations on the same operands add up to the identity, decided on their exact sum.
// A sum that cannot be formed keeps both gates and is counted as a refused merge.
bool rotations_cancel(AngleContext& context, const Gate& earlier, const Gate& later) {
  const Angle& a = *earlier.angle();
  const Angle& b = *later.angle();
  AngleResult<AngleBudget> budget = admit_angle(context, a, b);
  if (!budget.ok()) {
    record_refused_merge(budget.error().kind);
    return false;
  }
  AngleResult<Angle> sum = add_angles(context, a, b, budget.value());
  if (!sum.ok()) {
    record_refused_merge(sum.error().kind);
    return false;
  }
  const bool wide = kWideRotationKinds.contains(later.kind());
  return classify_zero_rotation(sum.value(), wide) == ZeroRotation::Zero;
}

// Marks every cancelled pair of `gates` with a fresh epoch; returns the number of gates marked.
template <class Pos>
std::size_t mark_cancelled_pairs(std::span<const Gate> gates, CancelState<Pos>& state) {
  constexpr Pos kNone = CancelState<Pos>::kNone;
  state.advance_epoch();
  for (typename CancelState<Pos>::Stack& stack : state.stacks) stack.clear();

  std::size_t removed = 0;
  for (Pos i = 0; i < gates.size(); ++i) {
    const Gate& gate = gates[i];
    const auto qubits = gate.qubits();
    typename CancelState<Pos>::Stack* stacks[3];
    for (std::size_t k = 0; k < qubits.size(); ++k) stacks[k] = &state.stacks[state.qubits.dense(qubits[k])];

    if (kCancelOrMergeKinds.contains(gate.kind())) {
      // The latest surviving earlier gate on any of the qubits.
      Pos j = kNone;
      for (std::size_t k = 0; k < qubits.size(); ++k) {
        if (!stacks[k]->empty() && (j == kNone || stacks[k]->back() > j)) j = stacks[k]->back();
      }
      bool cancels = false;
      if (j != kNone) {
        const Gate& earlier = gates[j];
        if (kSelfInverseKinds.contains(gate.kind())) {
          cancels = same_gate(earlier, gate);
        } else if (kRotationKinds.contains(gate.kind()) && same_ordered_operands(earlier, gate)) {
          cancels = rotations_cancel(state.context, earlier, gate);
        }
      }
      if (cancels) {
        // The earlier gate has exactly the same qubits, so it is the top of every one of these
        // stacks.
        state.remove(i);
        state.remove(j);
        removed += 2;
        for (std::size_t k = 0; k < qubits.size(); ++k) stacks[k]->pop_back();
        continue;
      }
    } else {
      // Only cancelled gates are ever popped, so nothing under a gate of this kind can become a
      // top again: drop it, which keeps the stacks short.
      for (std::size_t k = 0; k < qubits.size(); ++k) stacks[k]->clear();
    }
    for (std::size_t k = 0; k < qubits.size(); ++k) stacks[k]->push_back(i);
  }
  return removed;
}

}  // namespace

template <class Pos>
std::vector<Gate> cancel_gates_walk(std::span<const Gate> gates, CancelState<Pos>& state) {
  const std::size_t removed = mark_cancelled_pairs(gates, state);
  std::vector<Gate> out;
  out.reserve(gates.size() - removed);
  state.start_counts();
  for (Pos i = 0; i < gates.size(); ++i) {
    if (state.removed(i)) continue;
    out.push_back(clone_gate(gates[i]));
    state.count(out.back());
  }
  state.tracks_current = false;
  return out;
}

template <class Pos>
std::vector<Gate> cancel_gates_walk(std::vector<Gate>&& gates, CancelState<Pos>& state) {
  std::vector<Gate> out = std::move(gates);
  if (mark_cancelled_pairs(std::span<const Gate>(out), state) != 0) compact(out, state);
  return out;
}

template std::vector<Gate> cancel_gates_walk(std::span<const Gate>, CancelState<std::uint32_t>&);
template std::vector<Gate> cancel_gates_walk(std::span<const Gate>, CancelState<std::uint64_t>&);
template std::vector<Gate> cancel_gates_walk(std::vector<Gate>&&, CancelState<std::uint32_t>&);
template std::vector<Gate> cancel_gates_walk(std::vector<Gate>&&, CancelState<std::uint64_t>&);

}  // namespace vorn::cancel
