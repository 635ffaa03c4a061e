#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bounded_waits.h"
#include "support/threads.h"
#include "thread_testing.h"

namespace vorn {
namespace {

using testing::busy_work;
using testing::ThreadLimit;
using testing::wait_until;

// The threads of this process, as the kernel counts them.
std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Runs a loop of `n` items on `pool` and checks that each ran exactly once; returns the threads
// that ran them.
std::set<std::thread::id> run_counted(ThreadPool& pool, std::size_t n) {
  std::vector<std::atomic<int>> runs(n);
  std::set<std::thread::id> ran_on;
  std::mutex ran_on_mutex;
  pool.for_each(n, [&](std::size_t i) {
    runs[i].fetch_add(1, std::memory_order_relaxed);
    busy_work();
    std::lock_guard lock(ran_on_mutex);
    ran_on.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
  return ran_on;
}

TEST(ThreadPoolTest, SizeFromEnvironment) {
  struct Case {
    const char* num_threads;
    const char* rs_num_cpus;
    std::size_t expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, 6}, {"3", nullptr, 3}, {"3", "5", 3},      {"0", "5", 6},      {"x", "5", 5},
      {"", "5", 5},          {nullptr, "0", 6}, {"+4", nullptr, 4}, {" 4", nullptr, 6}, {"-1", "2", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pool_size_from_environment(c.num_threads, c.rs_num_cpus, 6), c.expected)
        << (c.num_threads ? c.num_threads : "unset") << " / " << (c.rs_num_cpus ? c.rs_num_cpus : "unset");
  }
}

// A refused thread start is one worker fewer, never a failure: the items run on the threads there
// are, down to the caller alone, each exactly once.
TEST(ThreadPoolTest, RefusedThreadsLeaveFewerWorkers) {
  struct Case {
    const char* label;
    std::optional<std::size_t> grants;
    std::size_t workers;
  };
  const Case cases[] = {
      {"all threads granted", std::nullopt, 3},
      {"one granted, the rest refused", 1, 1},
      {"all refused", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ThreadLimit limit(c.grants);
    ThreadPool pool(4);
    for (int round = 0; round < 3; ++round) {
      const std::set<std::thread::id> ran_on = run_counted(pool, 256);
      EXPECT_EQ(pool.workers(), c.workers);
      EXPECT_LE(ran_on.size(), c.workers + 1);
      if (c.workers == 0) {
        EXPECT_EQ(ran_on, std::set<std::thread::id>{std::this_thread::get_id()});
      }
    }
  }
}

// Workers are started only for a loop that can use them, and no more than it can use.
TEST(ThreadPoolTest, WorkersStartWhenALoopNeedsThem) {
  // A sanitizer's runtime may start a thread of its own at the process's first thread start: one
  // started and ended here first keeps that thread out of the counts below.
  std::thread([] {}).join();
  // A thread that was joined can linger in the count a moment longer.
  std::size_t before = threads_of_this_process();
  for (std::size_t last = 0; last != before;) {
    last = before;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    before = threads_of_this_process();
  }
  ThreadPool pool(8);
  EXPECT_EQ(pool.workers(), 0u);
  run_counted(pool, 1);
  pool.for_ranges(100, 100, [](std::size_t, std::size_t) {});
  EXPECT_EQ(pool.workers(), 0u);
  EXPECT_EQ(threads_of_this_process(), before);
  run_counted(pool, 3);  // three items: the caller and two workers at most
  EXPECT_EQ(pool.workers(), 2u);
  EXPECT_EQ(threads_of_this_process(), before + 2);
  run_counted(pool, 1000);
  EXPECT_EQ(pool.workers(), 7u);
  EXPECT_EQ(threads_of_this_process(), before + 7);
}

// Ranges cover the items exactly once and none is longer than asked.
TEST(ThreadPoolTest, RangesCoverEveryItemOnce) {
  ThreadPool pool(4);
  for (const std::size_t n : {0u, 1u, 7u, 64u, 1001u}) {
    for (const std::size_t grain : {0u, 1u, 3u, 64u, 5000u}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", grain " + std::to_string(grain));
      std::vector<std::atomic<int>> runs(n);
      std::atomic<bool> too_long{false};
      pool.for_ranges(n, grain, [&](std::size_t begin, std::size_t end) {
        if (begin >= end || end - begin > std::max<std::size_t>(grain, 1)) too_long = true;
        for (std::size_t i = begin; i < end; ++i) runs[i].fetch_add(1);
      });
      EXPECT_FALSE(too_long.load());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    }
  }
}

// Items that run loops of their own on the same pool, some of them holding a lock that other items
// wait for, as a table build inside a chunk and the rotation-synthesis lock do: a thread that waits
// for its loop must not take up an item that wants the lock it holds. With all threads, some or
// none granted.
TEST(ThreadPoolTest, NestedLoopsAndLocksHeldAcrossThemDoNotDeadlock) {
  for (const std::optional<std::size_t> grants :
       {std::optional<std::size_t>(), std::optional<std::size_t>(2), std::optional<std::size_t>(0)}) {
    SCOPED_TRACE(grants ? std::to_string(*grants) + " threads granted" : "all threads granted");
    ThreadLimit limit(grants);
    ThreadPool pool(8);
    std::mutex lock;
    std::atomic<long> inner{0};
    for (int repeat = 0; repeat < 10; ++repeat) {
      pool.for_each(16, [&](std::size_t i) {
        const auto nested = [&] {
          pool.for_each(64, [&](std::size_t) {
            inner.fetch_add(1);
            busy_work();
          });
        };
        if (i % 2 == 0) {
          std::lock_guard guard(lock);
          nested();
        } else {
          nested();
        }
      });
    }
    EXPECT_EQ(inner.load(), 10 * 16 * 64);
  }
}

// Short loops one after another from several callers at once, as parallel calls on short circuits
// make them: workers still looking for work may be handed the next loops directly, several callers
// compete for them, and some items run loops of their own. Every item runs once, every loop ends
// (a helper counted wrong leaves a caller waiting, which the watchdog turns into a failure).
TEST(ThreadPoolTest, ShortLoopsFromSeveralCallersRunEachItemOnce) {
  // A helper lost or counted wrong leaves a caller waiting for ever. The test takes milliseconds.
  const testing::Watchdog watchdog(std::chrono::seconds(30),
                                   "ThreadPoolTest.ShortLoopsFromSeveralCallersRunEachItemOnce");
  struct Case {
    int loops;
    int work;  // rounds of busy work an item does
  };
  // Items that take a while, and items that take nothing: then a caller often ends its loop before
  // a worker it handed the loop to has started, and takes the loop back from it.
  for (const Case& c : {Case{1500, 200}, Case{6000, 0}}) {
    SCOPED_TRACE(c.work);
    ThreadPool pool(8);
    constexpr int kCallers = 4;
    std::atomic<long> nested_items{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&, caller] {
        for (int loop = 0; loop < c.loops; ++loop) {
          const std::size_t n = 2 + static_cast<std::size_t>((loop + caller) % 15);
          std::vector<std::atomic<int>> runs(n);
          pool.for_each(n, [&](std::size_t i) {
            runs[i].fetch_add(1, std::memory_order_relaxed);
            if (i == 1 && loop % 7 == 0) {
              pool.for_each(4, [&](std::size_t) { nested_items.fetch_add(1, std::memory_order_relaxed); });
            }
            volatile int sink = 0;
            for (int k = 0; k < c.work; ++k) sink = sink + k;
          });
          for (std::size_t i = 0; i < n; ++i) {
            if (runs[i].load(std::memory_order_relaxed) != 1) wrong.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& thread : callers) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(nested_items.load(), kCallers * ((c.loops + 6) / 7) * 4);
  }
}

// A caller whose helper is still on its loop when its short wait ends goes to sleep, and the helper
// wakes it as it leaves. One caller and one worker run two-item loops, the worker's item ending
// about when the caller's short wait does, so that the helper's leave meets the caller falling
// asleep over and over; no other loop comes to wake a caller whose wake-up was lost, which would
// sleep for ever, and the watchdog turns that into a failure. Only a loop in which the worker ran an
// item can lose a wake-up, and on a busy machine the caller often runs both items before the worker
// comes, so the test runs until it has had enough of those loops.
TEST(ThreadPoolTest, ACallerFallingAsleepAsItsHelperLeavesIsWoken) {
  // With wake-ups lost, the caller slept for good within half a second (some 6,000 such loops).
  const testing::Watchdog watchdog(std::chrono::seconds(20),
                                   "ThreadPoolTest.ACallerFallingAsleepAsItsHelperLeavesIsWoken");
  ThreadPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  constexpr unsigned kLoopsWithTheWorker = 20000;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  unsigned with_the_worker = 0;
  for (unsigned loop = 0; with_the_worker < kLoopsWithTheWorker && std::chrono::steady_clock::now() < give_up; ++loop) {
    // From 40 to 80 µs, around the caller's short wait of 50 µs after its own item.
    const auto lasts = std::chrono::microseconds(40 + loop % 41);
    bool worker_ran = false;
    pool.for_each(2, [&](std::size_t) {
      if (std::this_thread::get_id() == caller) return;
      worker_ran = true;
      const auto until = std::chrono::steady_clock::now() + lasts;
      while (std::chrono::steady_clock::now() < until) {
      }
    });
    if (worker_ran) ++with_the_worker;
  }
}

// An item's exception comes out of the loop once the other threads have left it; ranges not yet
// begun are skipped, and the pool goes on working.
TEST(ThreadPoolTest, AnItemsExceptionComesOutOfTheLoop) {
  constexpr std::size_t kFirstThrowing = 10;
  struct Case {
    const char* name;
    std::size_t size;
    bool worker_throws;
  };
  const Case cases[] = {
      {"pool of 1, the caller throws", 1, false},
      {"pool of 4, the caller throws", 4, false},
      {"pool of 4, a worker throws", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool(c.size);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> runs(1000);
    // The throwing side's first item from 10 on throws, and the other side's items from 10 on are
    // held. When the caller throws, the workers' items are held until the caller waits for its
    // helpers: it does that only once its exception is recorded and no range is left to begin, so
    // each thread runs one item from 10 on at most. Were the workers not held, a thrower taken off
    // its CPU before its exception is recorded could come back to find every item run, as the pool
    // allows. When a worker throws, the caller's items are held until it has, so that the
    // exception comes from a worker; no bound follows then on the items the other workers ran.
    std::atomic<std::size_t> thrown_at{runs.size()};
    std::atomic<bool> caller_waits{false};
    std::atomic<bool> held_too_long{false};
    std::atomic<int> running{0};
    const auto item = [&](std::size_t i) {
      running.fetch_add(1);
      runs[i].fetch_add(1);
      busy_work();
      const bool on_throwing_side = (std::this_thread::get_id() != caller) == c.worker_throws;
      if (i >= kFirstThrowing && !on_throwing_side) {
        const auto released = [&] { return c.worker_throws ? thrown_at.load() != runs.size() : caller_waits.load(); };
        if (!wait_until(released)) held_too_long = true;
      } else if (std::size_t none = runs.size(); i >= kFirstThrowing && thrown_at.compare_exchange_strong(none, i)) {
        running.fetch_sub(1);
        throw std::runtime_error("item failed");
      }
      running.fetch_sub(1);
    };
    EXPECT_THROW(pool.for_each(runs.size(), item, [&] { caller_waits = true; }), std::runtime_error);
    EXPECT_EQ(running.load(), 0) << "an item still ran when the exception came out";
    EXPECT_FALSE(held_too_long.load()) << "a held item was never released";
    // The items up to the thrown one were claimed before it threw, and ran.
    std::size_t from_first_throwing = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (i <= thrown_at.load()) {
        EXPECT_EQ(runs[i].load(), 1) << "item " << i;
      } else {
        EXPECT_LE(runs[i].load(), 1) << "item " << i;
      }
      if (i >= kFirstThrowing) from_first_throwing += static_cast<std::size_t>(runs[i].load());
    }
    if (!c.worker_throws) {
      EXPECT_LE(from_first_throwing, c.size) << "items begun after the exception ran";
    }
    if (c.size == 1) {
      EXPECT_EQ(thrown_at.load(), kFirstThrowing);  // items 0..10, in order
    }
    run_counted(pool, 100);
  }
}

// While the caller waits for the helpers of its loop it does the work it was given for that time,
// on its own thread. An exception from that work comes out once the helpers have left the loop, and
// the work is not called again.
TEST(ThreadPoolTest, ACallerWorksWhileItWaits) {
  constexpr std::size_t kWorkers = 3;
  ThreadPool pool(kWorkers + 1);
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "waiting work throws" : "waiting work returns");
    std::atomic<std::size_t> held{0};
    std::atomic<std::size_t> ended{0};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    std::atomic<bool> elsewhere{false};
    // One item a thread: the caller's ends once the workers hold the others, which end only when
    // the caller's waiting work releases them.
    const auto item = [&](std::size_t) {
      if (std::this_thread::get_id() == caller) {
        wait_until([&] { return held.load() == kWorkers; });
        return;
      }
      held.fetch_add(1);
      wait_until([&] { return release.load(); });
      ended.fetch_add(1);
    };
    const auto while_waiting = [&] {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      calls.fetch_add(1);
      release = true;
      if (throws) throw std::runtime_error("waiting work failed");
    };
    if (throws) {
      EXPECT_THROW(pool.for_each(kWorkers + 1, item, while_waiting), std::runtime_error);
      EXPECT_EQ(calls.load(), 1);
    } else {
      pool.for_each(kWorkers + 1, item, while_waiting);
      EXPECT_GE(calls.load(), 1);
    }
    EXPECT_EQ(held.load(), kWorkers) << "the workers never took the loop's items";
    EXPECT_EQ(ended.load(), kWorkers);
    EXPECT_FALSE(elsewhere.load());
  }
}

// A caller waiting for the helpers of its own loop never runs an item of another loop: that item
// could want a lock the waiting caller holds (the rotation-synthesis lock, a table being built).
// Here the waiting caller's workers are held on its own loop's items while a second caller's loop
// comes in; every item of the second loop must run on the second caller, the only free thread. The
// second loop comes while the first caller is in its short wait before it sleeps (held there by its
// waiting work until the second loop has begun), or once it sleeps.
TEST(ThreadPoolTest, AWaitingCallerRunsNoOtherLoopsItems) {
  constexpr std::size_t kWorkers = 3;
  for (const bool asleep : {false, true}) {
    SCOPED_TRACE(asleep ? "the waiting caller sleeps" : "the waiting caller is in its short wait");
    ThreadPool pool(kWorkers + 1);
    std::atomic<std::size_t> workers_held{0};
    std::atomic<bool> release{false};
    std::atomic<bool> own_item_done{false};
    std::atomic<bool> in_short_wait{false};
    std::atomic<bool> second_loop_begun{false};
    std::atomic<std::thread::id> waiting_caller;
    std::thread first([&] {
      waiting_caller = std::this_thread::get_id();
      // One item a thread: the caller's ends once the workers hold the others, which wait for the
      // release, so the caller is left waiting for them.
      pool.for_each(
          kWorkers + 1,
          [&](std::size_t) {
            if (std::this_thread::get_id() == waiting_caller.load()) {
              wait_until([&] { return workers_held.load() == kWorkers; });
              own_item_done = true;
              return;
            }
            workers_held.fetch_add(1);
            wait_until([&] { return release.load(); });
          },
          [&] {
            if (asleep || in_short_wait.exchange(true)) return;
            wait_until([&] { return second_loop_begun.load(); });
          });
    });
    const bool held = wait_until([&] { return workers_held.load() == kWorkers && own_item_done.load(); });
    if (asleep) {
      // Long enough for the first caller to be waiting, and past any short wait before it sleeps.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      wait_until([&] { return in_short_wait.load(); });
    }

    std::mutex ran_on_mutex;
    std::set<std::thread::id> ran_on;
    pool.for_each(32, [&](std::size_t) {
      second_loop_begun = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(ran_on_mutex);
      ran_on.insert(std::this_thread::get_id());
    });
    release = true;
    first.join();
    ASSERT_TRUE(held) << "the workers never took the first loop's items";
    if (!asleep) {
      EXPECT_TRUE(in_short_wait.load()) << "the first caller never waited";
    }
    EXPECT_EQ(ran_on, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

TEST(ThreadPoolTest, WhoeverCreatesTheProcessPoolDecidesItsSize) {
  // Each case runs in a fresh process, where no pool exists yet, with RAYON_NUM_THREADS set to a
  // size the machine's parallelism cannot be. Exit code 0: the size was as expected, a later
  // request kept it, and a loop ran on as many threads as were granted.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::size_t cpus = available_parallelism().value_or(8);
  const std::size_t from_environment = available_parallelism().value_or(1) + 1;
  const std::string variable = std::to_string(from_environment);
  struct Case {
    const char* label;
    bool driver_first;
    bool threads_refused;
    std::size_t expected;
  };
  const Case cases[] = {
      {"the driver's creation ignores the environment", true, false, cpus},
      {"any other first use reads it", false, false, from_environment},
      {"a driver's pool without threads", true, true, cpus},
      {"another first use without threads", false, true, from_environment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EXIT(
        {
          if (thread_pool_size()) std::exit(3);
          setenv("RAYON_NUM_THREADS", variable.c_str(), 1);
          if (c.threads_refused) limit_threads_for_testing(0);
          if (c.driver_first) {
            create_thread_pool();
          } else {
            (void)thread_pool();
          }
          const std::optional<std::size_t> first = thread_pool_size();
          if (thread_pool().workers() != 0) std::exit(4);
          create_thread_pool();
          (void)thread_pool();
          const bool kept = thread_pool_size() == first;
          const std::set<std::thread::id> ran_on = run_counted(thread_pool(), 1000);
          const std::size_t workers = c.threads_refused ? 0 : c.expected - 1;
          const bool ran = thread_pool().workers() == workers && ran_on.size() <= workers + 1;
          std::exit(first == c.expected && kept && ran && !::testing::Test::HasFailure() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vorn
