#include "murm_table/library.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "murm_table/cache_dir.h"
#include "murm_table/cache_file.h"
#include "pass/levels.h"
#include "support/fault.h"
#include "support/fork_handlers.h"
#include "support/physical_memory.h"

namespace vorn {

namespace {

// What the process-wide cache remembers of a configuration: the library, or why there is none.
using MurmOutcome = std::variant<std::shared_ptr<const MurmLibrary>, SuperOptError>;

// One per process, made as the library loads and never emptied or destroyed. The mutex guards only
// the map's lookups and insertions, never a load, build or store.
struct MurmCacheState {
  std::mutex mutex;
  bool poisoned = false;
  std::unordered_map<MurmConfig, MurmOutcome, MurmConfigHash> outcomes;
};

// Exclusive access to the process-wide MurmCacheState. A poisoned mutex is the internal fault
// "SuperOpt MURM cache mutex was poisoned". A guard left by an exception thrown while it was held
// poisons the mutex, since the map may then be half-updated.
class MurmCacheGuard {
 public:
  MurmCacheGuard(const MurmCacheGuard&) = delete;
  MurmCacheGuard& operator=(const MurmCacheGuard&) = delete;
  ~MurmCacheGuard();

  MurmCacheState& operator*() const { return *state_; }
  MurmCacheState* operator->() const { return state_; }

 private:
  friend MurmCacheGuard lock_murm_cache();
  MurmCacheGuard(MurmCacheState& state, std::unique_lock<std::mutex> lock, int exceptions_at_entry)
      : state_(&state), lock_(std::move(lock)), exceptions_at_entry_(exceptions_at_entry) {}

  MurmCacheState* state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Never destroyed, so that libraries outlive every pass that might still use them at exit. Made as
// the library loads, as all process-wide state is, before the fork handlers below are registered.
MurmCacheState* const murm_cache = new MurmCacheState();

MurmCacheState& murm_cache_state() { return *murm_cache; }

}  // namespace

std::mutex& murm_cache_mutex() { return murm_cache_state().mutex; }

namespace {

// The mutex is held only for a lookup or an insertion, so a fork waits for it and the child's copy
// of the map is whole. No build is in the map while it runs, so the child never waits for a build
// of a thread it does not have: it builds the table itself.
[[maybe_unused]] const bool murm_cache_fork_handlers = hold_across_fork(murm_cache_mutex);

MurmCacheGuard::~MurmCacheGuard() {
  if (std::uncaught_exceptions() > exceptions_at_entry_) state_->poisoned = true;
}

MurmCacheGuard lock_murm_cache() {
  MurmCacheState& state = murm_cache_state();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.poisoned) internal_fault("SuperOpt MURM cache mutex was poisoned");
  return MurmCacheGuard(state, std::move(lock), std::uncaught_exceptions());
}

std::optional<MurmOutcome> look_up(const MurmConfig& config) {
  MurmCacheGuard cache = lock_murm_cache();
  const auto found = cache->outcomes.find(config);
  if (found == cache->outcomes.end()) return std::nullopt;
  return found->second;
}

// Inserts `outcome` unless another thread got there first; the outcome that stays in the map.
MurmOutcome insert_first(const MurmConfig& config, MurmOutcome outcome) {
  MurmCacheGuard cache = lock_murm_cache();
  return cache->outcomes.try_emplace(config, std::move(outcome)).first->second;
}

// Why a valid `config` cannot be had in this machine's memory, if it cannot: a table that does
// not fit would grow until the machine runs out of memory, be it built or loaded. This check, and
// its message, stay on physical memory, not on the process's memory limit: callers rely on both.
std::optional<SuperOptError> table_memory_problem(const MurmConfig& config) {
  const uint64_t estimate = murm_table_bytes_estimate(config);
  const uint64_t physical = physical_memory_bytes();
  if (estimate <= physical) return std::nullopt;
  return SuperOptError::table_too_large("superopt_murm_entries " + std::to_string(config.max_entries_per_qubit) +
                                        " needs an estimated " + std::to_string(estimate) +
                                        " bytes for the MURM table, more than the " + std::to_string(physical) +
                                        " bytes of physical memory");
}

// The library from the cache file, or else validated, built and stored. Runs without the lock. The
// memory check comes first: the file of a table too large for the machine is not read either.
MurmOutcome load_or_build_outside_lock(const MurmConfig& config) {
  const std::optional<std::string> problem = murm_config_problem(config);
  if (!problem) {
    if (std::optional<SuperOptError> too_large = table_memory_problem(config)) return std::move(*too_large);
  }
  if (std::optional<std::filesystem::path> path = murm_cache_dir(config)) {
    Result<MurmLibrary, IoError> loaded = read_murm_body(*path, config);
    if (loaded.ok()) {
      remove_dead_writers_temporaries(*path);
      return std::make_shared<const MurmLibrary>(std::move(loaded).value());
    }
  }
  if (problem) return SuperOptError::invalid_murm_config(*problem);
  Result<MurmLibrary, SuperOptError> built =
      build_murm_library(config.max_qubits, config.max_gates, config.max_entries_per_qubit, config.basis);
  if (!built.ok()) return std::move(built).error();
  auto library = std::make_shared<const MurmLibrary>(std::move(built).value());
  store_murm_library(config, *library);
  return library;
}

}  // namespace

std::optional<std::string> murm_config_problem(const MurmConfig& config) {
  if (config.max_qubits < kMurmMinQubits || config.max_qubits > kMurmMaxQubits) {
    return "max_qubits must be in " + std::to_string(kMurmMinQubits) + "..=" + std::to_string(kMurmMaxQubits) +
           ", got " + std::to_string(config.max_qubits);
  }
  if (config.max_entries_per_qubit == 0) return "max_entries_per_qubit must be greater than zero";
  if (config.basis.empty() || !config.basis.is_subset_of(MURM_BASIS_ALLOWED)) {
    return "basis must be a non-empty subset of " + MURM_BASIS_ALLOWED.to_string();
  }
  return std::nullopt;
}

uint64_t murm_table_bytes_estimate(const MurmConfig& config) {
  // Per node: its 16-byte record and its share of the fingerprint index.
  constexpr uint64_t kBytesPerNode = 24;
  uint64_t nodes = 0;
  for (uint64_t width = 1; width <= config.max_qubits; ++width) {
    // No width holds more than the cap, nor more nodes than there are gate sequences of at most
    // max_gates gates over its alphabet.
    const uint64_t alphabet = murm_alphabet(width, config.basis).size();
    uint64_t sequences = 1;
    uint64_t layer = 1;
    for (uint64_t depth = 1; depth <= config.max_gates && sequences < config.max_entries_per_qubit; ++depth) {
      layer = saturating_mul(layer, alphabet);
      sequences = saturating_add(sequences, layer);
    }
    nodes = saturating_add(nodes, std::min(sequences, config.max_entries_per_qubit));
  }
  return saturating_mul(nodes, kBytesPerNode);
}

Result<std::shared_ptr<const MurmLibrary>, SuperOptError> murm_library_for(const MurmConfig& config) {
  std::optional<MurmOutcome> outcome = look_up(config);
  // Two threads that miss the same configuration together both load or build it; the first to
  // insert wins and both use its library.
  if (!outcome) outcome = insert_first(config, load_or_build_outside_lock(config));
  if (const SuperOptError* error = std::get_if<SuperOptError>(&*outcome)) return failure(*error);
  return std::get<std::shared_ptr<const MurmLibrary>>(std::move(*outcome));
}

bool murm_cache_usable(const MurmConfig& config) {
  const std::optional<std::filesystem::path> path = murm_cache_dir(config);
  return path && probe_murm_header(*path, config).ok();
}

}  // namespace vorn
