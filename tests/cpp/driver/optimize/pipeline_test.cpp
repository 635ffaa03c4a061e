// The built-in pass table, pipelines and chunk-parallel runs, with fake passes in the table in
// place of the rewriting passes so that every stop rule can be driven exactly.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "angle_stats/angle_stats.h"
#include "bounded_waits.h"
#include "decompose/toffoli_cz.h"
#include "optimize/chunk_parallel.h"
#include "optimize/pipeline.h"
#include "optimize_test_util.h"
#include "pass_table_fixture.h"
#include "support/fault.h"
#include "support/thread_pool.h"

namespace vorn {
namespace {

using testing::describe;
using testing::g1;
using testing::g2;
using testing::g3;
using testing::make_circuit;
using testing::wait_until;

Circuit xs(std::size_t n, uint64_t qubits = 1) {
  Circuit c = make_circuit(qubits, {});
  for (std::size_t i = 0; i < n; ++i) c.gates.push_back(g1(GateKind::X, static_cast<uint32_t>(i % qubits)));
  return c;
}

Circuit drop_first(const Circuit& in) {
  Circuit out = make_circuit(in.num_qubits, {}, in.num_clbits);
  if (!in.gates.empty()) out.gates.assign(in.gates.begin() + 1, in.gates.end());
  return out;
}

// Removes adjacent pairs of h on the same qubit: enough of a cancellation pass to show what
// chunk borders do.
Circuit cancel_h_pairs(const Circuit& in) {
  Circuit out = make_circuit(in.num_qubits, {}, in.num_clbits);
  for (const Gate& g : in.gates) {
    if (g.kind() == GateKind::H && !out.gates.empty() && out.gates.back().kind() == GateKind::H &&
        out.gates.back().qubit() == g.qubit()) {
      out.gates.pop_back();
    } else {
      out.gates.push_back(g);
    }
  }
  return out;
}

// SuperOpt is part of the O2, O3 and Osuper lists; a table of one qubit and two-gate windows keeps
// its set-up instant.
OptimizerConfig level_config(OptimizationLevel level, bool fixpoint = false, bool parallel = false) {
  OptimizerConfig config;
  config.level = level;
  config.fixpoint = fixpoint;
  config.parallel = parallel;
  config.superopt_qubits = 1;
  config.superopt_window_gates = 2;
  return config;
}

OptimizerConfig list_config(std::vector<PassKind> passes, bool fixpoint = false, bool parallel = false) {
  OptimizerConfig config;
  config.passes = std::move(passes);
  config.fixpoint = fixpoint;
  config.parallel = parallel;
  return config;
}

class RecordingObserver : public PassObserver {
 public:
  void on_pipeline_start(const CircuitMetrics& m) override { log("start " + std::to_string(m.gates)); }
  void on_pass_done(std::optional<uint64_t> round, const Circuit& current, const CircuitMetrics&) override {
    log("pass r" + (round ? std::to_string(*round) : std::string("-")) + " " + std::to_string(current.gates.size()));
  }
  void on_pipeline_finish(const CircuitMetrics& m) override { log("finish " + std::to_string(m.gates)); }
  void on_rounds_done(uint64_t rounds, bool converged) override {
    log("rounds " + std::to_string(rounds) + (converged ? " converged" : " capped"));
  }
  std::vector<std::string> events;

 private:
  void log(std::string e) { events.push_back(std::move(e)); }
};

// Runs the pipelines with fakes in place of the rewriting passes and logs the calls of the fakes
// it puts in.
class PipelineTest : public ::testing::Test {
 protected:
  // Puts in a fake whose calls are logged by name, in order.
  void fake(PassKind kind, std::function<Circuit(const Circuit&)> body) {
    replace(kind, [this, kind, body](const Circuit& in, PassContext&) {
      {
        std::lock_guard lock(calls_mutex_);
        calls_.push_back(std::string(pass_name(kind)));
      }
      return body(in);
    });
  }
  void replace(PassKind kind, std::function<Circuit(const Circuit&, PassContext&)> body) {
    passes_.replace(kind, [body](const Circuit& in, PassContext& context) -> Result<Circuit, OptimizeError> {
      return body(in, context);
    });
  }
  std::size_t calls_of(PassKind kind) {
    std::lock_guard lock(calls_mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), std::string(pass_name(kind))));
  }

  PassTable passes_ = testing::table_of_unchanging_fakes();
  std::mutex calls_mutex_;
  std::vector<std::string> calls_;
};

Circuit unchanged(const Circuit& in) { return in; }

// ---- The built-in table ---------------------------------------------------------------------------

// The entry of every kind, as its row of VORN_PASSES names it.
using EntryFunction = Result<Circuit, OptimizeError> (*)(const Circuit&, PassContext&);
struct RegistryEntry {
  PassKind kind;
  EntryFunction entry;
};
constexpr RegistryEntry kRegistryEntries[] = {
#define VORN_PASS_REGISTRY_ENTRY(id, label, entry, traits, description) {PassKind::id, &entry},
    VORN_PASSES(VORN_PASS_REGISTRY_ENTRY)
#undef VORN_PASS_REGISTRY_ENTRY
};

// Each row of the built-in table holds the very entry function its row of VORN_PASSES names, so a
// table that ran one kind's entry for another shows here whatever the passes do to a circuit (a
// pass may well leave an input alone). Each entry also runs through its row.
TEST(BuiltinPassTable, EveryKindRunsItsOwnEntry) {
  const PassTable& table = builtin_pass_table();
  AngleContext angles = AngleContext::for_passes();
  PassContext context{angles, 1e-3};
  // Something for most passes to do: an h pair to cancel, a ccx and a cz to decompose, two t to
  // merge across a cx pair, and two rx that only the Pauli folding merges and rotation synthesis
  // turns into Clifford+T.
  const Angle fifth = Angle::pi_multiple(1, 5);
  const Circuit input =
      make_circuit(3, {g1(GateKind::H, 0), g1(GateKind::H, 0), g3(GateKind::Ccx, 0, 1, 2), g2(GateKind::Cz, 0, 1),
                       g1(GateKind::T, 1), g2(GateKind::Cx, 0, 1), g2(GateKind::Cx, 0, 1), g1(GateKind::T, 1),
                       Gate::rotation(GateKind::Rx, 2, fifth), Gate::rotation(GateKind::Rx, 2, fifth)});
  ASSERT_EQ(std::size(kRegistryEntries), kPassKindCount);
  // No two rows of VORN_PASSES name one entry.
  for (const RegistryEntry& row : kRegistryEntries) {
    EXPECT_EQ(std::count_if(std::begin(kRegistryEntries), std::end(kRegistryEntries),
                            [&](const RegistryEntry& other) { return other.entry == row.entry; }),
              1)
        << pass_name(row.kind);
  }
  for (const RegistryEntry& row : kRegistryEntries) {
    SCOPED_TRACE(std::string(pass_name(row.kind)));
    // The pipeline reads the traits of the pass it runs from this kind.
    EXPECT_EQ(table[row.kind].kind(), row.kind);
    const EntryFunction* held = table[row.kind].entry().target<EntryFunction>();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, row.entry);
    Result<Circuit, OptimizeError> out = table[row.kind].run(input, context);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().num_qubits, input.num_qubits);
  }

  // CnotMin runs with its block limits.
  const Circuit cnot_blocks = make_circuit(2, {g2(GateKind::Cx, 0, 1), g1(GateKind::T, 1), g2(GateKind::Cx, 0, 1),
                                               g2(GateKind::Cx, 0, 1), g1(GateKind::T, 1), g2(GateKind::Cx, 0, 1)});
  Result<Circuit, OptimizeError> cnot_min = table[PassKind::CnotMin].run(cnot_blocks, context);
  ASSERT_TRUE(cnot_min.ok());
  EXPECT_EQ(describe(cnot_min.value()), (std::vector<std::string>{"cx 0 1", "s 1", "cx 0 1"}));

  // SuperOpt without a table (an empty basis) hands back its input.
  Result<Circuit, OptimizeError> super_opt = table[PassKind::SuperOpt].run(input, context);
  ASSERT_TRUE(super_opt.ok());
  EXPECT_EQ(describe(super_opt.value()), describe(input));
}

TEST(BuiltinPassTable, DecomposeRotationsReportsFailureInsteadOfCopying) {
  // Certification refuses an epsilon below 1e-80.
  const Pass& pass = builtin_pass_table()[PassKind::DecomposeRotations];
  AngleContext angles = AngleContext::for_passes();
  PassContext refused{angles, 1e-81};
  const Circuit with_rotation = make_circuit(2, {g1(GateKind::H, 0), testing::rz(1)});
  Result<Circuit, OptimizeError> result = pass.run(with_rotation, refused);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), OptimizeError::Kind::RotationSynthesis);
  EXPECT_EQ(result.error().message(), "rotation synthesis failed: gate 1, epsilon 0." + std::string(80, '0') +
                                          "1: certification precision limit: epsilon must be at least 1e-80");

  const Circuit plain = make_circuit(2, {g1(GateKind::H, 0), g2(GateKind::Cx, 0, 1)});
  Result<Circuit, OptimizeError> copied = pass.run(plain, refused);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(describe(copied.value()), describe(plain));

  PassContext usable{angles, 1e-3};
  Result<Circuit, OptimizeError> synthesised = pass.run(with_rotation, usable);
  ASSERT_TRUE(synthesised.ok());
  EXPECT_EQ(describe(synthesised.value().gates[0]), "h 0");
  for (const Gate& g : synthesised.value().gates) EXPECT_FALSE(g.has_angle());
}

TEST_F(PipelineTest, EachPassOfAListGetsAFreshContextWithTheCallsEpsilon) {
  std::vector<uint64_t> seen;
  std::vector<double> epsilons;
  replace(PassKind::CancelGates, [&](const Circuit& in, PassContext& ctx) {
    seen.push_back(ctx.angles.flags * 10000000 + ctx.angles.size_work);
    epsilons.push_back(ctx.epsilon);
    ctx.angles.size_work -= 1;
    return in;
  });
  OptimizerConfig config = list_config({PassKind::CancelGates, PassKind::CancelGates});
  config.rz_epsilon = 0.25;
  ASSERT_TRUE(run_pipeline(xs(2), PipelineMode::PassList, {}, config, 4, passes_).ok());
  EXPECT_EQ(seen, (std::vector<uint64_t>{14000000, 14000000}));
  EXPECT_EQ(epsilons, (std::vector<double>{0.25, 0.25}));
}

// ---- Level pipelines -----------------------------------------------------------------------------

TEST_F(PipelineTest, O1RunsEachPassOnceInOrder) {
  fake(PassKind::CancelGates, [](const Circuit& in) { return make_circuit(in.num_qubits, {}); });
  fake(PassKind::PhaseFoldRand, unchanged);
  fake(PassKind::PhaseFoldPauli, unchanged);
  fake(PassKind::CnotMin, unchanged);  // not part of O1
  RecordingObserver observer;
  Result<Circuit, OptimizeError> out =
      run_level_pipeline(level_config(OptimizationLevel::O1), kBaseSuperOptBasis, xs(5), observer, passes_);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value().gates.empty());
  EXPECT_EQ(calls_, (std::vector<std::string>{"CancelGates", "PhaseFoldRand", "PhaseFoldPauli"}));
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"start 5", "pass r- 5", "pass r- 0", "pass r- 0", "pass r- 0", "finish 5"}));
}

TEST_F(PipelineTest, LevelRoundRules) {
  struct Case {
    const char* name;
    OptimizationLevel level;
    bool fixpoint;
    std::size_t gates_out;
    std::size_t rounds;  // calls of the one reducing fake
    const char* rounds_done;
  };
  // The only fake that changes anything removes one gate per call; the input has 5 gates, one per qubit, so
  // that SuperOpt finds nothing to shorten.
  const Case cases[] = {
      {"O2 stops at two rounds while still reducing", OptimizationLevel::O2, false, 3, 2, "rounds 2 capped"},
      {"O3 runs until a round no longer reduces", OptimizationLevel::O3, false, 0, 6, "rounds 6 converged"},
      {"Osuper rounds like O3", OptimizationLevel::Osuper, false, 0, 6, "rounds 6 converged"},
      {"O2 ignores fixpoint", OptimizationLevel::O2, true, 3, 2, "rounds 2 capped"},
      {"O1 with fixpoint runs rounds", OptimizationLevel::O1, true, 0, 6, "rounds 6 converged"},
      {"O1 without fixpoint runs once", OptimizationLevel::O1, false, 4, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    fake(PassKind::CancelGates, drop_first);
    RecordingObserver observer;
    Result<Circuit, OptimizeError> out =
        run_level_pipeline(level_config(c.level, c.fixpoint), kBaseSuperOptBasis, xs(5, 5), observer, passes_);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().gates.size(), c.gates_out);
    EXPECT_EQ(calls_of(PassKind::CancelGates), c.rounds);
    if (c.rounds_done) {
      EXPECT_EQ(observer.events.back(), c.rounds_done);
    } else {
      EXPECT_EQ(observer.events.back(), "finish 5");
    }
  }
}

TEST_F(PipelineTest, O3StopsAfterOneRoundWhenNothingChanges) {
  for (PassKind kind : testing::kRewritingKinds) fake(kind, unchanged);
  RecordingObserver observer;
  // One gate per qubit: SuperOpt has nothing to shorten either.
  Result<Circuit, OptimizeError> out =
      run_level_pipeline(level_config(OptimizationLevel::O3), kBaseSuperOptBasis, xs(4, 4), observer, passes_);
  ASSERT_TRUE(out.ok());
  // The round is CnotMin, CancelGates, SuperOpt, PhaseFoldRand, PhaseFoldPauli; SuperOpt is the
  // real pass, not a logging fake, so it shows only in the observer's pass events.
  EXPECT_EQ(calls_, (std::vector<std::string>{"CnotMin", "CancelGates", "PhaseFoldRand", "PhaseFoldPauli"}));
  EXPECT_EQ(observer.events, (std::vector<std::string>{"start 4", "pass r1 4", "pass r1 4", "pass r1 4", "pass r1 4",
                                                       "pass r1 4", "pass r1 4", "finish 4", "rounds 1 converged"}));
}

TEST_F(PipelineTest, ARoundThatAddsGatesEndsTheRunWithItsResult) {
  int call = 0;
  // One gate per qubit throughout, so that SuperOpt leaves every round's count as CnotMin made it.
  fake(PassKind::CnotMin, [&](const Circuit& in) {
    Circuit out = drop_first(in);
    if (++call == 2) out = xs(in.gates.size() + 3, 16);
    return out;
  });
  RecordingObserver observer;
  Result<Circuit, OptimizeError> out =
      run_level_pipeline(level_config(OptimizationLevel::O3), kBaseSuperOptBasis, xs(10, 16), observer, passes_);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().gates.size(), 12u);  // 10 -> 9 in round 1, 9 -> 12 in round 2
  EXPECT_EQ(call, 2);
  EXPECT_EQ(observer.events.back(), "rounds 2 converged");
}

TEST_F(PipelineTest, LevelsWithoutAnyRewritingPassReturnACopy) {
  // No fake changes anything, and SuperOpt finds nothing to shorten.
  const Circuit in = make_circuit(3, {g1(GateKind::H, 0), g2(GateKind::Cx, 0, 2), testing::rz(1)});
  for (OptimizationLevel level :
       {OptimizationLevel::O1, OptimizationLevel::O2, OptimizationLevel::O3, OptimizationLevel::Osuper}) {
    for (bool parallel : {false, true}) {
      Result<Circuit, OptimizeError> out =
          run_pipeline(in, PipelineMode::Level, GateKindSet(), level_config(level, false, parallel), 4, passes_);
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(describe(out.value()), describe(in));
      EXPECT_EQ(out.value().num_qubits, 3u);
    }
  }
}

TEST_F(PipelineTest, OneContextServesAllPassesAndRoundsOfALevelRun) {
  std::vector<uint64_t> budgets;
  for (PassKind kind : {PassKind::CnotMin, PassKind::CancelGates}) {
    replace(kind, [&budgets](const Circuit& in, PassContext& ctx) {
      budgets.push_back(ctx.angles.size_work);
      ctx.angles.size_work -= 1;
      return drop_first(in);
    });
  }
  NoopObserver noop;
  ASSERT_TRUE(run_level_pipeline(level_config(OptimizationLevel::O2), kBaseSuperOptBasis, xs(10), noop, passes_).ok());
  EXPECT_EQ(budgets, (std::vector<uint64_t>{4000000, 3999999, 3999998, 3999997}));
}

TEST(SuperOptBasisTest, FromOptionAndCircuit) {
  const Circuit empty = make_circuit(3, {});
  const Circuit with_ccz = make_circuit(3, {g3(GateKind::Ccz, 0, 1, 2), g2(GateKind::Swap, 0, 1)});
  EXPECT_EQ(superopt_basis(SuperOptGates::auto_basis(), empty), kBaseSuperOptBasis);
  EXPECT_EQ(superopt_basis(SuperOptGates::auto_basis(), with_ccz),
            kBaseSuperOptBasis | GateKindSet::of({GateKind::Ccz}));
  EXPECT_EQ(superopt_basis(SuperOptGates::base(), with_ccz), kBaseSuperOptBasis);
  const GateKindSet only_cz = GateKindSet::of({GateKind::Cz});
  EXPECT_EQ(superopt_basis(SuperOptGates::explicit_set(only_cz), empty), only_cz);
  EXPECT_TRUE(superopt_basis(SuperOptGates::explicit_set(only_cz), empty).without(kCzDecompositionKinds).empty());
}

// ---- Pass lists ----------------------------------------------------------------------------------

TEST_F(PipelineTest, PassListsRunInOrderAndRepeatWithFixpoint) {
  fake(PassKind::CancelGates, drop_first);
  fake(PassKind::CnotMin, unchanged);
  const std::vector<PassKind> list = {PassKind::CnotMin, PassKind::CancelGates, PassKind::CancelGates};

  Result<Circuit, OptimizeError> once = run_pipeline(xs(7), PipelineMode::PassList, {}, list_config(list), 4, passes_);
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(once.value().gates.size(), 5u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"CnotMin", "CancelGates", "CancelGates"}));

  calls_.clear();
  Result<Circuit, OptimizeError> repeated =
      run_pipeline(xs(7), PipelineMode::PassList, {}, list_config(list, true), 4, passes_);
  ASSERT_TRUE(repeated.ok());
  EXPECT_TRUE(repeated.value().gates.empty());
  EXPECT_EQ(calls_of(PassKind::CnotMin), 5u);  // 7 -> 5 -> 3 -> 1 -> 0 -> 0

  calls_.clear();
  Result<Circuit, OptimizeError> flat =
      run_pipeline(xs(7), PipelineMode::PassList, {}, list_config({PassKind::CnotMin}, true), 4, passes_);
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(calls_of(PassKind::CnotMin), 1u);  // not strictly smaller: no second run
}

TEST_F(PipelineTest, PassListFailures) {
  fake(PassKind::CancelGates, drop_first);
  const Circuit in = make_circuit(2, {g1(GateKind::H, 0), testing::rz(1), g1(GateKind::X, 1)});
  struct Case {
    std::vector<PassKind> passes;
    bool parallel;
    const char* message;
    bool runs_nothing;
    std::optional<uint64_t> superopt_qubits = std::nullopt;
  };
  const char* const too_wide =
      "failed to initialize SuperOpt: invalid SuperOpt MURM config: max_qubits must be in 1..=5, got 6";
  // Certification refuses an epsilon below 1e-80.
  const std::string refused = "rotation synthesis failed: gate 0, epsilon 0." + std::string(80, '0') +
                              "1: certification precision limit: epsilon must be at least 1e-80";
  const Case cases[] = {
      {{PassKind::CancelGates, PassKind::DecomposeRotations}, false, refused.c_str(), false},
      {{PassKind::SuperOpt}, false, too_wide, true, 6},
      {{PassKind::SuperOpt}, true, too_wide, true, 6},
      // The table set-up fails before the SuperOpt pass runs, but after the passes before it.
      {{PassKind::CancelGates, PassKind::SuperOpt}, false, too_wide, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    calls_.clear();
    OptimizerConfig config = list_config(c.passes, true, c.parallel);
    config.rz_epsilon = 1e-81;
    config.superopt_qubits = c.superopt_qubits;
    Result<Circuit, OptimizeError> out = run_pipeline(in, PipelineMode::PassList, {}, config, 4, passes_);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_EQ(calls_.empty(), c.runs_nothing);
  }
  OptimizerConfig level_only;
  EXPECT_THROW((void)run_pipeline(in, PipelineMode::PassList, {}, level_only, 4, passes_), InternalFault);
}

TEST_F(PipelineTest, EmptyCircuitsPassThroughEveryPipeline) {
  fake(PassKind::CancelGates, drop_first);
  const Circuit empty = make_circuit(5, {}, 3);
  std::vector<OptimizerConfig> configs = {
      level_config(OptimizationLevel::O1), level_config(OptimizationLevel::O3),
      level_config(OptimizationLevel::O2, false, true),
      list_config({PassKind::DecomposeToffoli, PassKind::CancelGates}),
      list_config({PassKind::DecomposeRotations, PassKind::DecomposeCz}, true, true)};
  for (const OptimizerConfig& config : configs) {
    Result<Circuit, OptimizeError> out =
        run_pipeline(empty, config.passes ? PipelineMode::PassList : PipelineMode::Level, {}, config, 16, passes_);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.value().gates.empty());
    EXPECT_EQ(out.value().num_qubits, 5u);
    EXPECT_EQ(out.value().num_clbits, 3u);
  }
}

// ---- Chunk-parallel execution ---------------------------------------------------------------------

// The chunks joined in order, as the chunk-parallel run joins them.
Circuit join(uint64_t num_qubits, uint64_t num_clbits, const std::vector<Circuit>& chunks) {
  ChunkJoin joined(num_qubits, num_clbits, chunks.size(), 0);
  for (const Circuit& chunk : chunks) joined.append(chunk);
  return std::move(joined).circuit();
}

TEST(ChunkTest, SplitSizes) {
  struct Case {
    std::size_t gates, parts, chunks, first, last;
  };
  const Case cases[] = {{10, 16, 10, 1, 1}, {33, 16, 11, 3, 3}, {32, 16, 16, 2, 2},
                        {34, 16, 12, 3, 1}, {5, 1, 1, 5, 5},    {0, 16, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gates) + " gates in " + std::to_string(c.parts) + " parts");
    const Circuit in = xs(c.gates, 3);
    const std::vector<Circuit> chunks = split_into_chunks(in, c.parts);
    ASSERT_EQ(chunks.size(), c.chunks);
    if (c.chunks == 0) continue;
    EXPECT_EQ(chunks.front().gates.size(), c.first);
    EXPECT_EQ(chunks.back().gates.size(), c.last);
    for (const Circuit& chunk : chunks) EXPECT_EQ(chunk.num_qubits, 3u);
    EXPECT_EQ(describe(join(3, 0, chunks)), describe(in));
  }
  EXPECT_THROW((void)split_into_chunks(xs(3), 0), InternalFault);
  EXPECT_THROW((void)join(4, 0, split_into_chunks(xs(3), 2)), InternalFault);
  EXPECT_EQ(join(4, 2, {}).num_clbits, 2u);
}

TEST_F(PipelineTest, ChunkBordersOnlyMatterForWorkAcrossThem) {
  fake(PassKind::CancelGates, cancel_h_pairs);
  // h h straddles the border of chunks of two gates: [x h] [h x].
  const Circuit in = make_circuit(1, {g1(GateKind::X, 0), g1(GateKind::H, 0), g1(GateKind::H, 0), g1(GateKind::X, 0)});
  const OptimizerConfig sequential = list_config({PassKind::CancelGates});
  const OptimizerConfig parallel = list_config({PassKind::CancelGates}, false, true);
  EXPECT_EQ(run_pipeline(in, PipelineMode::PassList, {}, sequential, 2, passes_).value().gates.size(), 2u);
  EXPECT_EQ(run_pipeline(in, PipelineMode::PassList, {}, parallel, 2, passes_).value().gates.size(), 4u);
  EXPECT_EQ(run_pipeline(in, PipelineMode::Level, {}, level_config(OptimizationLevel::O1, false, true), 2, passes_)
                .value()
                .gates.size(),
            4u);

  // A pass that rewrites gate by gate gives the same result either way.
  Circuit mixed = make_circuit(5, {});
  for (uint32_t i = 0; i < 60; ++i) {
    mixed.gates.push_back(i % 3 == 0   ? g3(GateKind::Ccx, i % 5, (i + 1) % 5, (i + 2) % 5)
                          : i % 3 == 1 ? g2(GateKind::Cz, (i + 3) % 5, i % 5)
                                       : g1(GateKind::H, i % 5));
  }
  for (PassKind kind : {PassKind::DecomposeToffoli, PassKind::DecomposeCz}) {
    const Result<Circuit, OptimizeError> a =
        run_pipeline(mixed, PipelineMode::PassList, {}, list_config({kind}), 7, passes_);
    const Result<Circuit, OptimizeError> b =
        run_pipeline(mixed, PipelineMode::PassList, {}, list_config({kind}, false, true), 7, passes_);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(describe(a.value()), describe(b.value()));
  }
  const Result<Circuit, OptimizeError> level =
      run_pipeline(mixed, PipelineMode::Level, {}, level_config(OptimizationLevel::O3, false, true), 7, passes_);
  ASSERT_TRUE(level.ok());
  EXPECT_EQ(describe(level.value()), describe(mixed));  // h never adjacent to h here
}

TEST(ChunkTest, TheEarliestFailingChunkWins) {
  // Chunk 5 fails at once, chunk 2 only after a while: chunk 2's error is the one returned.
  std::vector<Circuit> chunks = split_into_chunks(xs(8), 8);
  std::atomic<int> ran{0};
  const IndexedChunkWorker worker = [&](std::size_t index) -> Result<Circuit, OptimizeError> {
    ran.fetch_add(1);
    if (index == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return failure(OptimizeError::rotation_synthesis("chunk 2"));
    }
    if (index == 5) return failure(OptimizeError::rotation_synthesis("chunk 5"));
    return chunks[index];
  };
  std::vector<std::size_t> taken;
  Result<void, OptimizeError> out =
      map_chunks(chunks.size(), worker, [&](const Circuit& chunk) { taken.push_back(chunk.gates.size()); });
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().detail(), "chunk 2");
  // Chunks 0 and 1, and nothing from the failed chunk on.
  EXPECT_EQ(taken, (std::vector<std::size_t>{1, 1}));

  // Through a real pass: a rotation in chunk 1 and a bad operand in chunk 3.
  // (Certification refuses an epsilon below 1e-80.)
  Circuit in = make_circuit(2, {g1(GateKind::H, 0), testing::rz(1), g1(GateKind::H, 0), g1(GateKind::X, 7)});
  OptimizerConfig config = list_config({PassKind::DecomposeRotations}, false, true);
  config.rz_epsilon = 1e-81;
  Result<Circuit, OptimizeError> failed = run_pipeline(in, PipelineMode::PassList, {}, config, 4, builtin_pass_table());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "gate 0, epsilon 0." + std::string(80, '0') +
                                         "1: certification precision limit: epsilon must be at least 1e-80");
  std::swap(in.gates[1], in.gates[3]);
  failed = run_pipeline(in, PipelineMode::PassList, {}, config, 4, builtin_pass_table());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "gate 0: invalid circuit operand");
}

// A decomposition's chunks all come out longer than their input; the join then makes room for all of
// them at the first chunk that does not fit, instead of growing (and moving the gates) time after
// time. Room for fewer gates than came in is kept as it was asked for.
TEST(ChunkTest, AJoinMakesRoomOnceForChunksThatAllGrow) {
  ChunkJoin grown(1, 0, 3, 3);
  for (int i = 0; i < 3; ++i) grown.append(xs(10));
  const Circuit joined = std::move(grown).circuit();
  EXPECT_EQ(joined.gates.size(), 30u);
  EXPECT_EQ(joined.gates.capacity(), 30u);  // growing by doubling would leave 40

  ChunkJoin shrunk(1, 0, 3, 30);
  for (int i = 0; i < 3; ++i) shrunk.append(xs(2));
  EXPECT_EQ(std::move(shrunk).circuit().gates.capacity(), 30u);
}

TEST(ChunkTest, ResultsAreTakenInChunkOrderOnTheCallingThread) {
  // The first chunk ends last, so the others end before it and wait to be taken.
  const Circuit in = xs(12, 12);
  const std::vector<Circuit> chunks = split_into_chunks(in, 6);
  const IndexedChunkWorker worker = [&](std::size_t index) -> Result<Circuit, OptimizeError> {
    if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return chunks[index];
  };
  ChunkJoin joined(12, 0, chunks.size(), 0);
  std::set<std::thread::id> taken_on;
  ASSERT_TRUE(map_chunks(chunks.size(), worker, [&](const Circuit& chunk) {
                taken_on.insert(std::this_thread::get_id());
                joined.append(chunk);
              }).ok());
  EXPECT_EQ(describe(std::move(joined).circuit()), describe(in));
  EXPECT_EQ(taken_on, std::set<std::thread::id>{std::this_thread::get_id()});
}

// The caller takes a chunk that has ended while other chunks still run: here they wait for that
// take, so without it they would end only at their bound and the test fails.
TEST(ChunkTest, TheCallerTakesEndedChunksWhileOthersRun) {
  constexpr std::size_t kChunks = 3;
  if (thread_pool().size() < kChunks) GTEST_SKIP() << "needs a thread for each chunk";
  const std::vector<Circuit> chunks = split_into_chunks(xs(kChunks), kChunks);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<std::size_t> begun{0};
  std::atomic<bool> taken_one{false};
  std::atomic<bool> waited_in_vain{false};
  // The caller's chunk ends once every chunk has begun, chunk 0 at once, the others at the first take.
  const IndexedChunkWorker worker = [&](std::size_t index) -> Result<Circuit, OptimizeError> {
    begun.fetch_add(1);
    if (std::this_thread::get_id() == caller) {
      wait_until([&] { return begun.load() == kChunks; });
    } else if (index != 0 && !wait_until([&] { return taken_one.load(); })) {
      waited_in_vain = true;
    }
    return chunks[index];
  };
  std::vector<std::size_t> taken;
  ASSERT_TRUE(map_chunks(kChunks, worker, [&](const Circuit& chunk) {
                taken.push_back(chunk.gates.size());
                taken_one = true;
              }).ok());
  EXPECT_FALSE(waited_in_vain.load()) << "no chunk was taken while others still ran";
  EXPECT_EQ(taken.size(), kChunks);
}

// Heap bytes in use, as the allocator counts them (zero where it does not).
std::size_t heap_bytes_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Kept until the loop ends, every result would sit beside the joined circuit, and a large output's
// memory would be held twice over; a large result is freed once it has been taken.
TEST(ChunkTest, LargeResultsAreFreedOnceTaken) {
  constexpr std::size_t kChunks = 4;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const Circuit big = xs(kMiB / sizeof(Gate));  // 1 MiB of gates
  {
    const std::size_t before = heap_bytes_in_use();
    const Circuit probe = big;
    if (heap_bytes_in_use() < before + kMiB) GTEST_SKIP() << "the allocator does not report the bytes in use";
  }
  const IndexedChunkWorker worker = [&](std::size_t) -> Result<Circuit, OptimizeError> { return big; };
  const std::size_t before = heap_bytes_in_use();
  std::vector<std::size_t> in_use;  // above `before`, as each result is taken
  in_use.reserve(kChunks);
  ASSERT_TRUE(
      map_chunks(kChunks, worker, [&](const Circuit&) { in_use.push_back(heap_bytes_in_use() - before); }).ok());
  ASSERT_EQ(in_use.size(), kChunks);
  // The result taken last is alive, and every one before it has been freed (kept, 4 MiB).
  EXPECT_LT(in_use.back(), 2 * kMiB);
}

TEST(ChunkTest, WorkerAndTakerExceptionsReachTheCaller) {
  const std::vector<Circuit> chunks = split_into_chunks(xs(6), 6);
  for (const bool in_worker : {true, false}) {
    const IndexedChunkWorker worker = [&](std::size_t index) -> Result<Circuit, OptimizeError> {
      if (in_worker && index == 3) internal_fault("chunk 3 broke");
      return chunks[index];
    };
    // A chunk with other counts than the join's is a broken invariant of the join.
    ChunkJoin joined(in_worker ? 1 : 2, 0, chunks.size(), 0);
    try {
      (void)map_chunks(chunks.size(), worker, [&](const Circuit& chunk) { joined.append(chunk); });
      FAIL() << "no fault";
    } catch (const InternalFault& fault) {
      EXPECT_EQ(fault.message(),
                in_worker ? "chunk 3 broke" : "assertion `left == right` failed\n  left: (1, 0)\n right: (2, 0)");
    }
  }
}

TEST_F(PipelineTest, ChunkWorkersCountIntoTheCallersCollector) {
  replace(PassKind::PhaseFoldRand, [](const Circuit& in, PassContext&) {
    for (std::size_t i = 0; i < in.gates.size(); ++i) record_refused_merge(AngleErrorKind::InexactBinary64);
    return in;
  });
  auto collector = std::make_shared<AngleStats>();
  {
    ScopedAngleStats installed(collector);
    ASSERT_TRUE(run_pipeline(xs(100, 4), PipelineMode::PassList, {},
                             list_config({PassKind::PhaseFoldRand}, false, true), 16, passes_)
                    .ok());
    OptimizerConfig config = list_config({PassKind::DecomposeRotations}, false, true);
    config.rz_epsilon = 1e-3;
    EXPECT_TRUE(run_pipeline(make_circuit(2, {testing::rz(0), testing::rz(1, Angle::from_f64(0.25))}),
                             PipelineMode::PassList, {}, config, 2, passes_)
                    .ok());
    config.rz_epsilon = 1e-81;
    EXPECT_FALSE(run_pipeline(make_circuit(1, {testing::rz(0)}), PipelineMode::PassList, {}, config, 16, passes_).ok());
  }
  EXPECT_EQ(collector->inexact_merges(), 100u);
  EXPECT_EQ(collector->synthesized_rotations(), 2u);
  EXPECT_EQ(collector->error_bound(), std::nextafter(std::nextafter(1e-3, 1.0) + 1e-3, 1.0));
  EXPECT_EQ(collector->synthesis_failures(), 1u);
  EXPECT_EQ(current_angle_stats(), nullptr);
}

TEST_F(PipelineTest, ChunkProgressEstimatesTheWholeResult) {
  class Progress : public PassObserver {
   public:
    bool wants_chunk_progress() const override { return true; }
    void on_chunk_done(uint64_t finished, uint64_t chunks, const CircuitMetrics& estimate,
                       const CircuitMetrics& input) override {
      last_finished = std::max(last_finished, finished);
      total = chunks;
      if (finished == chunks) final_estimate = estimate;
      input_gates = input.gates;
    }
    uint64_t last_finished = 0, total = 0, input_gates = 0;
    CircuitMetrics final_estimate;
  } progress;
  fake(PassKind::CancelGates, cancel_h_pairs);
  Circuit in = make_circuit(2, {});
  for (int i = 0; i < 40; ++i) in.gates.push_back(g1(GateKind::H, i % 4 < 2 ? 0 : 1));
  in.gates.push_back(g1(GateKind::T, 0));
  Result<Circuit, OptimizeError> out = run_chunked(
      in,
      [&](const Circuit& chunk) {
        return run_pass_body(chunk, passes_[PassKind::CancelGates], OptimizerConfig(), {}, progress);
      },
      progress, 8);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(progress.total, 7u);
  EXPECT_EQ(progress.last_finished, 7u);
  EXPECT_EQ(progress.input_gates, 41u);
  EXPECT_EQ(progress.final_estimate.gates, out.value().gates.size());
  EXPECT_EQ(progress.final_estimate.t_count, 1u);
  EXPECT_EQ(progress.final_estimate.depth, circuit_metrics(in).depth);
}

TEST_F(PipelineTest, LockedSectionsThatWaitForPoolWorkDoNotDeadlock) {
  // Every chunk takes one process-wide lock and, holding it, waits for nested pool work: chunks and
  // their nested loops share the pool and all of them end. (That a waiting thread never takes up
  // another loop's items, which could want the lock it holds, is the pool's own test.)
  static std::mutex lock;
  std::atomic<int> inner{0};
  replace(PassKind::CnotMin, [&](const Circuit& in, PassContext&) {
    std::lock_guard guard(lock);
    thread_pool().for_each(64, [&](std::size_t) {
      inner.fetch_add(1);
      volatile double sink = 0;
      for (int k = 0; k < 10000; ++k) sink = sink + k;
    });
    return in;
  });
  const OptimizerConfig config = list_config({PassKind::CnotMin}, false, true);
  for (int repeat = 0; repeat < 20; ++repeat) {
    ASSERT_TRUE(run_pipeline(xs(16, 3), PipelineMode::PassList, {}, config, 16, passes_).ok());
  }
  EXPECT_EQ(inner.load(), 20 * 16 * 64);
}

}  // namespace
}  // namespace vorn
