#pragma once
// Where the MURM cache file of a table configuration lives, and how a freshly built library is put
// there so that a reader in any process sees no file, an older complete file or the new complete
// file, never a partial one. The disk cache is best effort: nothing here ever fails the caller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "murm_table/murm.h"
#include "murm_table/murm_config.h"

namespace vorn {

// An environment lookup: the variable's value, or absent when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment as an EnvironmentLookup.
std::optional<std::string> process_environment(std::string_view name);

// The cache directory chosen by the first rule that applies (a variable counts only when set and
// not empty): VORN_CACHE_DIR as it stands; XDG_CACHE_HOME/vorn when that value is absolute;
// HOME/.cache/vorn; LOCALAPPDATA/vorn; USERPROFILE/.cache/vorn. Absent when none applies.
std::optional<std::filesystem::path> cache_directory(const EnvironmentLookup& environment);

// "q{max_qubits}_g{max_gates}_e{max_entries_per_qubit}_b{basis:04x}.v7.vorn0.8.0.bin".
std::string murm_cache_file_name(const MurmConfig& config);

// ".{final name}.tmp.{process id}.{counter}": a store's private name beside the final file.
std::string murm_temporary_file_name(std::string_view final_name, uint64_t process_id, uint64_t counter);

// The cache-file path of `config`: cache directory / "murm" / file name, absent without a cache
// directory. The one-argument form reads the process environment.
std::optional<std::filesystem::path> murm_cache_dir(const MurmConfig& config, const EnvironmentLookup& environment);
std::optional<std::filesystem::path> murm_cache_dir(const MurmConfig& config);

// Writes `library` to the cache file of `config` through a synced temporary file and a rename.
// Every failure is dropped: the temporary file this store created is removed and nothing else
// changes. Temporary files of earlier writers whose process is gone are removed first.
void store_murm_library(const MurmConfig& config, const MurmLibrary& library);

// Removes the temporary files of earlier stores of the table at `table_path` whose writer process
// is gone (a store killed before its rename leaves its file behind): regular files only, named as
// murm_temporary_file_name names them, whose process id no process has. Failures are dropped.
void remove_dead_writers_temporaries(const std::filesystem::path& table_path);

// The counter value that the next store of this process takes for its temporary name.
uint64_t next_temporary_file_counter();

}  // namespace vorn
