// Feeding gates into a block: what belongs to a block, what ends it, and the affine parity map.

#include "cnot_min/block_state.h"
#include "support/fault.h"

namespace vorn::cnot_block {

namespace {

// Outside ends the block, Phase adds a term on one wire's parity, Negation complements a wire,
// Cnot xors parity rows, and ControlledZ adds three terms.
enum class Role : std::uint8_t { Outside, Phase, Negation, Cnot, ControlledZ };

// The CNOT-dihedral kinds; every other kind ends a block.
Role role_of(GateKind kind) {
  switch (kind) {
    case GateKind::S:
    case GateKind::Sdg:
    case GateKind::Z:
    case GateKind::T:
    case GateKind::Tdg:
    case GateKind::Rz: return Role::Phase;
    case GateKind::X: return Role::Negation;
    case GateKind::Cx: return Role::Cnot;
    case GateKind::Cz: return Role::ControlledZ;
    default: return Role::Outside;
  }
}

// Pi/2 and 3pi/2 serve both s and sdg and the three terms of a cz.
Angle quarter_turn() { return Angle::pi_multiple(1, 2); }
Angle three_quarter_turn() { return Angle::pi_multiple(3, 2); }

// The phase a phase gate puts on its wire's parity (rz up to global phase).
Angle phase_of(const Gate& gate) {
  // Sdg and tdg map to 2pi minus their turn (3pi/2, 7pi/4), so every fixed phase here is a
  // nonnegative multiple of pi below 2pi.
  switch (gate.kind()) {
    case GateKind::S: return quarter_turn();
    case GateKind::Sdg: return three_quarter_turn();
    case GateKind::Z: return Angle::pi_multiple(1, 1);
    case GateKind::T: return Angle::pi_multiple(1, 4);
    case GateKind::Tdg: return Angle::pi_multiple(7, 4);
    case GateKind::Rz: return *gate.angle();
    default: internal_fault("cnot_min: phase of a gate that is not a phase gate");
  }
}

// Splits the 128-bit parity into the two 64-bit halves that cnot_min_add_phase_term takes.
void add_term(BlockState& state, Bits128 key, bool negated, const Angle& angle) {
  cnot_min_add_phase_term(state, low_word(key), high_word(key), negated, angle);
}

// A gate qubit outside the circuit is an internal fault here, not an input error.
UsedQubits used_qubits_of(const Circuit& circuit) {
  UsedQubits used(circuit.gates, circuit.num_qubits);
  if (used.outside()) internal_fault("cnot_min: gate qubit outside the circuit");
  return used;
}

}  // namespace

// For example, max_wires 0 becomes 1 and 300 becomes kMaxBlockWires. The wire map starts with
// every slot set to kNotInBlock.
BlockState::BlockState(const Circuit& circuit, std::uint64_t max_wires_in, std::uint64_t max_block_terms_in,
                       AngleContext& context_in)
    : max_wires(max_wires_in == 0               ? 1
                : max_wires_in > kMaxBlockWires ? kMaxBlockWires
                                                : max_wires_in),
      max_block_terms(max_block_terms_in == 0 ? 1 : max_block_terms_in),
      context(context_in),
      qubit_slots(used_qubits_of(circuit)),
      wire_map(qubit_slots.size(), kNotInBlock) {}

// A qubit already in the block keeps its index. A new qubit gets the next index, a parity of just
// its own input bit (index 2 gets bit 2), and no negation.
std::uint64_t intern_wire(BlockState& state, std::uint32_t qubit) {
  const std::uint32_t slot = state.qubit_slots.dense(qubit);
  if (slot >= state.wire_map.size()) internal_fault("cnot_min: qubit outside the wire map");
  std::uint64_t& entry = state.wire_map[slot];
  if (entry != kNotInBlock) return entry;
  const std::uint64_t index = state.block_wires.size();
  // cnot_min_feed_gate checks the width against max_wires before interning, so reaching 128 here
  // is an internal fault.
  if (index >= kMaxBlockWires) internal_fault("cnot_min: block wider than 128 wires");
  entry = index;
  state.block_wires.push_back(qubit);
  state.block_slots.push_back(slot);
  state.parities.push_back(bit128(static_cast<unsigned>(index)));
  state.negated.push_back(0);
  return index;
}

bool cnot_min_feed_gate(BlockState& state, const Gate& gate, std::vector<Gate>& out) {
  const Role role = role_of(gate.kind());
  // A cx or cz whose two operands are one qubit is handled like any gate outside a block: the
  // block is flushed and the gate passes through.
  if (role == Role::Outside || ((role == Role::Cnot || role == Role::ControlledZ) && gate.qubit(0) == gate.qubit(1))) {
    cnot_min_flush_block(state, out);
    return true;
  }

  // After a flush the same gate is retried on the empty block, where it either fits or passes
  // through, so each gate causes at most one flush.
  for (;;) {
    std::uint64_t new_wires = 0;
    for (std::uint32_t qubit : gate.qubits()) {
      // Counts the wires the gate would add; a cx with one operand in the block adds 1.
      if (state.wire_map[state.qubit_slots.dense(qubit)] == kNotInBlock) ++new_wires;
    }
    if (state.block_wires.size() + new_wires > state.max_wires) {
      // Only a cx or cz can find an empty block too narrow (one wire allowed): it passes through.
      if (state.block_gates.empty()) return true;
      cnot_min_flush_block(state, out);
      continue;
    }

    switch (role) {
      case Role::Phase: {
        const std::uint64_t wire = intern_wire(state, gate.qubit());
        const Bits128 key = state.parities[wire];
        // A new parity past the term limit ends the block. An existing parity only changes its
        // angle, so it is still taken at the limit.
        if (state.terms.size() >= state.max_block_terms && !state.terms.contains(key)) {
          cnot_min_flush_block(state, out);
          continue;
        }
        // The phase lands on the parity the wire holds now, not on the qubit's input.
        add_term(state, key, state.negated[wire] != 0, phase_of(gate));
        break;
      }
      case Role::Negation: {
        const std::uint64_t wire = intern_wire(state, gate.qubit());
        state.negated[wire] ^= 1;
        break;
      }
      case Role::Cnot: {
        const std::uint64_t control = intern_wire(state, gate.control());
        const std::uint64_t target = intern_wire(state, gate.target());
        // If the control holds a^b and the target holds c, the target then holds a^b^c.
        // Complements combine the same way.
        state.parities[target] ^= state.parities[control];
        state.negated[target] ^= state.negated[control];
        // This count is the candidate's two-qubit budget when the block flushes.
        ++state.block_two_qubit_gates;
        break;
      }
      case Role::ControlledZ: {
        // (-1)^(ab) is a phase pi/2 on a, pi/2 on b and 3pi/2 on a xor b.
        const std::uint64_t a = intern_wire(state, gate.control());
        const std::uint64_t b = intern_wire(state, gate.target());
        // Check of the identity: a=b=1 gives pi/2+pi/2+0 = pi, which is -1. a=1, b=0 gives
        // pi/2+3pi/2 = 2pi, which is 1.
        add_term(state, state.parities[a], state.negated[a] != 0, quarter_turn());
        add_term(state, state.parities[b], state.negated[b] != 0, quarter_turn());
        add_term(state, state.parities[a] ^ state.parities[b], (state.negated[a] ^ state.negated[b]) != 0,
                 three_quarter_turn());
        ++state.block_two_qubit_gates;
        break;
      }
      case Role::Outside: break;
    }
    // The copy lets the block be emitted unchanged when re-synthesis fails or loses.
    state.block_gates.push_back(clone_gate(gate));
    return false;
  }
}

}  // namespace vorn::cnot_block
