#include "support/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>

#include "support/fork_handlers.h"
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

}  // namespace

std::size_t pool_size_from_environment(const char* num_threads, const char* rs_num_cpus, std::size_t cpu_count) {
  if (std::optional<std::size_t> n = parse_count(num_threads)) {
    return *n > 0 ? *n : cpu_count;
  }
  if (std::optional<std::size_t> n = parse_count(rs_num_cpus); n && *n > 0) return *n;
  return cpu_count;
}

ThreadPool::ThreadPool(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_ready_.notify_all();
  std::lock_guard lock(start_mutex_);
  for (std::thread& thread : threads_) thread.join();
}

std::size_t ThreadPool::workers() const { return started_.load(std::memory_order_acquire); }

void ThreadPool::run(Loop& loop) {
  if (loop.n == 0) return;
  const std::size_t ranges = (loop.n - 1) / loop.grain + 1;
  const bool shared = ranges > 1 && size_ > 1;
  if (shared) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&loop);
    }
    work_ready_.notify_all();
    start_workers(std::min(size_ - 1, ranges - 1));
  }
  work_on(loop);
  if (shared) {
    std::unique_lock lock(mutex_);
    queue_.remove(&loop);
    // Helpers still on the loop run items they have claimed, and touch the loop once more after.
    helper_left_.wait(lock, [&] { return loop.helpers == 0; });
  }
  if (loop.error) std::rethrow_exception(loop.error);
}

void ThreadPool::work_on(Loop& loop) {
  for (;;) {
    const std::size_t begin = loop.next.fetch_add(loop.grain, std::memory_order_relaxed);
    if (begin >= loop.n) return;
    try {
      loop.call(loop.body, begin, std::min(loop.n, begin + loop.grain));
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!loop.error) loop.error = std::current_exception();
      // No later range begins; ranges claimed already still end as they will.
      loop.next.store(loop.n, std::memory_order_relaxed);
    }
  }
}

void ThreadPool::start_workers(std::size_t wanted) noexcept {
  if (started_.load(std::memory_order_acquire) >= wanted) return;
  std::lock_guard lock(start_mutex_);
  // A refusal, or no memory for a thread, leaves the work to the threads there are; a later loop
  // asks again, since there may be room by then. Nothing may escape: the loop is queued already.
  try {
    threads_.reserve(wanted);
    while (threads_.size() < wanted) {
      std::thread thread = start_thread_or_keep([this] { worker_main(); });
      if (!thread.joinable()) return;
      threads_.push_back(std::move(thread));
      started_.store(threads_.size(), std::memory_order_release);
    }
  } catch (const std::bad_alloc&) {
  }
}

void ThreadPool::worker_main() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty() && queue_.front()->claimed()) queue_.pop_front();
    if (ending_) return;
    if (queue_.empty()) {
      work_ready_.wait(lock);
      continue;
    }
    Loop& loop = *queue_.front();
    ++loop.helpers;
    lock.unlock();
    work_on(loop);
    lock.lock();
    // The loop may be gone once its caller sees no helper left: this is the last touch.
    if (--loop.helpers == 0) helper_left_.notify_all();
  }
}

namespace {

// Held only while the pool is looked for and created, so a fork waits for it.
constinit std::mutex pool_creation_mutex;
std::atomic<ThreadPool*> pool{nullptr};
// The size of the process-wide pool; 0 until one is created. A forked child keeps it: the child's
// own pool, made when it first needs one, has the size of the parent's.
std::atomic<std::size_t> pool_size{0};

ThreadPool& create_pool_locked(std::size_t threads) {
  if (ThreadPool* existing = pool.load(std::memory_order_acquire)) return *existing;
  const std::size_t inherited = pool_size.load(std::memory_order_relaxed);
  // The pool lives for the process: its workers stay parked in it until the process ends.
  auto* created = new ThreadPool(inherited != 0 ? inherited : threads);
  pool_size.store(created->size(), std::memory_order_relaxed);
  pool.store(created, std::memory_order_release);
  return *created;
}

std::mutex& pool_creation_lock() { return pool_creation_mutex; }

// The child of a fork has none of the parent's workers, and the parent's pool may be mid-change by
// threads it does not have (its mutexes held, its queue half updated). That pool is left as it is:
// never used again, nor destroyed (its std::thread objects name threads that do not exist here).
void forget_the_parents_pool() { pool.store(nullptr, std::memory_order_relaxed); }

[[maybe_unused]] const bool pool_fork_handlers =
    hold_across_fork(pool_creation_lock) && renew_in_fork_child(forget_the_parents_pool);

}  // namespace

ThreadPool& thread_pool() {
  if (ThreadPool* existing = pool.load(std::memory_order_acquire)) return *existing;
  std::lock_guard lock(pool_creation_mutex);
  const std::size_t cpus = available_parallelism().value_or(1);
  return create_pool_locked(
      pool_size_from_environment(std::getenv("RAYON_NUM_THREADS"), std::getenv("RAYON_RS_NUM_CPUS"), cpus));
}

void create_thread_pool() {
  if (pool.load(std::memory_order_acquire) != nullptr) return;
  std::lock_guard lock(pool_creation_mutex);
  create_pool_locked(available_parallelism().value_or(8));
}

std::optional<std::size_t> thread_pool_size() {
  const std::size_t size = pool_size.load(std::memory_order_relaxed);
  if (size == 0) return std::nullopt;
  return size;
}

}  // namespace vorn
