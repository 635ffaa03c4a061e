// The one entry to the MURM table, murm_library_for: the table of a configuration from the
// process-wide cache, its file, or a build that is then stored; and what it refuses. Every test
// points the cache at its own temporary directory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "forked_child.h"
#include "murm_cache_fixture.h"
#include "murm_table/cache_dir.h"
#include "murm_table/cache_file.h"
#include "murm_table/library.h"
#include "sanitizer_build.h"

namespace vorn {
namespace {

using namespace murm_testing;

using MurmLibraryFor = CacheDirFixture;

TEST_F(MurmLibraryFor, DefectiveFilesFallBackToBuilding) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
  };
  const std::vector<Case> cases = {
      {"bad magic", [](Bytes& b) { b[1] = 'X'; }},
      {"other format version", [](Bytes& b) { b[4] = 8; }},
      {"other configuration", [](Bytes& b) { b[30] ^= 0x02; }},
      {"checksum", [](Bytes& b) { b[b.size() - 3] ^= 0x10; }},
      {"truncated", [](Bytes& b) { b.resize(b.size() / 2); }},
      {"empty", [](Bytes& b) { b.clear(); }},
  };
  fs::create_directories(murm_dir());
  for (const Case& c : cases) {
    const MurmConfig config = small_config(fresh_entries());
    const MurmLibrary expected = build(config);
    write_library(path_of(config), config, expected);
    Bytes bytes = read_file(path_of(config));
    c.edit(bytes);
    write_bytes(path_of(config), bytes);
    EXPECT_FALSE(murm_cache_usable(config) && read_murm_body(path_of(config), config).ok()) << c.name;

    Result<std::shared_ptr<const MurmLibrary>, SuperOptError> state = murm_library_for(config);
    ASSERT_TRUE(state.ok()) << c.name;
    EXPECT_EQ(*state.value(), expected) << c.name;
    // The fresh build replaced the defective file.
    Result<MurmLibrary, IoError> reread = read_murm_body(path_of(config), config);
    ASSERT_TRUE(reread.ok()) << c.name;
    EXPECT_EQ(reread.value(), expected) << c.name;
  }
}

TEST_F(MurmLibraryFor, InvalidConfigurationsFailAndStayFailed) {
  struct Case {
    MurmConfig config;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{6, 3, fresh_entries(), kSmallBasis}, "max_qubits must be in 1..=5, got 6"},
      {{0, 3, fresh_entries(), kSmallBasis}, "max_qubits must be in 1..=5, got 0"},
      {{2, 3, 0, kSmallBasis}, "max_entries_per_qubit must be greater than zero"},
      {{2, 3, fresh_entries(), GateKindSet::of({K::H, K::Rz})},
       "basis must be a non-empty subset of {h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}"},
      {{2, 3, fresh_entries(), GateKindSet()},
       "basis must be a non-empty subset of {h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}"},
  };
  for (const Case& c : cases) {
    const SuperOptError expected = SuperOptError::invalid_murm_config(c.message);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Result<std::shared_ptr<const MurmLibrary>, SuperOptError> state = murm_library_for(c.config);
      ASSERT_FALSE(state.ok()) << c.message;
      EXPECT_EQ(state.error(), expected);
    }
    EXPECT_FALSE(fs::exists(path_of(c.config))) << c.message;
  }
}

TEST_F(MurmLibraryFor, NoCacheDirectoryMeansNoFile) {
  ::unsetenv("VORN_CACHE_DIR");
  const MurmConfig config = small_config(fresh_entries());
  EXPECT_FALSE(murm_cache_dir(config));
  EXPECT_FALSE(murm_cache_usable(config));
  Result<std::shared_ptr<const MurmLibrary>, SuperOptError> state = murm_library_for(config);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state.value(), build(config));
  EXPECT_TRUE(names_in(root_).empty());
}

TEST_F(MurmLibraryFor, ConcurrentAcquisitionsShareOneLibrary) {
  const MurmConfig config = small_config(fresh_entries());
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<const MurmLibrary>> libraries(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Result<std::shared_ptr<const MurmLibrary>, SuperOptError> state = murm_library_for(config);
      if (state.ok()) libraries[i] = state.value();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(libraries[i]);
    EXPECT_EQ(libraries[i], libraries[0]);
  }
  // However many of them built and stored, one complete file and no temporary file remain.
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
}

// The cache's mutex is held only for a lookup or an insertion, and a fork waits for it: the child
// finds it free, and the parent's library in its copy of the cache.
TEST_F(MurmLibraryFor, AForkWaitsForAHolderOfTheCacheMutex) {
  if (testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  const MurmConfig config = small_config(fresh_entries());
  Result<std::shared_ptr<const MurmLibrary>, SuperOptError> parents = murm_library_for(config);
  ASSERT_TRUE(parents.ok());
  const testing::ForkedChild child = testing::fork_while_held(murm_cache_mutex(), [&] {
    Result<std::shared_ptr<const MurmLibrary>, SuperOptError> found = murm_library_for(config);
    if (!found.ok()) return "failed: " + found.error().message();
    return std::string(found.value() == parents.value() ? "the parent's library" : "another library");
  });
  EXPECT_EQ(testing::outcome(child), "free, the parent's library");
}

TEST_F(MurmLibraryFor, FifoAtTheCachePathIsReplaced) {
  const MurmConfig config = small_config(fresh_entries());
  fs::create_directories(murm_dir());
  ASSERT_EQ(::mkfifo(path_of(config).c_str(), 0644), 0);
  // Opening a FIFO for reading waits for a writer; should that come back, the alarm ends the test.
  ::alarm(120);
  EXPECT_FALSE(murm_cache_usable(config));
  Result<MurmLibrary, IoError> read = read_murm_body(path_of(config), config);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), IoError::invalid_data("MURM cache path is not a regular file"));
  Result<std::shared_ptr<const MurmLibrary>, SuperOptError> table = murm_library_for(config);
  ::alarm(0);
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(*table.value(), build(config));
  EXPECT_TRUE(fs::is_regular_file(path_of(config)));
  EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
}

TEST_F(MurmLibraryFor, TableBeyondPhysicalMemoryIsRefusedBeforeBuilding) {
  const MurmConfig config{2, 24, 1000000000000ull, kSmallBasis};
  Result<std::shared_ptr<const MurmLibrary>, SuperOptError> table = murm_library_for(config);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().kind, SuperOptError::Kind::TableTooLarge);
  const std::string estimate = std::to_string(murm_table_bytes_estimate(config));
  EXPECT_EQ(table.error().message().rfind("superopt_murm_entries 1000000000000 needs an estimated " + estimate +
                                              " bytes for the MURM table, more than the ",
                                          0),
            0u)
      << table.error().message();
  EXPECT_FALSE(fs::exists(path_of(config)));

  // The memory check comes before the file is read: a valid file of a small table for such a
  // configuration (one not tried yet in this process) is not loaded.
  const MurmConfig planted{2, 24, 1000000000001ull, kSmallBasis};
  MurmConfig small = planted;
  small.max_entries_per_qubit = 5;
  fs::create_directories(murm_dir());
  write_library(path_of(planted), planted, build(small));
  ASSERT_TRUE(read_murm_body(path_of(planted), planted).ok());
  Result<std::shared_ptr<const MurmLibrary>, SuperOptError> refused = murm_library_for(planted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SuperOptError::Kind::TableTooLarge);

  // The estimate counts what the depth bound lets a width reach: the same cap with windows of two
  // gates (one layer) is a small table and builds.
  EXPECT_EQ(murm_table_bytes_estimate(MurmConfig{2, 1, 1000000000000ull, kSmallBasis}), 24u * ((1 + 2) + (1 + 6)));
  EXPECT_EQ(murm_table_bytes_estimate(MurmConfig{3, 24, 200000, kBaseSuperOptBasis}), 24u * 3 * 200000);
  EXPECT_TRUE(murm_library_for(MurmConfig{2, 1, 1000000000000ull, kSmallBasis}).ok());
}

}  // namespace
}  // namespace vorn
