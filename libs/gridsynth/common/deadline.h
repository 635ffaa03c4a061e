#pragma once
// The moment a search gives up, on the monotonic clock. The long enumerations of the search ask a
// `DeadlineWatch`, which reads the clock only every few steps, so asking costs next to nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace gridsynth {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: it never passes.
  Deadline() = default;
  // `budget_ms` milliseconds after `start`; it has passed exactly when at least that many whole
  // milliseconds have elapsed since `start`. A budget beyond the clock's range never passes.
  Deadline(Clock::time_point start, unsigned __int128 budget_ms) {
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
    if (budget_ms <= static_cast<unsigned __int128>(room.count())) {
      at_ = start + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(budget_ms));
    }
  }

  bool passed() const { return at_ && now() >= *at_; }

  // How fast a budget is spent depends on the machine, so a test that times a search cannot tell
  // one its deadline cut short from one that ended by itself on a fast machine. A test may put in a
  // clock of its own, whose time moves only as deadlines read it (null puts the monotonic clock
  // back); it is only ever swapped while no search runs, and costs one load per reading of the time.
  using NowFn = Clock::time_point (*)();
  static void set_clock_for_testing(NowFn clock) { clock_for_testing_.store(clock, std::memory_order_relaxed); }

  // The time deadlines are measured on.
  static Clock::time_point now() {
    const NowFn clock = clock_for_testing_.load(std::memory_order_relaxed);
    return clock ? clock() : Clock::now();
  }

 private:
  static inline std::atomic<NowFn> clock_for_testing_{nullptr};

  std::optional<Clock::time_point> at_;
};

// A deadline asked once per step of an enumeration: the clock is read on the first step and then
// on every kStride-th, and once the deadline has been seen to pass it stays passed.
class DeadlineWatch {
 public:
  DeadlineWatch() = default;
  explicit DeadlineWatch(Deadline deadline) : deadline_(deadline) {}

  bool passed() {
    if (passed_) return true;
    if (steps_++ % kStride != 0) return false;
    passed_ = deadline_.passed();
    return passed_;
  }

 private:
  static constexpr std::uint32_t kStride = 16;

  Deadline deadline_;
  std::uint32_t steps_ = 0;
  bool passed_ = false;
};

}  // namespace gridsynth
