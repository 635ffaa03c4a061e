/*
 * Implements the collector declared alongside it. The counters are atomics bumped with relaxed
 * order, and the optional error bound sits behind a mutex. A thread_local slot holds each thread's
 * current collector as a shared reference. The record_* functions read the calling thread's slot
 * and forward to that collector, or do nothing when the slot is null. install_angle_stats and
 * swap_angle_stats exchange the slot's content so a caller can restore what was there before.
 * collect_angle_stats copies the counters and bound into a report value.
 */
#include "angle_stats/angle_stats.h"

#include <cmath>
#include <limits>

namespace vorn {

std::optional<double> accumulate_error_bound(std::optional<double> bound, double epsilon) {
  // An absent bound means it has already overflowed, and later additions never bring it back.
  if (!bound) return std::nullopt;
  const double sum = *bound + epsilon;
  // For example, a bound of 1e308 plus an epsilon of 1e308 gives infinity, so the bound becomes
  // absent from then on.
  if (!std::isfinite(sum)) return std::nullopt;
  // The rounded sum may lie below the exact one; stepping up one ulp keeps it an upper bound.
  const double up = std::nextafter(sum, std::numeric_limits<double>::infinity());
  // A sum equal to the largest finite double steps up to infinity, so this second check is needed
  // as well.
  if (!std::isfinite(up)) return std::nullopt;
  return up;
}

void AngleStats::count_refused_merge(AngleErrorKind kind) {
  switch (kind) {
    case AngleErrorKind::InexactBinary64: inexact_merges_.fetch_add(1, std::memory_order_relaxed); break;
    case AngleErrorKind::NonFiniteInput: non_finite_merges_.fetch_add(1, std::memory_order_relaxed); break;
    case AngleErrorKind::CoefficientLimit:
    // Both limit kinds share one counter. Any kind not listed falls to default and is dropped.
    case AngleErrorKind::LimitExceeded: limit_merges_.fetch_add(1, std::memory_order_relaxed); break;
    default: break;
  }
}

void AngleStats::add_synthesized_rotation(double epsilon) {
  // The count is atomic and bumped outside the lock. Only the read-modify-write of the optional
  // bound needs the mutex.
  synthesized_rotations_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(error_bound_mutex_);
  error_bound_ = accumulate_error_bound(error_bound_, epsilon);
}

void AngleStats::add_synthesis_failure() { synthesis_failures_.fetch_add(1, std::memory_order_relaxed); }

std::optional<double> AngleStats::error_bound() const {
  std::lock_guard lock(error_bound_mutex_);
  return error_bound_;
}

namespace {
// Each thread's current collector. Only the owning thread reads or writes its slot.
thread_local AngleStatsRef current_collector;
}  // namespace

AngleStatsRef install_angle_stats(AngleStatsRef collector) {
  // The caller must hand the returned reference back to swap_angle_stats, or the slot keeps this
  // collector after the caller is done.
  AngleStatsRef previous = std::move(current_collector);
  current_collector = std::move(collector);
  return previous;
}

void swap_angle_stats(AngleStatsRef saved) {
  // Move the slot's reference out first so that it is released after the slot holds `saved`.
  AngleStatsRef released = std::move(current_collector);
  current_collector = std::move(saved);
}

// Returns a raw pointer, so the reference count is not touched on the record_* paths.
AngleStats* current_angle_stats() { return current_collector.get(); }

// Copies the shared_ptr, so the returned reference keeps the collector alive on its own.
AngleStatsRef current_angle_stats_ref() { return current_collector; }

void record_refused_merge(AngleErrorKind kind) {
  if (AngleStats* stats = current_angle_stats()) stats->count_refused_merge(kind);
}

void record_synthesized_rotation(double epsilon) {
  if (AngleStats* stats = current_angle_stats()) stats->add_synthesized_rotation(epsilon);
}

void record_synthesis_failure() {
  if (AngleStats* stats = current_angle_stats()) stats->add_synthesis_failure();
}

AngleStatistics collect_angle_stats(const AngleStats& collector, bool randomized) {
  // Each field is loaded separately with relaxed order, so the snapshot is only coherent when no
  // thread is still recording.
  AngleStatistics statistics;
  statistics.inexact_merges = collector.inexact_merges();
  statistics.non_finite_merges = collector.non_finite_merges();
  statistics.limit_merges = collector.limit_merges();
  statistics.synthesized_rotations = collector.synthesized_rotations();
  statistics.synthesis_failures = collector.synthesis_failures();
  statistics.error_bound = collector.error_bound();
  statistics.randomized = randomized;
  return statistics;
}

}  // namespace vorn
