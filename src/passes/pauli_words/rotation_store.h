#pragma once
// The rotation store of Pauli phase folding: an append-only list of carried-back Pauli words
// (rotations and blockers) with an index that finds, for a query word, the stored words that may
// fail to commute with it.
//
// Words live in one flat u64 vector (entry e at e * 2W). Each entry also has a support mask of
// up to 64 groups; the owner says which group each qubit belongs to. Two index layouts:
//   sliced  (at most MAX_SLICED_QUBITS qubits, one word per half): one PauliSlice per qubit,
//           holding its members' bits transposed into per-qubit planes, so one XOR of the query's
//           planes tests 64 members at once;
//   buckets (any width): one ascending list of entry indices per support group.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pauli_words/pauli_frame.h"
#include "pauli_words/pauli_word.h"
#include "symbolic_angle/angle.h"

namespace vorn {

inline constexpr std::uint64_t MAX_SLICED_QUBITS = 32;
// The flat word vector never holds more u64 than this; a push beyond it is refused.
inline constexpr std::uint64_t kMaxStoreWords = 33554432;  // 2^25
// "No entry" in links and lookups.
inline constexpr std::uint64_t kNoStoreEntry = ~std::uint64_t{0};

struct StoreEntry {
  std::uint64_t link = kNoStoreEntry;  // older entry with the same fingerprint, set by the pass
  std::optional<Angle> angle;          // none for a blocker
  std::uint64_t gate_index = 0;
  std::uint64_t count = 0;
  std::int8_t sign = 1;
};

struct PauliSlice {
  std::vector<std::uint32_t> members;  // entry indices, ascending
  std::vector<std::uint64_t> planes;   // 2n per chunk of 64 members: 2q = x on q, 2q + 1 = z on q
  std::vector<std::uint64_t> present;  // one per chunk: bit k while member k is live
  std::uint64_t dead = 0;
};

// Adds entry e with X word x and Z word z (one u64 each) as the slice's next member; the slice
// spans n qubits.
void slice_push(PauliSlice& slice, std::uint32_t entry, std::uint64_t x, std::uint64_t z, std::uint32_t n);

enum class StoreIndexMode : std::uint8_t { Sliced, Buckets };

// A work budget counted in steps; a charge that does not fit exhausts it.
struct StepBudget {
  std::uint64_t remaining = 0;
  bool charge(std::uint64_t steps) {
    if (steps > remaining) {
      remaining = 0;
      return false;
    }
    remaining -= steps;
    return true;
  }
};

enum class ScanOutcome : std::uint8_t { Commutes, Conflict, Exhausted };

class RotationStore {
 public:
  // Words over `num_qubits` qubits; qubit_groups[q] (below 64) is the support group of qubit q.
  // Sliced mode needs num_qubits <= MAX_SLICED_QUBITS. `max_words` caps the flat word vector
  // (kMaxStoreWords for the pass; smaller only to exercise a full store cheaply).
  RotationStore(std::uint32_t num_qubits, StoreIndexMode mode, std::vector<std::uint8_t> qubit_groups,
                std::uint64_t max_words = kMaxStoreWords);
  // Qubits numbered 0..n-1 with groups of W consecutive qubits; sliced exactly when n <= 32.
  static RotationStore for_qubits(std::uint32_t num_qubits);

  StoreIndexMode mode() const { return mode_; }
  std::uint32_t num_qubits() const { return num_qubits_; }
  std::size_t width() const { return width_; }
  std::uint64_t size() const { return entries_.size(); }

  StoreEntry& entry(std::uint64_t e) { return entries_.at(e); }
  const StoreEntry& entry(std::uint64_t e) const { return entries_.at(e); }
  const std::uint64_t* word(std::uint64_t e) const { return words_.data() + e * 2 * width_; }
  std::uint64_t support(std::uint64_t e) const { return support_[e]; }
  bool is_live(std::uint64_t e) const { return (live_[e / 64] >> (e % 64)) & 1u; }
  std::uint64_t word_count() const { return words_.size(); }

  // The support mask of a word of this store's width.
  std::uint64_t support_of(const std::uint64_t* bits) const;

  // Appends an entry with the given 2W bits; its index, or none when the flat vector would pass
  // its cap (the record, and its angle, are then dropped).
  std::optional<std::uint64_t> push_word(const std::uint64_t* bits, StoreEntry entry);

  // Clears the entry's live bit and takes it out of the index.
  void retire(std::uint64_t e);

  // Looks for a live entry after `after` that anticommutes with `query`, visiting only entries
  // that share a slice qubit (sliced) or support group (buckets) with it, and charging `budget`.
  ScanOutcome scan_after(std::uint64_t after, const std::uint64_t* query, StepBudget& budget) const;

  // Index views, for checks.
  const std::vector<PauliSlice>& slices() const { return slices_; }
  const std::vector<std::uint32_t>& bucket(std::uint32_t group) const { return buckets_.at(group); }

  // Scratch word of this store's width, for callers that build words to push.
  std::vector<std::uint64_t>& scratch() { return scratch_; }

 private:
  void remove_from_slice(PauliSlice& slice, std::uint32_t e);
  void rebuild_slice(PauliSlice& slice);
  ScanOutcome scan_slices(std::uint64_t after, const std::uint64_t* query, StepBudget& budget) const;
  ScanOutcome scan_buckets(std::uint64_t after, const std::uint64_t* query, StepBudget& budget) const;

  std::uint32_t num_qubits_;
  StoreIndexMode mode_;
  std::size_t width_;
  std::uint64_t max_words_;
  std::vector<std::uint8_t> groups_;
  // With one word per half, the group mask of each byte of a half: [byte position][byte value].
  std::vector<std::uint64_t> byte_groups_;

  std::vector<StoreEntry> entries_;
  std::vector<std::uint64_t> words_;
  std::vector<std::uint64_t> support_;
  std::vector<std::uint64_t> live_;

  std::vector<PauliSlice> slices_;
  std::vector<std::vector<std::uint32_t>> buckets_;
  std::vector<std::uint64_t> bucket_dead_;
  std::vector<std::uint64_t> scratch_;
};

// Pushes the seven Toffoli blockers of a ccx (target_is_x) or ccz on qubits a, b, c: with
// A, B the Z images of a and b and C the X (ccx) or Z (ccz) image of c, the XOR of every
// non-empty subset, in the order m = 1..7 (bit 0 A, bit 1 B, bit 2 C). False at the first
// refused push.
bool push_toffoli_blockers(RotationStore& store, const PauliFrame& frame, std::uint32_t a, std::uint32_t b,
                           std::uint32_t c, bool target_is_x, std::uint64_t gate_index);

}  // namespace vorn
