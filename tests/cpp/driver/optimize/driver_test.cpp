// The optimiser driver: decomposition post-passes, the second level run, the output self-check,
// the collector and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "angle_stats/angle_stats.h"
#include "optimize/driver.h"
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

Gate rotation(GateKind kind, uint32_t q) { return Gate::rotation(kind, q, Angle::pi_multiple(1, 5)); }
Gate controlled(GateKind kind, uint32_t c, uint32_t t) {
  return Gate::controlled_rotation(kind, c, t, Angle::pi_multiple(1, 5));
}

// Runs the driver with the later rewriting passes replaced: CancelGates by a fake that records
// every circuit it sees and applies `rewrite`, the others by fakes that change nothing. In a
// parallel run the chunks call the fake from several threads at once.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    passes_.replace(PassKind::CancelGates, [this](const Circuit& in, PassContext&) -> Result<Circuit, OptimizeError> {
      {
        std::lock_guard lock(seen_mutex_);
        seen_.push_back(describe(in));
      }
      return rewrite_ ? rewrite_(in) : in;
    });
  }

  Result<OptimizeReport, OptimizeError> optimize(const Circuit& in, const OptimizerConfig& config) {
    return run_optimizer(in, config, passes_);
  }

  PassTable passes_ = testing::table_of_unchanging_fakes();
  std::function<Circuit(const Circuit&)> rewrite_;
  std::mutex seen_mutex_;
  std::vector<std::vector<std::string>> seen_;
};

OptimizerConfig o1() {
  OptimizerConfig config;
  config.level = OptimizationLevel::O1;
  return config;
}

std::string fault_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const InternalFault& fault) {
    return fault.message();
  }
  return "";
}

TEST(CheckOutputGatesTest, Rules) {
  struct Case {
    std::vector<Gate> in;
    std::vector<Gate> out;
    GateKindSet mask;
    const char* fault;  // "" when accepted
  };
  const Case cases[] = {
      // rz may come from any one-qubit rotation.
      {{rotation(GateKind::Ry, 0)}, {rotation(GateKind::Rz, 0)}, {}, ""},
      {{rotation(GateKind::P, 0)}, {rotation(GateKind::Rz, 0)}, {}, ""},
      {{g1(GateKind::T, 0)}, {rotation(GateKind::Rz, 0)}, {}, "BUG: output contains rz gates but input did not"},
      {{controlled(GateKind::Crz, 0, 1)},
       {rotation(GateKind::Rz, 0)},
       {},
       "BUG: output contains rz gates but input did not"},
      // Every other rotation kind must have been in the input itself.
      {{rotation(GateKind::Rz, 0)}, {rotation(GateKind::P, 0)}, {}, "BUG: output contains p gates but input did not"},
      {{rotation(GateKind::Rz, 0)},
       {controlled(GateKind::Crx, 0, 1)},
       {},
       "BUG: output contains crx gates but input did not"},
      // rx is checked before p.
      {{g1(GateKind::H, 0)},
       {rotation(GateKind::P, 0), rotation(GateKind::Rx, 0)},
       {},
       "BUG: output contains rx gates but input did not"},
      {{controlled(GateKind::Cp, 0, 1)}, {controlled(GateKind::Cp, 0, 1)}, {}, ""},
      // Kinds named by the mask, in bit order; the rotation rule comes first.
      {{g3(GateKind::Ccx, 0, 1, 2), g2(GateKind::Cz, 0, 1)},
       {g2(GateKind::Cz, 0, 1), g3(GateKind::Ccx, 0, 1, 2)},
       kToffoliDecompositionKinds | kCzDecompositionKinds,
       "BUG: output contains cz gates after their requested decomposition"},
      {{g1(GateKind::T, 0)},
       {rotation(GateKind::Rz, 0)},
       kRotationDecompositionKinds,
       "BUG: output contains rz gates but input did not"},
      {{rotation(GateKind::Rz, 0)},
       {rotation(GateKind::Rz, 0)},
       kRotationDecompositionKinds,
       "BUG: output contains rz gates after their requested decomposition"},
      {{g3(GateKind::Ccx, 0, 1, 2)}, {g1(GateKind::H, 0)}, kToffoliDecompositionKinds, ""},
      {{}, {}, kToffoliDecompositionKinds | kCzDecompositionKinds | kRotationDecompositionKinds, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const Circuit in = make_circuit(3, c.in);
    const Circuit out = make_circuit(3, c.out);
    EXPECT_EQ(fault_of([&] { check_output_gates(in, out, c.mask); }), c.fault);
  }
}

TEST_F(DriverTest, ACraftedPassTripsTheSelfCheck) {
  // A "cancellation" that turns rz into p: the driver must not let it through.
  rewrite_ = [](const Circuit& in) {
    Circuit out = make_circuit(in.num_qubits, {});
    for (const Gate& g : in.gates) {
      out.gates.push_back(g.kind() == GateKind::Rz ? Gate::rotation(GateKind::P, g.qubit(), *g.angle()) : g);
    }
    return out;
  };
  OptimizerConfig list;
  list.passes = std::vector<PassKind>{PassKind::CancelGates};
  const Circuit in = make_circuit(1, {rotation(GateKind::Rz, 0)});
  EXPECT_EQ(fault_of([&] { (void)optimize(in, list); }), "BUG: output contains p gates but input did not");
  EXPECT_EQ(fault_of([&] { (void)optimize(in, o1()); }), "BUG: output contains p gates but input did not");
  // The slot is restored also when the call ends in a fault.
  EXPECT_EQ(current_angle_stats(), nullptr);

  // A pass that brings cz back in the second level run, after it was decomposed.
  rewrite_ = [](const Circuit& in) {
    Circuit out = in;
    out.gates.push_back(g2(GateKind::Cz, 0, 1));
    return out;
  };
  OptimizerConfig cz = o1();
  cz.decompose_cz = true;
  EXPECT_EQ(fault_of([&] { (void)optimize(make_circuit(2, {}), cz); }),
            "BUG: output contains cz gates after their requested decomposition");
}

TEST_F(DriverTest, DecompositionStepsRunOnlyForKindsPresentThenTheLevelRunsAgain) {
  OptimizerConfig config = o1();
  config.decompose_ccx = true;
  config.decompose_cz = true;

  // Nothing to decompose: one level run, output still checked against the requested kinds.
  const Circuit plain = make_circuit(3, {g1(GateKind::H, 0)});
  Result<OptimizeReport, OptimizeError> report = optimize(plain, config);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(seen_.size(), 1u);

  // ccx and cz present: both steps, then the second level run sees the decomposed circuit.
  seen_.clear();
  const Circuit in = make_circuit(3, {g3(GateKind::Ccx, 0, 1, 2), g2(GateKind::Cz, 2, 0)});
  report = optimize(in, config);
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0], describe(in));
  EXPECT_EQ(seen_[1].size(), 18u);
  EXPECT_EQ(seen_[1].back(), "h 0");
  EXPECT_EQ(describe(report.value().output), seen_[1]);
  EXPECT_FALSE(
      gate_kind_set(report.value().output.gates).intersects(kToffoliDecompositionKinds | kCzDecompositionKinds));

  // The level pipeline removed the only cz itself: no CZ step and no second run.
  seen_.clear();
  rewrite_ = [](const Circuit& in) {
    Circuit out = make_circuit(in.num_qubits, {});
    for (const Gate& g : in.gates)
      if (g.kind() != GateKind::Cz) out.gates.push_back(g);
    return out;
  };
  OptimizerConfig cz_only = o1();
  cz_only.decompose_cz = true;
  report = optimize(make_circuit(2, {g1(GateKind::X, 0), g2(GateKind::Cz, 0, 1)}), cz_only);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(describe(report.value().output), (std::vector<std::string>{"x 0"}));
}

TEST_F(DriverTest, RotationStepRunsLastAndItsFailureEndsTheCall) {
  // The Toffoli step runs first: the rotation after the ccx is gate 15 by the time it is synthesised.
  // Certification refuses an epsilon below 1e-80.
  const Circuit in = make_circuit(3, {g3(GateKind::Ccx, 0, 1, 2), rotation(GateKind::Rz, 1)});
  for (bool by_rz_flag : {false, true}) {
    OptimizerConfig config = o1();
    config.decompose_ccx = true;
    (by_rz_flag ? config.decompose_rz : config.decompose_rotations) = true;
    config.rz_epsilon = 1e-81;
    Result<OptimizeReport, OptimizeError> report = optimize(in, config);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message(), "rotation synthesis failed: gate 15, epsilon 0." + std::string(80, '0') +
                                            "1: certification precision limit: epsilon must be at least 1e-80");
    // With a usable epsilon the rotation is synthesised after the Toffoli step.
    config.rz_epsilon = 1e-3;
    report = optimize(in, config);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value().statistics.synthesized_rotations, 1u);
    for (const Gate& g : report.value().output.gates) {
      EXPECT_NE(g.kind(), GateKind::Rz);
      EXPECT_NE(g.kind(), GateKind::Ccx);
    }
  }
  // Without rotations the step does not run, and the call succeeds.
  OptimizerConfig config = o1();
  config.decompose_rotations = true;
  seen_.clear();
  EXPECT_TRUE(optimize(make_circuit(1, {g1(GateKind::T, 0)}), config).ok());
  EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(DriverTest, ReportMetricsAndStatistics) {
  rewrite_ = [](const Circuit& in) {
    Circuit out = in;
    out.gates.erase(out.gates.begin());
    return out;
  };
  const Circuit in =
      make_circuit(3, {g1(GateKind::H, 0), g2(GateKind::Cx, 0, 1), g1(GateKind::T, 2), rotation(GateKind::Rz, 2)});
  Result<OptimizeReport, OptimizeError> level = optimize(in, o1());
  ASSERT_TRUE(level.ok());
  const OptimizeReport& r = level.value();
  EXPECT_EQ(r.metrics[0], circuit_metrics(in));
  EXPECT_EQ(r.metrics[1], r.metrics[0]);
  EXPECT_EQ(r.metrics[2], circuit_metrics(r.output));
  EXPECT_EQ(r.metrics[2].gates, 3u);
  EXPECT_TRUE(r.statistics.randomized);
  EXPECT_EQ(r.statistics.error_bound, std::optional<double>(0.0));
  EXPECT_EQ(r.statistics.synthesis_failures, 0u);
  EXPECT_EQ(describe(in).size(), 4u);  // input untouched

  struct Case {
    std::vector<PassKind> passes;
    bool randomized;
  };
  const Case cases[] = {{{PassKind::DecomposeToffoli}, false},
                        {{PassKind::CancelGates, PassKind::PhaseFoldRand}, true},
                        {{PassKind::DecomposeCz, PassKind::CancelGates}, false}};
  for (const Case& c : cases) {
    OptimizerConfig list;
    list.passes = c.passes;
    Result<OptimizeReport, OptimizeError> report = optimize(in, list);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value().statistics.randomized, c.randomized);
  }
}

// A list of one pass gets what the pass's traits ask for: the report's randomized flag, and a
// SuperOpt table in the context the pass runs with, in one piece or in chunks.
TEST_F(DriverTest, AListOfOnePassGetsWhatItsTraitsAsk) {
  const Circuit in = make_circuit(2, {g1(GateKind::H, 0), g2(GateKind::Cx, 0, 1)});
  for (const PassInfo& info : PASS_REGISTRY) {
    std::atomic<int> with_table = 0;
    std::atomic<int> without_table = 0;
    passes_.replace(info.kind, [&](const Circuit& c, PassContext& context) -> Result<Circuit, OptimizeError> {
      ++(context.murm_table ? with_table : without_table);
      return c;
    });
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(std::string(info.name) + (parallel ? ", parallel" : ""));
      OptimizerConfig config;
      config.passes = std::vector<PassKind>{info.kind};
      config.parallel = parallel;
      // A table of one qubit and two-gate windows is set up at once.
      config.superopt_qubits = 1;
      config.superopt_window_gates = 2;
      with_table = without_table = 0;
      Result<OptimizeReport, OptimizeError> report = optimize(in, config);
      ASSERT_TRUE(report.ok());
      EXPECT_EQ(report.value().statistics.randomized, pass_has(info.kind, kPassReportsRandomized));
      const bool needs_table = pass_has(info.kind, kPassNeedsMurmTable);
      EXPECT_GE(needs_table ? with_table : without_table, 1);
      EXPECT_EQ(needs_table ? without_table : with_table, 0);
    }
  }
}

TEST_F(DriverTest, TheCallersCollectorIsPutBack) {
  auto outer = std::make_shared<AngleStats>();
  ScopedAngleStats installed(outer);
  OptimizerConfig list;
  list.passes = std::vector<PassKind>{PassKind::DecomposeRotations};
  list.rz_epsilon = 1e-3;
  Result<OptimizeReport, OptimizeError> report = optimize(make_circuit(1, {rotation(GateKind::Rx, 0)}), list);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().statistics.synthesized_rotations, 1u);
  list.rz_epsilon = 1e-81;
  EXPECT_FALSE(optimize(make_circuit(1, {rotation(GateKind::Rx, 0)}), list).ok());
  EXPECT_EQ(current_angle_stats(), outer.get());
  // The calls counted into their own collectors.
  EXPECT_EQ(outer->synthesized_rotations(), 0u);
  EXPECT_EQ(outer->synthesis_failures(), 0u);
  EXPECT_EQ(outer->error_bound(), 0.0);
}

// The driver creates the pool for a parallel call and for a rotation decomposition (which runs
// nothing on the pool itself, but keeps its size the driver's for what uses the pool after it),
// and for nothing else.
TEST_F(DriverTest, ThePoolIsCreatedOnlyForParallelCallsAndRotationDecompositions) {
  // Each case runs in a fresh process, where no pool exists before the call. Exit code 0: no pool;
  // 1: a pool of exactly the machine's available parallelism; 2: a pool of another size; 5: a call
  // that ran nothing in parallel left worker threads behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string label;
    std::optional<std::vector<PassKind>> passes;
    bool parallel, decompose_rotations, decompose_rz, decompose_other;
    int exit_code;
  };
  std::vector<Case> cases = {
      {"parallel pass list", std::vector<PassKind>{PassKind::DecomposeToffoli}, true, false, false, false, 1},
      {"level with decompose_rotations", std::nullopt, false, true, false, false, 1},
      {"level with decompose_rz", std::nullopt, false, false, true, false, 1},
      {"level with the Toffoli and CZ steps only", std::nullopt, false, false, false, true, 0},
      {"parallel level", std::nullopt, true, false, false, false, 1},
  };
  // A list of one pass creates the pool exactly when the pass's traits ask for it.
  for (const PassInfo& info : PASS_REGISTRY) {
    cases.push_back({"pass list of " + std::string(info.name), std::vector<PassKind>{info.kind}, false, false, false,
                     false, pass_has(info.kind, kPassCreatesThreadPool) ? 1 : 0});
  }
  const Circuit in = make_circuit(3, {g3(GateKind::Ccx, 0, 1, 2), g2(GateKind::Cz, 0, 1), g1(GateKind::T, 2)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OptimizerConfig config = o1();
    config.passes = c.passes;
    config.parallel = c.parallel;
    config.decompose_rotations = c.decompose_rotations;
    config.decompose_rz = c.decompose_rz;
    config.decompose_ccx = config.decompose_cz = c.decompose_other;
    // No SuperOpt table: building one that is not yet cached makes a pool of its own.
    config.superopt_gates = SuperOptGates::explicit_set(GateKindSet());
    EXPECT_EXIT(
        {
          if (thread_pool_size()) std::exit(3);
          if (!optimize(in, config).ok()) std::exit(4);
          const std::optional<std::size_t> size = thread_pool_size();
          if (size && !c.parallel && thread_pool().workers() != 0) std::exit(5);
          std::exit(!size ? 0 : *size == available_parallelism().value_or(8) ? 1 : 2);
        },
        ::testing::ExitedWithCode(c.exit_code), "");
  }
}

TEST_F(DriverTest, HugeDeclaredRegistersCostNothing) {
  // Four billion declared qubits, three used: every path must stay in proportion to the gates.
  const uint64_t declared = 4294967295u;
  const Circuit in = make_circuit(
      declared, {g3(GateKind::Ccx, 0, 4000000000u, 7), g2(GateKind::Cz, 7, 0), Gate::measure(4000000000u, 4294967294u)},
      declared);
  for (bool parallel : {false, true}) {
    OptimizerConfig config;
    config.level = OptimizationLevel::O3;
    config.parallel = parallel;
    // SuperOpt runs too; a small table keeps its set-up quick.
    config.superopt_qubits = 2;
    config.superopt_window_gates = 4;
    config.decompose_ccx = true;
    config.decompose_cz = true;
    config.decompose_rotations = true;
    Result<OptimizeReport, OptimizeError> report = optimize(in, config);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value().output.num_qubits, declared);
    EXPECT_EQ(report.value().metrics[2].gates, 15u + 3u + 1u);
  }
}

}  // namespace
}  // namespace vorn
