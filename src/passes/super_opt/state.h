#pragma once
// What a SuperOpt table set-up holds: the table configuration of its call, formed from the
// caller's options, the MURM table of that configuration, and what the runs with that set-up
// remember.
#include <cstdint>
#include <memory>

#include "circuit/gate_kind.h"
#include "murm_table/murm.h"
#include "murm_table/murm_config.h"
#include "pass/optimize_error.h"
#include "pass/options.h"
#include "support/result.h"

namespace vorn {

// The table configuration of an acquisition: superopt_qubits, superopt_window_gates minus one (0
// stays 0) and superopt_murm_entries, each defaulting to the level's row of LEVEL_POLICIES
// (pass/levels.h), and the basis as given. Not validated here.
MurmConfig murm_config_for(const OptimizerConfig& options, OptimizationLevel level, GateKindSet basis);
// The window size in gates of an acquisition: superopt_window_gates, else the level's default.
uint64_t murm_window_gates_for(const OptimizerConfig& options, OptimizationLevel level);

// What the runs with one table set-up remember between them (a matrix cache and the previous
// input); defined with the pass run.
struct SuperOptPassMemory;
std::shared_ptr<SuperOptPassMemory> new_super_opt_pass_memory();

// The state behind a SuperOpt table set-up: the window bounds of the call and the shared library
// (which stays in the process-wide cache when the set-up is released).
struct SuperOptState {
  uint64_t max_qubits = 0;
  uint64_t window_gates = 0;  // the option value, not reduced by one
  MurmConfig config;
  std::shared_ptr<const MurmLibrary> library;
  // Every acquisition makes a fresh state, so the memory belongs to one set-up (one pipeline run,
  // pass call or chunk task) and goes with it.
  std::shared_ptr<SuperOptPassMemory> pass_memory = new_super_opt_pass_memory();
};

// The library of `config` (murm_library_for) as the state of a new table set-up.
Result<std::shared_ptr<const SuperOptState>, SuperOptError> load_or_build_murm(uint64_t max_qubits,
                                                                               uint64_t window_gates,
                                                                               const MurmConfig& config);

}  // namespace vorn
