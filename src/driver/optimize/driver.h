#pragma once
// The whole optimisation of one call between reading and writing. The caller (the Python boundary)
// releases the interpreter lock around run_optimizer; nothing here touches the interpreter.
#include <array>
#include <cstddef>

#include "angle_stats/angle_stats.h"
#include "circuit/circuit.h"
#include "circuit/gate_kind.h"
#include "circuit/metrics.h"
#include "pass/optimize_error.h"
#include "pass/options.h"
#include "pass/pass.h"
#include "support/result.h"

namespace vorn {

struct OptimizeReport {
  Circuit output;
  // The input's metrics, the input's again, and the output's.
  std::array<CircuitMetrics, 3> metrics;
  AngleStatistics statistics;
};

// Runs the pass list, or the level pipeline followed by the requested decompositions (Toffoli,
// then CZ, then rotations with rz_epsilon) and, when one of them ran, a second level run; then
// checks the output's gate kinds. The call's angle-statistics collector is installed on the calling
// thread (and on the chunk workers) for the duration. The input is left unchanged.
// Violations of the output check are InternalFault exceptions. The passes are those of `passes`:
// the product runs the built-in table (builtin_pass_table in optimize/pipeline.h).
Result<OptimizeReport, OptimizeError> run_optimizer(const Circuit& circuit, const OptimizerConfig& config,
                                                    const PassTable& passes);

// Internal fault "BUG: output contains {} gates but input did not" when the output holds a rotation
// kind the input could not have produced (rz is allowed from any of rz, p, rx, ry), then
// "BUG: output contains {} gates after their requested decomposition" for a kind of
// `decomposed_mask` still in the output.
void check_output_gates(const Circuit& input, const Circuit& output, GateKindSet decomposed_mask);

// The number of chunks a parallel run asks for: 2 x the available parallelism, or 16 when unknown.
std::size_t chunk_parts();

}  // namespace vorn
