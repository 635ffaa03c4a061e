#include "support/thread_pool.h"

#include <sched.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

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

// How long the pool's creation waits for its workers to arrive; they normally take microseconds.
constexpr auto kWorkerArrivalLimit = std::chrono::seconds(5);

// Makes oneTBB start every worker of `arena` now. oneTBB starts a worker only when work first
// needs it, the first two from the thread handing the work in and the rest from workers already
// running. A refused start throws std::runtime_error on the thread that asked for it: on a worker
// that ends the process (std::terminate), so the refusal cannot be caught here, only avoided.
// Started now, while the threads just granted are still free, no later work makes it start one: a
// worker that runs out of work parks on a wait of its own and stays there (oneTBB ends its workers
// only when its scheduler shuts down, which a pool that lives for the process keeps from
// happening), and parked workers are woken before any new one is started. So every slot of the
// pool waits here until all have joined (or the limit passes: a late worker has been started all
// the same).
void start_workers_now(tbb::task_arena& arena, std::size_t threads) {
  std::atomic<std::size_t> arrived{0};
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, threads, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
          arrived.fetch_add(1, std::memory_order_acq_rel);
          const auto limit = std::chrono::steady_clock::now() + kWorkerArrivalLimit;
          while (arrived.load(std::memory_order_acquire) < threads && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
          }
        },
        tbb::simple_partitioner());
  });
}

tbb::task_arena& create_pool_locked(std::size_t threads) {
  if (tbb::task_arena* existing = pool.load(std::memory_order_acquire)) return *existing;
  if (threads == 0) threads = 1;
  // A pool gets its workers only when the system grants every one of them now; a process near its
  // cap gets a pool without workers, whose work runs on the threads that hand it in.
  // The granted threads end before oneTBB starts its own in their place (start_workers_now),
  // right after: a thread the program starts in that short window can still take a slot, and
  // oneTBB then ends the process.
  if (threads_granted(threads - 1) < threads - 1) threads = 1;
  // oneTBB caps all arenas at its default concurrency unless told otherwise; a pool asked to be
  // larger than that (an explicit RAYON_NUM_THREADS) gets its size.
  if (threads > static_cast<std::size_t>(tbb::info::default_concurrency())) {
    new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);  // lives forever
  }
  // The pool lives for the process: worker threads may still be parked in it at exit.
  auto* arena = new tbb::task_arena(static_cast<int>(threads));
  arena->initialize();
  if (threads > 1) start_workers_now(*arena, threads);
  pool.store(arena, std::memory_order_release);
  return *arena;
}

}  // namespace

std::size_t pool_size_from_environment(const char* num_threads, const char* rs_num_cpus, std::size_t cpu_count) {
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
