#include "support/threads.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vorn {

namespace {

std::atomic<bool> refuse_threads{false};

// The threads of this process the kernel still counts (the 20th field of /proc/self/stat), or
// absent where that cannot be read.
std::optional<std::size_t> process_thread_count() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold spaces: count from its end.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 20; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), count);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return count;
}

}  // namespace

void refuse_threads_for_testing(bool refuse) { refuse_threads.store(refuse, std::memory_order_relaxed); }

bool threads_refused_for_testing() { return refuse_threads.load(std::memory_order_relaxed); }

std::size_t threads_granted(std::size_t wanted) {
  // Each started thread waits until all are started, so that they count against the cap together.
  // A joined thread still counts against the cap until the kernel has reaped it, a moment after
  // join() returns: the caller may mean to start threads in their place at once, so the end waits
  // (briefly) until the process is back to the threads it had.
  struct Started {
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    std::optional<std::size_t> before = process_thread_count();
    ~Started() {
      release.store(true, std::memory_order_release);
      release.notify_all();
      for (std::thread& thread : threads) thread.join();
      if (!before || threads.empty()) return;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < limit) {
        const std::optional<std::size_t> now = process_thread_count();
        if (!now || *now <= *before) return;
        std::this_thread::yield();
      }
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
