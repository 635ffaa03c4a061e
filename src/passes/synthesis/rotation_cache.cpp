#include "synthesis/rotation_cache.h"

#include <bit>

#include "support/fork_handlers.h"

namespace vorn {

std::optional<GateWord> RotationResultCache::lookup(const Angle& angle, TargetForm form, double epsilon) const {
  const auto bits = std::bit_cast<std::uint64_t>(epsilon);
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.form == form && std::bit_cast<std::uint64_t>(entry.epsilon) == bits && angle_eq(entry.angle, angle)) {
      return entry.word;
    }
  }
  return std::nullopt;
}

void RotationResultCache::insert(const Angle& angle, TargetForm form, double epsilon, const GateWord& word) {
  Entry entry{angle, epsilon, form, word};
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::size_t RotationResultCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

// Never destroyed. Made as the library loads, as all process-wide state is, before the fork
// handlers below are registered.
RotationResultCache* const process_cache = new RotationResultCache();

}  // namespace

RotationResultCache& rotation_result_cache() { return *process_cache; }

std::mutex& RotationResultCache::process_cache_mutex() { return rotation_result_cache().mutex_; }

namespace {

// Held only for a lookup or an insertion, so a fork waits for it and the child's copy is whole.
[[maybe_unused]] const bool rotation_cache_fork_handlers = hold_across_fork(RotationResultCache::process_cache_mutex);

}  // namespace

}  // namespace vorn
