#pragma once
// The replacement a block's re-synthesis builds, checked against the block's own gates as it grows.
//
// The budgets are the block's two-qubit gate count and its length; the candidate wins only with
// fewer two-qubit gates, or as many and fewer gates. Every append answers false as soon as a
// budget is exceeded so that a losing synthesis stops early.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "circuit/gate.h"
#include "rotation/phase_gates.h"
#include "symbolic_angle/angle.h"

namespace vorn::cnot_block {

class Candidate {
 public:
  // Empties the gate list (keeping its storage) and sets the budgets of the next block.
  void start(std::uint64_t two_qubit_budget, std::size_t length_budget) {
    gates_.clear();
    cx_count_ = 0;
    two_qubit_budget_ = two_qubit_budget;
    length_budget_ = length_budget;
  }

  bool add_cx(std::uint32_t control, std::uint32_t target) {
    gates_.push_back(Gate::two_qubit(GateKind::Cx, control, target));
    ++cx_count_;
    return cx_count_ <= two_qubit_budget_ && gates_.size() <= length_budget_;
  }
  bool add_x(std::uint32_t qubit) {
    gates_.push_back(Gate::one_qubit(GateKind::X, qubit));
    return gates_.size() <= length_budget_;
  }
  // The gates of a z-rotation by `angle` on `qubit`.
  bool add_rotation(const Angle& angle, std::uint32_t qubit) {
    return emit_z_rotation_bounded(angle, qubit, gates_, length_budget_);
  }

  // How many more cx gates fit within both budgets.
  std::uint64_t cx_room() const {
    const std::uint64_t by_count = two_qubit_budget_ - cx_count_;
    const std::uint64_t by_length = length_budget_ - gates_.size();
    return by_count < by_length ? by_count : by_length;
  }

  // Fewer two-qubit gates than the block, or as many and fewer gates.
  bool wins() const {
    if (gates_.size() > length_budget_) return false;
    return cx_count_ < two_qubit_budget_ || (cx_count_ == two_qubit_budget_ && gates_.size() < length_budget_);
  }

  const std::vector<Gate>& gates() const { return gates_; }

 private:
  std::vector<Gate> gates_;
  std::uint64_t cx_count_ = 0;
  std::uint64_t two_qubit_budget_ = 0;
  std::size_t length_budget_ = 0;
};

}  // namespace vorn::cnot_block
