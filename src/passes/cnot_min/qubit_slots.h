#pragma once
// Dense slots for the qubits a circuit actually uses.
//
// A circuit may declare up to 4294967295 qubits and use three, so per-qubit state is indexed by
// slot, never by the declared count. When the used indices are dense enough the slot is the qubit
// itself (one array lookup); otherwise the used qubits are numbered in ascending order and looked
// up through a hash map.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "circuit/circuit.h"
#include "support/fx_hash.h"

namespace vorn::cnot_block {

// Slots keep the order of the qubits: a lower qubit always has a lower slot.
class SortedQubitSlots {
 public:
  // Scans every gate's qubits. A qubit at or above the circuit's qubit count is an internal
  // fault (the reader never produces one).
  explicit SortedQubitSlots(const Circuit& circuit);

  // The number of slots (at most the number of qubit operands in the circuit, plus a margin when
  // the direct form is used).
  std::size_t size() const noexcept { return size_; }
  // The slot of a qubit that occurs in the circuit.
  std::uint32_t slot(std::uint32_t qubit) const {
    return sparse_.empty() ? qubit : sparse_.find(qubit)->second;
  }

 private:
  std::size_t size_ = 0;
  std::unordered_map<std::uint32_t, std::uint32_t, FxHashU64> sparse_;
};

}  // namespace vorn::cnot_block
