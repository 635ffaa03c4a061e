#pragma once
// The process-wide worker pool that chunk-parallel optimisation and table building share.
//
// One oneTBB arena, created on first use and never destroyed. Who creates it decides its size:
// the optimiser driver asks for exactly the machine's available parallelism (start_thread_pool);
// any other first user gets the size from the environment (thread_pool), and a request that comes
// after the pool exists changes nothing. The pool starts all its workers when it is created, and
// none when the system does not grant them all then (the pool's work then runs on its callers).
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include <oneapi/tbb/task_arena.h>

namespace vorn {

// Threads this process may run on (its CPU affinity set, else the hardware count); absent when the
// platform cannot tell.
std::optional<std::size_t> available_parallelism();

// The pool size chosen when the pool is first used by something other than the driver:
// RAYON_NUM_THREADS when it is a positive integer (0 means "the CPU count"), else
// RAYON_RS_NUM_CPUS when it is a positive integer, else `cpu_count`. Null means unset.
std::size_t pool_size_from_environment(const char* num_threads, const char* rs_num_cpus, std::size_t cpu_count);

// The process-wide pool, created from the environment's size when it does not exist yet.
tbb::task_arena& thread_pool();

// Creates the process-wide pool with available_parallelism() threads (8 when unknown) unless a pool
// already exists, in which case the existing one stays as it is.
void start_thread_pool();

// The number of threads of the pool, or absent when it has not been created.
std::optional<std::size_t> thread_pool_size();

// Runs `body` holding `lock` so that waiting for pool work inside `body` cannot pick up another
// task that wants the same lock on this thread (which would deadlock): the work inside runs
// isolated from tasks outside the locked section.
template <class F>
decltype(auto) run_under_process_lock(std::mutex& lock, F&& body) {
  return tbb::this_task_arena::isolate([&]() -> decltype(auto) {
    std::lock_guard guard(lock);
    return std::forward<F>(body)();
  });
}

}  // namespace vorn
