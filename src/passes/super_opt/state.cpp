/*
 * Builds the MURM table configuration and the window size from the optional options, falling back
 * to the level's table defaults, and wraps the library of that configuration in a new SuperOpt
 * state for one set-up.
 */
#include "super_opt/state.h"

#include "murm_table/library.h"
#include "pass/levels.h"

namespace vorn {

MurmConfig murm_config_for(const OptimizerConfig& options, OptimizationLevel level, GateKindSet basis) {
  const uint64_t window_gates = murm_window_gates_for(options, level);
  MurmConfig config;
  const MurmTableDefaults& defaults = level_policy(level).table;
  config.max_qubits = options.superopt_qubits.value_or(defaults.qubits);
  // The zero check keeps the unsigned subtraction from wrapping, so a window of 0 gates gives
  // max_gates 0 rather than 2^64-1; a window of 4 gives 3.
  config.max_gates = window_gates == 0 ? 0 : window_gates - 1;
  config.max_entries_per_qubit = options.superopt_murm_entries.value_or(defaults.entries_per_qubit);
  config.basis = basis;
  return config;
}

uint64_t murm_window_gates_for(const OptimizerConfig& options, OptimizationLevel level) {
  return options.superopt_window_gates.value_or(level_policy(level).table.window_gates);
}

Result<std::shared_ptr<const SuperOptState>, SuperOptError> load_or_build_murm(uint64_t max_qubits,
                                                                               uint64_t window_gates,
                                                                               const MurmConfig& config) {
  VORN_TRY(std::shared_ptr<const MurmLibrary> library, murm_library_for(config));
  // A new state on each call also brings a new pass memory, so set-ups never share run memory.
  auto state = std::make_shared<SuperOptState>();
  state->max_qubits = max_qubits;
  state->window_gates = window_gates;
  state->config = config;
  state->library = std::move(library);
  return std::shared_ptr<const SuperOptState>(std::move(state));
}

}  // namespace vorn
