#include "support/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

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

namespace {

// How long a worker out of work looks for more before it sleeps, and how long a caller whose
// helpers are still on its loop waits for them before it sleeps: long enough to bridge the time
// between two small parallel calls, short enough that a pool nobody uses is idle at once. The
// workers look longer because, with several callers taking turns at the interpreter's lock, a
// worker's next loop may come later than one caller's next call: with four callers making parallel
// calls on a 60-gate circuit on 8 CPUs while the machine ran every call slower, a call's median
// cost 0.97 to 1.75 times the serial one when workers looked for 50 µs, 0.73 to 1.04 with 80 µs.
constexpr std::chrono::microseconds kLookForWork{80};
constexpr std::chrono::microseconds kWaitForHelpers{50};

// Tells the CPU that this thread spins, so that it spends less on it and lets a sibling run.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// The next step of a thread that waits, for as long as it takes, on a few instructions of another
// thread (a lock holder, a caller that has taken it for its loop): a pause for the first rounds, in
// which whatever it waits for usually comes; after that it yields its CPU each round, since the
// other thread may need that CPU (taken off its CPU, it would otherwise wait a time slice).
constexpr unsigned kPausesBeforeYield = 64;
inline void back_off(unsigned round) noexcept {
  if (round < kPausesBeforeYield) {
    cpu_relax();
  } else {
    std::this_thread::yield();
  }
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Rounds of a timed spin between two looks at the clock: about a microsecond of pauses.
constexpr unsigned kRoundsPerClockCheck = 16;

// Spins until `done()` holds or `limit` has passed; whether it held. It only pauses and never gives
// its CPU up: measured on parallel calls on a 60-gate circuit, yielding each round made a call cost
// up to 1.7 times the serial call from one calling thread and over twice from four, and yielding
// every 10 µs still made it cost over twice from four on 8 CPUs in periods when the machine ran
// every call slower. The price is paid when there are more threads than CPUs: sixteen threads
// calling on 5,000-gate circuits on 8 CPUs got 7 to 11 % less done than with a yield each round.
template <class Done>
bool spin_until(Done done, std::chrono::microseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (unsigned round = 1;; ++round) {
    if (done()) return true;
    cpu_relax();
    if (round % kRoundsPerClockCheck == 0 && std::chrono::steady_clock::now() >= deadline) return done();
  }
}

// A refused thread start is not tried again before this has passed.
constexpr std::int64_t kRetryRefusedStartNs = 10'000'000;

}  // namespace

void ThreadPool::SpinLock::lock() noexcept {
  for (unsigned round = 0;; ++round) {
    if (!locked_.exchange(true, std::memory_order_acquire)) return;
    while (locked_.load(std::memory_order_relaxed)) back_off(++round);
  }
}

ThreadPool::ThreadPool(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {}

ThreadPool::~ThreadPool() {
  ending_.store(true);
  Worker* sleeping = nullptr;
  {
    std::lock_guard lock(sleep_lock_);
    sleeping = std::exchange(sleeping_, nullptr);
    sleepers_.store(0);
  }
  // Each link is read before its worker is woken; the list, once taken out under the lock, is the
  // destructor's alone.
  while (sleeping != nullptr) {
    Worker* next = sleeping->next_sleeper;
    sleeping->wake_up();
    sleeping = next;
  }
  std::lock_guard lock(start_mutex_);
  for (std::thread& thread : threads_) thread.join();
}

std::size_t ThreadPool::workers() const { return started_.load(std::memory_order_acquire); }

void ThreadPool::run(Loop& loop) {
  if (loop.n == 0) return;
  const std::size_t ranges = (loop.n - 1) / loop.grain + 1;
  const bool shared = ranges > 1 && size_ > 1;
  if (shared) {
    loop.wanted = std::min(size_ - 1, ranges - 1);
    // Handed to looking workers first: they start at once, and the queue then serves the rest.
    hand_off(loop);
    enqueue(loop);
    wake_helpers_for(loop);
    start_workers(loop.wanted);
  }
  work_on(loop);
  if (shared) {
    withdraw_hand_offs(loop);
    unlink(loop);
    wait_for_helpers(loop);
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
      std::lock_guard lock(error_mutex_);
      if (!loop.error) loop.error = std::current_exception();
      // No later range begins; ranges claimed already still end as they will.
      loop.next.store(loop.n, std::memory_order_relaxed);
    }
  }
}

void ThreadPool::enqueue(Loop& loop) {
  {
    std::lock_guard lock(queue_lock_);
    loop.before = last_;
    (last_ != nullptr ? last_->after : first_) = &loop;
    last_ = &loop;
    loop.queued = true;
  }
  // Ordered before the sleepers are counted (wake_helpers_for), as a worker counts itself a sleeper
  // before it reads this (sleep): one of the two sees the other.
  queued_.fetch_add(1);
}

void ThreadPool::unlink(Loop& loop) {
  std::lock_guard lock(queue_lock_);
  if (!loop.queued) return;
  (loop.before != nullptr ? loop.before->after : first_) = loop.after;
  (loop.after != nullptr ? loop.after->before : last_) = loop.before;
  loop.before = loop.after = nullptr;
  loop.queued = false;
  queued_.fetch_sub(1);
}

ThreadPool::Loop* ThreadPool::join_front_loop() {
  std::lock_guard lock(queue_lock_);
  while (first_ != nullptr) {
    Loop& front = *first_;
    if (!front.claimed()) {
      // Joined under the lock: a caller that has unlinked its loop sees every helper it will have.
      front.helpers.fetch_add(1, std::memory_order_relaxed);
      return &front;
    }
    first_ = front.after;
    (first_ != nullptr ? first_->before : last_) = nullptr;
    front.before = front.after = nullptr;
    front.queued = false;
    queued_.fetch_sub(1);
  }
  return nullptr;
}

void ThreadPool::leave(Loop& loop) {
  // The loop may be gone once its caller sees no helper left: this is the last touch of it.
  if (loop.helpers.fetch_sub(1) == 1 && waiting_callers_.load() > 0) {
    { std::lock_guard lock(helpers_mutex_); }
    helper_left_.notify_all();
  }
}

void ThreadPool::wait_for_helpers(Loop& loop) {
  const auto left = [&] {
    if (loop.helpers.load(std::memory_order_acquire) == 0) return true;
    while_waiting(loop);
    return false;
  };
  if (spin_until(left, kWaitForHelpers)) return;
  // Counted before the helpers are read again, as a helper leaves before it reads the count.
  waiting_callers_.fetch_add(1);
  {
    std::unique_lock lock(helpers_mutex_);
    helper_left_.wait(lock, [&] { return loop.helpers.load() == 0; });
  }
  waiting_callers_.fetch_sub(1);
}

void ThreadPool::while_waiting(Loop& loop) noexcept {
  if (loop.wait_call == nullptr) return;
  try {
    loop.wait_call(loop.wait_body);
  } catch (...) {
    // Kept for the caller like a body's exception; the helpers still have to leave first.
    loop.wait_call = nullptr;
    std::lock_guard lock(error_mutex_);
    if (!loop.error) loop.error = std::current_exception();
  }
}

void ThreadPool::wake_helpers_for(Loop& loop) {
  // Each wake-up is a system call; the woken workers wake the next ones, so that the caller
  // makes at most two of them and a large loop still has all its helpers soon.
  for (int woken = 0; woken < 2; ++woken) {
    if (sleepers_.load() == 0 || loop.claimed()) return;
    const std::size_t coming =
        loop.helpers.load(std::memory_order_relaxed) + looking_.load() + static_cast<std::size_t>(woken);
    if (coming >= loop.wanted) return;
    Worker* worker = nullptr;
    {
      std::lock_guard lock(sleep_lock_);
      if (sleeping_ == nullptr) return;
      worker = std::exchange(sleeping_, sleeping_->next_sleeper);
      sleepers_.fetch_sub(1);
    }
    worker->wake_up();
  }
}

void ThreadPool::start_workers(std::size_t wanted) noexcept {
  if (started_.load(std::memory_order_acquire) >= wanted) return;
  const std::int64_t now = steady_now_ns();
  if (now < retry_starts_at_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(start_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // A refusal, or no memory for a thread, leaves the work to the threads there are; a loop that
  // comes later asks again, since there may be room by then (after a refusal, one that comes 10 ms
  // later). Nothing may escape: the loop is queued already.
  try {
    while (threads_.size() < wanted) {
      // Room for this worker is taken before its thread starts, so that nothing can throw once it
      // runs. The room grows to twice the workers started (8 at least) but never past the workers
      // this loop wants, so the memory follows the workers started, whatever the size. Both
      // vectors are checked: a reserve that failed for workers_ leaves threads_ with room.
      if (threads_.size() == std::min(threads_.capacity(), workers_.capacity())) {
        const std::size_t room = std::min(wanted, std::max<std::size_t>(8, 2 * threads_.size()));
        threads_.reserve(room);
        workers_.reserve(room);
      }
      auto worker = std::make_unique<Worker>(threads_.size());
      if (worker->index < kHandOffWorkers) hand_off_slots_[worker->index] = worker.get();
      std::thread thread = start_thread_or_keep([this, worker = worker.get()] { worker_main(*worker); });
      if (!thread.joinable()) {
        retry_starts_at_.store(now + kRetryRefusedStartNs, std::memory_order_relaxed);
        return;
      }
      // Reserved above: neither can throw.
      workers_.push_back(std::move(worker));
      threads_.push_back(std::move(thread));
      started_.store(threads_.size(), std::memory_order_release);
    }
  } catch (const std::bad_alloc&) {
  }
}

ThreadPool::Loop* ThreadPool::look_for_work(Worker& self, bool& found) {
  const bool takes_hand_offs = self.index < kHandOffWorkers;
  const std::uint64_t bit = takes_hand_offs ? std::uint64_t{1} << self.index : 0;
  looking_.fetch_add(1);
  if (takes_hand_offs) looking_mask_.fetch_or(bit);
  found = spin_until(
      [&] {
        return self.mailbox.load(std::memory_order_relaxed) != nullptr || queued_.load(std::memory_order_relaxed) > 0 ||
               ending_.load(std::memory_order_relaxed);
      },
      kLookForWork);
  if (takes_hand_offs && (looking_mask_.fetch_and(~bit) & bit) == 0) {
    // A caller took this worker (and took it off looking_): its loop is in the mailbox, or about to be,
    // unless the caller has taken it back already.
    for (unsigned round = 0; self.mailbox.load(std::memory_order_relaxed) == nullptr; ++round) back_off(round);
    Loop* loop = self.mailbox.exchange(nullptr, std::memory_order_acquire);
    found = true;
    return loop == withdrawn() ? nullptr : loop;
  }
  // Ordered before the worker reads the queue on its way to sleep, as a caller reads this after it
  // queues a loop: a worker the caller counts on still sees the loop.
  looking_.fetch_sub(1);
  return nullptr;
}

void ThreadPool::hand_off(Loop& loop) {
  std::size_t wanted = loop.wanted;
  // Twice at most: a worker that stops looking meanwhile is not worth a third try.
  for (int attempt = 0; attempt < 2 && wanted > 0; ++attempt) {
    std::uint64_t chosen = 0;
    for (std::uint64_t rest = looking_mask_.load(std::memory_order_relaxed);
         rest != 0 && static_cast<std::size_t>(std::popcount(chosen)) < wanted; rest &= rest - 1) {
      chosen |= rest & (~rest + 1);
    }
    if (chosen == 0) return;
    const std::uint64_t taken = looking_mask_.fetch_and(~chosen) & chosen;
    if (taken == 0) continue;
    loop.handed |= taken;
    const auto count = static_cast<std::size_t>(std::popcount(taken));
    // Counted before any of them can reach the loop, so that none leaves it before it is counted.
    loop.helpers.fetch_add(count, std::memory_order_relaxed);
    looking_.fetch_sub(count);
    for (std::uint64_t rest = taken; rest != 0; rest &= rest - 1) {
      hand_off_slots_[std::countr_zero(rest)]->mailbox.store(&loop, std::memory_order_release);
    }
    wanted -= count;
  }
}

void ThreadPool::withdraw_hand_offs(Loop& loop) {
  for (std::uint64_t rest = loop.handed; rest != 0; rest &= rest - 1) {
    Loop* handed = &loop;
    // A worker that has taken the loop is a helper until it leaves; one that has not never will be.
    if (hand_off_slots_[std::countr_zero(rest)]->mailbox.compare_exchange_strong(handed, withdrawn(),
                                                                                 std::memory_order_relaxed)) {
      loop.helpers.fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

void ThreadPool::sleep(Worker& self) {
  {
    std::lock_guard lock(sleep_lock_);
    sleepers_.fetch_add(1);
    if (queued_.load() > 0 || ending_.load()) {
      sleepers_.fetch_sub(1);
      return;
    }
    self.next_sleeper = std::exchange(sleeping_, &self);
  }
  std::unique_lock lock(self.mutex);
  self.wake.wait(lock, [&] { return self.woken; });
  self.woken = false;
}

void ThreadPool::worker_main(Worker& self) {
  bool woken = false;
  for (;;) {
    if (Loop* loop = join_front_loop()) {
      if (std::exchange(woken, false)) wake_helpers_for(*loop);
      work_on(*loop);
      leave(*loop);
      continue;
    }
    if (ending_.load()) return;
    bool found = false;
    if (Loop* handed = look_for_work(self, found)) {
      work_on(*handed);
      leave(*handed);
      continue;
    }
    if (found) continue;
    sleep(self);
    woken = true;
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

}  // namespace

std::mutex& pool_creation_lock() { return pool_creation_mutex; }

namespace {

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
