#pragma once
// The working state of one gate-cancellation run and the stages that share it.
//
// Positions are indices into the current gate list. Pos is std::uint32_t for lists below 2^32 - 1
// gates (halving every position table) and std::uint64_t beyond; its maximum is the "none" value.
//
// Removal marks are epoch stamps: every walk and sweep takes a fresh epoch, and a gate counts as
// removed in it when its mark equals that epoch, so no table is ever cleared between sweeps.
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "circuit/gate.h"
#include "circuit/used_qubits.h"
#include "symbolic_angle/context.h"

namespace vorn {

// How the commutation stage finds the partner of a cx, cz, ccx or ccz. All give the same output.
//   SkipAhead       steps through a few following gates, then jumps straight to the first gate that
//                   blocks and to the next identical gate (near-linear on long commuting runs).
//   SkipAheadEager  jumps without stepping first, so that small circuits exercise the jump tables.
//   Literal         steps through every following gate one by one: the reference form.
enum class CommutationScan : std::uint8_t { SkipAhead = 0, SkipAheadEager = 1, Literal = 2 };

namespace cancel {

template <class Pos>
struct CancelState {
  static constexpr Pos kNone = std::numeric_limits<Pos>::max();
  static constexpr std::uint8_t kNoReplacement = 0xff;

  // Sized for `gates`, the list the run starts from; later lists only shrink.
  CancelState(AngleContext& context, std::span<const Gate> gates, std::uint64_t num_qubits, CommutationScan scan);

  AngleContext& context;
  CommutationScan scan;
  UsedQubits qubits;

  // The tables below are indexed by qubit in use, by position or by track entry. A short chunk's
  // fit inline, so that a run on one allocates none of them; a longer list's go to the heap.
  template <class T>
  using PerQubit = boost::container::small_vector<T, 16>;
  template <class T>
  using PerPosition = boost::container::small_vector<T, 16>;
  template <class T>
  using PerTrackEntry = boost::container::small_vector<T, 32>;

  // The walk: one stack of positions per qubit in use. Stacks stay short on most qubits (a gate
  // that cancels nothing clears them), so a few positions live inline: a short chunk then
  // allocates none, and a circuit on many qubits pays little for the room.
  using Stack = boost::container::small_vector<Pos, 4>;
  PerQubit<Stack> stacks;

  // Operand tracks: the positions of the gates on dense qubit q, in list order, are
  // track[track_begin[q] .. track_begin[q + 1]). A measure is on its qubit's track only.
  PerQubit<Pos> track_begin;
  PerTrackEntry<Pos> track;
  // Per track entry: the gate's kind and which of its operands the track's qubit is (operand_info),
  // so that the sweeps decide most steps from the tracks alone, without visiting the gates.
  PerTrackEntry<std::uint8_t> track_info;
  // The tracks describe the current list (cleared by every change to it).
  bool tracks_current = false;
  // Per qubit: the number of gates of the current list on it, when counts_current (compaction
  // counts as it writes the list, which spares the track rebuild a pass over the gates).
  PerQubit<Pos> track_count;
  bool counts_current = false;

  PerPosition<std::uint32_t> marks;
  std::uint32_t epoch = 0;
  // Per position: the kind of the one-qubit gate that takes its place at the next compaction
  // (always on the replaced gate's own qubit), or kNoReplacement.
  PerPosition<std::uint8_t> replacement;

  // Skip-ahead tables of the commutation stage, built on demand within one sweep.
  // Per qubit: the track index of the next gate the sweep reaches on it.
  PerQubit<Pos> sweep_cursor;
  // Per track entry and qubit part: the track index of the first gate from there on (same qubit)
  // that blocks a gate for which the qubit plays that part; the end of the qubit's track when none.
  std::array<PerTrackEntry<Pos>, 4> next_blocker;
  // Per qubit: the epoch of the sweep its next_blocker entries were built in.
  PerQubit<std::uint32_t> blockers_epoch;
  // Per position: the next position holding an identical gate, or kNone.
  PerPosition<Pos> next_identical;
  PerTrackEntry<Pos> identical_table;
  std::uint32_t identical_epoch = 0;

  // Starts a new walk or sweep.
  std::uint32_t advance_epoch();
  bool removed(Pos position) const { return marks[position] == epoch; }
  void remove(Pos position) { marks[position] = epoch; }

  std::span<const Pos> track_of(std::uint32_t dense) const {
    return {track.data() + track_begin[dense], track.data() + track_begin[dense + 1]};
  }
  // Rebuilds the tracks from `gates` unless they are current.
  void ensure_tracks(std::span<const Gate> gates);
  // Starts counting the gates of a list being written; count() each gate as it is written.
  void start_counts() {
    std::fill(track_count.begin(), track_count.end(), Pos{0});
    counts_current = true;
  }
  void count(const Gate& gate) {
    for (std::uint32_t q : gate.qubits()) ++track_count[qubits.dense(q)];
  }
};

// Tracks advance on many qubits at once, too many for the hardware to follow as
// streams; the sweeps fetch the next stretch of each ahead of use.
inline constexpr std::size_t kPrefetchDistance = 64;
template <class T>
inline void prefetch_at(const T& values, std::size_t index) {
  if (index < values.size()) __builtin_prefetch(values.data() + index);
}

// One forward walk: cancels each gate against the latest surviving earlier gate on its qubits
// (equal self-inverse gates, or equal rotations whose exact angle sum is the identity) and returns
// the survivors in order: copied into a new list from a borrowed one, or compacted within the
// storage of an owned one (so a run never holds more than one list of its own).
template <class Pos>
std::vector<Gate> cancel_gates_walk(std::span<const Gate> gates, CancelState<Pos>& state);
template <class Pos>
std::vector<Gate> cancel_gates_walk(std::vector<Gate>&& gates, CancelState<Pos>& state);

// One Hadamard sweep over every qubit's track: h x h and h (phase run) h with an exact, even run
// index are rewritten through marks and replacements. Answers whether anything was rewritten.
template <class Pos>
bool hadamard_sweep(std::span<const Gate> gates, CancelState<Pos>& state);

// One commutation sweep: each surviving cx, cz, ccx, ccz cancels against the next identical gate
// when every gate between them on its qubits lets it pass. Answers whether anything cancelled.
template <class Pos>
bool commutation_sweep(std::span<const Gate> gates, CancelState<Pos>& state);

// Drops the gates removed in the current epoch and puts replacements in place, keeping the order,
// within the list's own storage.
template <class Pos>
void compact(std::vector<Gate>& gates, CancelState<Pos>& state);

extern template struct CancelState<std::uint32_t>;
extern template struct CancelState<std::uint64_t>;

}  // namespace cancel
}  // namespace vorn
