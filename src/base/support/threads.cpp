#include "support/threads.h"

#include <atomic>
#include <vector>

namespace vorn {

namespace {

std::atomic<bool> refuse_threads{false};

}  // namespace

void refuse_threads_for_testing(bool refuse) { refuse_threads.store(refuse, std::memory_order_relaxed); }

bool threads_refused_for_testing() { return refuse_threads.load(std::memory_order_relaxed); }

std::size_t threads_granted(std::size_t wanted) {
  // Each started thread waits until all are started, so that they count against the cap together.
  struct Started {
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    ~Started() {
      release.store(true, std::memory_order_release);
      release.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } started;
  started.threads.reserve(wanted);
  const auto wait = [&release = started.release] { release.wait(false, std::memory_order_acquire); };
  while (started.threads.size() < wanted) {
    std::thread thread = start_thread_or_keep(wait);
    if (!thread.joinable()) break;
    started.threads.push_back(std::move(thread));
  }
  return started.threads.size();
}

}  // namespace vorn
