// The logging facade of grid synthesis: silent until a sink is installed, and usable in the child
// of a fork made while another thread reads or replaces the sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forked_child.h"
#include "gridsynth/common/log.h"
#include "sanitizer_build.h"

using namespace gridsynth;

TEST(GridsynthLog, SilentUntilASinkIsInstalled) {
  clear_log_sink();
  EXPECT_FALSE(log_enabled(LogLevel::Error));
  std::vector<std::string> seen;
  log_warn("t", "dropped");  // no sink: goes nowhere

  set_log_sink([&](const LogRecord& r) { seen.push_back(std::string(r.target) + "|" + std::string(r.message)); },
               LogLevel::Warn);
  EXPECT_TRUE(log_enabled(LogLevel::Warn));
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  log_warn("zarozavadod::diophantine", "kept");
  log_debug("t", "below the threshold");
  clear_log_sink();
  log_warn("t", "after clearing");
  EXPECT_EQ(seen, (std::vector<std::string>{"zarozavadod::diophantine|kept"}));
}

// The sink's lock is held only to read or replace the sink, so a fork waits for a holder: the child
// (which has only the forking thread) finds it free and logs through the sink it was forked with.
TEST(GridsynthLog, AForkWaitsForAHolderOfTheSinkAndTheChildLogs) {
  if (vorn::testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  std::vector<std::string> seen;
  set_log_sink([&](const LogRecord& r) { seen.push_back(std::string(r.message)); }, LogLevel::Warn);
  const vorn::testing::ForkedChild child = vorn::testing::fork_while_held(hold_log_sink, [&] {
    log_warn("t", "from the child");
    set_log_sink([&](const LogRecord& r) { seen.push_back("replaced: " + std::string(r.message)); }, LogLevel::Warn);
    log_warn("t", "again");
    return seen.size() == 2 ? seen[0] + "; " + seen[1] : "logged " + std::to_string(seen.size()) + " records";
  });
  clear_log_sink();
  EXPECT_EQ(vorn::testing::outcome(child), "free, from the child; replaced: again");
  EXPECT_TRUE(seen.empty()) << "the child's records stay in the child";
}
