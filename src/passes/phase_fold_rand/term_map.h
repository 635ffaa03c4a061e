#pragma once
// The map from a parity's key (its tag with the polarity bit cleared) to the newest phase term of
// that parity. Emptying it is O(1): every entry carries the generation it was written in, and an
// entry of an older generation counts as an empty slot. Barriers can therefore empty the map as
// often as they occur without touching its storage.
//
// Open addressing with linear probing. Entries are never deleted within a generation, so a lookup
// may stop at the first slot that is not of the current generation.
#include <cstdint>
#include <vector>

#include "phase_fold_rand/parity_tag.h"

namespace vorn {

class PhaseTermMap {
 public:
  struct Entry {
    ParityTag key = 0;
    std::uint64_t term = 0;
    std::uint64_t generation = 0;  // 0: never written
  };

  // Forgets every entry.
  void clear() {
    ++generation_;
    live_ = 0;
  }

  // The slot holding `key`, or the free slot where it would go (then `holds(slot, key)` is false).
  // Call `reserve_one` first when the slot may be filled.
  Entry& probe(ParityTag key) {
    std::size_t index = slot_index(key);
    for (;;) {
      Entry& entry = entries_[index];
      if (entry.generation != generation_ || entry.key == key) return entry;
      index = (index + 1) & mask_;
    }
  }
  bool holds(const Entry& slot, ParityTag key) const { return slot.generation == generation_ && slot.key == key; }
  // Fills the slot returned by `probe` (a new key or a new term for a present key).
  void assign(Entry& slot, ParityTag key, std::uint64_t term) {
    if (slot.generation != generation_) ++live_;
    slot.key = key;
    slot.term = term;
    slot.generation = generation_;
  }

  // Makes room for one more key, keeping the load at most one half.
  void reserve_one() {
    if ((live_ + 1) * 2 > entries_.size()) grow();
  }

 private:
  std::size_t slot_index(ParityTag key) const {
    // Keys are uniformly random, so a multiplicative mix of both words spreads them well.
    const std::uint64_t mixed = (tag_low(key) ^ (tag_high(key) * 0x9e3779b97f4a7c15ULL)) * 0xf1357aea2e62a9c5ULL;
    return static_cast<std::size_t>(mixed >> shift_);
  }
  void grow();

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::uint64_t generation_ = 1;
  std::size_t live_ = 0;
};

}  // namespace vorn
