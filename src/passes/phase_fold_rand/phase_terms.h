#pragma once
// Phase terms: groups of phase gates on one parity, merged into one angle.
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "phase_fold_rand/parity_tag.h"
#include "phase_fold_rand/term_map.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/context.h"

namespace vorn {

struct PhaseTerm {
  // The merged phase, relative to `polarity`.
  Angle angle;
  // Input index of the gate that will carry the merged phase: always the latest member.
  std::uint64_t anchor = 0;
  // Input gates merged into the term.
  std::uint64_t count = 1;
  // The anchor gate's qubit.
  std::uint32_t qubit = 0;
  // Bit 0 of the anchor gate's tag.
  bool polarity = false;
};

// What becomes of each input gate: kept as it is, removed, or replaced by the rotation of the
// term whose index it holds.
inline constexpr std::uint64_t kKeepGate = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kRemoveGate = kKeepGate - 1;

struct PhaseTermTable {
  PhaseTermTable(std::size_t gate_count, std::size_t phase_gate_count) : fate(gate_count, kKeepGate) {
    terms.reserve(phase_gate_count);
  }

  // A short chunk's terms and fates fit inline, so that a run on one allocates neither.
  boost::container::small_vector<PhaseTerm, 8> terms;      // in creation order
  PhaseTermMap map;                                        // parity key -> newest term of that key
  boost::container::small_vector<std::uint64_t, 16> fate;  // per input gate
};

// Files the phase gate `gate_index` (rotation by `angle` on `qubit`, whose tag is `tag`): removed
// when the tag is constant (a global phase), merged into the newest term of its parity when the
// merge succeeds and needs no more gates than it replaces, else the start of a new term.
void record_phase_term(PhaseTermTable& table, ParityTag tag, std::uint32_t qubit, Angle angle, std::uint64_t gate_index,
                       AngleContext& context);

// Settles every term: a lone member whose rotation would need two or more gates stays as it is,
// a term whose merged phase is the identity is removed, every other term is replaced at its anchor.
void settle_phase_terms(PhaseTermTable& table);

}  // namespace vorn
