#pragma once
// The state of one CNOT-dihedral block as gates are fed into it.
//
// A block is a maximal run of x, cx, cz and diagonal phase gates (s, sdg, z, t, tdg, rz). It is
// described by an affine parity map over at most 128 wires (each wire holds the exclusive-or of a
// set of block inputs, possibly complemented) and a table of phase terms (parity -> exact angle).
// When the block ends it is re-synthesised from that description (block_flush.cpp) and the state is
// emptied; every list keeps its storage for the next block.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/used_qubits.h"
#include "cnot_min/bits128.h"
#include "cnot_min/candidate.h"
#include "cnot_min/gf2.h"
#include "cnot_min/parity_network.h"
#include "cnot_min/phase_term_table.h"
#include "symbolic_angle/context.h"

namespace vorn::cnot_block {

// Wire-map entry of a qubit that is not in the current block.
inline constexpr std::uint64_t kNotInBlock = ~std::uint64_t{0};

// Storage the re-synthesis reuses from block to block.
struct FlushWorkspace {
  std::vector<NetworkTerm> terms;
  ParityNetwork network;
  Candidate candidate;
  std::vector<Bits128> work;
  std::vector<Bits128> inverse;
  std::vector<Bits128> transform;
  std::vector<RowOp> row_ops;
};

struct BlockState {
  // Clamps the limits (max_wires to 1 .. 128, max_block_terms to at least 1) and sizes the wire
  // map by the qubits the circuit uses.
  BlockState(const Circuit& circuit, std::uint64_t max_wires, std::uint64_t max_block_terms, AngleContext& context);

  std::uint64_t max_wires;
  std::uint64_t max_block_terms;
  // All phase arithmetic of the pass happens here.
  AngleContext& context;

  // The slot of a qubit is its dense number among the qubits the circuit uses.
  UsedQubits qubit_slots;
  // By qubit slot: the qubit's dense index in the block, or kNotInBlock.
  std::vector<std::uint64_t> wire_map;
  // By dense index: the qubit, its slot, its parity and whether it holds the parity's complement.
  std::vector<std::uint32_t> block_wires;
  std::vector<std::uint32_t> block_slots;
  std::vector<Bits128> parities;
  std::vector<std::uint8_t> negated;

  PhaseTermTable terms;
  // Keys whose phase involves multi-node symbolic expressions are summed exactly here and turned
  // into one angle when the block ends.
  std::unordered_map<Bits128, AngleAccumulator, Bits128Hash> accumulators;

  // Copies of the absorbed gates, emitted instead of the re-synthesis when that does not win.
  std::vector<Gate> block_gates;
  std::uint64_t block_two_qubit_gates = 0;
  // Phase arithmetic of the block failed: the block's own gates are emitted.
  bool failed = false;

  FlushWorkspace flush;
};

// Feeds one gate. Answers true when the gate passes through (it is not part of any block); the
// caller then appends a copy of it after whatever the call flushed into `out`.
bool cnot_min_feed_gate(BlockState& state, const Gate& gate, std::vector<Gate>& out);

// The qubit's dense index, adding it to the block when it is new.
std::uint64_t intern_wire(BlockState& state, std::uint32_t qubit);

// Adds `angle` to the phase of the parity key (low, high); with `negated` set the wire holds the
// parity's complement, and a phase on the complement is the negated phase on the parity (up to
// global phase).
void cnot_min_add_phase_term(BlockState& state, std::uint64_t key_low, std::uint64_t key_high, bool negated,
                             const Angle& angle);

// Appends the block's replacement, or its own gates, to `out` and empties the block.
void cnot_min_flush_block(BlockState& state, std::vector<Gate>& out);

// Empties the block, keeping every allocation.
void cnot_min_reset_block(BlockState& state);

}  // namespace vorn::cnot_block
