/*
 * Keeps phase terms in insertion order in entries_ and indexes them with a linear-probing table of
 * 1-based entry positions, where kEmpty marks a free slot and index size minus one serves as the
 * wrap mask. Each entry remembers its slot, so clear() resets only the used slots, and grow()
 * doubles the index and reinserts every entry.
 */
#include "cnot_min/phase_term_table.h"

#include "support/fault.h"

namespace vorn::cnot_block {

// Returns the key's 1-based position, or kEmpty when the probe reaches a free slot first. The
// half-load rule in insert leaves a free slot for the probe to stop at.
std::uint32_t PhaseTermTable::position(Bits128 key) const noexcept {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = home_slot(key);; slot = (slot + 1) & mask) {
    const std::uint32_t at = index_[slot];
    if (at == kEmpty || entries_[at - 1].key == key) return at;
  }
}

void PhaseTermTable::insert(Bits128 key, Angle angle) {
  // Keep the load at most one half so probe runs stay short.
  if (2 * (entries_.size() + 1) > index_.size()) grow();
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = home_slot(key);
  while (index_[slot] != kEmpty) {
    if (entries_[index_[slot] - 1].key == key) internal_fault("phase term inserted twice");
    slot = (slot + 1) & mask;
  }
  entries_.push_back(Entry{key, std::move(angle), static_cast<std::uint32_t>(slot)});
  index_[slot] = static_cast<std::uint32_t>(entries_.size());
}

Angle& PhaseTermTable::find_or_insert(Bits128 key) {
  if (Angle* held = find(key)) return *held;
  // A new key starts with a default Angle, which the caller then overwrites through the returned
  // reference.
  insert(key, Angle());
  return entries_.back().angle;
}

void PhaseTermTable::grow() {
  index_.assign(index_.size() * 2, kEmpty);
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = home_slot(entries_[i].key);
    while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i + 1);
    entries_[i].slot = static_cast<std::uint32_t>(slot);
  }
}

void PhaseTermTable::clear() noexcept {
  for (const Entry& entry : entries_) index_[entry.slot] = kEmpty;
  entries_.clear();
}

}  // namespace vorn::cnot_block
