// This build has no certified rotation synthesis: a circuit without rotations is copied, and the
// first rotation fails with a message saying so. A rotation is never passed through unchanged.
#include "synthesis/decompose_rotations.h"

#include <cmath>
#include <mutex>

#include "angle_stats/angle_stats.h"
#include "optimize/thread_pool.h"
#include "support/text.h"

namespace vorn {
namespace {

// Synthesis runs one call at a time across the process, also when chunks run in parallel.
std::mutex synthesis_mutex;

bool operands_valid(const Gate& gate, const Circuit& circuit) {
  const auto qubits = gate.qubits();
  for (std::size_t i = 0; i < qubits.size(); ++i) {
    if (qubits[i] >= circuit.num_qubits) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (qubits[j] == qubits[i]) return false;
    }
  }
  if (gate.info().has_clbit && gate.clbit() >= circuit.num_clbits) return false;
  return true;
}

}  // namespace

Result<Circuit, std::string> decompose_rotations_run(const Circuit& circuit, double epsilon) {
  if (!(epsilon > 0.0) || !std::isfinite(epsilon)) {
    return failure(std::string("rotation synthesis epsilon must be positive and finite"));
  }
  for (std::size_t i = 0; i < circuit.gates.size(); ++i) {
    if (!operands_valid(circuit.gates[i], circuit)) {
      return failure("gate " + std::to_string(i) + ": invalid circuit operand");
    }
  }
  return run_under_process_lock(synthesis_mutex, [&]() -> Result<Circuit, std::string> {
    Circuit out;
    out.num_qubits = circuit.num_qubits;
    out.num_clbits = circuit.num_clbits;
    out.gates.reserve(circuit.gates.size());
    for (std::size_t i = 0; i < circuit.gates.size(); ++i) {
      const Gate& gate = circuit.gates[i];
      if (kRotationDecompositionKinds.contains(gate.kind())) {
        record_synthesis_failure();
        return failure("gate " + std::to_string(i) + ", epsilon " + display_f64(epsilon) +
                       ": certified rotation synthesis is not available in this build");
      }
      out.gates.push_back(clone_gate(gate));
    }
    return out;
  });
}

}  // namespace vorn
