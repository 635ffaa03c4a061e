#pragma once
// Pipelines: running the passes of an optimisation level in rounds, or the passes named in the
// `passes` option, sequentially or chunk by chunk on the pool. Stop rules compare gate counts only.
//
// Every pipeline runs the passes of the PassTable it is given: the product gives the built-in
// table, a test one with fakes in it. What a level runs is its row of LEVEL_POLICIES
// (pass/levels.h).
#include <cstddef>
#include <span>

#include "circuit/circuit.h"
#include "circuit/gate_kind.h"
#include "pass/optimize_error.h"
#include "pass/options.h"
#include "pass/pass.h"
#include "pass/pass_observer.h"
#include "support/result.h"

namespace vorn {

// The entry of every row of VORN_PASSES, in PassKind order: what the product runs.
const PassTable& builtin_pass_table();

enum class PipelineMode { Level, PassList };

// The kinds SuperOpt may use: auto = the base basis plus those of cz, ccx, ccz that occur in
// `circuit`; base = the base basis; explicit = the given set.
GateKindSet superopt_basis(const SuperOptGates& gates, const Circuit& circuit);

// The driver's entry. Level mode: the level pipeline with the SuperOpt basis less
// `decomposed_mask`. Pass-list mode: the `passes` option (an internal fault when absent), repeated
// while the gate count strictly decreases when `fixpoint` is set. With `parallel`, the work is done
// in `parts` chunks.
Result<Circuit, OptimizeError> run_pipeline(const Circuit& circuit, PipelineMode mode, GateKindSet decomposed_mask,
                                            const OptimizerConfig& config, std::size_t parts, const PassTable& passes);

// The sequential pipeline of config.level on `circuit`, by the level's row of LEVEL_POLICIES: its
// passes (a pass that needs the SuperOpt table only when `basis` is not empty, the table then set
// up first with the level's defaults, reporting to `observer`) under its round rule.
Result<Circuit, OptimizeError> run_level_pipeline(const OptimizerConfig& config, GateKindSet basis,
                                                  const Circuit& circuit, PassObserver& observer,
                                                  const PassTable& passes);

// Rounds through `passes` with one shared context, until a round leaves the gate count no smaller
// than at its start or, with `at_most_two`, after round 2. The last round's result is the output.
Result<Circuit, OptimizeError> run_pass_rounds(const Circuit& circuit, std::span<const Pass* const> passes,
                                               PassContext& context, PassObserver& observer, bool at_most_two);

// The passes in order, each on the result of the one before; the first error ends the list.
Result<Circuit, OptimizeError> run_pass_list(const Circuit& circuit, std::span<const PassKind> kinds,
                                             const OptimizerConfig& config, std::size_t parts, const PassTable& passes);

// One pass of a pass list, chunk-parallel when config.parallel is set. A pass that needs the
// SuperOpt table gets it for the basis of `circuit`, with the pass-list defaults.
Result<Circuit, OptimizeError> run_pass(const Circuit& circuit, const Pass& pass, const OptimizerConfig& config,
                                        std::size_t parts);

// One pass on `circuit` on the calling thread, as a sequential pass-list entry and a chunk do it:
// with a fresh context (epsilon config.rz_epsilon) and, when the pass needs the SuperOpt table and
// `basis` is not empty, the table set up with the pass-list defaults, reporting to `observer`.
Result<Circuit, OptimizeError> run_pass_body(const Circuit& circuit, const Pass& pass, const OptimizerConfig& config,
                                             GateKindSet basis, PassObserver& observer);

}  // namespace vorn
