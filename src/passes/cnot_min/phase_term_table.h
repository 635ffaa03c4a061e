#pragma once
// The phase terms of one block: parity key -> the exact phase accumulated on that parity.
//
// An open-addressing table over a list of entries kept in insertion order. Terms are only ever
// added or updated while a block grows, and the whole table is emptied when the block ends, so
// the table keeps its storage from block to block and clearing costs the number of entries.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cnot_min/bits128.h"
#include "symbolic_angle/angle.h"

namespace vorn::cnot_block {

class PhaseTermTable {
 public:
  struct Entry {
    Bits128 key;
    Angle angle;
    std::uint32_t slot;  // position in the index, so clearing touches only used slots
  };

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  // The angle held for `key`, or null.
  Angle* find(Bits128 key) noexcept {
    const std::uint32_t at = position(key);
    return at == kEmpty ? nullptr : &entries_[at - 1].angle;
  }
  bool contains(Bits128 key) const noexcept { return position(key) != kEmpty; }
  // Adds a key that is not in the table yet.
  void insert(Bits128 key, Angle angle);
  // The angle held for `key`, inserted as zero when absent.
  Angle& find_or_insert(Bits128 key);

  std::span<const Entry> entries() const noexcept { return entries_; }

  // Drops every entry; the storage stays.
  void clear() noexcept;

 private:
  static constexpr std::uint32_t kEmpty = 0;  // index slots hold entry position + 1
  std::size_t home_slot(Bits128 key) const noexcept { return Bits128Hash{}(key) & (index_.size() - 1); }
  // The entry position + 1 of `key`, or kEmpty.
  std::uint32_t position(Bits128 key) const noexcept;
  void grow();

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_ = std::vector<std::uint32_t>(64, kEmpty);
};

}  // namespace vorn::cnot_block
