/*
 * Tests the angle-statistics collector and the per-thread slot that routes record calls to it. It
 * covers upward accumulation of the error bound and which refused-merge kinds reach which
 * counters. It also covers installing, swapping and scoped restoring of the slot, the slot's
 * ownership of the collector, and several worker threads feeding one collector through their own
 * slots. Record calls made while the slot is empty count nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "angle_stats/angle_stats.h"

namespace vorn {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
// The smallest positive subnormal, which is what stepping up from an exact zero sum yields.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

double next_up(double x) { return std::nextafter(x, kInf); }

// Every test leaves the calling thread's slot empty, as it found it.
class AngleStatsTest : public ::testing::Test {
 protected:
  // A test that finds the slot occupied stops, since a collector left over from another test would
  // skew its counts.
  void SetUp() override { ASSERT_EQ(current_angle_stats(), nullptr); }
  void TearDown() override { EXPECT_EQ(current_angle_stats(), nullptr); }
};

TEST(AngleStatsErrorBound, AccumulatesUpwardAndStopsWhenNotFinite) {
  struct Case {
    const char* label;
    std::optional<double> bound;
    double epsilon;
    std::optional<double> expected;
  } cases[] = {
      {"zero plus zero steps to the smallest subnormal", 0.0, 0.0, kTiny},
      {"an exact sum still steps up one ulp", 0.0, 0.5, next_up(0.5)},
      {"an inexact sum steps above the rounded sum", 1.0, 1e-20, next_up(1.0)},
      {"small epsilon accumulates", 1e-10, 1e-10, next_up(2e-10)},
      {"absent stays absent", std::nullopt, 1e-3, std::nullopt},
      {"an infinite sum is absent", kMax, kMax, std::nullopt},
      {"stepping up past the largest finite is absent", kMax, 0.0, std::nullopt},
      {"an infinite epsilon is absent", 1.0, kInf, std::nullopt},
      {"a NaN epsilon is absent", 0.0, std::nan(""), std::nullopt},
  };
  // The result is the rounded sum stepped up one ulp, so it never falls below the exact sum; for
  // example, 1 + 1e-20 rounds to 1 and becomes next_up(1). It is absent when the bound is absent,
  // the sum is infinite or NaN, or the step passes the largest finite value.
  for (const auto& c : cases) {
    EXPECT_EQ(accumulate_error_bound(c.bound, c.epsilon), c.expected) << c.label;
  }
}

// Uses the collector directly, without any slot.
TEST(AngleStatsErrorBound, CollectorBoundCoversEverySynthesisAndNeverReturns) {
  AngleStats stats;
  EXPECT_EQ(stats.error_bound(), 0.0);
  double exact_total = 0.0;
  for (int i = 0; i < 100; ++i) {
    stats.add_synthesized_rotation(1e-3);
    exact_total += 1e-3;
  }
  ASSERT_TRUE(stats.error_bound().has_value());
  EXPECT_GE(*stats.error_bound(), exact_total);
  // Each of the 100 additions adds at most a couple of ulps, so the bound stays within a relative
  // 1e-12 of the exact total 0.1.
  EXPECT_LT(*stats.error_bound(), exact_total * (1 + 1e-12));
  EXPECT_EQ(stats.synthesized_rotations(), 100u);

  stats.add_synthesized_rotation(kMax);
  // kMax + kMax overflows to infinity, which makes the bound absent; from then on the bound stays
  // absent.
  stats.add_synthesized_rotation(kMax);
  EXPECT_EQ(stats.error_bound(), std::nullopt);
  stats.add_synthesized_rotation(1e-3);  // a later finite epsilon does not bring it back
  EXPECT_EQ(stats.error_bound(), std::nullopt);
  // The count includes the rotations after the bound became absent: 100 + 3.
  EXPECT_EQ(stats.synthesized_rotations(), 103u);
}

TEST_F(AngleStatsTest, RefusedMergesCountByErrorKind) {
  struct Case {
    AngleErrorKind kind;
    std::uint64_t inexact, non_finite, limit;
  } cases[] = {
      {AngleErrorKind::CoefficientLimit, 0, 0, 1}, {AngleErrorKind::InexactBinary64, 1, 0, 0},
      {AngleErrorKind::OpaqueSource, 0, 0, 0},     {AngleErrorKind::NonFiniteInput, 0, 1, 0},
      {AngleErrorKind::DivisionByZero, 0, 0, 0},   {AngleErrorKind::ZeroPowerZero, 0, 0, 0},
      {AngleErrorKind::OutsideDomain, 0, 0, 0},    {AngleErrorKind::DomainUnproved, 0, 0, 0},
      {AngleErrorKind::LimitExceeded, 0, 0, 1},    {AngleErrorKind::Syntax, 0, 0, 0},
  };
  // A fresh collector per kind keeps each case's counts separate. Only InexactBinary64,
  // NonFiniteInput and the two limit kinds reach a merge counter, and none touches the synthesis
  // counters.
  for (const auto& c : cases) {
    auto stats = std::make_shared<AngleStats>();
    ScopedAngleStats scope(stats);
    record_refused_merge(c.kind);
    const int code = static_cast<int>(c.kind);
    EXPECT_EQ(stats->inexact_merges(), c.inexact) << "kind " << code;
    EXPECT_EQ(stats->non_finite_merges(), c.non_finite) << "kind " << code;
    EXPECT_EQ(stats->limit_merges(), c.limit) << "kind " << code;
    EXPECT_EQ(stats->synthesized_rotations(), 0u) << "kind " << code;
    EXPECT_EQ(stats->synthesis_failures(), 0u) << "kind " << code;
  }
}

TEST_F(AngleStatsTest, WorkWithoutInstalledCollectorCountsNothing) {
  auto stats = std::make_shared<AngleStats>();
  {
    ScopedAngleStats scope(stats);
    // Recorded while the collector is installed, so this one failure is the only count it gets.
    record_synthesis_failure();
  }
  // After the guard has restored the empty slot, nothing reaches the old collector.
  record_refused_merge(AngleErrorKind::InexactBinary64);
  record_synthesized_rotation(0.25);
  record_synthesis_failure();
  // Error bound 0.0, four zero counts, one synthesis failure, and the randomized flag as passed.
  EXPECT_EQ(collect_angle_stats(*stats, false), (AngleStatistics{0.0, 0, 0, 0, 0, 1, false}));
}

TEST_F(AngleStatsTest, InstallReturnsPreviousAndSwapRestoresIt) {
  auto outer = std::make_shared<AngleStats>();
  auto inner = std::make_shared<AngleStats>();
  // install returns what the slot held before, here nothing, so the caller can put it back later.
  AngleStatsRef saved_empty = install_angle_stats(outer);
  EXPECT_EQ(saved_empty, nullptr);
  AngleStatsRef saved_outer = install_angle_stats(inner);
  EXPECT_EQ(saved_outer, outer);
  EXPECT_EQ(current_angle_stats(), inner.get());
  EXPECT_EQ(current_angle_stats_ref(), inner);
  record_synthesis_failure();

  // Swapping in the saved outer reference sends later records to outer; the failure recorded above
  // stays with inner.
  swap_angle_stats(std::move(saved_outer));
  EXPECT_EQ(current_angle_stats(), outer.get());
  record_refused_merge(AngleErrorKind::NonFiniteInput);

  swap_angle_stats(std::move(saved_empty));
  EXPECT_EQ(current_angle_stats(), nullptr);
  EXPECT_EQ(current_angle_stats_ref(), nullptr);
  EXPECT_EQ(inner->synthesis_failures(), 1u);
  EXPECT_EQ(inner->non_finite_merges(), 0u);
  EXPECT_EQ(outer->non_finite_merges(), 1u);
  EXPECT_EQ(outer->synthesis_failures(), 0u);
}

TEST_F(AngleStatsTest, GuardsNestAndRestoreOnException) {
  auto outer = std::make_shared<AngleStats>();
  auto inner = std::make_shared<AngleStats>();
  {
    ScopedAngleStats outer_scope(outer);
    try {
      // The inner guard's destructor runs during unwinding and restores outer.
      ScopedAngleStats inner_scope(inner);
      EXPECT_EQ(current_angle_stats(), inner.get());
      throw std::runtime_error("chunk failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(current_angle_stats(), outer.get());
  }
}

TEST_F(AngleStatsTest, SlotKeepsCollectorAliveUntilRestored) {
  auto stats = std::make_shared<AngleStats>();
  std::weak_ptr<AngleStats> watch = stats;
  // The slot takes the only reference by move, so it alone keeps the collector alive.
  AngleStatsRef saved = install_angle_stats(std::move(stats));
  ASSERT_FALSE(watch.expired());  // only the slot holds it now
  record_synthesized_rotation(0.5);
  EXPECT_EQ(watch.lock()->synthesized_rotations(), 1u);
  swap_angle_stats(std::move(saved));
  // Swapping the saved empty reference back in drops the slot's reference, which was the last one,
  // so the collector is destroyed.
  EXPECT_TRUE(watch.expired());
}

TEST_F(AngleStatsTest, CollectReportsCountersBoundAndRandomizedFlag) {
  auto stats = std::make_shared<AngleStats>();
  // Nothing has been recorded: the bound is 0.0, all counts are zero, and the flag is reported as
  // given.
  EXPECT_EQ(collect_angle_stats(*stats, true), (AngleStatistics{0.0, 0, 0, 0, 0, 0, true}));
  {
    ScopedAngleStats scope(stats);
    record_refused_merge(AngleErrorKind::InexactBinary64);
    record_refused_merge(AngleErrorKind::NonFiniteInput);
    record_refused_merge(AngleErrorKind::NonFiniteInput);
    record_refused_merge(AngleErrorKind::LimitExceeded);
    record_refused_merge(AngleErrorKind::CoefficientLimit);
    record_refused_merge(AngleErrorKind::DivisionByZero);
    record_synthesized_rotation(0.5);
    record_synthesis_failure();
  }
  AngleStatistics report = collect_angle_stats(*stats, false);
  // Expected counts: one inexact merge, two non-finite merges, and two limit merges (LimitExceeded
  // and CoefficientLimit). DivisionByZero is counted nowhere. The one rotation gives bound
  // next_up(0.5), and there is one failure.
  EXPECT_EQ(report, (AngleStatistics{next_up(0.5), 1, 2, 2, 1, 1, false}));
}

TEST_F(AngleStatsTest, WorkerThreadsShareOneCollectorThroughTheirOwnSlots) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  constexpr double kEpsilon = 1e-6;
  auto stats = std::make_shared<AngleStats>();
  ScopedAngleStats caller_scope(stats);
  auto other = std::make_shared<AngleStats>();

  std::vector<std::thread> workers;
  // The elements are int rather than bool. std::vector<bool> packs bits, so threads writing
  // neighbouring flags would touch the same byte.
  std::vector<int> started_empty(kThreads, 0);
  std::vector<int> restored(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // A worker thread starts with an empty slot; the caller's install does not reach it.
      started_empty[t] = current_angle_stats() == nullptr;
      // Installing other first checks that leaving the chunk scope restores the worker's own
      // earlier collector, not just an empty slot.
      ScopedAngleStats own(other);  // whatever the worker held before the chunk
      {
        ScopedAngleStats chunk(stats);
        for (int i = 0; i < kPerThread; ++i) {
          record_refused_merge(AngleErrorKind::InexactBinary64);
          record_refused_merge(AngleErrorKind::LimitExceeded);
          record_synthesized_rotation(kEpsilon);
        }
        record_synthesis_failure();
      }
      restored[t] = current_angle_stats() == other.get();
    });
  }
  for (auto& worker : workers) worker.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(started_empty[t]) << t;
    EXPECT_TRUE(restored[t]) << t;
  }
  // 8 threads times 2000 records per kind gives 16000 of each; equal totals show that no
  // concurrent increment was lost.
  constexpr std::uint64_t kTotal = std::uint64_t{kThreads} * kPerThread;
  AngleStatistics report = collect_angle_stats(*stats, true);
  EXPECT_EQ(report.inexact_merges, kTotal);
  EXPECT_EQ(report.limit_merges, kTotal);
  EXPECT_EQ(report.non_finite_merges, 0u);
  EXPECT_EQ(report.synthesized_rotations, kTotal);
  EXPECT_EQ(report.synthesis_failures, std::uint64_t{kThreads});
  ASSERT_TRUE(report.error_bound.has_value());
  // The bound only ever rounds upward, so it is at least 16000 × 1e-6 = 0.016.
  EXPECT_GE(*report.error_bound, kTotal * kEpsilon);
  EXPECT_EQ(other->synthesized_rotations(), 0u);
  // Worker installs never touch the caller's slot.
  EXPECT_EQ(current_angle_stats(), stats.get());
}

}  // namespace
}  // namespace vorn
