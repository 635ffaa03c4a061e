/*
 * Builds the dense qubit numbering: the constructor checks each operand against the register, then
 * either fills a direct qubit-to-dense table or keeps only the sorted, deduplicated list of used
 * qubits, which sparse_dense bisects.
 */
#include "cancel/qubit_index.h"

#include <algorithm>
#include <string>

#include "support/fault.h"

namespace vorn::cancel {

QubitIndex::QubitIndex(std::span<const Gate> gates, std::uint64_t num_qubits) {
  std::uint64_t operands = 0;
  std::uint32_t highest = 0;
  for (const Gate& gate : gates) {
    for (std::uint32_t q : gate.qubits()) {
      if (q >= num_qubits) {
        internal_fault("gate cancellation: qubit " + std::to_string(q) + " outside a register of " +
                       std::to_string(num_qubits));
      }
      highest = std::max(highest, q);
      ++operands;
    }
  }
  // With no operands, both vectors stay empty and size() is 0.
  if (operands == 0) return;

  constexpr std::uint32_t kUnused = 0xffffffffu;
  // For example, highest 5000 with 3000 operands gives 5000 < 7024, so the table is built; highest
  // 4294967294 with 3 operands uses the sorted list.
  if (static_cast<std::uint64_t>(highest) < 2 * operands + 1024) {
    table_.assign(static_cast<std::size_t>(highest) + 1, kUnused);
    for (const Gate& gate : gates) {
      // A 0 only marks the qubit as used; the loop below then assigns dense numbers in ascending
      // qubit order.
      for (std::uint32_t q : gate.qubits()) table_[q] = 0;
    }
    for (std::uint32_t q = 0; q <= highest; ++q) {
      if (table_[q] == kUnused) continue;
      table_[q] = static_cast<std::uint32_t>(used_.size());
      used_.push_back(q);
    }
    return;
  }
  used_.reserve(operands);
  for (const Gate& gate : gates) {
    for (std::uint32_t q : gate.qubits()) used_.push_back(q);
  }
  std::sort(used_.begin(), used_.end());
  used_.erase(std::unique(used_.begin(), used_.end()), used_.end());
  used_.shrink_to_fit();
}

std::uint32_t QubitIndex::sparse_dense(std::uint32_t qubit) const {
  const auto it = std::lower_bound(used_.begin(), used_.end(), qubit);
  if (it == used_.end() || *it != qubit) internal_fault("gate cancellation: qubit not in use");
  return static_cast<std::uint32_t>(it - used_.begin());
}

}  // namespace vorn::cancel
