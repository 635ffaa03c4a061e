/*
 * Maps each used qubit to a slot in one or two passes over the gates: the first checks every
 * operand against the declared count and finds the highest used qubit, and only sparse use leads
 * to a second pass that sorts, deduplicates and numbers the operands.
 */
#include "cnot_min/qubit_slots.h"

#include <algorithm>
#include <vector>

#include "support/fault.h"

namespace vorn::cnot_block {

SortedQubitSlots::SortedQubitSlots(const Circuit& circuit) {
  std::uint64_t highest_plus_one = 0;
  std::uint64_t operands = 0;
  for (const Gate& gate : circuit.gates) {
    for (std::uint32_t qubit : gate.qubits()) {
      if (qubit >= circuit.num_qubits) internal_fault("cnot_min: gate qubit outside the circuit");
      highest_plus_one = std::max<std::uint64_t>(highest_plus_one, std::uint64_t{qubit} + 1);
      ++operands;
    }
  }
  // The direct form wastes at most a constant factor over the operands seen.
  if (highest_plus_one <= 2 * operands + 1024) {
    size_ = static_cast<std::size_t>(highest_plus_one);
    return;
  }
  // Example: three operands, all on qubit 5000, give 5001 > 2 * 3 + 1024 = 1030, so that qubit
  // gets the single slot 0.
  std::vector<std::uint32_t> used;
  used.reserve(static_cast<std::size_t>(operands));
  for (const Gate& gate : circuit.gates) {
    for (std::uint32_t qubit : gate.qubits()) used.push_back(qubit);
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  sparse_.reserve(used.size());
  for (std::size_t i = 0; i < used.size(); ++i) sparse_.emplace(used[i], static_cast<std::uint32_t>(i));
  size_ = used.size();
}

}  // namespace vorn::cnot_block
