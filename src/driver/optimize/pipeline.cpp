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

// How a run of rounds ended: the last circuit, the rounds run, and whether the last round left the
// gate count where it was (or raised it) rather than being cut off by the round limit.
struct Rounds {
  Circuit circuit;
  uint64_t count = 0;
  bool converged = false;
};

// Runs `round(number, circuit)` on the input and then on each result while a round strictly
// lowers the gate count, at most `max_rounds` rounds (0: no limit). Rounds are numbered from 1.
// The first failure ends the run.
template <class RoundFn>
Result<Rounds, OptimizeError> run_rounds(const Circuit& input, uint64_t max_rounds, RoundFn&& round) {
  // The input is read in place until the first round has produced a circuit of our own.
  std::optional<Circuit> current;
  for (uint64_t number = 1;; ++number) {
    const Circuit& in = current ? *current : input;
    const std::size_t start = in.gates.size();
    VORN_TRY(Circuit next, round(number, in));
    const bool converged = next.gates.size() >= start;
    current = std::move(next);
    if (converged || number == max_rounds) return Rounds{std::move(*current), number, converged};
  }
}

// The passes in order on `circuit`, each reporting to the observer under `round`.
Result<Circuit, OptimizeError> run_passes_once(const Circuit& circuit, std::span<const Pass* const> passes,
                                               AngleContext& context, PassObserver& observer,
                                               std::optional<uint64_t> round, const CircuitMetrics& metrics) {
  std::optional<Circuit> current;
  for (const Pass* pass : passes) {
    VORN_TRY(current, pass->run_with_context(current ? *current : circuit, context));
    observer.on_pass_done(round, *current, metrics);
  }
  if (!current) return Circuit(circuit);
  return std::move(*current);
}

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
  VORN_TRY(Rounds rounds, run_rounds(circuit, at_most_two ? 2 : 0, [&](uint64_t round, const Circuit& in) {
             observer.on_pass_done(round, in, metrics);
             return run_passes_once(in, passes, context, observer, round, metrics);
           }));
  observer.on_pipeline_finish(metrics);
  observer.on_rounds_done(rounds.count, rounds.converged);
  return std::move(rounds.circuit);
}

Result<Circuit, OptimizeError> run_level_pipeline(const OptimizerConfig& config, GateKindSet basis,
                                                  const Circuit& circuit, PassObserver& observer) {
  if (config.level == OptimizationLevel::O1) {
    LevelPasses passes = o1_passes();
    if (config.fixpoint) return run_pass_rounds(circuit, passes.list, observer, false);

    const CircuitMetrics metrics = circuit_metrics(circuit);
    observer.on_pipeline_start(metrics);
    observer.on_pass_done(std::nullopt, circuit, metrics);
    AngleContext context = AngleContext::for_passes();
    VORN_TRY(Circuit current, run_passes_once(circuit, passes.list, context, observer, std::nullopt, metrics));
    observer.on_pipeline_finish(metrics);
    return current;
  }

  std::unique_ptr<Pass> super_opt;
  if (!basis.empty()) {
    VORN_TRY(SuperOptSetup setup, acquire_murm_library(config, config.level, basis, observer),
             OptimizeError::super_opt);
    super_opt = std::make_unique<SuperOptPass>(std::move(setup));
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
      VORN_TRY(Circuit result, decompose_rotations_run(circuit, config.rz_epsilon), OptimizeError::rotation_synthesis);
      return result;
    }
    case PassKind::SuperOpt: {
      // Pass lists always use the table defaults of the levels below Osuper.
      VORN_TRY(const SuperOptSetup setup, acquire_murm_library(config, OptimizationLevel::O1, basis, observer),
               OptimizeError::super_opt);
      return super_opt_run(setup, circuit);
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
    VORN_TRY([[maybe_unused]] const SuperOptSetup warm_up,
             acquire_murm_library(config, OptimizationLevel::O1, basis, noop), OptimizeError::super_opt);
  }
  ChunkSummaryObserver summary;
  return run_chunked(circuit, ChunkJob{kind}, config, basis, summary, parts);
}

Result<Circuit, OptimizeError> run_pass_list(const Circuit& circuit, std::span<const PassKind> passes,
                                             const OptimizerConfig& config, std::size_t parts) {
  std::optional<Circuit> current;
  for (PassKind kind : passes) {
    VORN_TRY(current, run_pass(current ? *current : circuit, kind, config, parts));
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
    VORN_TRY(Rounds rounds, run_rounds(circuit, config.fixpoint ? 0 : 1, [&](uint64_t, const Circuit& in) {
               return run_pass_list(in, passes, config, parts);
             }));
    return std::move(rounds.circuit);
  }

  const GateKindSet basis = superopt_basis(config.superopt_gates, circuit).without(decomposed_mask);
  if (!config.parallel) {
    NoopObserver noop;
    return run_level_pipeline(config, basis, circuit, noop);
  }
  if (config.level != OptimizationLevel::O1 && !basis.empty()) {
    NoopObserver noop;
    VORN_TRY([[maybe_unused]] const SuperOptSetup warm_up, acquire_murm_library(config, config.level, basis, noop),
             OptimizeError::super_opt);
  }
  ChunkSummaryObserver summary;
  return run_chunked(circuit, ChunkJob{std::nullopt}, config, basis, summary, parts);
}

}  // namespace vorn
