// The SuperOpt entry points of the optimiser: table set-up through the process-wide table cache,
// and the pass run.
#include "super_opt/service.h"

#include <chrono>

#include "murm_table/library.h"
#include "super_opt/state.h"
#include "super_opt/super_opt.h"

namespace vorn {

Result<SuperOptSetup, SuperOptError> acquire_murm_library(const OptimizerConfig& config, OptimizationLevel level,
                                                          GateKindSet basis, PassObserver& observer) {
  const MurmConfig murm = murm_config_for(config, level, basis);
  const uint64_t window_gates = murm_window_gates_for(config, level);
  // Only reported to the observer: the load below reads the file again on its own.
  const bool cache_usable = murm_cache_usable(murm);
  observer.on_murm_load_start(cache_usable, basis);
  const auto start = std::chrono::steady_clock::now();
  VORN_TRY(std::shared_ptr<const SuperOptState> state, load_or_build_murm(murm.max_qubits, window_gates, murm));
  observer.on_murm_load_done(
      cache_usable, basis,
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start));
  return SuperOptSetup{std::move(state)};
}

Circuit super_opt_run(const SuperOptSetup& setup, const Circuit& circuit) { return super_opt_pass_run(setup, circuit); }

}  // namespace vorn
