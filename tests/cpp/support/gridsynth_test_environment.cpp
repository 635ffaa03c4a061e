// Process-wide state of grid synthesis that tests would otherwise leave to whichever test runs
// first: π and 2π are fixed at the working precision of their first use. The rotation synthesis
// forces them at 2048 bits before anything else, so every test process does the same before its
// first test, whatever the order (--gtest_shuffle) or filter.
#include <gtest/gtest.h>

#include <cstdint>

#include "gridsynth/common/math.h"

namespace gridsynth {
namespace {

class ConstantsAsSynthesisForcesThem : public ::testing::Environment {
 public:
  void SetUp() override {
    // A re-executed death-test child must see the untouched process state (the fresh-process
    // test checks the first use of π itself).
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    const std::uint64_t saved = get_precision();
    set_precision(2048);
    (void)PI();
    (void)TWO_PI();
    set_precision(saved);
  }
};

// The working precision is one process-wide word; a test that changes it and fails (or forgets
// to restore it) must not hand its precision to the next test.
class WorkingPrecisionRestorer : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { saved_ = get_precision(); }
  void OnTestEnd(const ::testing::TestInfo&) override { set_precision(saved_); }

 private:
  std::uint64_t saved_ = 0;
};

[[maybe_unused]] ::testing::Environment* const kConstants = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new WorkingPrecisionRestorer);
  return ::testing::AddGlobalTestEnvironment(new ConstantsAsSynthesisForcesThem);
}();

}  // namespace
}  // namespace gridsynth
