#pragma once
// The process-wide worker pool that chunk-parallel optimisation and table building share.
//
// Every parallel use here is a flat loop over independent items, so the pool is small: a queue of
// loops, and workers that help whichever loop is first in it. The thread that hands a loop in works
// on it too, and waits only for items of its own loop, so a loop always finishes even with no
// worker at all, nested loops cannot deadlock, and a thread that waits never takes up foreign work
// (which could want a lock that thread holds).
//
// Workers are started when a loop could use them, and a start the system refuses (a process or
// thread cap) only leaves the pool one worker fewer: the loop's items run on the threads there are,
// down to the caller alone, with the same result. Started workers stay in the pool until it goes.
//
// Many loops are small (a short circuit cut into chunks takes microseconds), so handing one over
// must cost far less than a thread's sleep and wake-up. A worker that runs out of work looks for
// more for a short while before it sleeps, and a loop wakes only the sleeping workers it can use
// beyond those still looking, each on a wake-up of its own (the first ones woken wake the rest);
// a caller whose helpers are still on its loop waits for them a short while before it sleeps too.
// Nothing looks for longer than that: an idle pool takes no CPU.
//
// Who creates the process-wide pool decides its size: the optimiser driver asks for the machine's
// available parallelism (create_thread_pool); any other first user gets the size from the
// environment (thread_pool), and a request that comes after the pool exists changes nothing.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn {

// Threads this process may run on (its CPU affinity set, else the hardware count); absent when the
// platform cannot tell.
std::optional<std::size_t> available_parallelism();

// The pool size chosen when the pool is first used by something other than the driver:
// RAYON_NUM_THREADS when it is a positive integer (0 means "the CPU count"), else
// RAYON_RS_NUM_CPUS when it is a positive integer, else `cpu_count`. Null means unset.
std::size_t pool_size_from_environment(const char* num_threads, const char* rs_num_cpus, std::size_t cpu_count);

class ThreadPool {
 public:
  // A pool of `size` threads at most on one loop: its caller and up to `size` - 1 workers.
  explicit ThreadPool(std::size_t size);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Ends the workers; no loop may be running on the pool then.
  ~ThreadPool();

  std::size_t size() const { return size_; }
  // The workers running now (started and granted so far).
  std::size_t workers() const;

  // Calls `body(begin, end)` on disjoint ranges that cover [0, n), none longer than `grain`, on the
  // calling thread and the pool's workers, and returns when all calls have ended. When a call
  // throws, the ranges not yet begun are skipped and the first exception thrown comes out here.
  template <class F>
  void for_ranges(std::size_t n, std::size_t grain, F&& body) {
    for_ranges(n, grain, std::forward<F>(body), [] {});
  }

  // The same, and when the calling thread has no range left to begin, it calls `while_waiting()`
  // over and over during its short wait for the ranges still running elsewhere, before it sleeps;
  // each call should return soon, and there may be none. An exception it throws comes out here as
  // one of `body` would, once the other threads have left the loop, and it is not called again.
  template <class F, class W>
  void for_ranges(std::size_t n, std::size_t grain, F&& body, W&& while_waiting) {
    using Body = std::remove_reference_t<F>;
    using Wait = std::remove_reference_t<W>;
    Loop loop(
        n, grain == 0 ? 1 : grain,
        [](void* b, std::size_t begin, std::size_t end) { (*static_cast<Body*>(b))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&body)), [](void* w) { (*static_cast<Wait*>(w))(); },
        const_cast<void*>(static_cast<const void*>(&while_waiting)));
    run(loop);
  }

  // Calls `body(i)` for every i in [0, n), one item a range.
  template <class F>
  void for_each(std::size_t n, F&& body) {
    for_each(n, std::forward<F>(body), [] {});
  }

  // The same, with `while_waiting` as for for_ranges.
  template <class F, class W>
  void for_each(std::size_t n, F&& body, W&& while_waiting) {
    for_ranges(
        n, 1,
        [&body](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) body(i);
        },
        std::forward<W>(while_waiting));
  }

 private:
  // How a loop gets its helpers, and who counts them. These rules are spread over thread_pool.cpp;
  // they are gathered here because each depends on the others.
  //
  // A caller's loop (run): it hands the loop to workers that are looking for work (hand_off), puts
  // it in the queue (enqueue), wakes sleepers it can use beyond the workers already coming
  // (wake_helpers_for), starts workers the pool may still have (start_workers), then claims items
  // itself (work_on). Once it has no item left to begin, it takes the loop back from handed workers
  // that have not taken it (withdraw_hand_offs), takes it out of the queue (unlink), and waits until
  // `helpers` is 0 (wait_for_helpers): a short spin, then asleep on helper_left_.
  //
  // Helpers. `helpers` counts the workers that may still touch the loop. A worker becomes one in
  // one of two ways, and is counted before it can reach the loop:
  // - through the queue: it adds itself under queue_lock_ (join_front_loop). The caller unlinks
  //   its loop under the same lock, so after unlink it sees every such helper it will ever have.
  // - by hand-off: the caller owns a worker from the moment its fetch_and clears the worker's bit in
  //   looking_mask_ (the bits that were set are the ones it took; the worker finds its bit cleared
  //   when it stops looking and then waits for its mailbox). The caller counts the taken workers as
  //   helpers, uncounts them from looking_, and only then stores the loop in their mailboxes.
  // Every helper that reached the loop uncounts itself, in leave(), after its last touch of the loop.
  // A handed worker that has not taken the loop from its mailbox when the caller withdraws never
  // will: the caller swaps the mailbox from the loop to withdrawn() and uncounts that worker itself.
  // Worker and caller both change the mailbox by read-modify-write (the worker's exchange, the
  // caller's compare-exchange), so exactly one of them finds the loop there, and the worker that
  // finds withdrawn() goes back to looking without touching the loop.
  //
  // The other counts:
  // - looking_: workers spinning in look_for_work that no caller has taken. A worker adds itself
  //   as it begins; it removes itself when it stops looking untaken, or the caller that takes it
  //   removes it. Workers with an index of kHandOffWorkers and above count here though they have no
  //   bit, and find loops through the queue only.
  // - sleepers_: workers in sleeping_, plus, for a moment, one that has counted itself under
  //   sleep_lock_ and then finds a loop queued (or the pool ending) and uncounts itself. A waker
  //   takes one off sleeping_ and uncounts it under the same lock.
  // - waiting_callers_: callers asleep on helper_left_ or about to sleep there, whom the last helper
  //   to leave notifies.
  //
  // Memory orderings the hand-off and the take-back rely on:
  // - the mailbox store is a release and the worker's exchange an acquire: the worker sees the loop
  //   as built, and its helper count already made, so its leave() comes after the caller's count.
  // - the take-back's compare-exchange is relaxed: it decides only who has the loop, and a worker
  //   that finds withdrawn() reads nothing of the loop.
  // - the helper count is added to and taken from relaxed by the caller (its own thread orders
  //   them), and the caller's final read of 0 is an acquire that pairs with the release in each
  //   helper's leave(), so the effects of every item are visible when the loop returns.
  // - three pairs of sequentially consistent operations, each a write then a read on either side,
  //   make sure one side sees the other: a caller's queued_ increment and its read of sleepers_
  //   and looking_, against a worker's sleepers_ increment (or looking_ decrement) and its read of
  //   queued_; a caller's waiting_callers_ increment and its read of helpers, against a helper's
  //   decrement of helpers and its read of waiting_callers_.
  static constexpr std::size_t kCacheLine = 64;

  struct Loop {
    using Call = void (*)(void*, std::size_t, std::size_t);
    using WaitCall = void (*)(void*);
    Loop(std::size_t n, std::size_t grain, Call call, void* body, WaitCall wait_call, void* wait_body)
        : n(n), grain(grain), call(call), body(body), wait_call(wait_call), wait_body(wait_body) {}
    const std::size_t n;
    const std::size_t grain;
    std::size_t wanted = 0;  // the workers it can use
    const Call call;
    void* const body;
    // The caller's own work while it waits for the helpers; cleared once it has thrown.
    WaitCall wait_call;
    void* const wait_body;
    // The claim counter and the helper count each begin a cache line: the threads on the loop
    // claim items while others join it.
    // The first item no thread has claimed.
    alignas(kCacheLine) std::atomic<std::size_t> next{0};
    // Workers on this loop: joined under queue_lock_, or counted by the caller that hands them the
    // loop.
    alignas(kCacheLine) std::atomic<std::size_t> helpers{0};
    std::exception_ptr error;  // the first exception, under error_mutex_
    // The queue's links, under queue_lock_.
    Loop* before = nullptr;
    Loop* after = nullptr;
    bool queued = false;
    // The workers the caller handed it to (their bits in looking_mask_); the caller's alone.
    std::uint64_t handed = 0;
    bool claimed() const { return next.load(std::memory_order_relaxed) >= n; }
  };

  // A started worker's own wake-up, so that waking one worker never wakes the others, and its
  // mailbox, where a caller hands it a loop directly while it looks for work. The caller takes the
  // loop back (puts withdrawn() there) if the worker has not taken it by the time the caller has
  // no item left to begin: the system may have taken the worker off its CPU, and the caller would
  // otherwise wait for it to come back only to find the loop done.
  struct Worker {
    explicit Worker(std::size_t index) : index(index) {}
    const std::size_t index;  // its bit in looking_mask_, when below kHandOffWorkers
    alignas(kCacheLine) std::atomic<Loop*> mailbox{nullptr};
    alignas(kCacheLine) std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;              // under mutex
    Worker* next_sleeper = nullptr;  // the next in sleeping_, under sleep_lock_ while it is there
    void wake_up() {
      {
        std::lock_guard lock(mutex);
        woken = true;
      }
      wake.notify_one();
    }
  };

  // A lock for a few instructions' work (queue links, the list of sleeping workers): waiting on it
  // costs less than the system call a contended mutex makes.
  class SpinLock {
   public:
    void lock() noexcept;
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> locked_{false};
  };

  void run(Loop& loop);
  void work_on(Loop& loop);
  void enqueue(Loop& loop);
  void unlink(Loop& loop);
  Loop* join_front_loop();
  void leave(Loop& loop);
  void wait_for_helpers(Loop& loop);
  void while_waiting(Loop& loop) noexcept;
  void wake_helpers_for(Loop& loop);
  void hand_off(Loop& loop);
  void withdraw_hand_offs(Loop& loop);
  // What a mailbox holds once its loop is taken back: never a loop's address. The tag is aligned as
  // a Loop, so that its address is a valid Loop* value; it is only compared, never read through.
  static Loop* withdrawn() noexcept { return reinterpret_cast<Loop*>(&withdrawn_tag_); }
  alignas(Loop) static inline constinit char withdrawn_tag_ = 0;
  void start_workers(std::size_t wanted) noexcept;
  Loop* look_for_work(Worker& self, bool& found);
  void sleep(Worker& self);
  void worker_main(Worker& self);

  const std::size_t size_;

  // Workers looking for work read queued_, ending_ and their own mailbox over and over; what
  // callers and joining workers write (the queue and its lock, the count of looking workers) lies on
  // other cache lines, so that those writes do not wait on every looking worker.
  alignas(kCacheLine) SpinLock queue_lock_;
  Loop* first_ = nullptr;  // the queue of loops that may hold unclaimed items, oldest first
  Loop* last_ = nullptr;
  // Loops in the queue; read without the lock to look for work.
  alignas(kCacheLine) std::atomic<std::size_t> queued_{0};
  std::atomic<bool> ending_{false};

  alignas(kCacheLine) std::mutex error_mutex_;

  // Workers looking for work before they sleep; a loop counts on them before it wakes any sleeper.
  alignas(kCacheLine) std::atomic<std::size_t> looking_{0};
  // Of those, the ones a caller may hand its loop to: bit i for the worker in hand_off_slots_[i].
  // A caller takes a worker by clearing its bit, counts it a helper and puts the loop in its
  // mailbox; so a worker starts on a new loop as soon as it sees its own mailbox, without joining
  // through the queue's lock one after another.
  static constexpr std::size_t kHandOffWorkers = 64;
  alignas(kCacheLine) std::atomic<std::uint64_t> looking_mask_{0};
  // Set before the worker's thread starts, read only for a bit the worker has set.
  Worker* hand_off_slots_[kHandOffWorkers] = {};
  alignas(kCacheLine) SpinLock sleep_lock_;
  // The sleeping workers, last asleep first, linked through their next_sleeper: a worker adds itself
  // under a spin lock, where nothing may allocate.
  Worker* sleeping_ = nullptr;  // under sleep_lock_
  std::atomic<std::size_t> sleepers_{0};

  // Callers asleep until the helpers of their loop leave.
  alignas(kCacheLine) std::mutex helpers_mutex_;
  std::condition_variable helper_left_;
  std::atomic<std::size_t> waiting_callers_{0};

  // Thread starts take this lock, apart from the others: a caller that finds another caller
  // starting threads goes on with its loop on the threads there are.
  alignas(kCacheLine) std::mutex start_mutex_;
  std::vector<std::thread> threads_;              // under start_mutex_
  std::vector<std::unique_ptr<Worker>> workers_;  // under start_mutex_
  std::atomic<std::size_t> started_{0};
  // After a refused start, none is tried again before this time (steady clock, ns): under a cap
  // every loop would otherwise pay for a refusal.
  std::atomic<std::int64_t> retry_starts_at_{0};
};

// The process-wide pool, created from the environment's size when it does not exist yet.
ThreadPool& thread_pool();

// Creates the process-wide pool with available_parallelism() threads (8 when unknown) unless a pool
// already exists, in which case the existing one stays as it is.
void create_thread_pool();

// The lock held while the process-wide pool is looked for and created. It is held across every
// fork (support/fork_handlers.h), and named here so that tests can hold it.
std::mutex& pool_creation_lock();

// The number of threads of the process-wide pool, or absent when it has not been created. The child
// of a fork gets a fresh pool (support/fork_handlers.h) of its parent's size.
std::optional<std::size_t> thread_pool_size();

}  // namespace vorn
