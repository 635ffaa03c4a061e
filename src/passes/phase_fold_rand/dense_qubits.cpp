#include "phase_fold_rand/dense_qubits.h"

#include <string>

#include "support/fault.h"

namespace vorn {
namespace {

// Open-addressing map from a qubit index to its dense number. Qubit indices are below the
// declared count, which is at most 4294967295, so that value never occurs and marks a free slot.
class QubitNumbering {
 public:
  QubitNumbering() : slots_(64, kFree), mask_(63) {}

  std::uint32_t number(std::uint32_t qubit) {
    std::size_t index = slot_of(qubit);
    for (;;) {
      Slot& slot = slots_[index];
      if (slot.qubit == qubit) return slot.number;
      if (slot.qubit == kFreeQubit) break;
      index = (index + 1) & mask_;
    }
    const std::uint32_t number = count_;
    ++count_;
    slots_[index] = Slot{qubit, number};
    if (std::size_t{count_} * 2 > slots_.size()) grow();
    return number;
  }
  std::uint32_t count() const { return count_; }

 private:
  static constexpr std::uint32_t kFreeQubit = 0xffffffffu;
  struct Slot {
    std::uint32_t qubit;
    std::uint32_t number;
  };
  static constexpr Slot kFree{kFreeQubit, 0};

  std::size_t slot_of(std::uint32_t qubit) const {
    return static_cast<std::size_t>((qubit * 0x9e3779b97f4a7c15ULL) >> 32) & mask_;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2, kFree);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.qubit == kFreeQubit) continue;
      std::size_t index = slot_of(slot.qubit);
      while (slots_[index].qubit != kFreeQubit) index = (index + 1) & mask_;
      slots_[index] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_;
  std::uint32_t count_ = 0;
};

bool is_phase_kind(GateKind kind) {
  switch (kind) {
    case GateKind::Z:
    case GateKind::S:
    case GateKind::Sdg:
    case GateKind::T:
    case GateKind::Tdg:
    case GateKind::Rz:
      return true;
    default:
      return false;
  }
}

}  // namespace

DenseQubits number_qubits_by_first_use(const Circuit& circuit, const char* pass_name) {
  DenseQubits dense;
  dense.operands.reserve(circuit.gates.size() * 2);
  QubitNumbering numbering;
  for (std::size_t i = 0; i < circuit.gates.size(); ++i) {
    const Gate& gate = circuit.gates[i];
    for (std::uint32_t qubit : gate.qubits()) {
      if (qubit >= circuit.num_qubits) {
        internal_fault(std::string(pass_name) + ": gate " + std::to_string(i) + ": qubit index " +
                       std::to_string(qubit) + " out of range (the circuit has " +
                       std::to_string(circuit.num_qubits) + " qubits)");
      }
      dense.operands.push_back(numbering.number(qubit));
    }
    if (is_phase_kind(gate.kind())) ++dense.phase_gates;
  }
  dense.used = numbering.count();
  return dense;
}

}  // namespace vorn
