#include "optimize/pipeline.h"

#include <memory>
#include <optional>
#include <vector>

#include "circuit/metrics.h"
#include "optimize/chunk_parallel.h"
#include "super_opt/service.h"
#include "support/fault.h"
#include "synthesis/decompose_rotations.h"

namespace vorn {
namespace {

// The level's pass objects that this build has, in pipeline order.
struct LevelPasses {
  std::vector<std::unique_ptr<Pass>> owned;
  std::vector<const Pass*> list;

  void add(std::unique_ptr<Pass> pass) {
    if (!pass) return;
    list.push_back(pass.get());
    owned.push_back(std::move(pass));
  }
};

LevelPasses o1_passes() {
  LevelPasses passes;
  passes.add(make_registered_pass(PassKind::CancelGates));
  passes.add(make_registered_pass(PassKind::PhaseFoldRand));
  passes.add(make_registered_pass(PassKind::PhaseFoldPauli));
  return passes;
}

Result<Circuit, OptimizeError> unavailable_if_missing(PassKind kind) {
  return failure(OptimizeError::pass_unavailable(kind));
}

bool missing_from_build(PassKind kind) { return is_registered_kind(kind) && !registered_pass(kind); }

}  // namespace

GateKindSet superopt_basis(const SuperOptGates& gates, const Circuit& circuit) {
  switch (gates.tag) {
    case SuperOptGates::Tag::Auto:
      return kBaseSuperOptBasis | (gate_kind_set(circuit.gates) & kOptionalSuperOptKinds);
    case SuperOptGates::Tag::Base:
      return kBaseSuperOptBasis;
    case SuperOptGates::Tag::Explicit:
      return gates.kinds;
  }
  internal_fault("unknown SuperOpt basis tag");
}

Result<Circuit, OptimizeError> run_pass_rounds(const Circuit& circuit, std::span<const Pass* const> passes,
                                               PassObserver& observer, bool at_most_two) {
  const CircuitMetrics metrics = circuit_metrics(circuit);
  observer.on_pipeline_start(metrics);
  AngleContext context = AngleContext::for_passes();
  // The input is read in place until the first pass has produced a circuit of our own.
  std::optional<Circuit> current;
  auto view = [&]() -> const Circuit& { return current ? *current : circuit; };
  for (uint64_t round = 1;; ++round) {
    const std::size_t start = view().gates.size();
    observer.on_pass_done(round, view(), metrics);
    for (const Pass* pass : passes) {
      Result<Circuit, OptimizeError> next = pass->run_with_context(view(), context);
      if (!next.ok()) return failure(std::move(next).error());
      current = std::move(next).value();
      observer.on_pass_done(round, view(), metrics);
    }
    const std::size_t end = view().gates.size();
    if (end >= start || (at_most_two && round >= 2)) {
      observer.on_pipeline_finish(metrics);
      observer.on_rounds_done(round, end >= start);
      if (!current) return Circuit(circuit);
      return std::move(*current);
    }
  }
}

Result<Circuit, OptimizeError> run_level_pipeline(const OptimizerConfig& config, GateKindSet basis,
                                                  const Circuit& circuit, PassObserver& observer) {
  if (config.level == OptimizationLevel::O1) {
    LevelPasses passes = o1_passes();
    if (config.fixpoint) return run_pass_rounds(circuit, passes.list, observer, false);

    const CircuitMetrics metrics = circuit_metrics(circuit);
    Circuit current = circuit;
    observer.on_pipeline_start(metrics);
    observer.on_pass_done(std::nullopt, current, metrics);
    AngleContext context = AngleContext::for_passes();
    for (const Pass* pass : passes.list) {
      Result<Circuit, OptimizeError> next = pass->run_with_context(current, context);
      if (!next.ok()) return failure(std::move(next).error());
      current = std::move(next).value();
      observer.on_pass_done(std::nullopt, current, metrics);
    }
    observer.on_pipeline_finish(metrics);
    return current;
  }

  std::unique_ptr<Pass> super_opt;
  if (!basis.empty()) {
    Result<SuperOptSetup, SuperOptError> setup = acquire_murm_library(config, config.level, basis, observer);
    if (!setup.ok()) return failure(OptimizeError::super_opt(std::move(setup).error()));
    super_opt = std::make_unique<SuperOptPass>(std::move(setup).value());
  }
  LevelPasses passes;
  passes.add(make_registered_pass(PassKind::CnotMin));
  passes.add(make_registered_pass(PassKind::CancelGates));
  passes.add(std::move(super_opt));
  passes.add(make_registered_pass(PassKind::PhaseFoldRand));
  passes.add(make_registered_pass(PassKind::PhaseFoldPauli));
  return run_pass_rounds(circuit, passes.list, observer, config.level == OptimizationLevel::O2);
}

Result<Circuit, OptimizeError> run_pass_body(const Circuit& circuit, PassKind kind, const OptimizerConfig& config,
                                             GateKindSet basis, PassObserver& observer) {
  switch (kind) {
    case PassKind::DecomposeRotations: {
      Result<Circuit, std::string> result = decompose_rotations_run(circuit, config.rz_epsilon);
      if (!result.ok()) return failure(OptimizeError::rotation_synthesis(std::move(result).error()));
      return std::move(result).value();
    }
    case PassKind::SuperOpt: {
      // Pass lists always use the table defaults of the levels below Osuper.
      Result<SuperOptSetup, SuperOptError> setup =
          acquire_murm_library(config, OptimizationLevel::O1, basis, observer);
      if (!setup.ok()) return failure(OptimizeError::super_opt(std::move(setup).error()));
      return super_opt_run(setup.value(), circuit);
    }
    default: {
      const PassFunction body = registered_pass(kind);
      if (!body) return unavailable_if_missing(kind);
      AngleContext context = AngleContext::for_passes();
      return body(circuit, context);
    }
  }
}

Result<Circuit, OptimizeError> run_pass(const Circuit& circuit, PassKind kind, const OptimizerConfig& config,
                                        std::size_t parts) {
  if (missing_from_build(kind)) return unavailable_if_missing(kind);
  GateKindSet basis;
  if (kind == PassKind::SuperOpt) {
    basis = superopt_basis(config.superopt_gates, circuit);
    if (basis.empty()) return Circuit(circuit);
  }
  NoopObserver noop;
  if (!config.parallel) return run_pass_body(circuit, kind, config, basis, noop);

  if (kind == PassKind::SuperOpt) {
    // Set the table up once here, so that the chunks find it in the process-wide cache.
    Result<SuperOptSetup, SuperOptError> warm_up = acquire_murm_library(config, OptimizationLevel::O1, basis, noop);
    if (!warm_up.ok()) return failure(OptimizeError::super_opt(std::move(warm_up).error()));
  }
  ChunkSummaryObserver summary;
  return run_chunked(circuit, ChunkJob{kind}, config, basis, summary, parts);
}

Result<Circuit, OptimizeError> run_pass_list(const Circuit& circuit, std::span<const PassKind> passes,
                                             const OptimizerConfig& config, std::size_t parts) {
  std::optional<Circuit> current;
  for (PassKind kind : passes) {
    Result<Circuit, OptimizeError> next = run_pass(current ? *current : circuit, kind, config, parts);
    if (!next.ok()) return failure(std::move(next).error());
    current = std::move(next).value();
  }
  if (!current) return Circuit(circuit);
  return std::move(*current);
}

Result<Circuit, OptimizeError> run_pipeline(const Circuit& circuit, PipelineMode mode, GateKindSet decomposed_mask,
                                            const OptimizerConfig& config, std::size_t parts) {
  if (mode == PipelineMode::PassList) {
    if (!config.passes) internal_fault("only called when `passes` is set");
    const std::vector<PassKind>& passes = *config.passes;
    for (PassKind kind : passes) {
      if (missing_from_build(kind)) return unavailable_if_missing(kind);
    }
    Result<Circuit, OptimizeError> result = run_pass_list(circuit, passes, config, parts);
    if (!result.ok() || !config.fixpoint) return result;
    std::size_t input_gates = circuit.gates.size();
    while (result.value().gates.size() < input_gates) {
      input_gates = result.value().gates.size();
      Result<Circuit, OptimizeError> next = run_pass_list(result.value(), passes, config, parts);
      if (!next.ok()) return next;
      result = std::move(next);
    }
    return result;
  }

  const GateKindSet basis = superopt_basis(config.superopt_gates, circuit).without(decomposed_mask);
  if (!config.parallel) {
    NoopObserver noop;
    return run_level_pipeline(config, basis, circuit, noop);
  }
  if (config.level != OptimizationLevel::O1 && !basis.empty()) {
    NoopObserver noop;
    Result<SuperOptSetup, SuperOptError> warm_up = acquire_murm_library(config, config.level, basis, noop);
    if (!warm_up.ok()) return failure(OptimizeError::super_opt(std::move(warm_up).error()));
  }
  ChunkSummaryObserver summary;
  return run_chunked(circuit, ChunkJob{std::nullopt}, config, basis, summary, parts);
}

}  // namespace vorn
