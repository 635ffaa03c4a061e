#pragma once
// The five circuit metrics of an optimisation report.
#include <cstdint>

#include "circuit/circuit.h"

namespace vorn {

struct CircuitMetrics {
  std::uint64_t gates = 0;            // gate records, measure and reset included
  std::uint64_t two_qubit_gates = 0;  // cx, cz, swap, cy, cp, crx, cry, crz, ch (not ccx, ccz, cswap)
  std::uint64_t depth = 0;            // layers: every gate occupies one layer on each of its qubits
  std::uint64_t t_count = 0;          // t and tdg
  std::uint64_t rz_count = 0;         // rz only (not p)

  friend bool operator==(const CircuitMetrics&, const CircuitMetrics&) = default;
};

// Measures a circuit. Memory grows with the gates and the qubits they use, never with the declared
// qubit count. A qubit operand not below num_qubits is a broken invariant (internal fault naming
// the index and the count); classical bits take no part in depth.
CircuitMetrics circuit_metrics(const Circuit& circuit);

}  // namespace vorn
