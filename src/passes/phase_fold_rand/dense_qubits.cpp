/*
 * Renumbers a circuit's qubit operands densely through NumberedOperands and counts its z, s, sdg,
 * t, tdg and rz gates. An out-of-range operand is an internal fault, not a fallback.
 */
#include "phase_fold_rand/dense_qubits.h"

#include <string>
#include <utility>

#include "circuit/used_qubits.h"
#include "support/fault.h"

namespace vorn {
namespace {

// The gate kinds the pass records as phase terms, counted so the term table can be sized up front.
bool is_phase_kind(GateKind kind) {
  switch (kind) {
    case GateKind::Z:
    case GateKind::S:
    case GateKind::Sdg:
    case GateKind::T:
    case GateKind::Tdg:
    case GateKind::Rz: return true;
    default: return false;
  }
}

}  // namespace

DenseQubits dense_qubit_operands(const Circuit& circuit, const char* pass_name) {
  NumberedOperands numbered(circuit.gates, circuit.num_qubits);
  // Only the first out-of-range operand is reported, giving its gate index, its qubit and the
  // circuit's qubit count.
  if (const std::optional<UsedQubits::Outside>& outside = numbered.qubits.outside()) {
    internal_fault(std::string(pass_name) + ": gate " + std::to_string(outside->gate) + ": qubit index " +
                   std::to_string(outside->qubit) + " out of range (the circuit has " +
                   std::to_string(circuit.num_qubits) + " qubits)");
  }
  DenseQubits dense;
  dense.operands = std::move(numbered.operands);
  for (const Gate& gate : circuit.gates) {
    if (is_phase_kind(gate.kind())) ++dense.phase_gates;
  }
  dense.used = numbered.qubits.size();
  return dense;
}

}  // namespace vorn
