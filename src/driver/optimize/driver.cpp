#include "optimize/driver.h"

#include <algorithm>
#include <string>

#include "optimize/pipeline.h"
#include "support/fault.h"
#include "support/thread_pool.h"

namespace vorn {
namespace {

[[noreturn]] void output_fault(GateKind kind, const char* what) {
  internal_fault("BUG: output contains " + std::string(kind_name(kind)) + " gates " + what);
}

// The decompositions the level path runs after the level, in this order: the pass, the kinds it
// removes, and the option that requests it.
struct DecompositionStep {
  PassKind pass;
  GateKindSet kinds;
  bool (*requested)(const OptimizerConfig& config);
};

constexpr DecompositionStep kDecompositionSteps[] = {
    {PassKind::DecomposeToffoli, kToffoliDecompositionKinds,
     [](const OptimizerConfig& config) { return config.decompose_ccx; }},
    {PassKind::DecomposeCz, kCzDecompositionKinds, [](const OptimizerConfig& config) { return config.decompose_cz; }},
    {PassKind::DecomposeRotations, kRotationDecompositionKinds,
     [](const OptimizerConfig& config) { return config.decompose_rotations || config.decompose_rz; }},
};

Result<Circuit, OptimizeError> optimize_with_level(const Circuit& circuit, const OptimizerConfig& config,
                                                   std::size_t parts, const PassTable& passes,
                                                   GateKindSet& decomposed_mask) {
  VORN_TRY(Circuit current, run_pipeline(circuit, PipelineMode::Level, GateKindSet(), config, parts, passes));

  // The mask holds every requested step's kinds, whether or not the step runs.
  decomposed_mask = GateKindSet();
  for (const DecompositionStep& step : kDecompositionSteps)
    if (step.requested(config)) decomposed_mask |= step.kinds;
  bool any_ran = false;
  NoopObserver noop;
  for (const DecompositionStep& step : kDecompositionSteps) {
    if (!step.requested(config) || current.gates.empty() || !gate_kind_set(current.gates).intersects(step.kinds)) {
      continue;
    }
    VORN_TRY(current, run_pass_body(current, passes[step.pass], config, GateKindSet(), noop));
    any_ran = true;
  }
  if (!any_ran) return current;
  // Run the level again on the decomposed circuit, with the removed kinds kept out of the SuperOpt
  // basis so that they cannot come back.
  return run_pipeline(current, PipelineMode::Level, decomposed_mask, config, parts, passes);
}

}  // namespace

std::size_t chunk_parts() { return 2 * available_parallelism().value_or(8); }

void check_output_gates(const Circuit& input, const Circuit& output, GateKindSet decomposed_mask) {
  const GateKindSet in = gate_kind_set(input.gates);
  const GateKindSet out = gate_kind_set(output.gates);
  // Merging rewrites p, rx and ry rotations into rz; nothing else may introduce a rotation kind.
  if (out.contains(GateKind::Rz) &&
      !in.intersects(GateKindSet::of({GateKind::Rz, GateKind::P, GateKind::Rx, GateKind::Ry}))) {
    output_fault(GateKind::Rz, "but input did not");
  }
  for (GateKind kind :
       {GateKind::Rx, GateKind::Ry, GateKind::P, GateKind::Cp, GateKind::Crx, GateKind::Cry, GateKind::Crz}) {
    if (out.contains(kind) && !in.contains(kind)) output_fault(kind, "but input did not");
  }
  for (uint32_t bit = 0; bit < kGateKindCount; ++bit) {
    const GateKind kind = gate_kind_from_bit(bit);
    if (decomposed_mask.contains(kind) && out.contains(kind)) output_fault(kind, "after their requested decomposition");
  }
}

Result<OptimizeReport, OptimizeError> run_optimizer(const Circuit& circuit, const OptimizerConfig& config,
                                                    const PassTable& passes) {
  const auto collector = std::make_shared<AngleStats>();
  // Restores the thread's slot on every exit, internal faults included.
  ScopedAngleStats installed(collector);

  const CircuitMetrics input_metrics = circuit_metrics(circuit);
  const std::size_t parts = chunk_parts();

  Circuit output;
  const auto list_has = [&](PassTrait trait) {
    return std::ranges::any_of(*config.passes, [&](PassKind kind) { return pass_has(kind, trait); });
  };
  if (config.passes) {
    if (config.parallel || list_has(kPassCreatesThreadPool)) create_thread_pool();
    VORN_TRY(output, run_pipeline(circuit, PipelineMode::PassList, GateKindSet(), config, parts, passes));
    check_output_gates(circuit, output, GateKindSet());
  } else {
    const bool steps_use_pool = std::ranges::any_of(kDecompositionSteps, [&](const DecompositionStep& step) {
      return step.requested(config) && pass_has(step.pass, kPassCreatesThreadPool);
    });
    if (config.parallel || steps_use_pool) create_thread_pool();
    GateKindSet decomposed_mask;
    VORN_TRY(output, optimize_with_level(circuit, config, parts, passes, decomposed_mask));
    check_output_gates(circuit, output, decomposed_mask);
  }

  const CircuitMetrics output_metrics = circuit_metrics(output);
  const bool randomized = !config.passes || list_has(kPassReportsRandomized);
  OptimizeReport report{
      std::move(output), {input_metrics, input_metrics, output_metrics}, collect_angle_stats(*collector, randomized)};
  return report;
}

}  // namespace vorn
