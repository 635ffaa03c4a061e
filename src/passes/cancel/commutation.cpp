// The commutation sweep of gate cancellation.
//
// A surviving cx, cz, ccx or ccz looks at the gates after it on its qubits in list order (the
// merge of its qubits' tracks): it cancels with the first one that is the identical gate, and gives
// up at the first one that blocks it (commutes_past). Gates removed earlier in the sweep are
// skipped.
//
// Stepping through that merge costs as much as the run of commuting gates, which is quadratic on
// long runs (10^5 cx gates sharing a control, a cz clique). The skip-ahead form takes the same
// steps, decided from the track entries alone, until the sweep has spent a budget linear in the
// list; from then on every search decides at once from two facts that give the same answer:
//   - whether a gate blocks splits by qubit (QubitPart), so the first blocker is the earliest of the
//     per-qubit first blockers, read from a next-blocker table per track entry and qubit part;
//   - the first identical gate is read from a chain linking each gate to the next identical one.
// The tables are built on first use in a sweep (the blocker table qubit by qubit), and skip gates
// removed later in the sweep (path compression for blockers; identical chains never meet one).
#include <algorithm>
#include <bit>

#include "cancel/cancel_rules.h"
#include "cancel/cancel_state.h"
#include "support/fault.h"
#include "support/fx_hash.h"

namespace vorn::cancel {
namespace {

// Steps a sweep takes, per gate of the list, before it turns to the skip-ahead tables: typical
// circuits settle well within this and never build them, while a sweep over long commuting runs
// spends at most this linear amount before jumping.
constexpr std::uint64_t kStepsPerGate = 4;

[[noreturn]] void missing_from_track() { internal_fault("gate missing from operand track"); }

template <class Pos>
class PartnerSearch {
 public:
  static constexpr Pos kNone = CancelState<Pos>::kNone;

  PartnerSearch(std::span<const Gate> gates, CancelState<Pos>& state) : gates_(gates), state_(state) {}

  // Sets the moving gate; `cursor[k]` must then hold the track index just after it on its k-th qubit.
  void start(Pos position) {
    position_ = position;
    kind_ = gates_[position].kind();
    const auto qubits = gates_[position].qubits();
    count_ = qubits.size();
    for (std::size_t k = 0; k < count_; ++k) {
      dense[k] = state_.qubits.dense(qubits[k]);
      end_[k] = state_.track_begin[dense[k] + 1];
      const auto slot = static_cast<std::uint32_t>(k);
      part_[k] = static_cast<std::uint32_t>(qubit_part(kind_, slot));
      slot_class_[k] = identity_slot_class(kind_, slot);
    }
  }

  // The position of the cancelling partner, or kNone.
  Pos find() {
    if (state_.scan == CommutationScan::Literal || !distinct_qubits()) return step_literal();
    const Pos stepped = step_by_tracks(state_.scan == CommutationScan::SkipAhead ? step_budget_ : 0);
    return stepped == kUndecided ? jump() : stepped;
  }

  std::uint32_t dense[3] = {0, 0, 0};
  Pos cursor[3] = {0, 0, 0};

 private:
  // The answer of step_by_tracks when its limit ran out (never a position: a list has fewer than
  // kNone gates).
  static constexpr Pos kUndecided = kNone - 1;

  bool distinct_qubits() const {
    for (std::size_t a = 0; a < count_; ++a) {
      for (std::size_t b = a + 1; b < count_; ++b) {
        if (dense[a] == dense[b]) return false;
      }
    }
    return true;
  }

  // Steps through the following gates: the partner, or kNone when a gate blocks or none is left.
  Pos step_literal() {
    const Gate& gate = gates_[position_];
    for (;;) {
      Pos next = kNone;
      for (std::size_t k = 0; k < count_; ++k) {
        while (cursor[k] < end_[k] && state_.removed(state_.track[cursor[k]])) ++cursor[k];
        if (cursor[k] < end_[k]) next = std::min(next, state_.track[cursor[k]]);
      }
      if (next == kNone) return kNone;
      const Gate& later = gates_[next];
      if (same_gate(gate, later)) return next;
      if (!commutes_past(gate, later)) return kNone;
      for (std::size_t k = 0; k < count_; ++k) {
        if (cursor[k] < end_[k] && state_.track[cursor[k]] == next) ++cursor[k];
      }
    }
  }

  // The same steps decided from the track entries alone, at most `limit` of them (kUndecided
  // when they run out; the cursors then stand after the gates passed): a gate blocks when it
  // blocks on one of the qubits (blocking_parts), and it is the identical gate when it stands on
  // every track with the moving gate's kind and corresponding operand slots.
  Pos step_by_tracks(std::uint64_t limit) {
    for (std::uint64_t steps = 0; steps < limit; ++steps) {
      --step_budget_;
      Pos next = kNone;
      for (std::size_t k = 0; k < count_; ++k) {
        while (cursor[k] < end_[k] && state_.removed(state_.track[cursor[k]])) ++cursor[k];
        if (cursor[k] < end_[k]) next = std::min(next, state_.track[cursor[k]]);
      }
      if (next == kNone) return kNone;
      bool identical = true;
      bool blocked = false;
      for (std::size_t k = 0; k < count_; ++k) {
        if (cursor[k] == end_[k] || state_.track[cursor[k]] != next) {
          identical = false;
          continue;
        }
        const std::uint8_t info = state_.track_info[cursor[k]];
        identical =
            identical && info_kind(info) == kind_ && identity_slot_class(kind_, info_slot(info)) == slot_class_[k];
        blocked = blocked || ((kBlockingPartsByInfo[info] >> part_[k]) & 1u);
      }
      if (identical) return next;
      if (blocked) return kNone;
      for (std::size_t k = 0; k < count_; ++k) {
        if (cursor[k] < end_[k] && state_.track[cursor[k]] == next) ++cursor[k];
      }
    }
    return kUndecided;
  }

  // The first surviving identical gate, when it comes before the first surviving blocker.
  Pos jump() {
    Pos blocker = kNone;
    for (std::size_t k = 0; k < count_; ++k) {
      const Pos index = first_blocker(dense[k], part_[k], cursor[k]);
      if (index < end_[k]) blocker = std::min(blocker, state_.track[index]);
    }
    const Pos same = next_identical();
    return same != kNone && same < blocker ? same : kNone;
  }

  // The track index of the first surviving gate on dense qubit q, from track index `from` on, that
  // blocks a gate for which q plays `part`; the end of q's track when there is none.
  Pos first_blocker(std::uint32_t q, std::uint32_t part, Pos from) {
    const Pos end = state_.track_begin[q + 1];
    if (from >= end) return end;
    build_blockers(q);
    auto& next = state_.next_blocker[part];
    Pos root = next[from];
    while (root != end && state_.removed(state_.track[root])) root = root + 1 < end ? next[root + 1] : end;
    // Path compression: every entry on the way now points past the removed blockers.
    for (Pos at = from; at < end;) {
      const Pos hop = next[at];
      next[at] = root;
      if (hop == root) break;
      at = hop + 1;
    }
    return root;
  }

  void build_blockers(std::uint32_t q) {
    if (state_.blockers_epoch.size() != state_.qubits.size()) state_.blockers_epoch.assign(state_.qubits.size(), 0);
    if (state_.blockers_epoch[q] == state_.epoch) return;
    state_.blockers_epoch[q] = state_.epoch;
    for (auto& table : state_.next_blocker) {
      if (table.size() < state_.track.size()) table.resize(state_.track.size());
    }
    const Pos begin = state_.track_begin[q];
    const Pos end = state_.track_begin[q + 1];
    Pos nearest[kQubitPartCount] = {end, end, end, end};
    for (Pos at = end; at-- > begin;) {
      if (!state_.removed(state_.track[at])) {
        const std::uint8_t blocks = kBlockingPartsByInfo[state_.track_info[at]];
        for (std::uint32_t part = 0; part < kQubitPartCount; ++part) {
          if ((blocks >> part) & 1u) nearest[part] = at;
        }
      }
      for (std::uint32_t part = 0; part < kQubitPartCount; ++part) state_.next_blocker[part][at] = nearest[part];
    }
  }

  Pos next_identical() {
    if (state_.identical_epoch != state_.epoch) build_identical_chains();
    Pos same = state_.next_identical[position_];
    while (same != kNone && state_.removed(same)) same = state_.next_identical[same];
    return same;
  }

  static std::uint64_t key_hash(const OperandKey& key) {
    FxHasher h;
    h.add((static_cast<std::uint64_t>(key.q[0]) << 32) | key.q[1]);
    h.add((static_cast<std::uint64_t>(key.q[2]) << 32) | key.kind);
    return h.finish();
  }

  // Links every surviving cx, cz, ccx, ccz from the moving gate on to the next identical one.
  // Identical gates stand on the same tracks, so each gate is grouped on just one of its qubits'
  // tracks, the shortest, which keeps every grouping table small enough to stay in cache.
  void build_identical_chains() {
    state_.identical_epoch = state_.epoch;
    state_.next_identical.assign(gates_.size(), kNone);
    const auto track_length = [&](std::uint32_t q) { return state_.track_begin[q + 1] - state_.track_begin[q]; };
    auto& table = state_.identical_table;
    for (std::uint32_t q = 0; q < state_.qubits.size(); ++q) {
      const std::span<const Pos> track = state_.track_of(q);
      const std::uint8_t* info = state_.track_info.data() + state_.track_begin[q];
      const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, 2 * track.size()));
      const std::size_t mask = capacity - 1;
      if (table.size() < capacity) table.resize(capacity);
      std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(capacity), kNone);
      for (std::size_t at = track.size(); at-- > 0;) {
        const Pos p = track[at];
        if (p < position_) break;
        if (!kCommutingPairKinds.contains(info_kind(info[at])) || state_.removed(p)) continue;
        if (at + 1 < track.size() && track[at + 1] == p) continue;  // a gate naming q twice
        const Gate& gate = gates_[p];
        bool anchored = true;
        for (std::uint32_t other : gate.qubits()) {
          const std::uint32_t d = state_.qubits.dense(other);
          const Pos length = track_length(d);
          if (length < track.size() || (length == track.size() && d < q)) anchored = false;
        }
        if (!anchored) continue;
        const OperandKey key = operand_key(gate);
        std::size_t slot = key_hash(key) & mask;
        while (table[slot] != kNone && operand_key(gates_[table[slot]]) != key) slot = (slot + 1) & mask;
        state_.next_identical[p] = table[slot];
        table[slot] = p;
      }
    }
  }

  std::span<const Gate> gates_;
  CancelState<Pos>& state_;
  // Steps the sweep may still take before every search jumps at once.
  std::uint64_t step_budget_ = kStepsPerGate * gates_.size() + kStepsPerGate;
  Pos position_ = 0;
  GateKind kind_ = GateKind::Cx;
  std::size_t count_ = 0;
  Pos end_[3] = {0, 0, 0};
  std::uint32_t part_[3] = {0, 0, 0};
  std::uint32_t slot_class_[3] = {0, 0, 0};
};

}  // namespace

template <class Pos>
bool commutation_sweep(std::span<const Gate> gates, CancelState<Pos>& state) {
  state.advance_epoch();
  const bool literal = state.scan == CommutationScan::Literal;
  if (!literal) state.sweep_cursor.assign(state.track_begin.begin(), state.track_begin.end() - 1);
  PartnerSearch<Pos> search(gates, state);
  bool cancelled = false;
  for (Pos i = 0; i < gates.size(); ++i) {
    const Gate& gate = gates[i];
    const auto qubits = gate.qubits();
    if (!literal) {
      // The sweep visits every track in order, so i sits at each of its qubits' running cursors
      // (checked below for the gates that look for a partner).
      for (std::uint32_t q : qubits) {
        const Pos at = state.sweep_cursor[state.qubits.dense(q)]++;
        prefetch_at(state.track, at + kPrefetchDistance);
      }
    }
    if (state.removed(i) || !kCommutingPairKinds.contains(gate.kind())) continue;

    search.start(i);
    for (std::size_t k = 0; k < qubits.size(); ++k) {
      const std::uint32_t d = search.dense[k];
      const std::span<const Pos> track = state.track_of(d);
      Pos at;
      if (literal) {
        const auto it = std::lower_bound(track.begin(), track.end(), i);
        if (it == track.end() || *it != i) missing_from_track();
        at = static_cast<Pos>(it - track.begin());
      } else {
        at = state.sweep_cursor[d] - 1 - state.track_begin[d];
        if (at >= track.size() || track[at] != i) missing_from_track();
      }
      // Just after i (a gate naming one qubit twice is on that track twice).
      while (at < track.size() && track[at] <= i) ++at;
      search.cursor[k] = state.track_begin[d] + at;
    }
    const Pos partner = search.find();
    if (partner == CancelState<Pos>::kNone) continue;
    state.remove(i);
    state.remove(partner);
    cancelled = true;
  }
  return cancelled;
}

template bool commutation_sweep(std::span<const Gate>, CancelState<std::uint32_t>&);
template bool commutation_sweep(std::span<const Gate>, CancelState<std::uint64_t>&);

}  // namespace vorn::cancel
