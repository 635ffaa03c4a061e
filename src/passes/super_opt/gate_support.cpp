#include "super_opt/gate_support.h"

#include <algorithm>

namespace vorn {

GateSupport gate_support(const Gate& gate) {
  GateSupport support;
  const std::span<const std::uint32_t> qubits = gate.qubits();
  // Insertion into the sorted prefix, dropping repeats (at most three qubits).
  for (const std::uint32_t q : qubits) {
    std::size_t at = support.count;
    while (at > 0 && support.qubits[at - 1] > q) --at;
    if (at > 0 && support.qubits[at - 1] == q) continue;
    for (std::size_t i = support.count; i > at; --i) support.qubits[i] = support.qubits[i - 1];
    support.qubits[at] = q;
    ++support.count;
  }
  return support;
}

FirstUseQubitSlots::FirstUseQubitSlots(std::initializer_list<std::span<const Gate>> gate_lists,
                                       std::uint64_t num_qubits) {
  std::size_t operand_count = 0;
  for (const std::span<const Gate> gates : gate_lists) operand_count += 3 * gates.size();
  // Direct slots cost one entry per declared qubit: worth it while that stays in proportion to the
  // gates.
  if (num_qubits <= 2 * operand_count + 64) {
    size_ = static_cast<std::size_t>(num_qubits);
    return;
  }
  direct_ = false;
  for (const std::span<const Gate> gates : gate_lists) {
    for (const Gate& gate : gates) {
      for (const std::uint32_t q : gate.qubits()) {
        if (sparse_.emplace(q, static_cast<std::uint32_t>(sparse_.size())).second) size_ = sparse_.size();
      }
    }
  }
}

}  // namespace vorn
