/*
 * Builds small circuits for the optimiser's tests and turns them back into text that can be
 * compared. describe prints one gate as its kind name, its operands in stored order and its angle
 * if it has one. The circuit overload does this for each gate in order, so a test can compare a
 * whole circuit with a vector of lines. make_circuit and the g1, g2, g3 and rz builders wrap the
 * Gate factories.
 */
#pragma once
// Small builders and a readable gate form for the optimiser's tests.
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "symbolic_angle/angle.h"

namespace vorn::testing {

// "cx 0 1", "rz 2 (angle)", "measure 0 1": kind, operands in statement order, then the angle.
inline std::string describe(const Gate& gate) {
  std::string text(kind_name(gate.kind()));
  for (uint32_t operand : gate.operands()) text += " " + std::to_string(operand);
  // Parentheses appear only when angle() is non-null, so a gate with no angle prints as its kind
  // and operands alone.
  if (const Angle* angle = gate.angle()) text += " (" + to_string(*angle) + ")";
  return text;
}

inline std::vector<std::string> describe(const Circuit& circuit) {
  std::vector<std::string> lines;
  for (const Gate& gate : circuit.gates) lines.push_back(describe(gate));
  return lines;
}

inline Circuit make_circuit(uint64_t num_qubits, std::vector<Gate> gates, uint64_t num_clbits = 0) {
  Circuit circuit;
  circuit.gates = std::move(gates);
  circuit.num_qubits = num_qubits;
  circuit.num_clbits = num_clbits;
  return circuit;
}

inline Gate g1(GateKind kind, uint32_t q) { return Gate::one_qubit(kind, q); }
inline Gate g2(GateKind kind, uint32_t a, uint32_t b) { return Gate::two_qubit(kind, a, b); }
inline Gate g3(GateKind kind, uint32_t a, uint32_t b, uint32_t c) { return Gate::three_qubit(kind, a, b, c); }
// The default angle lets a test that needs some rotation, but not a particular value, write rz(q).
inline Gate rz(uint32_t q, Angle angle = Angle::pi_multiple(1, 3)) {
  return Gate::rotation(GateKind::Rz, q, std::move(angle));
}

}  // namespace vorn::testing
