#include "support/physical_memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// What cgroup v1 writes for a group without a limit.
constexpr const char* kV1NoLimit = "9223372036854771712\n";

// A fake cgroup mount per case in a fresh temporary directory, removed afterwards.
class MemoryLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vorn-cgroup-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// A file of a fake tree; without content a directory stands where the file would be, which opens
// but cannot be read.
struct File {
  const char* path;
  std::optional<std::string> content;
};

TEST_F(MemoryLimitTest, TheSmallestOfPhysicalMemoryAndTheCgroupLimitsCounts) {
  struct Case {
    const char* name;
    std::uint64_t physical;
    std::optional<std::string> self_cgroup;  // absent when nullopt
    std::vector<File> files;
    std::uint64_t limit;
  } cases[] = {
      {"v2 own path", 24 * kGiB, "0::/user.slice/job\n", {{"user.slice/job/memory.max", "1073741824\n"}}, kGiB},
      // The own path of a process seen from outside its container's namespace is not in the mount.
      {"v2 parent slice", 24 * kGiB, "0::/user.slice/job\n", {{"user.slice/memory.max", "1073741824\n"}}, kGiB},
      {"v1 parent", 24 * kGiB, "4:memory:/a/b\n", {{"memory/a/memory.limit_in_bytes", "1073741824\n"}}, kGiB},
      {"v2 root only", 24 * kGiB, "0::/docker/abc\n", {{"memory.max", "536870912\n"}}, kGiB / 2},
      {"v2 max", 24 * kGiB, "0::/job\n", {{"memory.max", "max\n"}, {"job/memory.max", "max\n"}}, 24 * kGiB},
      {"v1 own path",
       24 * kGiB,
       "4:memory:/docker/abc\n0::/\n",
       {{"memory/docker/abc/memory.limit_in_bytes", "2147483648\n"}, {"memory/memory.limit_in_bytes", kV1NoLimit}},
       2 * kGiB},
      {"v1 among several controllers",
       24 * kGiB,
       "9:pids:/a\n3:cpu,memory,blkio:/a\n0::/\n",
       {{"memory/a/memory.limit_in_bytes", "1073741824\n"}},
       kGiB},
      {"v1 root only", 24 * kGiB, "4:memory:/\n", {{"memory/memory.limit_in_bytes", "3221225472\n"}}, 3 * kGiB},
      // Only the memory controller's line leads to the v1 limit, not a name that contains it.
      {"not the memory controller",
       24 * kGiB,
       "5:memory_x:/a\n1:name=memory:/a\n",
       {{"memory/a/memory.limit_in_bytes", "1024\n"}},
       24 * kGiB},
      {"v1 without a limit",
       24 * kGiB,
       "4:memory:/a\n",
       {{"memory/a/memory.limit_in_bytes", kV1NoLimit}, {"memory/memory.limit_in_bytes", kV1NoLimit}},
       24 * kGiB},
      {"nothing there", 24 * kGiB, std::nullopt, {}, 24 * kGiB},
      {"own path absent", 24 * kGiB, "0::/gone\n4:memory:/gone\n", {}, 24 * kGiB},
      {"garbage",
       24 * kGiB,
       "0::/a\n0::/b\n0::/c\n0::/d\n0::/e\n0::/f\n0::/g\n0::/h\ngarbage line\n",
       {{"a/memory.max", "1G\n"},
        {"b/memory.max", ""},
        {"c/memory.max", "-1\n"},
        {"d/memory.max", " 1024\n"},
        {"e/memory.max", "1024\n\n"},
        {"f/memory.max", "99999999999999999999\n"},
        {"g/memory.max", std::nullopt},
        {"h/memory.max", std::string("1024\0", 5)},
        {"memory.max", "1024 max\n"}},
       24 * kGiB},
      {"no trailing newline", 24 * kGiB, "0::/\n", {{"memory.max", "4096"}}, 4096},
      {"leading zeros", 24 * kGiB, "0::/\n", {{"memory.max", "0000000000000000000000000000000000004096\n"}}, 4096},
      {"own v2 smallest",
       24 * kGiB,
       "4:memory:/a\n0::/a\n",
       {{"memory.max", "3221225472\n"},
        {"a/memory.max", "1073741824\n"},
        {"memory/memory.limit_in_bytes", "4294967296\n"},
        {"memory/a/memory.limit_in_bytes", "2147483648\n"}},
       kGiB},
      {"root v1 smallest",
       24 * kGiB,
       "4:memory:/a\n0::/a\n",
       {{"memory.max", "3221225472\n"},
        {"a/memory.max", "2147483648\n"},
        {"memory/memory.limit_in_bytes", "1073741824\n"},
        {"memory/a/memory.limit_in_bytes", "4294967296\n"}},
       kGiB},
      {"limit above physical memory",
       2 * kGiB,
       "0::/a\n4:memory:/a\n",
       {{"a/memory.max", "3221225472\n"}, {"memory/a/memory.limit_in_bytes", "4294967296\n"}},
       2 * kGiB},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path root = dir_ / std::to_string(i) / "cgroup";
    const fs::path self = dir_ / std::to_string(i) / "self_cgroup";
    fs::create_directories(root);
    if (c.self_cgroup) std::ofstream(self) << *c.self_cgroup;
    for (const File& file : c.files) {
      const fs::path path = root / file.path;
      fs::create_directories(file.content ? path.parent_path() : path);
      if (file.content) std::ofstream(path) << *file.content;
    }
    EXPECT_EQ(memory_limit_bytes(c.physical, root, self), c.limit) << c.name;
  }
  // This process's limit is read from the real mount and its own cgroup file.
  EXPECT_EQ(memory_limit_bytes(), memory_limit_bytes(physical_memory_bytes(), "/sys/fs/cgroup", "/proc/self/cgroup"));
}

}  // namespace
}  // namespace vorn
