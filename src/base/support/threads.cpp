#include "support/threads.h"

#include <atomic>
#include <cstdint>

namespace vorn {

namespace {

// Threads still granted by the testing limit; negative while there is none.
std::atomic<std::int64_t> threads_left{-1};

}  // namespace

void limit_threads_for_testing(std::optional<std::size_t> grants) {
  threads_left.store(grants ? static_cast<std::int64_t>(*grants) : -1, std::memory_order_relaxed);
}

bool take_thread_for_testing() {
  std::int64_t left = threads_left.load(std::memory_order_relaxed);
  while (left != 0) {
    if (left < 0) return true;
    if (threads_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace vorn
