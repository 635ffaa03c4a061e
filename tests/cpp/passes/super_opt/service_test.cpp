// SuperOpt's table set-up: the table configuration formed from the caller's options and level,
// and the acquisition through the service with what it reports to the observer. Every test points
// the cache at its own temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "murm_cache_fixture.h"
#include "murm_table/cache_dir.h"
#include "murm_table/cache_file.h"
#include "pass/options.h"
#include "pass/pass_observer.h"
#include "super_opt/service.h"
#include "super_opt/state.h"

namespace vorn {
namespace {

using namespace murm_testing;

// Records every load-start and load-done notification in arrival order, keeping the cache_usable
// flag and the basis as raw bits so a test can compare the whole sequence at once; the duration
// given to on_murm_load_done is dropped because it changes from run to run.
struct RecordingObserver : PassObserver {
  struct Call {
    bool done;
    bool cache_usable;
    uint32_t basis;
  };
  void on_murm_load_start(bool cache_usable, GateKindSet basis) override {
    calls.push_back({false, cache_usable, basis.bits()});
  }
  void on_murm_load_done(bool cache_usable, GateKindSet basis, std::chrono::nanoseconds) override {
    calls.push_back({true, cache_usable, basis.bits()});
  }
  std::vector<Call> calls;
};

// Field-by-field equality for Call, which EXPECT_EQ needs to compare vectors of recorded calls.
bool operator==(const RecordingObserver::Call& a, const RecordingObserver::Call& b) {
  return a.done == b.done && a.cache_usable == b.cache_usable && a.basis == b.basis;
}

using MurmAcquisition = CacheDirFixture;

// Options for a small table: two qubits, four-gate windows and the per-qubit entry cap the caller
// passes in.
OptimizerConfig small_options(uint64_t entries) {
  OptimizerConfig options;
  options.superopt_qubits = 2;
  options.superopt_window_gates = 4;
  options.superopt_murm_entries = entries;
  return options;
}

// Default options give O1 the same configuration as O3, {3, 24, 200000}. In both window cases
// shown here the table's gate count is one below the window: 40 gives 39, and 1 gives 0. Explicit
// qubit and entry values replace the level defaults.
TEST(MurmConfigFor, LevelDefaultsAndWindowGates) {
  OptimizerConfig options;
  const MurmConfig o3 = murm_config_for(options, OptimizationLevel::O3, kBaseSuperOptBasis);
  EXPECT_EQ(o3, (MurmConfig{3, 24, 200000, kBaseSuperOptBasis}));
  EXPECT_EQ(murm_config_for(options, OptimizationLevel::O1, kBaseSuperOptBasis), o3);
  EXPECT_EQ(murm_config_for(options, OptimizationLevel::Osuper, kSmallBasis),
            (MurmConfig{5, 39, 5000000, kSmallBasis}));
  EXPECT_EQ(murm_window_gates_for(options, OptimizationLevel::Osuper), 40u);

  options.superopt_window_gates = 1;
  options.superopt_qubits = 4;
  options.superopt_murm_entries = 77;
  EXPECT_EQ(murm_config_for(options, OptimizationLevel::Osuper, kSmallBasis), (MurmConfig{4, 0, 77, kSmallBasis}));
  EXPECT_EQ(murm_window_gates_for(options, OptimizationLevel::Osuper), 1u);
}

// The first acquisition builds the table and writes it to path_of(config). The state carries the
// options' qubit and window values, and its library equals a direct build(config).
TEST_F(MurmAcquisition, BuildsStoresAndThenServesFromMemory) {
  const OptimizerConfig options = small_options(fresh_entries());
  const MurmConfig config = murm_config_for(options, OptimizationLevel::O3, kSmallBasis);
  RecordingObserver observer;

  Result<SuperOptSetup, SuperOptError> first =
      acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_TRUE(first.ok());
  const SuperOptState& state = *first.value().state;
  EXPECT_EQ(state.max_qubits, 2u);
  EXPECT_EQ(state.window_gates, 4u);
  EXPECT_EQ(state.config, config);
  EXPECT_EQ(*state.library, build(config));
  ASSERT_TRUE(fs::exists(path_of(config)));

  // Without the file, the second acquisition is still served: from memory, with the same library,
  // and nothing is built or stored again.
  fs::remove(path_of(config));
  Result<SuperOptSetup, SuperOptError> second =
      acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_TRUE(second.ok());
  // The shared pointers are compared, not the tables, so this shows that the very same library
  // object comes back.
  EXPECT_EQ(second.value().state->library, state.library);
  EXPECT_FALSE(fs::exists(path_of(config)));

  // The in-memory hit still reports cache_usable false, and each acquisition sends a start
  // notification followed by a done notification.
  const std::vector<RecordingObserver::Call> expected = {{false, false, kSmallBasis.bits()},
                                                         {true, false, kSmallBasis.bits()},
                                                         {false, false, kSmallBasis.bits()},
                                                         {true, false, kSmallBasis.bits()}};
  EXPECT_EQ(observer.calls, expected);
}

// A hand-built, smaller table is written under the full configuration's file name. Getting that
// table back instead of build(config) proves the file was read rather than rebuilt.
TEST_F(MurmAcquisition, FileOfAnotherProcessIsLoadedInsteadOfBuilt) {
  const OptimizerConfig options = small_options(fresh_entries());
  const MurmConfig config = murm_config_for(options, OptimizationLevel::O2, kSmallBasis);
  // A smaller table than this configuration builds, but valid for it: only loading can give it.
  MurmConfig smaller = config;
  // A cap of 5 entries per qubit makes the stored table differ from build(config), which the
  // EXPECT_NE below confirms.
  smaller.max_entries_per_qubit = 5;
  const MurmLibrary stored = build(smaller);
  fs::create_directories(murm_dir());
  write_library(path_of(config), config, stored);

  RecordingObserver observer;
  Result<SuperOptSetup, SuperOptError> setup =
      acquire_murm_library(options, OptimizationLevel::O2, kSmallBasis, observer);
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(*setup.value().state->library, stored);
  EXPECT_NE(*setup.value().state->library, build(config));
  // Because a readable file is present, both notifications report cache_usable true.
  const std::vector<RecordingObserver::Call> expected = {{false, true, kSmallBasis.bits()},
                                                         {true, true, kSmallBasis.bits()}};
  EXPECT_EQ(observer.calls, expected);
}

TEST_F(MurmAcquisition, InvalidConfigurationReachesTheCallerWithoutFinish) {
  // No finish notification, and the message the caller sees.
  OptimizerConfig options = small_options(fresh_entries());
  // Six qubits is outside the accepted 1..=5 range. The check fails after the start notification,
  // so the observer records only that start.
  options.superopt_qubits = 6;
  RecordingObserver observer;
  Result<SuperOptSetup, SuperOptError> setup =
      acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.error().message(), "invalid SuperOpt MURM config: max_qubits must be in 1..=5, got 6");
  const std::vector<RecordingObserver::Call> expected = {{false, false, kSmallBasis.bits()}};
  EXPECT_EQ(observer.calls, expected);
}

TEST_F(MurmAcquisition, TableBeyondPhysicalMemoryIsRefused) {
  // A cap of 10^12 entries per qubit with 25-gate windows is expected to need more than physical
  // memory. Acquisition stops with TableTooLarge after the start notification and never sends a
  // done notification.
  OptimizerConfig options = small_options(1000000000000ull);
  options.superopt_window_gates = 25;
  RecordingObserver observer;
  Result<SuperOptSetup, SuperOptError> setup =
      acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.error().kind, SuperOptError::Kind::TableTooLarge);
  const std::vector<RecordingObserver::Call> expected = {{false, false, kSmallBasis.bits()}};
  EXPECT_EQ(observer.calls, expected);
}

}  // namespace
}  // namespace vorn
