// Times short loops on the process-wide pool, one after another from one calling thread, the way
// the chunk loops of parallel calls on short circuits come: `items` items of about `busy_us`
// microseconds each, with `gap_us` microseconds of the caller's own work between loops. Prints
// the median and 99th percentile of a loop, the same work run inline, and the median delay after
// a loop starts before its first item begins on each thread that takes part (in order of arrival).
// Run it under `taskset` to set the CPUs the pool may use.
// Usage: bench_pool_loops [items busy_us gap_us loops]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void spin_for(double us) {
  const Clock::time_point until = Clock::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(us * 1000));
  while (Clock::now() < until) {
  }
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const double busy_us = argc > 2 ? std::strtod(argv[2], nullptr) : 5;
  const double gap_us = argc > 3 ? std::strtod(argv[3], nullptr) : 20;
  const std::size_t loops = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 20000;

  vorn::create_thread_pool();
  vorn::ThreadPool& pool = vorn::thread_pool();
  std::vector<double> loop_us, inline_us;
  std::vector<std::vector<double>> arrivals(pool.size());
  // The thread each item ran on and when it began, for the loop being timed.
  std::vector<std::atomic<const void*>> ran_on(items);
  std::vector<Clock::time_point> began(items);
  thread_local char thread_tag;

  for (std::size_t round = 0; round < loops; ++round) {
    spin_for(gap_us);
    const Clock::time_point start = Clock::now();
    pool.for_each(items, [&](std::size_t i) {
      began[i] = Clock::now();
      ran_on[i].store(&thread_tag, std::memory_order_relaxed);
      spin_for(busy_us);
    });
    loop_us.push_back(micros(Clock::now() - start));

    // Each thread's first item, in order of arrival.
    std::vector<std::pair<Clock::time_point, const void*>> firsts;
    for (std::size_t i = 0; i < items; ++i) {
      const void* tag = ran_on[i].load(std::memory_order_relaxed);
      auto seen = std::find_if(firsts.begin(), firsts.end(), [&](const auto& f) { return f.second == tag; });
      if (seen == firsts.end()) {
        firsts.emplace_back(began[i], tag);
      } else {
        seen->first = std::min(seen->first, began[i]);
      }
    }
    std::sort(firsts.begin(), firsts.end());
    for (std::size_t k = 0; k < firsts.size() && k < arrivals.size(); ++k) {
      arrivals[k].push_back(micros(firsts[k].first - start));
    }

    if (round % 16 == 0) {
      const Clock::time_point alone = Clock::now();
      for (std::size_t i = 0; i < items; ++i) spin_for(busy_us);
      inline_us.push_back(micros(Clock::now() - alone));
    }
  }

  std::printf("%zu items of %.1f us, gap %.1f us, pool of %zu: loop median %.2f us, p99 %.2f us; inline %.2f us\n",
              items, busy_us, gap_us, pool.size(), quantile(loop_us, 0.5), quantile(loop_us, 0.99),
              quantile(inline_us, 0.5));
  std::printf("first item of the k-th thread to arrive (median us, share of loops):");
  for (std::size_t k = 0; k < arrivals.size(); ++k) {
    if (arrivals[k].empty()) break;
    std::printf(" %.2f (%.0f%%)", quantile(arrivals[k], 0.5),
                100.0 * static_cast<double>(arrivals[k].size()) / static_cast<double>(loops));
  }
  std::printf("\n");
}
