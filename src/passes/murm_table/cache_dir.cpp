#include "murm_table/cache_dir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "murm_table/cache_file.h"
#include "support/file_io.h"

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

// Removes a file this store created; never a directory, never anything it did not create.
void unlink_quietly(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

enum class TemporaryWrite { NotCreated, Failed, Written };

// Creates `path` exclusively, writes the library, flushes and syncs it.
TemporaryWrite write_temporary_file(const std::filesystem::path& path, const MurmConfig& config,
                                    const MurmLibrary& library) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // Whatever stands at the name (a planted directory, another writer's file) is not ours.
  if (fd < 0) return TemporaryWrite::NotCreated;
  ScopedFd file(fd);
  BufferedFileWriter writer(file.get());
  if (!write_murm_file(writer, config, library).ok()) return TemporaryWrite::Failed;
  if (!writer.flush().ok()) return TemporaryWrite::Failed;
  if (::fsync(file.get()) != 0) return TemporaryWrite::Failed;
  // The data is on stable storage already; a failing close loses nothing.
  (void)file.close();
  return TemporaryWrite::Written;
}

// The process id in a temporary name ".{final_name}.tmp.{pid}.{counter}", absent for any other name.
std::optional<uint64_t> temporary_file_writer(std::string_view name, std::string_view final_name) {
  const std::string prefix = "." + std::string(final_name) + ".tmp.";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
  const auto all_digits = [](std::string_view text) {
    return text.size() <= 19 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(rest.substr(0, dot)) || !all_digits(rest.substr(dot + 1))) return std::nullopt;
  return std::stoull(std::string(rest.substr(0, dot)));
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
         std::to_string(config.max_entries_per_qubit) + "_b" + basis + ".v" + std::to_string(kMurmCacheFormatVersion) +
         ".vorn" + std::string(kMurmCacheVersionString) + ".bin";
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

  remove_dead_writers_temporaries(*path);

  const uint64_t counter = temporary_file_counter.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path temporary =
      path->parent_path() /
      murm_temporary_file_name(path->filename().string(), static_cast<uint64_t>(::getpid()), counter);
  const TemporaryWrite written = write_temporary_file(temporary, config, library);
  if (written == TemporaryWrite::NotCreated) return;
  if (written == TemporaryWrite::Failed) {
    unlink_quietly(temporary);
    return;
  }
  if (rename_file(temporary, *path)) return;

  // Something stands in the way of the rename. A valid file put there by another store is kept
  // (the library built here stays the one in use); anything else is replaced.
  if (read_murm_body(*path, config).ok()) {
    unlink_quietly(temporary);
    return;
  }
  struct stat status {};
  if (::stat(path->c_str(), &status) != 0 || ::unlink(path->c_str()) != 0 || !rename_file(temporary, *path)) {
    unlink_quietly(temporary);
  }
}

void remove_dead_writers_temporaries(const std::filesystem::path& table_path) {
  // The name carries the writer's process id; only regular files go (unlink leaves directories
  // alone).
  const std::filesystem::path dir = table_path.parent_path();
  const std::string final_name = table_path.filename().string();
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return;
  const uint64_t self = static_cast<uint64_t>(::getpid());
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::optional<uint64_t> writer = temporary_file_writer(it->path().filename().string(), final_name);
    if (!writer || *writer == self || *writer > static_cast<uint64_t>(INT32_MAX) || *writer == 0) continue;
    if (::kill(static_cast<pid_t>(*writer), 0) == 0 || errno != ESRCH) continue;
    unlink_quietly(it->path());
  }
}

uint64_t next_temporary_file_counter() { return temporary_file_counter.load(std::memory_order_relaxed); }

}  // namespace vorn
