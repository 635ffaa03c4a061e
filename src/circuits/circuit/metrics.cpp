#include "circuit/metrics.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/fault.h"

namespace vorn {
namespace {

[[noreturn]] void qubit_out_of_range(std::uint64_t num_qubits, std::uint32_t qubit) {
  internal_fault("index out of bounds: the len is " + std::to_string(num_qubits) + " but the index is " +
                 std::to_string(qubit));
}

// Walks the gates with a layer counter per qubit, kept in `Layers` (indexed by qubit, a missing
// counter reads as 0).
template <class Layers>
CircuitMetrics measure_gates(const Circuit& circuit, Layers& layers) {
  CircuitMetrics metrics;
  metrics.gates = circuit.gates.size();
  for (const Gate& gate : circuit.gates) {
    const GateKindInfo& info = gate.info();
    metrics.two_qubit_gates += info.two_qubit ? 1 : 0;
    metrics.t_count += info.t_count;
    metrics.rz_count += info.counts_as_rz ? 1 : 0;

    const std::span<const std::uint32_t> qubits = gate.qubits();
    std::uint64_t layer = 0;
    for (std::uint32_t q : qubits) {
      if (q >= circuit.num_qubits) qubit_out_of_range(circuit.num_qubits, q);
      layer = std::max(layer, layers[q]);
    }
    ++layer;
    for (std::uint32_t q : qubits) layers[q] = layer;
    metrics.depth = std::max(metrics.depth, layer);
  }
  return metrics;
}

}  // namespace

CircuitMetrics circuit_metrics(const Circuit& circuit) {
  // A dense counter array is fastest, but only affordable when the declared qubit count is in
  // proportion to the gate list (at most three qubits per gate); a circuit may declare up to
  // 2^32 - 1 qubits and use two of them, so otherwise only the qubits in use get a counter.
  const std::uint64_t dense_limit = 3 * static_cast<std::uint64_t>(circuit.gates.size()) + 1024;
  if (circuit.num_qubits <= dense_limit) {
    std::vector<std::uint64_t> layers(circuit.num_qubits, 0);
    return measure_gates(circuit, layers);
  }
  std::unordered_map<std::uint32_t, std::uint64_t> layers;
  return measure_gates(circuit, layers);
}

}  // namespace vorn
