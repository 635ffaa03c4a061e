#include "phase_fold_rand/term_map.h"

#include <bit>
#include <utility>

namespace vorn {

void PhaseTermMap::grow() {
  const std::size_t capacity = entries_.empty() ? 64 : entries_.size() * 2;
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
