#pragma once
// Renumbering of the qubits a circuit actually uses into 0 .. used-1, so per-qubit state is sized
// by the qubits used, not by the declared count (which may be 4294967295 for three used qubits).
#include <cstdint>
#include <vector>

#include "circuit/circuit.h"

namespace vorn {

struct DenseQubits {
  // The qubit operands of every gate, in gate order and operand order, renumbered densely
  // (gate i's operands follow those of gate i-1; a gate has info().qubit_operands of them).
  std::vector<std::uint32_t> operands;
  // Number of distinct qubits used.
  std::uint32_t used = 0;
  // Number of z, s, sdg, t, tdg and rz gates.
  std::size_t phase_gates = 0;
};

// Checks every qubit operand against the circuit's qubit count, in gate order and operand order
// (an operand not below it is an internal fault naming `pass_name`), and renumbers them.
DenseQubits number_qubits_by_first_use(const Circuit& circuit, const char* pass_name);

}  // namespace vorn
