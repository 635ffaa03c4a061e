// Toffoli and CZ decomposition: the exact gate sequences, and their unitaries checked exactly.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "decompose/toffoli_cz.h"
#include "optimize_test_util.h"

namespace vorn {
namespace {

using testing::describe;
using testing::g1;
using testing::g2;
using testing::g3;
using testing::make_circuit;

// An element a0 + a1 w + a2 w^2 + a3 w^3 of Z[w], w = e^{i pi/4} (w^4 = -1): every amplitude of a
// Clifford+T circuit, times a power of sqrt 2, is one of these, so the unitaries compare exactly.
struct Zw {
  // Coefficients of 1, w, w^2 and w^3, value-initialized to zero, so a default Zw is the number 0.
  std::array<int64_t, 4> a{};
  // Multiplying by w moves each coefficient up one power, and the w^3 term wraps to w^4 = -1, so
  // it comes back negated as the constant term. Example: w^3 times w gives {-1, 0, 0, 0}.
  Zw times_w() const { return Zw{{-a[3], a[0], a[1], a[2]}}; }
  Zw times_w(int k) const {
    Zw z = *this;
    // Reduces k into 0..7 because w^8 = 1, so negative powers work too. For k = -1 the loop runs 7
    // steps, giving w^7 = w^-1, which is what Tdg needs.
    for (int i = 0; i < ((k % 8) + 8) % 8; ++i) z = z.times_w();
    return z;
  }
  Zw operator+(const Zw& o) const { return Zw{{a[0] + o.a[0], a[1] + o.a[1], a[2] + o.a[2], a[3] + o.a[3]}}; }
  Zw operator-(const Zw& o) const { return Zw{{a[0] - o.a[0], a[1] - o.a[1], a[2] - o.a[2], a[3] - o.a[3]}}; }
  Zw scaled(int64_t k) const { return Zw{{a[0] * k, a[1] * k, a[2] * k, a[3] * k}}; }
  bool operator==(const Zw&) const = default;
};

// A state over n qubits; qubit q is bit q of the basis index.
using State = std::vector<Zw>;
using Matrix = std::vector<State>;  // columns

bool bit(std::size_t index, uint32_t q) { return (index >> q) & 1u; }

// Applies one gate. h is applied without its 1/sqrt 2, which the caller accounts for.
void apply(State& s, const Gate& g) {
  const std::size_t n = s.size();
  // Multiplies by w^k every amplitude whose bit q is 1: T uses k = 1, S uses k = 2 (w^2 = i) and Z
  // uses k = 4 (w^4 = -1).
  auto phase_on = [&](uint32_t q, int k) {
    for (std::size_t i = 0; i < n; ++i)
      if (bit(i, q)) s[i] = s[i].times_w(k);
  };
  switch (g.kind()) {
    case GateKind::H: {
      const uint32_t q = g.qubit();
      // Visits each pair (i, j) once, from the member with bit q clear, and writes (a+b, a-b).
      // This is the Hadamard without its 1/sqrt 2, so every entry stays in Z[w].
      for (std::size_t i = 0; i < n; ++i) {
        if (bit(i, q)) continue;
        const std::size_t j = i | (std::size_t{1} << q);
        const Zw zero = s[i], one = s[j];
        s[i] = zero + one;
        s[j] = zero - one;
      }
      break;
    }
    case GateKind::T: phase_on(g.qubit(), 1); break;
    case GateKind::Tdg: phase_on(g.qubit(), -1); break;
    case GateKind::S: phase_on(g.qubit(), 2); break;
    case GateKind::Z: phase_on(g.qubit(), 4); break;
    case GateKind::X:
    case GateKind::Cx:
    // X, Cx and Ccx share one loop: the last operand is the target and the rest are controls. X
    // has no controls, so `controls` stays true. Swapping only from the index whose target bit is
    // clear swaps each pair exactly once.
    case GateKind::Ccx: {
      const auto qs = g.qubits();
      const uint32_t target = qs.back();
      for (std::size_t i = 0; i < n; ++i) {
        bool controls = true;
        for (std::size_t c = 0; c + 1 < qs.size(); ++c) controls = controls && bit(i, qs[c]);
        if (controls && !bit(i, target)) std::swap(s[i], s[i | (std::size_t{1} << target)]);
      }
      break;
    }
    // The sign flip applies where every operand bit is 1, which is symmetric, so operand order
    // does not matter for these kinds.
    case GateKind::Cz:
    case GateKind::Ccz: {
      const auto qs = g.qubits();
      for (std::size_t i = 0; i < n; ++i) {
        bool all = true;
        for (uint32_t q : qs) all = all && bit(i, q);
        if (all) s[i] = s[i].scaled(-1);
      }
      break;
    }
    case GateKind::Cswap: {
      // Only an index with a = 1 and b = 0 under the control triggers a swap. Its partner has a =
      // 0 and b = 1, so each pair is exchanged once.
      const uint32_t control = g.qubit(0), a = g.qubit(1), b = g.qubit(2);
      for (std::size_t i = 0; i < n; ++i)
        if (bit(i, control) && bit(i, a) && !bit(i, b))
          std::swap(s[i], s[(i & ~(std::size_t{1} << a)) | (std::size_t{1} << b)]);
      break;
    }
    // Any other kind records a test failure and leaves the state untouched, so an expansion using
    // an unsupported gate cannot pass.
    default: ADD_FAILURE() << "the simulator has no " << kind_name(g.kind());
  }
}

// The unitary of `gates` times sqrt(2)^(number of h gates).
Matrix scaled_unitary(const std::vector<Gate>& gates, uint32_t qubits, int& h_count) {
  const std::size_t dim = std::size_t{1} << qubits;
  Matrix m(dim, State(dim));
  h_count = 0;
  for (const Gate& g : gates) h_count += g.kind() == GateKind::H;
  // Column col is the image of basis state col: starting from e_col and applying the gates in
  // circuit order yields that column of the product.
  for (std::size_t col = 0; col < dim; ++col) {
    m[col][col] = Zw{{1, 0, 0, 0}};
    for (const Gate& g : gates) apply(m[col], g);
  }
  return m;
}

// The power k of w with expansion == w^k * target (both scaled to the same sqrt 2 power), if any.
std::optional<int> equal_up_to_phase(const std::vector<Gate>& expansion, const Gate& target, uint32_t qubits) {
  int h_count = 0;
  const Matrix got = scaled_unitary(expansion, qubits, h_count);
  // Each h leaves out a factor of 1/sqrt 2, so the scaled unitary equals the true one times
  // sqrt2^h. Only an even h makes that factor the integer 2^(h/2), so an odd count is reported as
  // no match. `target` holds no h in these tests, so its count is discarded.
  if (h_count % 2 != 0) return std::nullopt;  // the exact comparison needs an integer scale
  int unused = 0;
  const Matrix want = scaled_unitary({target}, qubits, unused);
  // Example: the fifteen-gate Toffoli network has two h gates, so each entry must equal 2 * w^k
  // times the target's entry.
  const int64_t scale = int64_t{1} << (h_count / 2);
  // Tries the eight global phases w^0 through w^7 and returns the first that matches. The tests
  // then demand k = 0, i.e. exact equality.
  for (int k = 0; k < 8; ++k) {
    bool same = true;
    for (std::size_t c = 0; c < got.size() && same; ++c)
      for (std::size_t r = 0; r < got.size() && same; ++r) same = got[c][r] == want[c][r].scaled(scale).times_w(k);
    if (same) return k;
  }
  return std::nullopt;
}

TEST(DecomposeToffoliTest, CcxBecomesTheFifteenGateNetwork) {
  // Under the simulator's convention, Ccx(0, 1, 2) has controls 0 and 1 and target 2.
  const Circuit out = decompose_toffoli(make_circuit(3, {g3(GateKind::Ccx, 0, 1, 2)}));
  const std::vector<std::string> expected = {
      "h 2", "cx 1 2", "tdg 2", "cx 0 2", "t 2", "cx 1 2", "tdg 2",  "cx 0 2",
      "t 1", "t 2",    "h 2",   "cx 0 1", "t 0", "tdg 1",  "cx 0 1",
  };
  EXPECT_EQ(describe(out), expected);
  EXPECT_EQ(out.num_qubits, 3u);
}

TEST(DecomposeToffoliTest, CczIsTheNetworkBetweenHadamardsOnTheTarget) {
  // Ccz(3, 0, 2) on four qubits with two clbits. The expected 17 gates are the 15-gate network for
  // controls 3 and 0 with target 2, wrapped in one more h 2 on each side.
  const Circuit out = decompose_toffoli(make_circuit(4, {g3(GateKind::Ccz, 3, 0, 2)}, 2));
  ASSERT_EQ(out.gates.size(), 17u);
  EXPECT_EQ(describe(out.gates.front()), "h 2");
  EXPECT_EQ(describe(out.gates.back()), "h 2");
  std::vector<Gate> inner(out.gates.begin() + 1, out.gates.end() - 1);
  std::vector<Gate> network;
  decompose_toffoli_gate(network, 3, 0, 2);
  EXPECT_EQ(describe(make_circuit(4, inner)), describe(make_circuit(4, network)));
  EXPECT_EQ(out.num_qubits, 4u);
  EXPECT_EQ(out.num_clbits, 2u);
}

TEST(DecomposeToffoliTest, CswapIsTheToffoliNetworkBetweenTwoCx) {
  // cswap(c, a, b) = cx(a, b) ccx(c, b, a) cx(a, b), with the Toffoli spelt out.
  const Circuit out = decompose_toffoli(make_circuit(4, {g3(GateKind::Cswap, 3, 0, 2)}, 1));
  // Here control 3 swaps qubits a = 0 and b = 2: cx(0, 2), then a Toffoli with controls 3 and 2
  // and target 0, then cx(0, 2) again.
  std::vector<Gate> expected = {g2(GateKind::Cx, 0, 2)};
  decompose_toffoli_gate(expected, 3, 2, 0);
  expected.push_back(g2(GateKind::Cx, 0, 2));
  EXPECT_EQ(describe(out), describe(make_circuit(4, expected)));
  EXPECT_EQ(out.num_clbits, 1u);
}

TEST(DecomposeCzTest, SecondOperandIsConjugated) {
  const Circuit out = decompose_cz_gates(make_circuit(4, {g2(GateKind::Cz, 3, 1)}));
  // The h pair goes on the second operand, 1, while 3 stays the cx control.
  EXPECT_EQ(describe(out), (std::vector<std::string>{"h 1", "cx 3 1", "h 1"}));
}

TEST(DecomposeTest, ExpansionsEqualTheGatesExactly) {
  // Operand orders that are not ascending catch a swapped control and target.
  const std::vector<Gate> targets = {g3(GateKind::Ccx, 0, 1, 2),   g3(GateKind::Ccx, 2, 0, 1),
                                     g3(GateKind::Ccz, 1, 2, 0),   g3(GateKind::Ccz, 0, 1, 2),
                                     g3(GateKind::Cswap, 0, 1, 2), g3(GateKind::Cswap, 2, 0, 1),
                                     g3(GateKind::Cswap, 1, 2, 0)};
  for (const Gate& target : targets) {
    const Circuit out = decompose_toffoli(make_circuit(3, {target}));
    const std::optional<int> phase = equal_up_to_phase(out.gates, target, 3);
    ASSERT_TRUE(phase.has_value()) << describe(target);
    EXPECT_EQ(*phase, 0) << describe(target);
  }
  for (const Gate& target : {g2(GateKind::Cz, 0, 1), g2(GateKind::Cz, 2, 0)}) {
    const Circuit out = decompose_cz_gates(make_circuit(3, {target}));
    const std::optional<int> phase = equal_up_to_phase(out.gates, target, 3);
    ASSERT_TRUE(phase.has_value()) << describe(target);
    EXPECT_EQ(*phase, 0) << describe(target);
  }
}

TEST(DecomposeTest, TheSimulatorTellsDifferentGatesApart) {
  // Guards the check above: a wrong network must not compare equal.
  std::vector<Gate> network;
  decompose_toffoli_gate(network, 0, 1, 2);
  // The network is Ccx(0, 1, 2), so it must differ from a Toffoli with another target and from a
  // controlled swap.
  EXPECT_FALSE(equal_up_to_phase(network, g3(GateKind::Ccx, 1, 2, 0), 3).has_value());
  EXPECT_FALSE(equal_up_to_phase(network, g3(GateKind::Cswap, 2, 0, 1), 3).has_value());
  // Gate index 2 is "tdg 2". Turning it into t 2 must break equality at every one of the eight
  // phases.
  network[2] = g1(GateKind::T, 2);
  EXPECT_FALSE(equal_up_to_phase(network, g3(GateKind::Ccx, 0, 1, 2), 3).has_value());
}

TEST(DecomposeTest, OtherGatesAreCopiedInOrder) {
  const Circuit in = make_circuit(4,
                                  {g1(GateKind::H, 0), testing::rz(1), g2(GateKind::Cx, 0, 3), Gate::measure(2, 1),
                                   g2(GateKind::Swap, 0, 1), g2(GateKind::Cz, 1, 2), g3(GateKind::Ccx, 1, 2, 3)},
                                  2);
  const Circuit toffoli = decompose_toffoli(in);
  // `in` has seven gates with Ccx last: the first six are copied as they are (Cz included), and
  // Ccx becomes fifteen gates.
  ASSERT_EQ(toffoli.gates.size(), 6u + 15u);
  EXPECT_EQ(describe(make_circuit(4, {toffoli.gates.begin(), toffoli.gates.begin() + 6})),
            describe(make_circuit(4, {in.gates.begin(), in.gates.begin() + 6})));
  const Circuit cz = decompose_cz_gates(in);
  std::vector<std::string> expected = describe(in);
  // Index 5 is the Cz, which is replaced in place by its three-gate expansion.
  expected.erase(expected.begin() + 5);
  expected.insert(expected.begin() + 5, {"h 2", "cx 1 2", "h 2"});
  EXPECT_EQ(describe(cz), expected);
  EXPECT_EQ(cz.num_clbits, 2u);

  // Neither leaves its kinds behind; without them the circuit comes back unchanged.
  EXPECT_FALSE(gate_kind_set(toffoli.gates).intersects(kToffoliDecompositionKinds));
  EXPECT_FALSE(gate_kind_set(cz.gates).intersects(kCzDecompositionKinds));
  // Running the two passes in either order yields the same gate list.
  EXPECT_EQ(describe(decompose_toffoli(cz)), describe(decompose_cz_gates(toffoli)));
  const Circuit plain = make_circuit(2, {g1(GateKind::X, 0), g2(GateKind::Cx, 1, 0)});
  EXPECT_EQ(describe(decompose_toffoli(plain)), describe(plain));
  EXPECT_EQ(describe(decompose_cz_gates(plain)), describe(plain));
}

}  // namespace
}  // namespace vorn
