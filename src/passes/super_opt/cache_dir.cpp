#include "super_opt/cache_dir.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "super_opt/cache_file.h"

namespace vorn {

namespace {

// Distinguishes the temporary files of concurrent stores within this process (the process id
// distinguishes processes).
std::atomic<uint64_t> temporary_file_counter{0};

// The variable's value when it is set and not empty.
std::optional<std::string> non_empty(const EnvironmentLookup& environment, std::string_view name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Creates `path` exclusively, writes the library, flushes and syncs it; false on any failure.
bool write_temporary_file(const std::filesystem::path& path, const MurmConfig& config, const MurmLibrary& library) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ScopedFd file(fd);
  BufferedFileWriter writer(file.get());
  if (!write_murm_file(writer, config, library).ok()) return false;
  if (!writer.flush().ok()) return false;
  if (::fsync(file.get()) != 0) return false;
  // The data is on stable storage already; a failing close loses nothing.
  (void)file.close();
  return true;
}

bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> cache_directory(const EnvironmentLookup& environment) {
  if (std::optional<std::string> dir = non_empty(environment, "VORN_CACHE_DIR")) {
    return std::filesystem::path(*dir);
  }
  if (std::optional<std::string> xdg = non_empty(environment, "XDG_CACHE_HOME")) {
    // The XDG base-directory rules say relative values are to be ignored.
    const std::filesystem::path base(*xdg);
    if (base.is_absolute()) return base / "vorn";
  }
  if (std::optional<std::string> home = non_empty(environment, "HOME")) {
    return std::filesystem::path(*home) / ".cache" / "vorn";
  }
  if (std::optional<std::string> local = non_empty(environment, "LOCALAPPDATA")) {
    return std::filesystem::path(*local) / "vorn";
  }
  if (std::optional<std::string> profile = non_empty(environment, "USERPROFILE")) {
    return std::filesystem::path(*profile) / ".cache" / "vorn";
  }
  return std::nullopt;
}

std::string murm_cache_file_name(const MurmConfig& config) {
  char basis[16];
  std::snprintf(basis, sizeof basis, "%04x", config.basis.bits());
  return "q" + std::to_string(config.max_qubits) + "_g" + std::to_string(config.max_gates) + "_e" +
         std::to_string(config.max_entries_per_qubit) + "_b" + basis + ".v" +
         std::to_string(kMurmCacheFormatVersion) + ".vorn" + std::string(kMurmCacheVersionString) + ".bin";
}

std::string murm_temporary_file_name(std::string_view final_name, uint64_t process_id, uint64_t counter) {
  return "." + std::string(final_name) + ".tmp." + std::to_string(process_id) + "." + std::to_string(counter);
}

std::optional<std::filesystem::path> murm_cache_dir(const MurmConfig& config, const EnvironmentLookup& environment) {
  std::optional<std::filesystem::path> dir = cache_directory(environment);
  if (!dir) return std::nullopt;
  return *dir / "murm" / murm_cache_file_name(config);
}

std::optional<std::filesystem::path> murm_cache_dir(const MurmConfig& config) {
  return murm_cache_dir(config, process_environment);
}

void store_murm_library(const MurmConfig& config, const MurmLibrary& library) {
  const std::optional<std::filesystem::path> path = murm_cache_dir(config);
  if (!path) return;
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return;

  const uint64_t counter = temporary_file_counter.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path temporary =
      path->parent_path() /
      murm_temporary_file_name(path->filename().string(), static_cast<uint64_t>(::getpid()), counter);
  if (!write_temporary_file(temporary, config, library)) {
    remove_quietly(temporary);
    return;
  }
  if (rename_file(temporary, *path)) return;

  // Something stands in the way of the rename. A valid file put there by another store is kept
  // (the library built here stays the one in use); anything else is replaced.
  if (read_murm_body(*path, config).ok()) {
    remove_quietly(temporary);
    return;
  }
  struct stat status {};
  if (::stat(path->c_str(), &status) != 0 || ::unlink(path->c_str()) != 0 || !rename_file(temporary, *path)) {
    remove_quietly(temporary);
  }
}

}  // namespace vorn
