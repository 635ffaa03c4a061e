#pragma once
// The qubit operands of a gate list as dense numbers of the used qubits (UsedQubits), three per
// gate, for the pass's frames, seeds and slices. Dense index d stands for the d-th smallest used
// qubit.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "circuit/gate.h"

namespace vorn {

struct QubitCompaction {
  std::vector<std::uint32_t> used;      // the used qubit indices, ascending
  std::vector<std::uint32_t> operands;  // three dense qubit operands per gate (unused slots 0)

  std::uint32_t used_count() const { return static_cast<std::uint32_t>(used.size()); }
  const std::uint32_t* dense(std::size_t gate) const { return operands.data() + 3 * gate; }
};

// The compaction of `gates`, or none when some gate has a qubit operand not below `num_qubits`
// or names one qubit twice.
std::optional<QubitCompaction> number_qubits_ascending(std::span<const Gate> gates, std::uint64_t num_qubits);

}  // namespace vorn
