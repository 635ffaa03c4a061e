// SuperOpt windows: operation encoding, the matrix cache's routes, and the replacement rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "super_opt/matrix_cache.h"
#include "super_opt/window.h"
#include "super_opt_test_util.h"

namespace vorn {
namespace {

using namespace vorn::testing;
using K = GateKind;

TEST(WindowOpEncoding, CodesAndOperandOrder) {
  struct Case {
    Gate gate;
    std::optional<WindowOp> expected;
  };
  const std::vector<Case> cases = {
      {g1(K::X, 4), WindowOp{4, 0, 0, 0, 1}},
      {g1(K::Tdg, 2), WindowOp{2, 0, 0, 6, 1}},
      {g1(K::Sx, 1), WindowOp{1, 0, 0, 12, 1}},
      {g2(K::Cz, 3, 1), WindowOp{1, 3, 0, 8, 2}},
      {g2(K::Cx, 3, 1), WindowOp{3, 1, 0, 7, 2}},
      {g2(K::Swap, 5, 0), WindowOp{0, 5, 0, 13, 2}},
      {g2(K::Ch, 5, 0), WindowOp{5, 0, 0, 15, 2}},
      {g3(K::Ccx, 5, 2, 0), WindowOp{2, 5, 0, 9, 3}},
      {g3(K::Ccz, 5, 2, 3), WindowOp{2, 3, 5, 10, 3}},
      {g3(K::Cswap, 4, 2, 1), WindowOp{4, 1, 2, 16, 3}},
      {rz(0), std::nullopt},
      {Gate::controlled_rotation(K::Cp, 0, 1, Angle::pi_multiple(1, 4)), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(window_op_encoding(c.gate), c.expected) << describe(c.gate);
  for (const Gate& barrier : {Gate::measure(0, 0), g1(K::Reset, 0)}) {
    EXPECT_THROW((void)window_op_encoding(barrier), InternalFault);
  }
}

TEST(WindowOpEncoding, LocalOpNumbersOperandsWithinTheWindow) {
  const std::vector<std::uint32_t> qubits = {2, 7};
  EXPECT_EQ(window_local_op(*window_op_encoding(g2(K::Cx, 7, 2)), qubits), 39);
  const std::vector<std::uint32_t> four = {1, 3, 6, 9};
  // ccx controls 3, 9 (local 1, 3), target 6 (local 2): 9 + (1 << 5) + (3 << 7) + (2 << 9).
  EXPECT_EQ(window_local_op(*window_op_encoding(g3(K::Ccx, 9, 3, 6)), four), 9 + 32 + 384 + 1024);
  EXPECT_THROW((void)window_local_op(WindowOp{1, 2, 3, 0, 4}, four), InternalFault);
}

// A window over consecutive gates of `gates`, ready for evaluation.
SuperOptWindow window_over(const std::vector<Gate>& gates, std::size_t from, std::size_t to) {
  SuperOptWindow window;
  for (std::size_t g = from; g < to; ++g) {
    window.gates.push_back(g);
    for (const std::uint32_t q : gates[g].qubits()) {
      const auto at = std::lower_bound(window.qubits.begin(), window.qubits.end(), q);
      if (at == window.qubits.end() || *at != q) window.qubits.insert(at, q);
    }
  }
  window.generation = 0;
  return window;
}

class WindowEvaluation : public ::testing::Test {
 protected:
  bool evaluate(const std::vector<Gate>& gates, SuperOptWindow& window, std::optional<WindowOp> hint = std::nullopt) {
    if (plan_.removed.size() < gates.size()) plan_ = ReplacementPlan(gates.size());
    Result<bool, SuperOptError> replaced = super_opt_windows(*library_, gates, window, hint, cache_, plan_);
    EXPECT_TRUE(replaced.ok());
    return replaced.ok() && replaced.value();
  }

  std::shared_ptr<const MurmLibrary> library_ = small_library(2, 5);
  MatrixCache cache_;
  ReplacementPlan plan_;
};

TEST_F(WindowEvaluation, ShorterStoredCircuitsReplaceTheWindow) {
  struct Case {
    std::string name;
    std::vector<Gate> gates;
    std::vector<std::string> replacement;
  };
  const std::vector<Case> cases = {
      {"h h is the identity: the root matches", {g1(K::H, 3), g1(K::H, 3)}, {}},
      {"y x is z up to phase; y is not in the basis", {g1(K::Y, 5), g1(K::X, 5)}, {"z 5"}},
      {"swap swap is the identity", {g2(K::Swap, 2, 6), g2(K::Swap, 6, 2)}, {}},
      {"cz cz is the identity; cz is not in the basis", {g2(K::Cz, 6, 2), g2(K::Cz, 2, 6)}, {}},
      {"t t is s", {g1(K::T, 4), g1(K::T, 4)}, {"s 4"}},
      {"x on the control, cx, x on the control", {g1(K::X, 1), g2(K::Cx, 1, 4), g1(K::X, 1)}, {"x 4", "cx 1 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan_ = ReplacementPlan(c.gates.size());
    SuperOptWindow window = window_over(c.gates, 0, c.gates.size());
    ASSERT_TRUE(evaluate(c.gates, window));
    ASSERT_EQ(plan_.replacements.size(), 1u);
    EXPECT_EQ(describe(make_circuit(8, plan_.replacements[0].new_gates)), c.replacement);
    EXPECT_EQ(plan_.insert_before[0], std::optional<std::uint32_t>(0));
    for (std::size_t g = 0; g < c.gates.size(); ++g) EXPECT_EQ(plan_.removed[g], 1) << g;
  }
}

TEST_F(WindowEvaluation, EqualLengthOrBlockedOrRemovedIsNotReplaced) {
  // t s has no shorter circuit (the table holds one of the same length).
  const std::vector<Gate> ts = {g1(K::T, 0), g1(K::S, 0)};
  SuperOptWindow same_length = window_over(ts, 0, 2);
  EXPECT_FALSE(evaluate(ts, same_length));
  EXPECT_EQ(same_length.has_matrix, 1u);
  ASSERT_TRUE(cache_.rows[same_length.matrix_id].present);
  EXPECT_EQ(cache_.rows[same_length.matrix_id].gate_count(), 2u);

  const std::vector<Gate> hh = {g1(K::H, 0), g1(K::H, 0)};
  SuperOptWindow blocked = window_over(hh, 0, 2);
  blocked.blocked = true;
  EXPECT_FALSE(evaluate(hh, blocked));
  EXPECT_TRUE(cache_.rows.size() == 1u);  // nothing computed for a blocked window

  SuperOptWindow partly_removed = window_over(hh, 0, 2);
  plan_.removed[1] = 1;
  EXPECT_FALSE(evaluate(hh, partly_removed));
  EXPECT_TRUE(plan_.replacements.empty());
}

TEST_F(WindowEvaluation, RecurringStructuresAreAnsweredFromTheCache) {
  // The same local structure on other qubits finds its row by op key.
  const std::vector<Gate> a = {g2(K::Cx, 0, 1), g1(K::H, 1), g1(K::T, 0)};
  const std::vector<Gate> b = {g2(K::Cx, 5, 9), g1(K::H, 9), g1(K::T, 5)};
  SuperOptWindow wa = window_over(a, 0, 3);
  SuperOptWindow wb = window_over(b, 0, 3);
  evaluate(a, wa);
  ASSERT_EQ(cache_.rows.size(), 1u);
  evaluate(b, wb);
  EXPECT_EQ(cache_.rows.size(), 1u);
  EXPECT_EQ(wb.matrix_id, wa.matrix_id);

  // Growing a window by one gate on its qubits records the step; the same step elsewhere is one
  // probe of the extension map.
  const std::vector<Gate> a2 = {g2(K::Cx, 0, 1), g1(K::H, 1), g1(K::T, 0), g1(K::S, 1)};
  const std::vector<Gate> b2 = {g2(K::Cx, 5, 9), g1(K::H, 9), g1(K::T, 5), g1(K::S, 9)};
  wa.gates.push_back(3);
  evaluate(a2, wa, window_op_encoding(a2[3]));
  EXPECT_EQ(cache_.rows.size(), 2u);
  EXPECT_EQ(cache_.by_extension.size(), 1u);
  const std::size_t op_keys = cache_.by_op_key.size();
  wb.gates.push_back(3);
  evaluate(b2, wb, window_op_encoding(b2[3]));
  EXPECT_EQ(wb.matrix_id, wa.matrix_id);
  EXPECT_EQ(cache_.rows.size(), 2u);
  EXPECT_EQ(cache_.by_op_key.size(), op_keys);  // answered before an op key was needed
}

TEST_F(WindowEvaluation, FiveQubitWindowsUseLocalGateLists) {
  const std::vector<Gate> a = {g2(K::Cx, 0, 1), g2(K::Cx, 2, 3), g2(K::Cx, 3, 4), g1(K::H, 4)};
  const std::vector<Gate> b = {g2(K::Cx, 10, 11), g2(K::Cx, 12, 13), g2(K::Cx, 13, 14), g1(K::H, 14)};
  SuperOptWindow wa = window_over(a, 0, 4);
  SuperOptWindow wb = window_over(b, 0, 4);
  wa.has_matrix = 1;  // a hint is ignored past four qubits
  EXPECT_FALSE(evaluate(a, wa, window_op_encoding(a[3])));
  EXPECT_FALSE(evaluate(b, wb, window_op_encoding(b[3])));
  EXPECT_EQ(cache_.by_local_gates.size(), 1u);
  EXPECT_TRUE(cache_.by_op_key.empty());
  EXPECT_TRUE(cache_.by_extension.empty());
  EXPECT_EQ(cache_.rows.size(), 1u);
  EXPECT_FALSE(cache_.rows[0].present);  // no table of width 5 here
  EXPECT_EQ(wb.matrix_id, wa.matrix_id);
}

TEST_F(WindowEvaluation, OverflowingMatrixIsNoFailure) {
  // (h t)^32: the exact coefficients outgrow eight bits before the end.
  std::vector<Gate> gates;
  for (int i = 0; i < 32; ++i) {
    gates.push_back(g1(K::H, 0));
    gates.push_back(g1(K::T, 0));
  }
  ASSERT_FALSE(circuit_unitary(make_circuit(1, gates)).has_value());
  SuperOptWindow window = window_over(gates, 0, gates.size());
  window.has_matrix = 1;
  EXPECT_FALSE(evaluate(gates, window));
  EXPECT_EQ(window.has_matrix, 0u);
  EXPECT_TRUE(cache_.rows.empty());
}

TEST_F(WindowEvaluation, LongParentChainsAreNotFollowed) {
  // A width-1 table as a crafted cache file could give it: the node with t's fingerprint sits at
  // the end of a chain of 20000 h gates (h^20000 t is t). A two-gate window with unitary t must
  // not walk that chain: no stored circuit longer than the window is of use to it.
  const auto fingerprint_of = [](std::vector<Gate> gates) {
    return murm_fingerprint(*circuit_unitary(make_circuit(1, std::move(gates))));
  };
  MurmLibrary chained;
  chained.widths.emplace_back();
  chained.widths.push_back(SynthesisArena::with_root(fingerprint_of({})));
  chained.saturated = {0, 0};
  chained.completed_depth = {0, 0};
  SynthesisArena& arena = chained.widths[1];
  const std::uint32_t chain = 20000;
  for (std::uint32_t i = 1; i <= chain; ++i) {
    ASSERT_TRUE(arena.push(i - 1, MurmGateCode::make(MurmTag::H, 0), 0x5eed0000ull + i));
  }
  ASSERT_TRUE(arena.push(chain, MurmGateCode::make(MurmTag::T, 0), fingerprint_of({g1(K::T, 0)})));

  const std::vector<Gate> s_tdg = {g1(K::S, 0), g1(K::Tdg, 0)};  // tdg after s is t
  SuperOptWindow window = window_over(s_tdg, 0, 2);
  plan_ = ReplacementPlan(s_tdg.size());
  Result<bool, SuperOptError> replaced = super_opt_windows(chained, s_tdg, window, std::nullopt, cache_, plan_);
  ASSERT_TRUE(replaced.ok());
  EXPECT_FALSE(replaced.value());
  ASSERT_EQ(cache_.rows.size(), 1u);
  EXPECT_FALSE(cache_.rows[0].present);

  // The bounded walk gives up after `max_length` steps and otherwise returns the whole path.
  EXPECT_EQ(arena.path_codes_within(chain + 1, chain), std::nullopt);
  EXPECT_EQ(arena.path_codes_within(chain + 1, chain + 1)->size(), chain + 1u);
  EXPECT_EQ(arena.path_codes_within(2, 2)->size(), 2u);
}

TEST_F(WindowEvaluation, MatrixCacheStaysWithinItsBudget) {
  // Every window of a random one-qubit circuit, grown gate by gate as the run grows them, through
  // a cache with a small budget and one with the default budget: the same decisions, and the
  // small cache never holds more than its budget.
  const Circuit circuit = random_circuit(11, 1, 400, clifford_t_kinds());
  const std::vector<Gate>& gates = circuit.gates;
  MatrixCache small;
  small.byte_budget = 4 << 10;
  MatrixCache large;
  std::size_t emptied = 0;
  for (std::size_t start = 0; start + 40 <= gates.size(); start += 7) {
    SuperOptWindow a = window_over(gates, start, start + 1);
    SuperOptWindow b = a;
    for (std::size_t end = start + 1; end < start + 40; ++end) {
      const std::optional<WindowOp> hint = end == start + 1 ? std::nullopt : window_op_encoding(gates[end - 1]);
      if (end > start + 1) {
        a.gates.push_back(end - 1);
        b.gates.push_back(end - 1);
      }
      ReplacementPlan plan_a(gates.size());
      ReplacementPlan plan_b(gates.size());
      const std::uint32_t first_id = small.first_id;
      Result<bool, SuperOptError> ra = super_opt_windows(*library_, gates, a, hint, small, plan_a);
      Result<bool, SuperOptError> rb = super_opt_windows(*library_, gates, b, hint, large, plan_b);
      ASSERT_TRUE(ra.ok() && rb.ok());
      ASSERT_EQ(ra.value(), rb.value()) << start << " " << end;
      ASSERT_EQ(plan_a.replacements.size(), plan_b.replacements.size());
      if (!plan_a.replacements.empty()) {
        EXPECT_EQ(describe(make_circuit(1, plan_a.replacements[0].new_gates)),
                  describe(make_circuit(1, plan_b.replacements[0].new_gates)));
      }
      ASSERT_LE(small.bytes, small.byte_budget);
      if (small.first_id != first_id) ++emptied;
      if (ra.value()) break;
    }
  }
  EXPECT_GT(emptied, 3u);
  EXPECT_GT(large.bytes, small.byte_budget);
}

}  // namespace
}  // namespace vorn
