#pragma once
// The per-call angle-statistics collector.
//
// One optimisation call creates one AngleStats and installs it in the calling thread's slot; chunk
// workers install the same collector in their own slots while they run a chunk. Code deep inside a
// pass (rotation merging, rotation synthesis) finds it through the slot instead of having it passed
// down, and counts nothing when no collector is installed on its thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "symbolic_angle/angle_error.h"

namespace vorn {

// The statistics part of an optimisation report. The Python tuple has ten positions:
// 0 and 1 always 0, 2 inexact_merges, 3 non_finite_merges, 4 limit_merges, 5 always 0,
// 6 randomized, 7 synthesized_rotations, 8 synthesis_failures, 9 error_bound (None when absent).
struct AngleStatistics {
  std::optional<double> error_bound = 0.0;
  std::uint64_t inexact_merges = 0;
  std::uint64_t non_finite_merges = 0;
  std::uint64_t limit_merges = 0;
  std::uint64_t synthesized_rotations = 0;
  std::uint64_t synthesis_failures = 0;
  bool randomized = false;

  friend bool operator==(const AngleStatistics&, const AngleStatistics&) = default;
};

// The bound after adding one rotation's synthesis error `epsilon` to `bound`: the sum moved up to
// the next representable double (0 becomes the smallest subnormal), so rounding never makes the
// bound smaller than the true total. Absent once the result is not finite, and absent stays absent.
std::optional<double> accumulate_error_bound(std::optional<double> bound, double epsilon);

class AngleStats {
 public:
  AngleStats() = default;
  AngleStats(const AngleStats&) = delete;
  AngleStats& operator=(const AngleStats&) = delete;

  // Counts a rotation merge refused with `kind`: InexactBinary64, NonFiniteInput, and
  // CoefficientLimit or LimitExceeded (together) have counters; other kinds are not counted.
  void count_refused_merge(AngleErrorKind kind);
  // A rotation synthesised within `epsilon`: one more synthesised rotation, and `epsilon` added to
  // the error bound.
  void add_synthesized_rotation(double epsilon);
  void add_synthesis_failure();

  std::uint64_t inexact_merges() const { return inexact_merges_.load(std::memory_order_relaxed); }
  std::uint64_t non_finite_merges() const { return non_finite_merges_.load(std::memory_order_relaxed); }
  std::uint64_t limit_merges() const { return limit_merges_.load(std::memory_order_relaxed); }
  std::uint64_t synthesized_rotations() const { return synthesized_rotations_.load(std::memory_order_relaxed); }
  std::uint64_t synthesis_failures() const { return synthesis_failures_.load(std::memory_order_relaxed); }
  std::optional<double> error_bound() const;

 private:
  // The counters are only read after all work of the call has joined, so relaxed order suffices.
  mutable std::mutex error_bound_mutex_;
  std::optional<double> error_bound_ = 0.0;
  std::atomic<std::uint64_t> inexact_merges_{0};
  std::atomic<std::uint64_t> non_finite_merges_{0};
  std::atomic<std::uint64_t> limit_merges_{0};
  std::atomic<std::uint64_t> synthesized_rotations_{0};
  std::atomic<std::uint64_t> synthesis_failures_{0};
};

using AngleStatsRef = std::shared_ptr<AngleStats>;

// Stores `collector` (possibly null) in the calling thread's slot and returns what the slot held,
// which the caller puts back later with swap_angle_stats.
AngleStatsRef install_angle_stats(AngleStatsRef collector);

// Puts `saved` back into the calling thread's slot, releasing the reference the slot held.
void swap_angle_stats(AngleStatsRef saved);

// The collector installed on the calling thread, or null. The pointer stays valid until this
// thread changes its slot.
AngleStats* current_angle_stats();
// The same collector as a shared reference, for handing it to worker threads that install it in
// their own slots. On a chunk of a parallel run the reference does not own the collector (the run
// does): it stays valid only until that run returns.
AngleStatsRef current_angle_stats_ref();

// Installs a collector on the calling thread for the lifetime of the guard and restores the slot's
// previous content on every exit, exceptions included. Guards nest.
class ScopedAngleStats {
 public:
  explicit ScopedAngleStats(AngleStatsRef collector) : saved_(install_angle_stats(std::move(collector))) {}
  ~ScopedAngleStats() { swap_angle_stats(std::move(saved_)); }
  ScopedAngleStats(const ScopedAngleStats&) = delete;
  ScopedAngleStats& operator=(const ScopedAngleStats&) = delete;

 private:
  AngleStatsRef saved_;
};

// What passes and synthesis call; each counts into the calling thread's collector, or does nothing
// when none is installed.
void record_refused_merge(AngleErrorKind kind);
void record_synthesized_rotation(double epsilon);
void record_synthesis_failure();

// The report form of `collector`. `randomized` is true when the call ran without an explicit pass
// list or with one that holds PhaseFoldRand; the driver decides it from its configuration.
AngleStatistics collect_angle_stats(const AngleStats& collector, bool randomized);

}  // namespace vorn
