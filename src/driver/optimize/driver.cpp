#include "optimize/driver.h"

#include <algorithm>
#include <memory>
#include <string>

#include "optimize/pipeline.h"
#include "optimize/registry.h"
#include "support/thread_pool.h"
#include "support/fault.h"
#include "synthesis/decompose_rotations.h"

namespace vorn {
namespace {

[[noreturn]] void output_fault(GateKind kind, const char* what) {
  internal_fault("BUG: output contains " + std::string(kind_name(kind)) + " gates " + what);
}

// A decomposition pass that the post-pass runs by its pass object.
Result<Circuit, OptimizeError> run_decomposition(PassKind kind, const Circuit& circuit) {
  std::unique_ptr<Pass> pass = make_registered_pass(kind);
  if (!pass) return failure(OptimizeError::pass_unavailable(kind));
  return pass->run(circuit);
}

struct DecompositionSteps {
  bool toffoli = false;
  bool cz = false;
  bool rotations = false;

  GateKindSet mask() const {
    GateKindSet mask;
    if (toffoli) mask |= kToffoliDecompositionKinds;
    if (cz) mask |= kCzDecompositionKinds;
    if (rotations) mask |= kRotationDecompositionKinds;
    return mask;
  }
};

Result<Circuit, OptimizeError> optimize_with_level(const Circuit& circuit, const OptimizerConfig& config,
                                                   std::size_t parts, GateKindSet& decomposed_mask) {
  VORN_TRY(Circuit current, run_pipeline(circuit, PipelineMode::Level, GateKindSet(), config, parts));

  const DecompositionSteps steps{config.decompose_ccx, config.decompose_cz,
                                 config.decompose_rotations || config.decompose_rz};
  decomposed_mask = steps.mask();
  bool any_ran = false;
  auto due = [&](bool requested, GateKindSet kinds) {
    return requested && !current.gates.empty() && gate_kind_set(current.gates).intersects(kinds);
  };
  if (due(steps.toffoli, kToffoliDecompositionKinds)) {
    VORN_TRY(current, run_decomposition(PassKind::DecomposeToffoli, current));
    any_ran = true;
  }
  if (due(steps.cz, kCzDecompositionKinds)) {
    VORN_TRY(current, run_decomposition(PassKind::DecomposeCz, current));
    any_ran = true;
  }
  if (due(steps.rotations, kRotationDecompositionKinds)) {
    VORN_TRY(current, decompose_rotations_run(current, config.rz_epsilon), OptimizeError::rotation_synthesis);
    any_ran = true;
  }
  if (!any_ran) return current;
  // Run the level again on the decomposed circuit, with the removed kinds kept out of the SuperOpt
  // basis so that they cannot come back.
  return run_pipeline(current, PipelineMode::Level, decomposed_mask, config, parts);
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
  for (GateKind kind : {GateKind::Rx, GateKind::Ry, GateKind::P, GateKind::Cp, GateKind::Crx, GateKind::Cry,
                        GateKind::Crz}) {
    if (out.contains(kind) && !in.contains(kind)) output_fault(kind, "but input did not");
  }
  for (uint32_t bit = 0; bit < kGateKindCount; ++bit) {
    const GateKind kind = gate_kind_from_bit(bit);
    if (decomposed_mask.contains(kind) && out.contains(kind)) output_fault(kind, "after their requested decomposition");
  }
}

Result<OptimizeReport, OptimizeError> run_optimizer(const Circuit& circuit, const OptimizerConfig& config) {
  const auto collector = std::make_shared<AngleStats>();
  // Restores the thread's slot on every exit, internal faults included.
  ScopedAngleStats installed(collector);

  const CircuitMetrics input_metrics = circuit_metrics(circuit);
  const std::size_t parts = chunk_parts();

  Circuit output;
  if (config.passes) {
    const std::vector<PassKind>& passes = *config.passes;
    if (config.parallel || std::ranges::find(passes, PassKind::DecomposeRotations) != passes.end()) {
      start_thread_pool();
    }
    VORN_TRY(output, run_pipeline(circuit, PipelineMode::PassList, GateKindSet(), config, parts));
    check_output_gates(circuit, output, GateKindSet());
  } else {
    if (config.parallel || config.decompose_rotations || config.decompose_rz) start_thread_pool();
    GateKindSet decomposed_mask;
    VORN_TRY(output, optimize_with_level(circuit, config, parts, decomposed_mask));
    check_output_gates(circuit, output, decomposed_mask);
  }

  const CircuitMetrics output_metrics = circuit_metrics(output);
  const bool randomized =
      !config.passes || std::ranges::find(*config.passes, PassKind::PhaseFoldRand) != config.passes->end();
  OptimizeReport report{std::move(output), {input_metrics, input_metrics, output_metrics},
                        collect_angle_stats(*collector, randomized)};
  return report;
}

}  // namespace vorn
