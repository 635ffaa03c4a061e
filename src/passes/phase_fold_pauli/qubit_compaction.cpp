/*
 * Checks each gate for a repeated qubit operand and for operands out of range. It then copies the
 * dense numbering from NumberedOperands into three fixed slots per gate.
 */
#include "phase_fold_pauli/qubit_compaction.h"

#include "circuit/used_qubits.h"

namespace vorn {

std::optional<QubitCompaction> number_qubits_ascending(std::span<const Gate> gates, std::uint64_t num_qubits) {
  for (const Gate& gate : gates) {
    const std::span<const std::uint32_t> qubits = gate.qubits();
    // A pairwise check within each gate, so a cx naming qubit 3 twice yields none.
    for (std::size_t k = 1; k < qubits.size(); ++k) {
      for (std::size_t j = 0; j < k; ++j)
        if (qubits[j] == qubits[k]) return std::nullopt;
    }
  }
  const NumberedOperands numbered(gates, num_qubits);
  if (numbered.qubits.outside()) return std::nullopt;
  QubitCompaction result;
  const std::span<const std::uint32_t> used = numbered.qubits.used();
  result.used.assign(used.begin(), used.end());
  result.operands.assign(3 * gates.size(), 0);
  const std::uint32_t* next = numbered.operands.data();
  for (std::size_t i = 0; i < gates.size(); ++i) {
    const std::size_t n = gates[i].qubits().size();
    // Gate i's n operands fill slots 3i to 3i+n-1 in order. For example, a cx at gate 2 fills
    // slots 6 and 7, and slot 8 stays 0.
    for (std::size_t k = 0; k < n; ++k) result.operands[3 * i + k] = *next++;
  }
  return result;
}

}  // namespace vorn
