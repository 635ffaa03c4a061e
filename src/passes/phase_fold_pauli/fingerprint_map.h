#pragma once
// An open-addressing map from 128-bit axis fingerprints to store entry indices.
//
// Fingerprints are random linear hashes, so their low word is already uniform and serves as the
// slot hash. Emptying the map (which every cp, crx, cry, crz, ch and cswap does) bumps a
// generation counter instead of touching the slots, so it costs O(1) however large the map grew.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/bigint.h"

namespace vorn {

class FingerprintMap {
 public:
  static constexpr std::uint64_t kAbsent = ~std::uint64_t{0};

  FingerprintMap() : slots_(kInitialSlots) {}

  // The value stored for `key`, or kAbsent.
  std::uint64_t find(u128 key) const {
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.generation != generation_) return kAbsent;
      if (s.key == key) return s.value;
    }
  }
  bool contains(u128 key) const { return find(key) != kAbsent; }

  // Stores `value` for `key` and returns the value it replaces, or kAbsent.
  std::uint64_t exchange(u128 key, std::uint64_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.generation != generation_) {
        s = Slot{key, value, generation_};
        ++size_;
        return kAbsent;
      }
      if (s.key == key) {
        const std::uint64_t old = s.value;
        s.value = value;
        return old;
      }
    }
  }

  void clear() {
    size_ = 0;
    if (++generation_ == 0) {  // after 2^32 clears: really wipe, so stale stamps cannot come back
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kInitialSlots = 64;
  struct Slot {
    u128 key = 0;
    std::uint64_t value = 0;
    std::uint32_t generation = 0;  // the slot is occupied when this equals the map's generation
  };

  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t home(u128 key) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9e3779b97f4a7c15ULL) >> shift_);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    shift_ -= 1;
    const std::uint32_t live = generation_;
    generation_ = 1;
    size_ = 0;
    for (const Slot& s : old) {
      if (s.generation != live) continue;
      for (std::size_t i = home(s.key);; i = (i + 1) & mask()) {
        if (slots_[i].generation != generation_) {
          slots_[i] = Slot{s.key, s.value, generation_};
          ++size_;
          break;
        }
      }
    }
  }

  std::vector<Slot> slots_;
  std::uint32_t generation_ = 1;
  std::size_t size_ = 0;
  int shift_ = 64 - 6;  // log2(kInitialSlots) = 6 high bits of the product pick the slot
};

}  // namespace vorn
