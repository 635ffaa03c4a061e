#pragma once
// Pipelines: running the passes of an optimisation level in rounds, or the passes named in the
// `passes` option, sequentially or chunk by chunk on the pool. Stop rules compare gate counts only.
//
// Passes missing from this build (see registry.h) are left out of the level pipelines; naming one
// in a pass list fails with OptimizeError::pass_unavailable before any pass runs.
#include <cstddef>
#include <span>

#include "circuit/circuit.h"
#include "circuit/gate_kind.h"
#include "pass/optimize_error.h"
#include "pass/options.h"
#include "pass/pass_observer.h"
#include "optimize/registry.h"
#include "support/result.h"

namespace vorn {

enum class PipelineMode { Level, PassList };

// The kinds SuperOpt may use: auto = the base basis plus those of cz, ccx, ccz that occur in
// `circuit`; base = the base basis; explicit = the given set.
GateKindSet superopt_basis(const SuperOptGates& gates, const Circuit& circuit);

// The driver's entry. Level mode: the level pipeline with the SuperOpt basis less
// `decomposed_mask`. Pass-list mode: the `passes` option (an internal fault when absent), repeated
// while the gate count strictly decreases when `fixpoint` is set. With `parallel`, the work is done
// in `parts` chunks.
Result<Circuit, OptimizeError> run_pipeline(const Circuit& circuit, PipelineMode mode, GateKindSet decomposed_mask,
                                            const OptimizerConfig& config, std::size_t parts);

// The sequential pipeline of config.level on `circuit`: O1 once through CancelGates, PhaseFoldRand,
// PhaseFoldPauli (in rounds with `fixpoint`); O2, O3 and Osuper in rounds through CnotMin,
// CancelGates, SuperOpt (when `basis` is not empty and SuperOpt is in the build), PhaseFoldRand,
// PhaseFoldPauli, O2 at most two rounds.
Result<Circuit, OptimizeError> run_level_pipeline(const OptimizerConfig& config, GateKindSet basis,
                                                  const Circuit& circuit, PassObserver& observer);

// Rounds through `passes` with one shared context, until a round leaves the gate count no smaller
// than at its start or, with `at_most_two`, after round 2. The last round's result is the output.
Result<Circuit, OptimizeError> run_pass_rounds(const Circuit& circuit, std::span<const Pass* const> passes,
                                               PassObserver& observer, bool at_most_two);

// The passes in order, each on the result of the one before; the first error ends the list.
Result<Circuit, OptimizeError> run_pass_list(const Circuit& circuit, std::span<const PassKind> passes,
                                             const OptimizerConfig& config, std::size_t parts);

// One pass of a pass list, chunk-parallel when config.parallel is set.
Result<Circuit, OptimizeError> run_pass(const Circuit& circuit, PassKind kind, const OptimizerConfig& config,
                                        std::size_t parts);

// The work of one pass on one circuit, as a sequential pass-list entry and a chunk worker do it:
// registered passes with a context of their own; DecomposeRotations with config.rz_epsilon;
// SuperOpt by setting up the table for `basis` at level O1 (reporting to `observer`) and running it.
Result<Circuit, OptimizeError> run_pass_body(const Circuit& circuit, PassKind kind, const OptimizerConfig& config,
                                             GateKindSet basis, PassObserver& observer);

}  // namespace vorn
