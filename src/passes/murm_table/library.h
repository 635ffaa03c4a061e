#pragma once
// The MURM table of a table configuration, the one entry to it: from the process-wide in-memory
// cache, else from the cache file, else by a fresh parallel build that is then stored on disk. A
// library, once obtained, stays in memory until the process ends and is shared by every later
// acquisition with the same configuration; failed outcomes are remembered too.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "murm_table/murm.h"
#include "murm_table/murm_config.h"
#include "pass/optimize_error.h"
#include "support/result.h"

namespace vorn {

// Nothing when the configuration can be built; otherwise the first failing rule's message:
// "max_qubits must be in 1..=5, got {}" (the bounds are kMurmMinQubits and kMurmMaxQubits),
// "max_entries_per_qubit must be greater than zero",
// "basis must be a non-empty subset of {h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}".
std::optional<std::string> murm_config_problem(const MurmConfig& config);

// What building the table of a valid `config` takes in memory, in bytes (saturating): the node
// count it can reach (the entry cap per width, or fewer when max_gates bounds the depth) times the
// bytes a node costs. A configuration whose estimate exceeds the machine's physical memory is
// refused before its cache file is read or it is built, with an error naming superopt_murm_entries
// and the estimate.
uint64_t murm_table_bytes_estimate(const MurmConfig& config);

// The library of `config`: from memory, the cache file, or a build that is then stored. An
// invalid configuration is SuperOptError::invalid_murm_config with the message of
// murm_config_problem; every outcome, failures included, is remembered for the rest of the
// process. Disk failures are dropped.
Result<std::shared_ptr<const MurmLibrary>, SuperOptError> murm_library_for(const MurmConfig& config);

// Whether the cache file of `config` exists and its header is accepted (only reported to the
// observer; the load reads the file again on its own).
bool murm_cache_usable(const MurmConfig& config);

// The mutex of the process-wide cache of libraries, held only for a lookup or an insertion. It is
// held across every fork (support/fork_handlers.h), and named here so that tests can hold it.
std::mutex& murm_cache_mutex();

}  // namespace vorn
