#pragma once
// What tests of threaded code share: a bounded wait, work long enough to be shared out, and a
// stand-in for a thread cap.
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>

#include "bounded_waits.h"
#include "support/threads.h"

namespace vorn::testing {

// Enough work for one item that every started worker takes some of a loop.
inline void busy_work() {
  volatile double sink = 0;
  for (int k = 0; k < 2000; ++k) sink = sink + k;
}

// Grants the next `grants` thread starts of this process and refuses the rest while it lives, as a
// thread cap does (absent: no limit).
struct ThreadLimit {
  explicit ThreadLimit(std::optional<std::size_t> grants) { limit_threads_for_testing(grants); }
  ~ThreadLimit() { limit_threads_for_testing(std::nullopt); }
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;
};

}  // namespace vorn::testing
