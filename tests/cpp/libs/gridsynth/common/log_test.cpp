// The logging facade of grid synthesis: silent until a sink is installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gridsynth/common/log.h"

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
