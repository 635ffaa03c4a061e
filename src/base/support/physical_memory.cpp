#include "support/physical_memory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace vorn {

namespace {

std::atomic<std::uint64_t> memory_limit_for_testing{0};

// The limit a cgroup file sets; UINT64_MAX for none. The kernel writes the number with one
// newline; v1 writes "no limit" as a number near 2^63, which the caller's minimum passes over.
std::uint64_t limit_in(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  // Reading stops short of the end only at an error or a NUL, which no number holds.
  std::getline(in, text, '\0');
  if (!in.eof()) return UINT64_MAX;
  if (text.ends_with('\n')) text.pop_back();
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) return UINT64_MAX;
  return value;
}

bool names_memory(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  const auto count = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(page_size);
  return count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

std::uint64_t memory_limit_bytes(std::uint64_t physical, const std::filesystem::path& cgroup_root,
                                 const std::filesystem::path& self_cgroup) {
  std::uint64_t limit = std::min(
      {physical, limit_in(cgroup_root / "memory.max"), limit_in(cgroup_root / "memory" / "memory.limit_in_bytes")});
  // Lines "hierarchy:controllers:path"; v2's one hierarchy is "0" with no controllers listed.
  std::ifstream in(self_cgroup);
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view hierarchy(line.data(), first);
    const std::string_view controllers(line.data() + first + 1, second - first - 1);
    // The path is absolute within the mount; joined as it is it would replace the root.
    const std::filesystem::path own = std::filesystem::path(line.substr(second + 1)).relative_path();
    // A limit set on a cgroup above the process's own (a systemd slice) holds it as well.
    for (std::filesystem::path at = own; !at.empty(); at = at.parent_path()) {
      if (hierarchy == "0" && controllers.empty()) {
        limit = std::min(limit, limit_in(cgroup_root / at / "memory.max"));
      } else if (names_memory(controllers)) {
        limit = std::min(limit, limit_in(cgroup_root / "memory" / at / "memory.limit_in_bytes"));
      }
    }
  }
  return limit;
}

std::uint64_t memory_limit_bytes() {
#ifdef __linux__
  const std::uint64_t limit = memory_limit_bytes(physical_memory_bytes(), "/sys/fs/cgroup", "/proc/self/cgroup");
#else
  const std::uint64_t limit = physical_memory_bytes();
#endif
  const std::uint64_t for_testing = memory_limit_for_testing.load(std::memory_order_relaxed);
  return for_testing == 0 ? limit : std::min(limit, for_testing);
}

void set_memory_limit_for_testing(std::uint64_t bytes) {
  memory_limit_for_testing.store(bytes, std::memory_order_relaxed);
}

}  // namespace vorn
