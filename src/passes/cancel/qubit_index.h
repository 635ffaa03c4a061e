#pragma once
// Dense numbering of the qubits a gate list actually uses, so that per-qubit state follows the
// qubits in use rather than the declared register (which may declare 4294967295 qubits and use
// three).
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/gate.h"

namespace vorn::cancel {

class QubitIndex {
 public:
  // Numbers the qubits of `gates` 0, 1, ... in ascending qubit order. A qubit at or above
  // `num_qubits` is an internal fault.
  QubitIndex(std::span<const Gate> gates, std::uint64_t num_qubits);

  // The number of qubits in use.
  std::uint32_t size() const { return static_cast<std::uint32_t>(used_.size()); }
  // The dense number of a qubit in use.
  std::uint32_t dense(std::uint32_t qubit) const { return table_.empty() ? sparse_dense(qubit) : table_[qubit]; }
  // The qubit with dense number `index`.
  std::uint32_t qubit(std::uint32_t index) const { return used_[index]; }

 private:
  std::uint32_t sparse_dense(std::uint32_t qubit) const;

  std::vector<std::uint32_t> used_;   // ascending
  // Direct qubit -> dense table, kept only while the highest used qubit is small next to the
  // number of operands (so its size is bounded by the gate list); otherwise lookups bisect used_.
  std::vector<std::uint32_t> table_;
};

}  // namespace vorn::cancel
