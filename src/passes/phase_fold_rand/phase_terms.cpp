#include "phase_fold_rand/phase_terms.h"

#include <utility>

#include "rotation/phase_gates.h"
#include "rotation/rotation_merge.h"

namespace vorn {

void record_phase_term(PhaseTermTable& table, ParityTag tag, std::uint32_t qubit, Angle angle, std::uint64_t gate_index,
                       AngleContext& context) {
  if (tag <= 1) {
    // A constant function: the rotation only changes the global phase.
    table.fate[gate_index] = kRemoveGate;
    return;
  }
  // f and its complement share one key; the polarity tells them apart.
  const ParityTag key = tag & ~static_cast<ParityTag>(1);
  const bool polarity = (tag & 1) != 0;

  table.map.reserve_one();
  PhaseTermMap::Entry& slot = table.map.probe(key);
  if (table.map.holds(slot, key)) {
    PhaseTerm& term = table.terms[slot.term];
    // A phase on the complement of f is the negated phase on f, up to global phase.
    const std::int8_t sign = polarity == term.polarity ? 1 : -1;
    AngleResult<Angle> merged = merge_rotation_angle(context, term.angle, sign, angle);
    if (merged.ok() && z_rotation_gate_count(merged.value()) <= term.count + 1) {
      table.fate[term.anchor] = kRemoveGate;
      term.angle = std::move(merged).value();
      term.qubit = qubit;
      term.polarity = polarity;
      term.anchor = gate_index;
      term.count += 1;
      return;
    }
  }
  // No term for the key, a refused merge, or a merge that would need more gates than it replaces:
  // the gate starts the key's newest term and the older term keeps its gates.
  table.map.assign(slot, key, table.terms.size());
  table.terms.push_back(PhaseTerm{std::move(angle), gate_index, 1, qubit, polarity});
}

void settle_phase_terms(PhaseTermTable& table) {
  for (std::uint64_t index = 0; index < table.terms.size(); ++index) {
    const PhaseTerm& term = table.terms[index];
    if (term.count == 1 && z_rotation_gate_count(term.angle) >= 2) continue;
    if (classify_zero_rotation(term.angle, false) == ZeroRotation::Zero) {
      table.fate[term.anchor] = kRemoveGate;
    } else {
      table.fate[term.anchor] = index;
    }
  }
}

}  // namespace vorn
