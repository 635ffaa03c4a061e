#include "support/thread_pool.h"

#include <sched.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include "support/threads.h"

namespace vorn {

std::optional<std::size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  if (hardware > 0) return hardware;
  return std::nullopt;
}

namespace {

// A decimal unsigned integer with an optional leading '+', nothing else around it.
std::optional<std::size_t> parse_count(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::mutex pool_creation_mutex;
std::atomic<tbb::task_arena*> pool{nullptr};

tbb::task_arena& create_pool_locked(std::size_t threads) {
  if (tbb::task_arena* existing = pool.load(std::memory_order_acquire)) return *existing;
  if (threads == 0) threads = 1;
  // oneTBB starts its workers only when work arrives, some of them from other workers, and a
  // refused start there ends the process. So the pool is no larger than the threads the system
  // grants now: with none granted, all its work runs on the threads that hand it in.
  threads = 1 + threads_granted(threads - 1);
  // oneTBB caps all arenas at its default concurrency unless told otherwise; a pool asked to be
  // larger than that (an explicit RAYON_NUM_THREADS) gets its size.
  if (threads > static_cast<std::size_t>(tbb::info::default_concurrency())) {
    new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);  // lives forever
  }
  // The pool lives for the process: worker threads may still be parked in it at exit.
  auto* arena = new tbb::task_arena(static_cast<int>(threads));
  arena->initialize();
  pool.store(arena, std::memory_order_release);
  return *arena;
}

}  // namespace

std::size_t pool_size_from_environment(const char* num_threads, const char* rs_num_cpus,
                                       std::size_t cpu_count) {
  if (std::optional<std::size_t> n = parse_count(num_threads)) {
    return *n > 0 ? *n : cpu_count;
  }
  if (std::optional<std::size_t> n = parse_count(rs_num_cpus); n && *n > 0) return *n;
  return cpu_count;
}

tbb::task_arena& thread_pool() {
  if (tbb::task_arena* existing = pool.load(std::memory_order_acquire)) return *existing;
  std::lock_guard lock(pool_creation_mutex);
  const std::size_t cpus = available_parallelism().value_or(1);
  return create_pool_locked(
      pool_size_from_environment(std::getenv("RAYON_NUM_THREADS"), std::getenv("RAYON_RS_NUM_CPUS"), cpus));
}

void start_thread_pool() {
  if (pool.load(std::memory_order_acquire) != nullptr) return;
  std::lock_guard lock(pool_creation_mutex);
  create_pool_locked(available_parallelism().value_or(8));
}

std::optional<std::size_t> thread_pool_size() {
  tbb::task_arena* existing = pool.load(std::memory_order_acquire);
  if (existing == nullptr) return std::nullopt;
  return static_cast<std::size_t>(existing->max_concurrency());
}

}  // namespace vorn
