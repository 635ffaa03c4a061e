// Process-wide state across a fork while other threads use it: a mutex held briefly is waited for,
// so the child finds it free and the data behind it whole; renewals run in the child; the process
// pool of a child is a fresh one of the parent's size, with workers of its own.
#include "support/fork_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forked_child.h"
#include "sanitizer_build.h"
#include "support/thread_pool.h"
#include "thread_testing.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::ForkedChild;
using testing::run_in_forked_child;

std::mutex guarded;
std::string guarded_text;  // under `guarded`
int renewals = 0;          // renewals this process has seen as a child

std::mutex& guarded_mutex() { return guarded; }
void count_renewal() { ++renewals; }

[[maybe_unused]] const bool registered = hold_across_fork(guarded_mutex) && renew_in_fork_child(count_renewal);

TEST(ForkHandlersTest, AForkWaitsForABriefHolderAndTheChildFindsItsDataWhole) {
  if (testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard lock(guarded);
    guarded_text = "half written";
    holding = true;
    std::this_thread::sleep_for(100ms);
    guarded_text = "whole";
  });
  if (!testing::wait_until([&] { return holding.load(); })) {
    holder.join();
    FAIL() << "the holder never took the lock";
  }
  const ForkedChild child = run_in_forked_child([] {
    std::lock_guard lock(guarded);
    return guarded_text + ", renewed " + std::to_string(renewals);
  });
  holder.join();
  EXPECT_EQ(testing::outcome(child), "whole, renewed 1");
  EXPECT_EQ(renewals, 0) << "renewals run in the child only";
}

// Creating the process-wide pool takes a lock, which a fork waits for: the child, which must create
// a pool of its own, finds it free and creates one.
TEST(ForkHandlersTest, AForkWaitsForAHolderOfThePoolCreationLock) {
  if (testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  const ThreadPool& parents = thread_pool();
  const ForkedChild child = testing::fork_while_held(pool_creation_lock(), [&] {
    ThreadPool& own = thread_pool();
    std::atomic<std::size_t> ran{0};
    own.for_each(64, [&](std::size_t) { ++ran; });
    return std::string(&own == &parents ? "the parent's pool" : "a pool of its own") + " of " +
           std::to_string(own.size()) + " threads ran " + std::to_string(ran.load()) + " items";
  });
  EXPECT_EQ(testing::outcome(child),
            "free, a pool of its own of " + std::to_string(parents.size()) + " threads ran 64 items");
}

// The parent keeps running loops on its pool while it forks, so a child may be forked while the
// pool's mutexes are held. The child's pool must not be the parent's (whose workers it does not
// have) but one of the same size, whose loops start workers of their own.
// It forks only once every worker started for the loops has run an item: a thread still starting
// may hold a lock of AddressSanitizer's runtime, which has no fork handling (GCC 12), and the
// child's threads would wait on that lock for ever as they start.
TEST(ForkHandlersTest, AForkedChildHasAPoolOfItsOwnOfTheParentsSize) {
  if (testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  ThreadPool& parents = thread_pool();
  if (parents.size() < 2) GTEST_SKIP() << "a pool of one thread has no workers";
  constexpr std::size_t kItems = 64;
  const std::size_t wanted = std::min(parents.size() - 1, kItems - 1);
  std::mutex workers_ran_mutex;
  std::set<std::thread::id> workers_ran;  // under workers_ran_mutex
  std::atomic<bool> stop{false};
  std::atomic<unsigned> loops_ended{0};
  std::thread looper([&] {
    const std::thread::id caller = std::this_thread::get_id();
    while (!stop) {
      parents.for_each(kItems, [&](std::size_t) {
        testing::busy_work();
        if (std::this_thread::get_id() == caller) return;
        std::lock_guard lock(workers_ran_mutex);
        workers_ran.insert(std::this_thread::get_id());
      });
      ++loops_ended;
    }
  });
  // A loop starts the workers it wants before it runs an item, so once one has ended the started
  // workers are all there are (fewer, where the system refused some).
  std::size_t started = 0;
  if (!testing::wait_until([&] {
        if (loops_ended.load() == 0) return false;
        started = std::min(parents.workers(), wanted);
        std::lock_guard lock(workers_ran_mutex);
        return started > 0 && workers_ran.size() >= started;
      })) {
    stop = true;
    looper.join();
    FAIL() << "the parent's loops ran on " << workers_ran.size() << " of the " << started << " workers started";
  }
  std::vector<ForkedChild> children;
  for (int i = 0; i < 20; ++i) {
    children.push_back(run_in_forked_child([&] {
      ThreadPool& own = thread_pool();
      std::mutex ran_on_mutex;
      std::set<std::thread::id> ran_on;
      const auto ran_on_others = [&] {
        std::lock_guard lock(ran_on_mutex);
        return ran_on.size() > 1;
      };
      own.for_each(1000, [&](std::size_t i) {
        testing::busy_work();
        {
          std::lock_guard lock(ran_on_mutex);
          ran_on.insert(std::this_thread::get_id());
        }
        // The thread on the first item waits a while for another thread to run one: on a loaded
        // machine the system may run a new worker only after one thread has run all the items.
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (i == 0 && !ran_on_others() && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(100us);
        }
      });
      return std::string(&own == &parents ? "the parent's pool" : "a pool of its own") + ", size " +
             std::to_string(thread_pool_size().value_or(0)) + ", " +
             (ran_on.size() > 1 ? "ran on workers" : "ran on the caller alone");
    }));
    std::this_thread::sleep_for(5ms);
  }
  stop = true;
  looper.join();
  const std::string expected = "a pool of its own, size " + std::to_string(parents.size()) + ", ran on workers";
  for (const ForkedChild& child : children) {
    EXPECT_EQ(testing::outcome(child), expected);
  }
}

}  // namespace
}  // namespace vorn
