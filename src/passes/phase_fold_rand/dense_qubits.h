#pragma once
// The qubit operands of a circuit as dense numbers of the used qubits (UsedQubits), laid out for
// the pass's single walk over the gates.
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
DenseQubits dense_qubit_operands(const Circuit& circuit, const char* pass_name);

}  // namespace vorn
