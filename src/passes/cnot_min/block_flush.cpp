// Ending a block: re-synthesis from its description and the choice between that and its own gates.
#include <algorithm>

#include "angle_stats/angle_stats.h"
#include "cnot_min/block_state.h"
#include "symbolic_angle/rational.h"

namespace vorn::cnot_block {

namespace {

// Whether a phase is exactly zero modulo 2pi, so that its term needs no gate. A binary64 value is
// never zero (zero is always the rational 0) and stays.
bool vanishes(const Angle& angle) {
  if (angle.is_float()) return false;
  const std::optional<std::uint32_t> k = quarter_pi_index(angle, /*wide=*/false);
  if (k) return *k == 0;
  return angle.is_expr() && angle.node()->sign() == SignClass::Zero;
}

// Turns every accumulator into one canonical angle in the term table.
void resolve_accumulators(BlockState& state) {
  for (auto& [key, accumulator] : state.accumulators) {
    auto built = build_sum(state.context, accumulator.sum_terms(), accumulator.budget());
    if (!built.ok()) {
      state.failed = true;
      record_refused_merge(built.error().kind);
      continue;
    }
    state.terms.find_or_insert(key) = std::move(built).value();
  }
}

// Builds the replacement of the block in the candidate; false when it cannot beat the block.
bool synthesize_block(BlockState& state) {
  FlushWorkspace& work = state.flush;
  Candidate& candidate = work.candidate;
  candidate.start(state.block_two_qubit_gates, state.block_gates.size());

  work.terms.clear();
  for (const PhaseTermTable::Entry& entry : state.terms.entries()) {
    if (!vanishes(entry.angle)) work.terms.push_back(NetworkTerm{entry.key, &entry.angle});
  }
  std::sort(work.terms.begin(), work.terms.end(),
            [](const NetworkTerm& a, const NetworkTerm& b) { return a.key < b.key; });

  const std::span<const std::uint32_t> qubits = state.block_wires;
  if (!work.network.synthesize(work.terms, qubits, candidate)) return false;

  // Bring every wire to the parity the block leaves on it.
  const std::span<const Bits128> current = work.network.current();
  if (!std::equal(current.begin(), current.end(), state.parities.begin(), state.parities.end())) {
    if (!invert_gf2(current, work.work, work.inverse)) return false;
    work.transform.resize(state.parities.size());
    for (std::size_t w = 0; w < state.parities.size(); ++w) {
      Bits128 row = 0;
      for_each_bit(state.parities[w], [&](unsigned k) { row ^= work.inverse[k]; });
      work.transform[w] = row;
    }
    if (!reduce_to_identity(work.transform, candidate.cx_room(), work.row_ops)) return false;
    for (auto op = work.row_ops.rbegin(); op != work.row_ops.rend(); ++op) {
      if (!candidate.add_cx(qubits[op->from], qubits[op->into])) return false;
    }
  }

  for (std::size_t w = 0; w < state.negated.size(); ++w) {
    if (state.negated[w] != 0 && !candidate.add_x(qubits[w])) return false;
  }
  return candidate.wins();
}

}  // namespace

void cnot_min_flush_block(BlockState& state, std::vector<Gate>& out) {
  if (state.block_gates.empty()) {
    cnot_min_reset_block(state);
    return;
  }
  resolve_accumulators(state);
  if (!state.failed && synthesize_block(state)) {
    const std::vector<Gate>& gates = state.flush.candidate.gates();
    out.insert(out.end(), gates.begin(), gates.end());
  } else {
    out.insert(out.end(), state.block_gates.begin(), state.block_gates.end());
  }
  cnot_min_reset_block(state);
}

void cnot_min_reset_block(BlockState& state) {
  // clear() on an unordered map walks every bucket, so an empty map is left alone.
  if (!state.accumulators.empty()) state.accumulators.clear();
  for (std::uint32_t slot : state.block_slots) state.wire_map[slot] = kNotInBlock;
  state.block_wires.clear();
  state.block_slots.clear();
  state.parities.clear();
  state.negated.clear();
  state.terms.clear();
  state.failed = false;
  state.block_gates.clear();
  state.block_two_qubit_gates = 0;
}

}  // namespace vorn::cnot_block
