/*
 * Streams the circuit's gates through one BlockState: each gate either joins the open block or
 * passes through once that block is flushed into the result, and the block still open after the
 * last gate is flushed at the end.
 */
#include "cnot_min/cnot_min.h"

#include "cnot_min/block_state.h"

namespace vorn {

Circuit cnot_min(const Circuit& circuit, std::uint64_t max_wires, std::uint64_t max_block_terms,
                 AngleContext& context) {
  cnot_block::BlockState state(circuit, max_wires, max_block_terms, context);
  Circuit result;
  result.num_qubits = circuit.num_qubits;
  result.num_clbits = circuit.num_clbits;
  result.gates.reserve(circuit.gates.size());
  for (const Gate& gate : circuit.gates) {
    if (cnot_block::cnot_min_feed_gate(state, gate, result.gates)) result.gates.push_back(clone_gate(gate));
  }
  cnot_block::cnot_min_flush_block(state, result.gates);
  return result;
}

}  // namespace vorn
