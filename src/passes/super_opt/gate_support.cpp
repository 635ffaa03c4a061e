#include "super_opt/gate_support.h"

#include <algorithm>
#include <span>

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

}  // namespace vorn
