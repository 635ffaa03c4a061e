// Where MURM cache files live and how a store puts one there: the directory rules, the names, and
// the store with its temporary files. Every test points the cache at its own temporary directory.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "murm_cache_fixture.h"
#include "murm_table/cache_dir.h"
#include "murm_table/cache_file.h"
#include "murm_table/library.h"

namespace vorn {
namespace {

using namespace murm_testing;

TEST(MurmCacheDir, FirstApplicableVariableDecides) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> dir;
  };
  const std::vector<Case> cases = {
      {{{"VORN_CACHE_DIR", "/v"},
        {"XDG_CACHE_HOME", "/x"},
        {"HOME", "/h"},
        {"LOCALAPPDATA", "/l"},
        {"USERPROFILE", "/u"}},
       "/v"},
      {{{"VORN_CACHE_DIR", "relative/dir"}, {"HOME", "/h"}}, "relative/dir"},
      {{{"VORN_CACHE_DIR", ""}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, "/x/vorn"},
      {{{"XDG_CACHE_HOME", "cache"}, {"HOME", "/h"}}, "/h/.cache/vorn"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", ""}, {"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}}, "/l/vorn"},
      {{{"USERPROFILE", "/u"}}, "/u/.cache/vorn"},
      {{{"XDG_CACHE_HOME", "relative"}}, std::nullopt},
      {{{"VORN_CACHE_DIR", ""}, {"HOME", ""}, {"USERPROFILE", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const EnvironmentLookup env = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.env.find(std::string(name));
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    const std::optional<fs::path> dir = cache_directory(env);
    ASSERT_EQ(dir.has_value(), c.dir.has_value()) << (c.dir ? *c.dir : "none");
    if (c.dir) {
      EXPECT_EQ(dir->string(), *c.dir);
    }
  }
}

TEST(MurmCacheDir, FileNamesAndPaths) {
  const EnvironmentLookup home_only = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/h";
    return std::nullopt;
  };
  // The default tables of O3 and Osuper.
  const MurmConfig o3{3, 24, 200000, kBaseSuperOptBasis};
  EXPECT_EQ(murm_cache_dir(o3, home_only)->string(), "/h/.cache/vorn/murm/q3_g24_e200000_b017f.v7.vorn0.8.0.bin");
  const MurmConfig osuper{5, 39, 5000000, kBaseSuperOptBasis};
  EXPECT_EQ(murm_cache_file_name(osuper), "q5_g39_e5000000_b017f.v7.vorn0.8.0.bin");
  EXPECT_EQ(murm_cache_file_name(MurmConfig{1, 0, 1, GateKindSet::of({K::H})}), "q1_g0_e1_b0001.v7.vorn0.8.0.bin");
  EXPECT_EQ(murm_cache_file_name(MurmConfig{2, 7, 9, MURM_BASIS_ALLOWED}), "q2_g7_e9_b0f7f.v7.vorn0.8.0.bin");
  EXPECT_EQ(murm_temporary_file_name("q1.bin", 4242, 17), ".q1.bin.tmp.4242.17");
  EXPECT_FALSE(murm_cache_dir(o3, [](std::string_view) { return std::optional<std::string>(); }));
}

// ---------------------------------------------------------------- store

using MurmStore = CacheDirFixture;

TEST_F(MurmStore, StoreLeavesOnlyTheFinalFile) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  Result<MurmLibrary, IoError> read = read_murm_body(path_of(config), config);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), library);
}

TEST_F(MurmStore, CorruptFinalFileIsReplaced) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);
  fs::create_directories(murm_dir());
  write_bytes(path_of(config), Bytes{'j', 'u', 'n', 'k'});
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
}

TEST_F(MurmStore, FailuresAreDroppedAndLeaveNoTemporaryFile) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);

  // The cache directory cannot be created: a file stands where "murm" should be.
  write_bytes(murm_dir(), Bytes{1});
  EXPECT_NO_THROW(store_murm_library(config, library));
  EXPECT_EQ(names_in(root_), std::set<std::string>{"murm"});
  fs::remove(murm_dir());

  // The final name is taken by a directory: the file is written, the rename and the replacement
  // fail, and the temporary file is removed again.
  fs::create_directories(path_of(config));
  EXPECT_NO_THROW(store_murm_library(config, library));
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  EXPECT_TRUE(fs::is_directory(path_of(config)));
  fs::remove(path_of(config));

  // A read-only directory (only effective when not running as root).
  fs::permissions(murm_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_NO_THROW(store_murm_library(config, library));
  fs::permissions(murm_dir(), fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_TRUE(names_in(murm_dir()).empty());
  }
}

// A killed writer's temporary file goes when the table is next stored, and when it is next loaded.
TEST_F(MurmStore, TemporariesOfDeadWritersGoAndNothingElse) {
  // A writer killed between creating its temporary file and the rename.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);

  struct Case {
    const char* name;
    // Stores or loads the table of `config` (built as `library`).
    std::function<void(const MurmConfig& config, const MurmLibrary& library)> use;
  };
  const Case cases[] = {
      {"store", [](const MurmConfig& config, const MurmLibrary& library) { store_murm_library(config, library); }},
      {"load",
       [this](const MurmConfig& config, const MurmLibrary& library) {
         write_library(path_of(config), config, library);
         Result<std::shared_ptr<const MurmLibrary>, SuperOptError> loaded = murm_library_for(config);
         ASSERT_TRUE(loaded.ok());
         EXPECT_EQ(*loaded.value(), library);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(murm_dir());
    fs::create_directories(murm_dir());
    // A configuration of its own: loading goes through the process-wide cache.
    const MurmConfig config = small_config(fresh_entries());
    const MurmLibrary library = build(config);
    const std::string final_name = murm_cache_file_name(config);
    const std::string dead_file = murm_temporary_file_name(final_name, static_cast<uint64_t>(dead), 3);
    write_bytes(murm_dir() / dead_file, Bytes(4096, 0xAB));
    // Names that are not a dead writer's temporary file: a running writer's, this process's own, a
    // directory, other tables' and other names.
    const std::string live_file = murm_temporary_file_name(final_name, static_cast<uint64_t>(::getppid()), 0);
    const std::string own_file = murm_temporary_file_name(final_name, static_cast<uint64_t>(::getpid()), 999999);
    const std::string dead_dir = murm_temporary_file_name(final_name, static_cast<uint64_t>(dead), 4);
    const std::string other_table = murm_temporary_file_name("q1_other.bin", static_cast<uint64_t>(dead), 0);
    const std::string not_a_pid = "." + final_name + ".tmp.x1.0";
    for (const std::string& name : {live_file, own_file, other_table, not_a_pid}) {
      write_bytes(murm_dir() / name, Bytes{1});
    }
    fs::create_directories(murm_dir() / dead_dir);

    c.use(config, library);
    EXPECT_EQ(names_in(murm_dir()),
              (std::set<std::string>{final_name, live_file, own_file, dead_dir, other_table, not_a_pid}));
    EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
  }
}

TEST_F(MurmStore, DirectoryPlantedAtTheTemporaryNameStays) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);
  const std::string planted = murm_temporary_file_name(murm_cache_file_name(config), static_cast<uint64_t>(::getpid()),
                                                       next_temporary_file_counter());
  fs::create_directories(murm_dir() / planted);
  // The store cannot create its temporary file and gives up; what it did not create stays.
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{planted});
  EXPECT_TRUE(fs::is_directory(murm_dir() / planted));
  // The next store takes the next name and succeeds.
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), (std::set<std::string>{planted, murm_cache_file_name(config)}));
}

}  // namespace
}  // namespace vorn
