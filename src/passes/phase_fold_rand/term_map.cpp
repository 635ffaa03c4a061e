#include "phase_fold_rand/term_map.h"

#include <bit>
#include <utility>

namespace vorn {

void PhaseTermMap::grow() {
  // Small first: a chunk of a parallel run holds a handful of terms, and a first table of a few
  // hundred bytes comes from the allocator's per-thread cache.
  const std::size_t capacity = entries_.empty() ? 16 : entries_.size() * 2;
  std::vector<Entry> old = std::exchange(entries_, std::vector<Entry>(capacity));
  mask_ = capacity - 1;
  shift_ = 64u - static_cast<unsigned>(std::countr_zero(capacity));
  for (const Entry& entry : old) {
    if (entry.generation != generation_) continue;
    Entry& slot = probe(entry.key);
    slot = entry;
  }
}

}  // namespace vorn
