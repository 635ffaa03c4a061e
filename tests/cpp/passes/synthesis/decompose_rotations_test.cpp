// The DecomposeRotations pass body: replacements, error budget, statistics and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "angle_stats/angle_stats.h"
#include "forked_child.h"
#include "optimize_test_util.h"
#include "rotation_test_util.h"
#include "sanitizer_build.h"
#include "support/text.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"
#include "synthesis/decompose_rotations.h"
#include "synthesis/rotation_cache.h"
#include "thread_testing.h"

namespace vorn {
namespace {

using testing::describe;
using testing::g1;
using testing::g2;
using testing::make_circuit;

// The smallest positive double: it passes the positive-and-finite check but is too small to split
// among a rotation's pieces.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Parses in a fresh context. On failure it records a non-fatal failure and returns a default
// Angle, so the remaining cases still run.
Angle parsed(const std::string& text) {
  AngleContext ctx;
  AngleResult<Angle> a = parse_angle(ctx, text);
  if (!a.ok()) ADD_FAILURE() << text << ": " << to_string(a.error());
  return a.ok() ? a.value() : Angle();
}

// Each test installs fresh statistics through ScopedAngleStats, so counters start at zero per
// test.
class DecomposeRotationsTest : public ::testing::Test {
 protected:
  std::shared_ptr<AngleStats> stats_ = std::make_shared<AngleStats>();
  // Must stay declared after stats_: members initialise in declaration order, and scope_ is built
  // from stats_.
  ScopedAngleStats scope_{stats_};
};

// Only the gate kinds rotation synthesis may create.
bool is_clifford_t(const Gate& g) {
  return g.kind() == GateKind::H || g.kind() == GateKind::S || g.kind() == GateKind::Sdg || g.kind() == GateKind::T ||
         g.kind() == GateKind::Tdg || g.kind() == GateKind::Z || g.kind() == GateKind::X || g.kind() == GateKind::Cx;
}

// Non-fatal per gate, so every offending gate is reported with its description.
void expect_clifford_t(const Circuit& c) {
  for (const Gate& g : c.gates) EXPECT_TRUE(is_clifford_t(g)) << testing::describe(g);
}

TEST_F(DecomposeRotationsTest, RotationsBecomeCertifiedCliffordT) {
  const double pi = std::numbers::pi;
  struct Case {
    Gate gate;
    double theta;  // the angle as a double, for the floating-point check
    double epsilon;
    bool counted;
  };
  // The rows with counted false are the quarter-pi multiples (3pi/4, pi/2, 3pi/2): they are
  // replaced exactly and add nothing to the synthesis counter.
  const Case cases[] = {
      {Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.1)), 0.1, 1e-3, true},
      {Gate::rotation(GateKind::P, 0, Angle::rational(2, 3)), 2.0 / 3, 1e-4, true},
      {Gate::rotation(GateKind::Rx, 0, Angle::pi_multiple(1, 5)), pi / 5, 1e-3, true},
      {Gate::rotation(GateKind::Ry, 0, parsed("sqrt(2)")), std::sqrt(2.0), 1e-5, true},
      {Gate::rotation(GateKind::Ry, 0, Angle::pi_multiple(3, 4)), 3 * pi / 4, 1e-3, false},
      {Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::from_f64(0.7)), 0.7, 1e-3, true},
      {Gate::controlled_rotation(GateKind::Crx, 0, 1, Angle::rational(-5, 4)), -1.25, 1e-4, true},
      {Gate::controlled_rotation(GateKind::Cry, 0, 1, Angle::pi_multiple(2, 7)), 2 * pi / 7, 1e-3, true},
      {Gate::controlled_rotation(GateKind::Cp, 0, 1, parsed("pi/3 + 1")), pi / 3 + 1, 1e-6, true},
      {Gate::controlled_rotation(GateKind::Cp, 0, 1, Angle::pi_multiple(1, 2)), pi / 2, 1e-3, false},
      {Gate::controlled_rotation(GateKind::Cry, 0, 1, Angle::pi_multiple(3, 2)), 3 * pi / 2, 1e-3, false},
      {Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::rational(1, 3)), 1.0 / 3, 1e-10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.gate));
    // One or two qubits, used as the circuit width so that the output matrix has the same
    // dimension as the target.
    const std::size_t qubits = c.gate.qubits().size();
    // A delta rather than an absolute value, because the fixture's counter accumulates across the
    // loop's cases.
    const std::uint64_t before = stats_->synthesized_rotations();
    Result<Circuit, std::string> out = decompose_rotations_run(make_circuit(qubits, {c.gate}), c.epsilon);
    ASSERT_TRUE(out.ok()) << out.error();
    expect_clifford_t(out.value());
    EXPECT_EQ(out.value().num_qubits, qubits);
    // Controlled kinds map to their one-qubit kind. controlled_matrix puts the control on qubit 0
    // and the target on qubit 1, matching the 0, 1 operands of every controlled case.
    const testing::Dense target = qubits == 1
                                      ? testing::one_qubit_matrix(c.gate.kind(), c.theta)
                                      : testing::controlled_matrix(c.gate.kind() == GateKind::Cp    ? GateKind::P
                                                                   : c.gate.kind() == GateKind::Crx ? GateKind::Rx
                                                                   : c.gate.kind() == GateKind::Cry ? GateKind::Ry
                                                                                                    : GateKind::Rz,
                                                                   c.theta);
    const testing::Dense got = testing::circuit_matrix(out.value().gates, qubits);
    // The Frobenius distance bounds the operator-norm distance from above, so this check is at
    // least as strict as epsilon. The 1e-12 absorbs rounding in the double-precision products.
    EXPECT_LE(testing::distance_up_to_phase(got, target), c.epsilon + 1e-12);
    EXPECT_EQ(stats_->synthesized_rotations() - before, c.counted ? 1u : 0u);
  }
  // Across all twelve runs, no synthesis attempt failed.
  EXPECT_EQ(stats_->synthesis_failures(), 0u);
}

// Each angle here is zero or a multiple of pi/4 (the zero or 4 pi rows drop the gate), so each
// replacement is a fixed exact word. Each case runs in a two-qubit circuit, so operands such as 1
// 0 stay in range.
TEST_F(DecomposeRotationsTest, ShapesOfExactReplacements) {
  struct Case {
    Gate gate;
    std::vector<std::string> gates;
  };
  const Case cases[] = {
      {Gate::rotation(GateKind::Rz, 0, Angle::pi_multiple(1, 4)), {"t 0"}},
      {Gate::rotation(GateKind::P, 0, Angle::pi_multiple(-1, 2)), {"sdg 0"}},
      {Gate::rotation(GateKind::Rx, 0, Angle::pi_multiple(1)), {"h 0", "z 0", "h 0"}},
      {Gate::rotation(GateKind::Ry, 0, Angle::pi_multiple(3, 4)), {"sdg 0", "h 0", "s 0", "t 0", "h 0", "s 0"}},
      {Gate::rotation(GateKind::Rz, 0, Angle()), {}},
      {Gate::controlled_rotation(GateKind::Crz, 1, 0, Angle::pi_multiple(1, 2)), {"t 0", "cx 1 0", "tdg 0", "cx 1 0"}},
      {Gate::controlled_rotation(GateKind::Cp, 0, 1, Angle::pi_multiple(1)),
       {"s 0", "s 1", "cx 0 1", "sdg 1", "cx 0 1"}},
      {Gate::controlled_rotation(GateKind::Crx, 0, 1, Angle::pi_multiple(1, 2)),
       {"h 1", "t 1", "cx 0 1", "tdg 1", "cx 0 1", "h 1"}},
      // Controlled rotations by 0 or 4 pi (2 pi for cp) are dropped.
      {Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle()), {}},
      {Gate::controlled_rotation(GateKind::Crx, 0, 1, Angle::pi_multiple(4)), {}},
      {Gate::controlled_rotation(GateKind::Cp, 0, 1, Angle::pi_multiple(2)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.gate));
    Result<Circuit, std::string> out = decompose_rotations_run(make_circuit(2, {c.gate}), 1e-3);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(describe(out.value()), c.gates);
  }
  // Exact words add no approximation and leave the error budget untouched.
  EXPECT_EQ(stats_->synthesized_rotations(), 0u);
  EXPECT_EQ(stats_->error_bound(), 0.0);

  // Approximated rotations keep their basis changes around the synthesised core, which is made
  // of h, s, t and x only.
  struct Shape {
    GateKind kind;
    std::vector<std::string> front, back;
  };
  // Rx is conjugated by h, and Ry by sdg h ... h s, around a core synthesised for rz.
  const Shape shapes[] = {
      {GateKind::Rx, {"h 0"}, {"h 0"}},
      {GateKind::Ry, {"sdg 0", "h 0"}, {"h 0", "s 0"}},
  };
  for (const Shape& s : shapes) {
    Result<Circuit, std::string> out =
        decompose_rotations_run(make_circuit(1, {Gate::rotation(s.kind, 0, Angle::from_f64(0.3))}), 1e-3);
    ASSERT_TRUE(out.ok());
    const std::vector<std::string> lines = describe(out.value());
    // A word this long shows a real approximation rather than a short exact word. It also keeps
    // the front and back slices inside the list.
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + s.front.size()), s.front);
    EXPECT_EQ(std::vector<std::string>(lines.end() - s.back.size(), lines.end()), s.back);
    // Since the core has no sdg, Ry's single leading sdg is the only one, and Rx has none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "sdg 0"), s.kind == GateKind::Ry ? 1 : 0);
  }
}

TEST_F(DecomposeRotationsTest, StatisticsCountApproximationsAndTheirEpsilon) {
  const double eps = 1e-3;
  // Four approximations are expected: both rz(0.1), crz(0.2) and crz(1e-9). The H is not a
  // rotation, and rz(3pi/4) is exact, so neither is counted.
  const Circuit in = make_circuit(2, {g1(GateKind::H, 0), Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.1)),
                                      Gate::rotation(GateKind::Rz, 1, Angle::pi_multiple(3, 4)),
                                      Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::from_f64(0.2)),
                                      // Within epsilon of the identity: dropped, but still an approximation.
                                      Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::from_f64(1e-9)),
                                      Gate::rotation(GateKind::Rz, 1, Angle::from_f64(0.1))});
  Result<Circuit, std::string> out = decompose_rotations_run(in, eps);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(stats_->synthesized_rotations(), 4u);
  EXPECT_EQ(stats_->synthesis_failures(), 0u);
  std::optional<double> bound = 0.0;
  // Adds epsilon four times, stepping each sum up by one ulp toward 1.0. The expected value
  // therefore matches an accumulation that rounds upward after each approximation.
  for (int i = 0; i < 4; ++i) bound = std::nextafter(*bound + eps, 1.0);
  EXPECT_EQ(stats_->error_bound(), bound);
  // A repeated rotation gets the remembered word, on its own qubit.
  EXPECT_TRUE(rotation_result_cache().lookup(Angle::from_f64(0.1), TargetForm::Angle, eps));
  Result<Circuit, std::string> twice =
      decompose_rotations_run(make_circuit(2, {Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.1)),
                                               Gate::rotation(GateKind::Rz, 1, Angle::from_f64(0.1))}),
                              eps);
  ASSERT_TRUE(twice.ok());
  std::vector<GateKind> on_0, on_1;
  // Splits the output gate kinds by qubit, so the two identical rotations can be compared word for
  // word.
  for (const Gate& g : twice.value().gates) (g.qubit() == 0 ? on_0 : on_1).push_back(g.kind());
  EXPECT_FALSE(on_0.empty());
  EXPECT_EQ(on_0, on_1);
}

TEST_F(DecomposeRotationsTest, RotationFreeCircuitsAreCopied) {
  const Circuit in = make_circuit(3,
                                  {g1(GateKind::H, 0), g2(GateKind::Cx, 0, 1), testing::g3(GateKind::Ccx, 0, 1, 2),
                                   Gate::measure(2, 1), g1(GateKind::Reset, 0)},
                                  2);
  // Even the tiny epsilon succeeds, since there is no rotation to spend it on. The clbit count
  // also passes through.
  for (double eps : {1e-3, kTiny}) {
    Result<Circuit, std::string> out = decompose_rotations_run(in, eps);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(describe(out.value()), describe(in));
    EXPECT_EQ(out.value().num_clbits, 2u);
  }
  // A zero-qubit, gate-free circuit is accepted.
  EXPECT_TRUE(decompose_rotations_run(make_circuit(0, {}), 1.0).ok());
  EXPECT_EQ(stats_->synthesized_rotations(), 0u);
  EXPECT_EQ(stats_->error_bound(), 0.0);
}

TEST_F(DecomposeRotationsTest, ChecksBeforeAnySynthesis) {
  const Gate rz = Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.1));
  // -0.0, NaN and infinity are all rejected together with zero and the negatives, using one
  // message.
  for (double eps : {0.0, -0.0, -kTiny, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(decompose_rotations_run(make_circuit(1, {rz}), eps).error(),
              "rotation synthesis epsilon must be positive and finite");
  }
  struct Case {
    Circuit circuit;
    const char* message;
  };
  // Each bad gate follows a valid rz. Gate indices count from 0. The cases are a repeated cx
  // operand, a qubit past the width, a clbit past the one declared, and a repeated ccx operand.
  const Case cases[] = {
      {make_circuit(2, {rz, g2(GateKind::Cx, 1, 1)}), "gate 1: invalid circuit operand"},
      {make_circuit(2, {rz, Gate::controlled_rotation(GateKind::Crz, 0, 2, Angle::from_f64(0.1))}),
       "gate 1: invalid circuit operand"},
      {make_circuit(2, {rz, rz, Gate::measure(0, 1)}, 1), "gate 2: invalid circuit operand"},
      {make_circuit(3, {rz, testing::g3(GateKind::Ccx, 0, 2, 0)}), "gate 1: invalid circuit operand"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decompose_rotations_run(c.circuit, 1e-3).error(), c.message);
  }
  // The valid rz before each bad gate was never synthesised: validation finishes before synthesis
  // starts.
  EXPECT_EQ(stats_->synthesized_rotations(), 0u);
  EXPECT_EQ(stats_->synthesis_failures(), 0u);
}

TEST_F(DecomposeRotationsTest, FailuresNameTheGateAndStopTheLoop) {
  // Messages print epsilon in positional decimal, which the prefix check confirms for denorm_min.
  const std::string tiny = display_f64(kTiny);
  ASSERT_EQ(tiny.substr(0, 4), "0.00");
  struct Case {
    std::vector<Gate> gates;
    double epsilon;
    std::string message;
  };
  // First case: gate 0 is an H, so cp(0.3) at gate 1 is the first rotation, and its epsilon split
  // underflows. Second case: 1e-81 is below the 1e-80 floor and is printed with eighty zeros
  // before the 1.
  const Case cases[] = {
      {{g1(GateKind::H, 0), Gate::controlled_rotation(GateKind::Cp, 0, 1, Angle::from_f64(0.3)),
        Gate::controlled_rotation(GateKind::Cp, 0, 1, Angle::from_f64(0.4))},
       kTiny,
       "gate 1, epsilon " + tiny + ": rotation synthesis epsilon underflows when split across terms"},
      {{Gate::rotation(GateKind::Rz, 1, Angle::from_f64(0.3)), Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.4))},
       1e-81,
       "gate 0, epsilon 0." + std::string(80, '0') +
           "1: certification precision limit: epsilon must be at least 1e-80"},
      // The pieces of a controlled rotation get epsilon/8, here below the smallest epsilon.
      {{Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::from_f64(0.3)), g1(GateKind::H, 0),
        Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::from_f64(0.5))},
       5e-80,
       "gate 0, epsilon 0." + std::string(79, '0') +
           "5: certification precision limit: epsilon must be at least 1e-80"},
  };
  std::uint64_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<Circuit, std::string> out = decompose_rotations_run(make_circuit(2, c.gates), c.epsilon);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.message);
    // One failure per run: no gate after the first failing one is looked at.
    EXPECT_EQ(stats_->synthesis_failures(), ++failures);
  }
  EXPECT_EQ(stats_->synthesized_rotations(), 0u);
  // An exact half angle leaves the whole epsilon to the pieces, so nothing underflows.
  Result<Circuit, std::string> exact = decompose_rotations_run(
      make_circuit(2, {Gate::controlled_rotation(GateKind::Cp, 0, 1, Angle::pi_multiple(1, 2))}), kTiny);
  ASSERT_TRUE(exact.ok()) << exact.error();
  // cp(pi/2) splits into exact t, t and tdg pieces, so even denorm_min suffices.
  EXPECT_EQ(describe(exact.value()), (std::vector<std::string>{"t 0", "t 1", "cx 0 1", "tdg 1", "cx 0 1"}));
}

// Exactness depends on the stored form, not the value: rational(1, 2) and from_f64(0.5) are
// refused, while a pi-multiple expression node can pass.
TEST_F(DecomposeRotationsTest, ExactQuarterPiMultiplesByStoredForm) {
  struct Case {
    Angle angle;
    bool exact;
  };
  const Case cases[] = {
      {Angle(), true},
      {Angle::rational(1, 2), false},
      {Angle::pi_multiple(3, 4), true},
      {Angle::pi_multiple(-7), true},
      {Angle::pi_multiple(1, 8), false},
      {Angle::from_f64(0.5), false},
      {parsed("pi*1099511627776"), true},  // a pi-multiple node
      {parsed("pi*1099511627777/8"), false},
      {parsed("sin(1)"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.angle));
    EXPECT_EQ(is_exact_quarter_pi_multiple(c.angle), c.exact);
  }
  // Confirms the large pi multiple is kept as an expression node, so that row tests the expression
  // path.
  EXPECT_TRUE(parsed("pi*1099511627776").is_expr());
}

// Rotation synthesis holds one process-wide lock through a whole run, possibly seconds. A fork while
// another thread is inside such a run must not wait for it, and the child, which has no such thread,
// must still synthesise, down to grid synthesis.
TEST_F(DecomposeRotationsTest, AChildForkedDuringAnotherThreadsRunSynthesisesItsOwn) {
  // A fork from a multi-threaded process is skipped under ThreadSanitizer.
  if (testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  // Distinct rotations, none of them remembered from another test: a run long enough to fork in.
  constexpr int kLongRun = 300;
  std::vector<Gate> long_gates;
  for (int i = 0; i < kLongRun; ++i) {
    // Angles spaced 0.000123 apart give 300 distinct keys, so the cache cannot short-cut the run.
    long_gates.push_back(Gate::rotation(GateKind::Rz, 0, Angle::from_f64(2.5 + 0.000123 * i)));
  }
  const Circuit long_run = make_circuit(1, std::move(long_gates));
  const Circuit own = make_circuit(1, {Gate::rotation(GateKind::Rz, 0, Angle::from_f64(2.4681357)),
                                       Gate::rotation(GateKind::Rx, 0, Angle::from_f64(0.9753124))});
  // The other thread uses its own statistics, so its count is not mixed with this test's counters.
  auto other_stats = std::make_shared<AngleStats>();
  std::atomic<bool> other_ended{false};
  std::thread other([&] {
    ScopedAngleStats scope(other_stats);
    EXPECT_TRUE(decompose_rotations_run(long_run, 1e-10).ok());
    other_ended = true;
  });
  // A rotation is counted under the lock, which the run holds from before its first count until after
  // its last.
  testing::wait_until([&] { return other_stats->synthesized_rotations() > 0 || other_ended.load(); });
  // Ending with zero counted means the other run never held the lock while synthesising, so
  // forking now would prove nothing.
  if (other_stats->synthesized_rotations() == 0) {
    other.join();
    FAIL() << "the other run synthesised nothing";
  }
  // The child synthesises an rz and an rx whose angles are unused elsewhere. This forces grid
  // synthesis in the child and reports either an error, a non-Clifford+T gate or "certified".
  const testing::ForkedChild child = testing::run_in_forked_child([&] {
    const Result<Circuit, std::string> out = decompose_rotations_run(own, 1e-10);
    if (!out.ok()) return out.error();
    for (const Gate& g : out.value().gates) {
      if (!is_clifford_t(g)) return "not Clifford+T: " + describe(g);
    }
    return std::string("certified");
  });
  // Read before the join, so this value is the other run's progress at the moment the child was
  // done.
  const std::uint64_t counted_after_the_child = other_stats->synthesized_rotations();
  other.join();
  EXPECT_EQ(testing::outcome(child), "certified");
  // The child ran while the other run still held the lock: the fork did not wait for it either.
  if (child.finished) {
    // A count below 300 means the other run was still going, and so still holding the lock, while
    // the child completed.
    EXPECT_LT(counted_after_the_child, kLongRun) << "the other run ended first: nothing was tested";
  }
}

}  // namespace
}  // namespace vorn
