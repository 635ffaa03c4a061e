#include "phase_fold_rand/dense_qubits.h"

#include <string>

#include "circuit/used_qubits.h"
#include "support/fault.h"

namespace vorn {
namespace {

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

DenseQubits dense_qubit_operands(const Circuit& circuit, const char* pass_name) {
  const UsedQubits qubits(circuit.gates, circuit.num_qubits);
  if (const std::optional<UsedQubits::Outside>& outside = qubits.outside()) {
    internal_fault(std::string(pass_name) + ": gate " + std::to_string(outside->gate) + ": qubit index " +
                   std::to_string(outside->qubit) + " out of range (the circuit has " +
                   std::to_string(circuit.num_qubits) + " qubits)");
  }
  DenseQubits dense;
  dense.operands.reserve(circuit.gates.size() * 2);
  // Consecutive gates often share a qubit; a repeat skips the lookup.
  std::uint32_t last_qubit = 0xffffffffu;
  std::uint32_t last_dense = 0;
  for (const Gate& gate : circuit.gates) {
    for (std::uint32_t qubit : gate.qubits()) {
      if (qubit != last_qubit) {
        last_qubit = qubit;
        last_dense = qubits.dense(qubit);
      }
      dense.operands.push_back(last_dense);
    }
    if (is_phase_kind(gate.kind())) ++dense.phase_gates;
  }
  dense.used = qubits.size();
  return dense;
}

}  // namespace vorn
