/*
 * Sets up and refreshes the working state of gate cancellation. The constructor maps the used
 * qubits to dense indices, faulting on any qubit outside the register. ensure_tracks builds one
 * track per qubit: the positions of the gates on it in gate order, each with its kind and slot
 * byte. compact drops removed gates, writes pending one-qubit replacements and recounts the
 * survivors. It marks the tracks stale, so each sweep that changed the list is followed by compact
 * and then ensure_tracks.
 */
#include "cancel/cancel_state.h"

#include <algorithm>
#include <string>

#include "cancel/cancel_rules.h"
#include "support/fault.h"

namespace vorn::cancel {
namespace {

UsedQubits used_qubits_of(std::span<const Gate> gates, std::uint64_t num_qubits) {
  UsedQubits used(gates, num_qubits, "gate cancellation: qubit not in use");
  if (const std::optional<UsedQubits::Outside>& outside = used.outside()) {
    internal_fault("gate cancellation: qubit " + std::to_string(outside->qubit) + " outside a register of " +
                   std::to_string(num_qubits));
  }
  return used;
}

}  // namespace

template <class Pos>
CancelState<Pos>::CancelState(AngleContext& context, std::span<const Gate> gates, std::uint64_t num_qubits,
                              CommutationScan scan)
    : context(context), scan(scan), qubits(used_qubits_of(gates, num_qubits)) {
  // Per-qubit arrays are indexed by dense qubit. Qubit q's track is [track_begin[q],
  // track_begin[q+1]), hence the extra entry. marks and replacement are indexed by gate position.
  stacks.resize(qubits.size());
  track_begin.assign(static_cast<std::size_t>(qubits.size()) + 1, 0);
  track_count.assign(qubits.size(), 0);
  marks.assign(gates.size(), 0);
  replacement.assign(gates.size(), kNoReplacement);
}

template <class Pos>
std::uint32_t CancelState<Pos>::advance_epoch() {
  // At the maximum, the next increment would wrap to 0 and reuse old stamps.
  if (epoch == std::numeric_limits<std::uint32_t>::max()) {
    // Stamps of every earlier epoch would look current again after wrapping: start over.
    std::fill(marks.begin(), marks.end(), 0u);
    std::fill(blockers_epoch.begin(), blockers_epoch.end(), 0u);
    identical_epoch = 0;
    epoch = 0;
  }
  return ++epoch;
}

template <class Pos>
void CancelState<Pos>::ensure_tracks(std::span<const Gate> gates) {
  if (tracks_current) return;
  const std::uint32_t n = qubits.size();
  // Counts already valid after compact are reused; only stale ones are recounted from `gates`.
  if (!counts_current) {
    start_counts();
    for (const Gate& gate : gates) count(gate);
  }
  track_begin[0] = 0;
  // Prefix sums: counts {2,1,3} give begins {0,2,3,6}.
  for (std::uint32_t q = 0; q < n; ++q) track_begin[q + 1] = track_begin[q] + track_count[q];
  track.resize(static_cast<std::size_t>(track_begin[n]));
  track_info.resize(track.size());
  // Fill through the begin offsets, which move up by one track each and are shifted back below.
  for (Pos p = 0; p < gates.size(); ++p) {
    const GateKind kind = gates[p].kind();
    const auto operands = gates[p].qubits();
    for (std::uint32_t slot = 0; slot < operands.size(); ++slot) {
      const Pos at = track_begin[qubits.dense(operands[slot])]++;
      prefetch_at(track, at + kPrefetchDistance);
      track[at] = p;
      track_info[at] = operand_info(kind, slot);
    }
  }
  // After filling, each begin holds the next qubit's start, e.g. {2,3,6,6}; shifting right by one
  // and zeroing the first restores {0,2,3,6}.
  for (std::uint32_t q = n; q > 0; --q) track_begin[q] = track_begin[q - 1];
  track_begin[0] = 0;
  tracks_current = true;
}

template <class Pos>
void compact(std::vector<Gate>& gates, CancelState<Pos>& state) {
  state.start_counts();
  std::size_t kept = 0;
  for (Pos p = 0; p < gates.size(); ++p) {
    if (state.removed(p)) continue;
    // A replacement keeps the removed gate's qubit and takes the stored kind, and its slot is
    // reset so it is not applied again.
    std::uint8_t& slot = state.replacement[p];
    if (slot != CancelState<Pos>::kNoReplacement) {
      gates[kept] = Gate::one_qubit(static_cast<GateKind>(slot), gates[p].qubit());
      slot = CancelState<Pos>::kNoReplacement;
    } else if (kept != p) {
      gates[kept] = std::move(gates[p]);
    }
    state.count(gates[kept]);
    ++kept;
  }
  gates.erase(gates.begin() + static_cast<std::ptrdiff_t>(kept), gates.end());
  // Survivors have moved to new positions, so every track entry is out of date.
  state.tracks_current = false;
}

// Explicit instantiations for the two position widths that cancel_gates chooses between.
template struct CancelState<std::uint32_t>;
template struct CancelState<std::uint64_t>;
template void compact(std::vector<Gate>&, CancelState<std::uint32_t>&);
template void compact(std::vector<Gate>&, CancelState<std::uint64_t>&);

}  // namespace vorn::cancel
