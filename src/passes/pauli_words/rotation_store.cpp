/*
 * Implements the rotation store: pushing words with their support masks and index entries,
 * retiring entries lazily, and scanning for a live entry that anticommutes with a query. push_word
 * writes the flat word, its support mask and its live bit, then indexes it under each support
 * group (buckets) or each qubit it touches (slices). retire clears the live bit and marks the
 * entry dead in the index, compacting a bucket or slice once enough of it is dead. scan_after
 * needs every index list in ascending entry order, which append-only pushes and in-order rebuilds
 * keep.
 */
#include "pauli_words/rotation_store.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "support/fault.h"

namespace vorn {

namespace {

// A bucket is rebuilt from its live entries when its length falls below this many times its dead
// count, so dead entries never make up more than a quarter of a bucket for long.
constexpr std::uint64_t kBucketRebuildFactor = 4;
// A slice is rebuilt when its member count falls below this many times its dead count.
constexpr std::uint64_t kSliceRebuildFactor = 2;

// Keeps the bits at positions bit and above, e.g. 3 gives all ones with bits 0..2 cleared; 64
// yields 0 because a 64-bit shift is undefined.
std::uint64_t low_mask_from(std::uint32_t bit) { return bit >= 64 ? 0 : ~std::uint64_t{0} << bit; }

}  // namespace

void slice_push(PauliSlice& slice, std::uint32_t entry, std::uint64_t x, std::uint64_t z, std::uint32_t n) {
  // k is the new member's position within its chunk of 64; k == 0 starts a chunk, which needs 2n
  // fresh zero planes and one present word.
  const std::size_t k = slice.members.size() % 64;
  if (k == 0) {
    slice.planes.resize(slice.planes.size() + 2 * std::size_t{n}, 0);
    slice.present.push_back(0);
  }
  // Points at the last chunk, the one member k belongs to.
  std::uint64_t* planes = slice.planes.data() + slice.planes.size() - 2 * std::size_t{n};
  const std::uint64_t bit = std::uint64_t{1} << k;
  // Transposes the word: an X on qubit q sets bit k of plane 2q and a Z sets plane 2q + 1. For n =
  // 3, x = 0b101, z = 0b010, k = 0 this sets bit 0 of planes 0, 4 and 3.
  for (std::uint64_t m = x; m != 0; m &= m - 1) planes[2 * std::countr_zero(m)] |= bit;
  for (std::uint64_t m = z; m != 0; m &= m - 1) planes[2 * std::countr_zero(m) + 1] |= bit;
  slice.present.back() |= bit;
  slice.members.push_back(entry);
}

RotationStore::RotationStore(std::uint32_t num_qubits, StoreIndexMode mode, std::vector<std::uint8_t> qubit_groups,
                             std::uint64_t max_words)
    : num_qubits_(num_qubits),
      mode_(mode),
      width_(pauli_word_width(num_qubits)),
      max_words_(std::min(max_words, kMaxStoreWords)),
      groups_(std::move(qubit_groups)),
      scratch_(2 * width_, 0) {
  // Groups must stay below 64 because a support mask is a single u64 with one bit per group.
  if (groups_.size() != num_qubits) internal_fault("rotation store: one support group per qubit");
  for (std::uint8_t g : groups_)
    if (g >= 64) internal_fault("rotation store: support groups are below 64");
  if (mode_ == StoreIndexMode::Sliced) {
    if (num_qubits > MAX_SLICED_QUBITS) internal_fault("assertion failed: n <= MAX_SLICED_QUBITS");
    slices_.resize(num_qubits);
  } else {
    buckets_.resize(64);
    bucket_dead_.assign(64, 0);
  }
  // With one u64 per half, support_of becomes eight table lookups: entry [p][v] ORs the group bits
  // of qubits 8p + j for each set bit j of v, ignoring positions at or beyond num_qubits.
  if (width_ == 1) {
    byte_groups_.assign(8 * 256, 0);
    for (std::uint32_t p = 0; p < 8; ++p)
      for (std::uint32_t v = 0; v < 256; ++v) {
        std::uint64_t mask = 0;
        for (std::uint32_t j = 0; j < 8; ++j) {
          const std::uint32_t q = 8 * p + j;
          if (((v >> j) & 1u) && q < num_qubits) mask |= std::uint64_t{1} << groups_[q];
        }
        byte_groups_[256 * p + v] = mask;
      }
  }
}

RotationStore RotationStore::for_qubits(std::uint32_t num_qubits) {
  const std::size_t w = pauli_word_width(num_qubits);
  std::vector<std::uint8_t> groups(num_qubits);
  // With W = 1 (up to 64 qubits) each qubit is its own group; for 130 qubits, W = 3, so qubits
  // 0..2 form group 0 and qubit 129 is in group 43.
  for (std::uint32_t q = 0; q < num_qubits; ++q) groups[q] = static_cast<std::uint8_t>(q / w);
  return RotationStore(num_qubits, num_qubits <= MAX_SLICED_QUBITS ? StoreIndexMode::Sliced : StoreIndexMode::Buckets,
                       std::move(groups));
}

std::uint64_t RotationStore::support_of(const std::uint64_t* bits) const {
  std::uint64_t mask = 0;
  if (width_ == 1) {
    // A qubit is in the support when either its x or z bit is set, so the halves are ORed first.
    const std::uint64_t m = bits[0] | bits[1];
    for (std::uint32_t p = 0; p < 8; ++p) mask |= byte_groups_[256 * p + ((m >> (8 * p)) & 0xff)];
    return mask;
  }
  for (std::size_t k = 0; k < width_; ++k)
    for (std::uint64_t m = bits[k] | bits[width_ + k]; m != 0; m &= m - 1)
      mask |= std::uint64_t{1} << groups_[64 * k + static_cast<std::size_t>(std::countr_zero(m))];
  return mask;
}

std::optional<std::uint64_t> RotationStore::push_word(const std::uint64_t* bits, StoreEntry entry) {
  // The cap is checked before anything changes, so a refused push leaves the store exactly as it
  // was.
  if (words_.size() + 2 * width_ > max_words_) return std::nullopt;
  const std::uint64_t e = entries_.size();
  const std::uint64_t mask = support_of(bits);
  if (mode_ == StoreIndexMode::Buckets) {
    // Entry indices grow with each push, so appending keeps each bucket ascending, which
    // scan_buckets' upper_bound needs.
    for (std::uint64_t m = mask; m != 0; m &= m - 1)
      buckets_[static_cast<std::size_t>(std::countr_zero(m))].push_back(static_cast<std::uint32_t>(e));
  } else {
    // Sliced mode has one u64 per half: bits[0] is X, bits[1] is Z, and the entry joins the slice
    // of every qubit either sets.
    for (std::uint64_t m = bits[0] | bits[1]; m != 0; m &= m - 1)
      slice_push(slices_[static_cast<std::size_t>(std::countr_zero(m))], static_cast<std::uint32_t>(e), bits[0],
                 bits[1], num_qubits_);
  }
  words_.insert(words_.end(), bits, bits + 2 * width_);
  support_.push_back(mask);
  // live_ grows one word per 64 entries, so every new entry starts live.
  if (e % 64 == 0) live_.push_back(0);
  live_[e / 64] |= std::uint64_t{1} << (e % 64);
  entries_.push_back(std::move(entry));
  return e;
}

void RotationStore::retire(std::uint64_t e) {
  if (e >= entries_.size()) internal_fault("index out of range: rotation store entry");
  // Retiring an entry twice is harmless: the second call returns here before touching any counts.
  if (!is_live(e)) return;
  live_[e / 64] &= ~(std::uint64_t{1} << (e % 64));
  if (mode_ == StoreIndexMode::Sliced) {
    // The slices an entry belongs to are read back from its stored word, which is never erased.
    const std::uint64_t* bits = word(e);
    for (std::uint64_t m = bits[0] | bits[1]; m != 0; m &= m - 1)
      remove_from_slice(slices_[static_cast<std::size_t>(std::countr_zero(m))], static_cast<std::uint32_t>(e));
    return;
  }
  for (std::uint64_t m = support_[e]; m != 0; m &= m - 1) {
    const std::size_t g = static_cast<std::size_t>(std::countr_zero(m));
    std::vector<std::uint32_t>& bucket = buckets_[g];
    bucket_dead_[g] += 1;
    // Compacts once the bucket is shorter than four times its dead count, e.g. a bucket of 12
    // survives 3 dead entries and is compacted at the 4th; erase_if keeps the live order
    // ascending.
    if (bucket.size() < kBucketRebuildFactor * bucket_dead_[g]) {
      std::erase_if(bucket, [&](std::uint32_t member) { return !is_live(member); });
      bucket_dead_[g] = 0;
    }
  }
}

void RotationStore::remove_from_slice(PauliSlice& slice, std::uint32_t e) {
  // Binary search relies on members being ascending; the member stays in the list and only its
  // present bit clears, so positions keep matching the plane bits.
  const auto it = std::lower_bound(slice.members.begin(), slice.members.end(), e);
  if (it == slice.members.end() || *it != e) internal_fault("rotation store: retired entry missing from its slice");
  const std::size_t pos = static_cast<std::size_t>(it - slice.members.begin());
  slice.present[pos / 64] &= ~(std::uint64_t{1} << (pos % 64));
  slice.dead += 1;
  // Rebuilds once more than half the members are dead, e.g. 10 members with 6 dead.
  if (slice.members.size() < kSliceRebuildFactor * slice.dead) rebuild_slice(slice);
}

void RotationStore::rebuild_slice(PauliSlice& slice) {
  PauliSlice fresh;
  for (std::size_t pos = 0; pos < slice.members.size(); ++pos) {
    if (!((slice.present[pos / 64] >> (pos % 64)) & 1u)) continue;
    const std::uint32_t e = slice.members[pos];
    // Re-pushing live members in their old order keeps members ascending and resets dead to 0.
    slice_push(fresh, e, word(e)[0], word(e)[1], num_qubits_);
  }
  slice = std::move(fresh);
}

ScanOutcome RotationStore::scan_after(std::uint64_t after, const std::uint64_t* query, StepBudget& budget) const {
  return mode_ == StoreIndexMode::Sliced ? scan_slices(after, query, budget) : scan_buckets(after, query, budget);
}

ScanOutcome RotationStore::scan_slices(std::uint64_t after, const std::uint64_t* query, StepBudget& budget) const {
  // A member anticommutes with the query when the XOR of its z planes over the query's x qubits
  // and its x planes over the query's z qubits is set.
  std::uint32_t chosen[2 * MAX_SLICED_QUBITS];
  std::size_t chosen_count = 0;
  for (std::uint64_t m = query[0]; m != 0; m &= m - 1)
    chosen[chosen_count++] = 2 * static_cast<std::uint32_t>(std::countr_zero(m)) + 1;
  for (std::uint64_t m = query[1]; m != 0; m &= m - 1)
    chosen[chosen_count++] = 2 * static_cast<std::uint32_t>(std::countr_zero(m));
  const std::size_t stride = 2 * std::size_t{num_qubits_};
  // Only slices of the query's qubits are walked: a member sharing no qubit with the query
  // commutes with it. A member in several of these slices is tested and charged in each.
  for (std::uint64_t m = query[0] | query[1]; m != 0; m &= m - 1) {
    const PauliSlice& slice = slices_[static_cast<std::size_t>(std::countr_zero(m))];
    // start is the first position whose entry is past `after`; earlier positions in its chunk are
    // masked off below.
    const std::size_t start = static_cast<std::size_t>(
        std::upper_bound(slice.members.begin(), slice.members.end(), after) - slice.members.begin());
    for (std::size_t chunk = start / 64; chunk < slice.present.size(); ++chunk) {
      std::uint64_t candidates = slice.present[chunk];
      if (chunk == start / 64) candidates &= low_mask_from(static_cast<std::uint32_t>(start % 64));
      // Each chunk costs its number of live candidates, so an empty chunk costs nothing.
      if (!budget.charge(bit_count(candidates))) return ScanOutcome::Exhausted;
      if (candidates == 0) continue;
      const std::uint64_t* planes = slice.planes.data() + chunk * stride;
      std::uint64_t odd = 0;
      for (std::size_t c = 0; c < chosen_count; ++c) odd ^= planes[chosen[c]];
      if (odd & candidates) return ScanOutcome::Conflict;
    }
  }
  return ScanOutcome::Commutes;
}

ScanOutcome RotationStore::scan_buckets(std::uint64_t after, const std::uint64_t* query, StepBudget& budget) const {
  // Every live entry after `after` that shares a group with the query is tested exactly once, at
  // one step each: in the bucket of the lowest shared group. Which entries are tested, and so
  // the total charge when all commute, does not depend on the visiting order, and any other
  // answer (a conflict, or the budget running out first) equally rules the merge out. When the
  // query's buckets together hold more entries after the start than the store itself, a single
  // walk over the store in entry order visits fewer.
  const std::uint64_t query_support = support_of(query);
  std::size_t starts[64];
  std::uint64_t bucket_visits = 0;
  for (std::uint64_t m = query_support; m != 0; m &= m - 1) {
    const std::size_t g = static_cast<std::size_t>(std::countr_zero(m));
    const std::vector<std::uint32_t>& bucket = buckets_[g];
    starts[g] = static_cast<std::size_t>(std::upper_bound(bucket.begin(), bucket.end(), after) - bucket.begin());
    bucket_visits += bucket.size() - starts[g];
  }
  // Counts entries after `after`, e.g. 100 entries and after = 39 give 60; the min keeps this from
  // going below zero.
  const std::uint64_t tail = entries_.size() - std::min<std::uint64_t>(entries_.size(), after + 1);
  if (bucket_visits > tail) {
    for (std::uint64_t e = after + 1; e < entries_.size(); ++e) {
      if (!is_live(e) || (support_[e] & query_support) == 0) continue;
      if (!budget.charge(1)) return ScanOutcome::Exhausted;
      if (!pauli_words_commute(word(e), query, width_)) return ScanOutcome::Conflict;
    }
    return ScanOutcome::Commutes;
  }
  for (std::uint64_t m = query_support; m != 0; m &= m - 1) {
    const std::size_t g = static_cast<std::size_t>(std::countr_zero(m));
    const std::vector<std::uint32_t>& bucket = buckets_[g];
    for (std::size_t i = starts[g]; i < bucket.size(); ++i) {
      const std::uint32_t e = bucket[i];
      if (!is_live(e)) continue;
      // countr_zero of the shared groups picks the lowest one, so an entry in several of the
      // query's buckets is tested only once.
      if (static_cast<std::size_t>(std::countr_zero(support_[e] & query_support)) != g) continue;
      if (!budget.charge(1)) return ScanOutcome::Exhausted;
      if (!pauli_words_commute(word(e), query, width_)) return ScanOutcome::Conflict;
    }
  }
  return ScanOutcome::Commutes;
}

bool push_toffoli_blockers(RotationStore& store, const PauliFrame& frame, std::uint32_t a, std::uint32_t b,
                           std::uint32_t c, bool target_is_x, std::uint64_t gate_index) {
  frame.check_qubit(a);
  frame.check_qubit(b);
  frame.check_qubit(c);
  if (frame.width() != store.width()) internal_fault("Toffoli blockers: frame and store widths differ");
  // Building in the store's scratch word works only because it has 2W u64, the same width checked
  // above.
  const std::size_t n = 2 * store.width();
  const std::uint64_t* factors[3] = {frame.image_bits(a, PauliLetter::Z), frame.image_bits(b, PauliLetter::Z),
                                     frame.image_bits(c, target_is_x ? PauliLetter::X : PauliLetter::Z)};
  std::vector<std::uint64_t>& word = store.scratch();
  // Each m from 1 to 7 selects a non-empty subset of A, B and C, e.g. m = 5 gives A xor C. Only
  // bits are XORed; the blockers carry no phase.
  for (std::uint32_t m = 1; m <= 7; ++m) {
    std::fill(word.begin(), word.end(), 0);
    for (std::uint32_t f = 0; f < 3; ++f)
      if ((m >> f) & 1u)
        for (std::size_t k = 0; k < n; ++k) word[k] ^= factors[f][k];
    StoreEntry blocker;
    blocker.gate_index = gate_index;
    // Blockers pushed before a refusal stay in the store.
    if (!store.push_word(word.data(), std::move(blocker))) return false;
  }
  return true;
}

}  // namespace vorn
