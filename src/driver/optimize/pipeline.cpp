#include "optimize/pipeline.h"

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "circuit/metrics.h"
#include "optimize/chunk_parallel.h"
#include "super_opt/service.h"
#include "support/fault.h"

namespace vorn {
namespace {

// What the passes of one run share (a level pipeline, one pass of a list, one chunk): a fresh
// angle context, the rotation epsilon and, when one of the passes needs it, the SuperOpt table.
// The PassContext refers into the object, so it is neither copied nor moved.
class RunContext {
 public:
  RunContext(double epsilon, std::optional<SuperOptSetup> table)
      : table_(std::move(table)), context_{angles_, epsilon, table_ ? &*table_ : nullptr} {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  PassContext& context() { return context_; }

 private:
  AngleContext angles_ = AngleContext::for_passes();
  std::optional<SuperOptSetup> table_;
  PassContext context_;
};

// The SuperOpt table of a run of `passes`: set up for `basis` with the defaults of `table_level`
// (reporting to `observer`) when one of the passes needs it and the basis is not empty; none
// otherwise. A failed set-up is the SuperOpt error, and nothing of the run may start.
Result<std::optional<SuperOptSetup>, OptimizeError> murm_table_for(std::span<const Pass* const> passes,
                                                                   const OptimizerConfig& config,
                                                                   OptimizationLevel table_level, GateKindSet basis,
                                                                   PassObserver& observer) {
  std::optional<SuperOptSetup> table;
  if (basis.empty()) return table;
  for (const Pass* pass : passes) {
    if (!pass_has(pass->kind(), kPassNeedsMurmTable)) continue;
    VORN_TRY(table, acquire_murm_library(config, table_level, basis, observer), OptimizeError::super_opt);
    break;
  }
  return table;
}

// A level's passes, held inline: a chunk's run allocates nothing for them.
class LevelPassList {
 public:
  void push_back(const Pass* pass) { passes_[count_++] = pass; }
  operator std::span<const Pass* const>() const { return {passes_.data(), count_}; }

 private:
  std::array<const Pass*, LevelPasses::kMaxPasses> passes_{};
  std::size_t count_ = 0;
};

// The passes of a level's row, leaving out those that need the SuperOpt table when `basis` is
// empty.
LevelPassList level_passes(const LevelPolicy& policy, GateKindSet basis, const PassTable& table) {
  LevelPassList passes;
  for (PassKind kind : policy.passes()) {
    if (basis.empty() && pass_has(kind, kPassNeedsMurmTable)) continue;
    passes.push_back(&table[kind]);
  }
  return passes;
}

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
                                               PassContext& context, PassObserver& observer,
                                               std::optional<uint64_t> round, const CircuitMetrics& metrics) {
  std::optional<Circuit> current;
  for (const Pass* pass : passes) {
    VORN_TRY(current, pass->run(current ? *current : circuit, context));
    observer.on_pass_done(round, *current, metrics);
  }
  if (!current) return Circuit(circuit);
  return std::move(*current);
}

// The input's metrics for the observer's pipeline hooks, when it looks at them.
CircuitMetrics pipeline_metrics(const Circuit& circuit, const PassObserver& observer) {
  return observer.wants_pipeline_metrics() ? circuit_metrics(circuit) : CircuitMetrics{};
}

}  // namespace

GateKindSet superopt_basis(const SuperOptGates& gates, const Circuit& circuit) {
  switch (gates.tag) {
    case SuperOptGates::Tag::Auto: return kBaseSuperOptBasis | (gate_kind_set(circuit.gates) & kOptionalSuperOptKinds);
    case SuperOptGates::Tag::Base: return kBaseSuperOptBasis;
    case SuperOptGates::Tag::Explicit: return gates.kinds;
  }
  internal_fault("unknown SuperOpt basis tag");
}

Result<Circuit, OptimizeError> run_pass_rounds(const Circuit& circuit, std::span<const Pass* const> passes,
                                               PassContext& context, PassObserver& observer, bool at_most_two) {
  const CircuitMetrics metrics = pipeline_metrics(circuit, observer);
  observer.on_pipeline_start(metrics);
  VORN_TRY(Rounds rounds, run_rounds(circuit, at_most_two ? 2 : 0, [&](uint64_t round, const Circuit& in) {
             observer.on_pass_done(round, in, metrics);
             return run_passes_once(in, passes, context, observer, round, metrics);
           }));
  observer.on_pipeline_finish(metrics);
  observer.on_rounds_done(rounds.count, rounds.converged);
  return std::move(rounds.circuit);
}

Result<Circuit, OptimizeError> run_level_pipeline(const OptimizerConfig& config, GateKindSet basis,
                                                  const Circuit& circuit, PassObserver& observer,
                                                  const PassTable& passes) {
  const LevelPolicy& policy = level_policy(config.level);
  const LevelPassList list = level_passes(policy, basis, passes);
  VORN_TRY(std::optional<SuperOptSetup> table, murm_table_for(list, config, config.level, basis, observer));
  RunContext run(config.rz_epsilon, std::move(table));

  switch (policy.rounds) {
    case RoundRule::OnceOrFixpoint:
      if (config.fixpoint) return run_pass_rounds(circuit, list, run.context(), observer, false);
      break;
    case RoundRule::AtMostTwo: return run_pass_rounds(circuit, list, run.context(), observer, true);
    case RoundRule::Unlimited: return run_pass_rounds(circuit, list, run.context(), observer, false);
  }

  // A single pass over the list: no round numbers and no rounds summary.
  const CircuitMetrics metrics = pipeline_metrics(circuit, observer);
  observer.on_pipeline_start(metrics);
  observer.on_pass_done(std::nullopt, circuit, metrics);
  VORN_TRY(Circuit current, run_passes_once(circuit, list, run.context(), observer, std::nullopt, metrics));
  observer.on_pipeline_finish(metrics);
  return current;
}

Result<Circuit, OptimizeError> run_pass_body(const Circuit& circuit, const Pass& pass, const OptimizerConfig& config,
                                             GateKindSet basis, PassObserver& observer) {
  const Pass* const list[] = {&pass};
  VORN_TRY(std::optional<SuperOptSetup> table, murm_table_for(list, config, kPassListTableLevel, basis, observer));
  RunContext run(config.rz_epsilon, std::move(table));
  return pass.run(circuit, run.context());
}

Result<Circuit, OptimizeError> run_pass(const Circuit& circuit, const Pass& pass, const OptimizerConfig& config,
                                        std::size_t parts) {
  const GateKindSet basis =
      pass_has(pass.kind(), kPassNeedsMurmTable) ? superopt_basis(config.superopt_gates, circuit) : GateKindSet();
  NoopObserver noop;
  if (!config.parallel) return run_pass_body(circuit, pass, config, basis, noop);

  {
    // Set the table up once here, so that the chunks find it in the process-wide cache.
    const Pass* const list[] = {&pass};
    VORN_TRY([[maybe_unused]] const std::optional<SuperOptSetup> warm_up,
             murm_table_for(list, config, kPassListTableLevel, basis, noop));
  }
  ChunkSummaryObserver summary;
  return run_chunked(
      circuit, [&](const Circuit& chunk) { return run_pass_body(chunk, pass, config, basis, summary); }, summary,
      parts);
}

Result<Circuit, OptimizeError> run_pass_list(const Circuit& circuit, std::span<const PassKind> kinds,
                                             const OptimizerConfig& config, std::size_t parts,
                                             const PassTable& passes) {
  std::optional<Circuit> current;
  for (PassKind kind : kinds) {
    VORN_TRY(current, run_pass(current ? *current : circuit, passes[kind], config, parts));
  }
  if (!current) return Circuit(circuit);
  return std::move(*current);
}

Result<Circuit, OptimizeError> run_pipeline(const Circuit& circuit, PipelineMode mode, GateKindSet decomposed_mask,
                                            const OptimizerConfig& config, std::size_t parts, const PassTable& passes) {
  if (mode == PipelineMode::PassList) {
    if (!config.passes) internal_fault("only called when `passes` is set");
    const std::vector<PassKind>& kinds = *config.passes;
    VORN_TRY(Rounds rounds, run_rounds(circuit, config.fixpoint ? 0 : 1, [&](uint64_t, const Circuit& in) {
               return run_pass_list(in, kinds, config, parts, passes);
             }));
    return std::move(rounds.circuit);
  }

  const GateKindSet basis = superopt_basis(config.superopt_gates, circuit).without(decomposed_mask);
  if (!config.parallel) {
    NoopObserver noop;
    return run_level_pipeline(config, basis, circuit, noop, passes);
  }
  {
    // Set the table up once here, so that the chunks find it in the process-wide cache.
    NoopObserver noop;
    const LevelPassList list = level_passes(level_policy(config.level), basis, passes);
    VORN_TRY([[maybe_unused]] const std::optional<SuperOptSetup> warm_up,
             murm_table_for(list, config, config.level, basis, noop));
  }
  ChunkSummaryObserver summary;
  return run_chunked(
      circuit, [&](const Circuit& chunk) { return run_level_pipeline(config, basis, chunk, summary, passes); }, summary,
      parts);
}

}  // namespace vorn
