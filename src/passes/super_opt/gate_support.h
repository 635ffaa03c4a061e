#pragma once
// The qubits a gate acts on, as the SuperOpt sweep sees them, and dense per-qubit slots for the
// qubits a circuit actually uses (a circuit may declare four billion qubits and use three, so
// per-qubit state is never sized by the declared count).
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <unordered_map>

#include "circuit/gate.h"
#include "support/fx_hash.h"

namespace vorn {

// The distinct qubits of a gate in ascending order (one to three; a measure's classical bit is not
// a qubit).
struct GateSupport {
  std::array<std::uint32_t, 3> qubits{};
  std::uint8_t count = 0;

  const std::uint32_t* begin() const { return qubits.data(); }
  const std::uint32_t* end() const { return qubits.data() + count; }
  std::size_t size() const { return count; }
  std::uint32_t operator[](std::size_t i) const { return qubits[i]; }
};

GateSupport gate_support(const Gate& gate);

// Slot numbers 0..size()-1 for the qubits used by some gate lists. When the used qubits are dense
// enough the slot is the qubit itself; otherwise slots are handed out through a hash map in the
// order of first use.
class FirstUseQubitSlots {
 public:
  // Every qubit of every gate must be below `num_qubits`.
  FirstUseQubitSlots(std::initializer_list<std::span<const Gate>> gate_lists, std::uint64_t num_qubits);

  std::size_t size() const { return size_; }
  // The slot of a qubit used by one of the gate lists.
  std::uint32_t slot(std::uint32_t qubit) const { return direct_ ? qubit : sparse_.find(qubit)->second; }

 private:
  bool direct_ = true;
  std::size_t size_ = 0;
  std::unordered_map<std::uint32_t, std::uint32_t, FxHashU64> sparse_;
};

}  // namespace vorn
