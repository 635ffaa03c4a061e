#pragma once
// What the optimiser asks of SuperOpt window super-optimisation: setting up the MURM table for a
// table configuration, and running the SuperOpt pass with it.
#include "circuit/circuit.h"
#include "circuit/gate_kind.h"
#include "pass/optimize_error.h"
#include "pass/options.h"
#include "pass/pass.h"
#include "pass/pass_observer.h"
#include "support/result.h"

namespace vorn {

// Sets up the MURM table for the configuration formed from `config` (superopt_qubits,
// superopt_window_gates, superopt_murm_entries), `level` and `basis` (never empty), calling the
// observer's on_murm_load_start before loading or building and on_murm_load_done after success.
Result<SuperOptSetup, SuperOptError> acquire_murm_library(const OptimizerConfig& config, OptimizationLevel level,
                                                          GateKindSet basis, PassObserver& observer);

// Replaces small windows of `circuit` by equivalent sequences from the table; same qubit and
// classical-bit counts, input unchanged. A failure is an internal fault "SuperOpt failed: {}".
Circuit super_opt_run(const SuperOptSetup& setup, const Circuit& circuit);

}  // namespace vorn
