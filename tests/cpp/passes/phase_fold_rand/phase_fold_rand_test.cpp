// Randomized phase folding and its GF(2^128) parity tags.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "angle_stats/angle_stats.h"
#include "angle_test_util.h"
#include "circuit/circuit.h"
#include "optimize_test_util.h"
#include "phase_fold_rand/parity_tag.h"
#include "phase_fold_rand/phase_fold_rand.h"
#include "support/fault.h"
#include "support/random_keys.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

using testing::angle_of;
using testing::describe;
using testing::g1;
using testing::g2;
using testing::g3;
using testing::make_circuit;

// Two fixed key pairs; the key-independence test expects identical output under both.
constexpr HashKeys kKeysA{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
constexpr HashKeys kKeysB{0x5555aaaa5555aaaaULL, 0x0f0f0f0f0f0f0f0fULL};

Gate rz(std::uint32_t q, std::string_view angle) { return testing::rz(q, angle_of(angle)); }

// Installs the given keys, so the parity tags drawn during the pass repeat from call to call. Each
// call also uses a fresh pass context.
std::vector<std::string> fold(const Circuit& circuit, HashKeys keys = kKeysA) {
  fix_thread_hash_keys(keys);
  AngleContext ctx = AngleContext::for_passes();
  const Circuit out = phase_fold_rand(circuit, ctx);
  EXPECT_EQ(out.num_qubits, circuit.num_qubits);
  EXPECT_EQ(out.num_clbits, circuit.num_clbits);
  return describe(out);
}

// ---------------------------------------------------------------------------------------------
// Random parity tags

TEST(RandomParityTag, DrawnFromTheThreadKeys) {
  // Drawing 128 bits from freshly fixed keys and then refixing them shows random_parity_tag takes
  // its tag from those same bits, as parity_tag(hi, lo), with degree 1. A second draw must give a
  // different tag.
  fix_thread_hash_keys(kKeysA);
  const Random128 first = take_random128(thread_hash_keys());
  fix_thread_hash_keys(kKeysA);
  const ParityState again = random_parity_tag();
  EXPECT_EQ(again.tag, parity_tag(first.hi, first.lo));
  EXPECT_EQ(again.degree, 1u);
  EXPECT_NE(random_parity_tag().tag, again.tag);
}

// ---------------------------------------------------------------------------------------------
// GF(2^128) products

TEST(ParityTagProduct, FieldLaws) {
  // A tag is a polynomial over GF(2), bit i holding x^i: 2 is x, and parity_tag(hi, lo) puts hi in
  // bits 64 to 127.
  const ParityTag x = 2;
  const ParityTag top = parity_tag(std::uint64_t{1} << 63, 0);  // x^127
  struct Case {
    const char* name;
    ParityTag a, b, product;
  };
  // x^128 reduces to 0x87, that is x^7 + x^2 + x + 1. So x^127 * x^2 = x * 0x87 = 0x87 << 1. (x +
  // 1)^2 is x^2 + 1 because the cross terms cancel mod 2.
  const Case cases[] = {
      {"one is neutral", parity_tag(0xdeadbeef, 0x12345), 1, parity_tag(0xdeadbeef, 0x12345)},
      {"zero absorbs", parity_tag(7, 9), 0, 0},
      {"x * x", x, x, 4},
      {"x^127 * x reduces by 0x87", top, x, 0x87},
      {"x^64 * x^64 reduces by 0x87", parity_tag(1, 0), parity_tag(1, 0), 0x87},
      {"x^127 * x^2", top, 4, 0x87 << 1},
      {"(x + 1)^2 = x^2 + 1", 3, 3, 5},
  };
  // Each product is checked in both orders, catching a multiply that treats its arguments
  // unequally.
  for (const Case& c : cases) {
    EXPECT_TRUE(gf128_multiply(c.a, c.b) == c.product) << c.name;
    EXPECT_TRUE(gf128_multiply(c.b, c.a) == c.product) << c.name << " (swapped)";
  }

  // On random tags, multiplication must commute, associate and distribute over xor, which is the
  // field's addition.
  std::mt19937_64 rng(7);
  auto draw = [&] { return parity_tag(rng(), rng()); };
  for (int i = 0; i < 200; ++i) {
    const ParityTag a = draw(), b = draw(), c = draw();
    EXPECT_TRUE(gf128_multiply(a, b) == gf128_multiply(b, a));
    EXPECT_TRUE(gf128_multiply(gf128_multiply(a, b), c) == gf128_multiply(a, gf128_multiply(b, c)));
    EXPECT_TRUE(gf128_multiply(a, b ^ c) == (gf128_multiply(a, b) ^ gf128_multiply(a, c)));
  }
}

// ---------------------------------------------------------------------------------------------
// The pass

struct FoldCase {
  const char* name;
  std::uint64_t num_qubits;
  std::vector<Gate> input;
  std::vector<std::string> expected;
};

// Each case prints the expected result. The first: cx 0 1 gives qubit 1 the value a xor b, and
// after cx 0 1 then cx 1 0 qubit 0 holds a xor b. So the two t meet as s at the second t. In the
// polarity case, seen from the x-negated value, the first t counts -pi/4, and with tdg that gives
// -pi/2, emitted as sdg.
std::vector<FoldCase> fold_cases() {
  using K = GateKind;
  return {
      {"two t on a xor b merge into s at the second, on its qubit",
       2,
       {g2(K::Cx, 0, 1), g1(K::T, 1), g2(K::Cx, 0, 1), g2(K::Cx, 1, 0), g1(K::T, 0)},
       {"cx 0 1", "cx 0 1", "cx 1 0", "s 0"}},
      {"t on f and t on not f cancel", 1, {g1(K::H, 0), g1(K::T, 0), g1(K::X, 0), g1(K::T, 0)}, {"h 0", "x 0"}},
      {"polarity: t on f and tdg on not f give s on f", 1, {g1(K::T, 0), g1(K::X, 0), g1(K::Tdg, 0)}, {"x 0", "sdg 0"}},
      {"phase on a reset qubit is global", 1, {g1(K::Reset, 0), g1(K::T, 0)}, {"reset 0"}},
      {"phase on the constant one is global", 1, {g1(K::Reset, 0), g1(K::X, 0), rz(0, "1/3")}, {"reset 0", "x 0"}},
      {"lone rz(pi/4) comes out as t", 1, {rz(0, "pi/4")}, {"t 0"}},
      {"lone rz(pi/4 + 1/10) needs two gates and stays", 1, {rz(0, "pi/4 + 1/10")}, {describe(rz(0, "pi/4 + 1/10"))}},
      {"a merge needing more gates than it replaces is refused",
       1,
       {rz(0, "1/10"), rz(0, "3*pi/4")},
       {describe(rz(0, "1/10")), describe(rz(0, "3*pi/4"))}},
      {"rz and t merge exactly", 1, {rz(0, "pi/8"), g1(K::T, 0)}, {describe(rz(0, "3*pi/8"))}},
      {"three t: merged phase moves to the last", 1, {g1(K::T, 0), g1(K::T, 0), g1(K::T, 0)}, {"s 0", "t 0"}},
      {"different functions stay apart", 2, {g1(K::T, 0), g1(K::T, 1)}, {"t 0", "t 1"}},
      {"h renews the variable even when undone",
       1,
       {g1(K::T, 0), g1(K::H, 0), g1(K::H, 0), g1(K::T, 0)},
       {"t 0", "h 0", "h 0", "t 0"}},
      {"diagonal gates and measure are transparent",
       3,
       {g1(K::T, 0), g2(K::Cz, 0, 1), g3(K::Ccz, 0, 1, 2), Gate::measure(0, 0), g1(K::T, 0)},
       {"cz 0 1", "ccz 0 1 2", "measure 0 0", "s 0"}},
      {"toffoli products are tracked (and commute)",
       3,
       {g3(K::Ccx, 0, 1, 2), g1(K::T, 2), g3(K::Ccx, 0, 1, 2), g3(K::Ccx, 1, 0, 2), g1(K::T, 2)},
       {"ccx 0 1 2", "ccx 0 1 2", "ccx 1 0 2", "s 2"}},
      {"a toffoli undone restores the target's function",
       3,
       {g1(K::T, 2), g3(K::Ccx, 0, 1, 2), g3(K::Ccx, 0, 1, 2), g1(K::T, 2)},
       {"ccx 0 1 2", "ccx 0 1 2", "s 2"}},
      {"toffoli with a constant-zero control leaves the target",
       3,
       {g1(K::Reset, 1), g1(K::T, 2), g3(K::Ccx, 0, 1, 2), g1(K::T, 2)},
       {"reset 1", "ccx 0 1 2", "s 2"}},
      {"merged phase of zero removes the anchor too",
       2,
       {g1(K::S, 0), g2(K::Cx, 1, 0), g2(K::Cx, 1, 0), g1(K::Sdg, 0)},
       {"cx 1 0", "cx 1 0"}},
  };
}

TEST(PhaseFoldRand, EdgeCases) {
  for (const FoldCase& c : fold_cases()) {
    EXPECT_EQ(fold(make_circuit(c.num_qubits, c.input, 1)), c.expected) << c.name;
  }
}

TEST(PhaseFoldRand, EmptyCircuitKeepsCounts) {
  // An empty circuit yields no gates, even at the largest 32-bit qubit and clbit counts. fold also
  // checks those counts come back unchanged.
  EXPECT_TRUE(fold(make_circuit(5, {}, 3)).empty());
  EXPECT_TRUE(fold(make_circuit(4294967295u, {}, 4294967295u)).empty());
}

// Every kind that does not permute basis states ends all open terms.
TEST(PhaseFoldRand, BarrierKindsPreventMerging) {
  // Each barrier sits on qubits 1 to 3, away from qubit 0, yet it must still stop the two t on
  // qubit 0 merging. Only angled kinds get the pi/3 angle.
  const GateKind barriers[] = {GateKind::P,    GateKind::Y,  GateKind::Sx,   GateKind::Rx,  GateKind::Ry,
                               GateKind::Swap, GateKind::Cy, GateKind::Cp,   GateKind::Crx, GateKind::Cry,
                               GateKind::Crz,  GateKind::Ch, GateKind::Cswap};
  const std::uint32_t far_qubits[] = {1, 2, 3};
  const Angle angle = Angle::pi_multiple(1, 3);
  for (GateKind kind : barriers) {
    const Gate barrier = Gate::from_operands(kind, {far_qubits, gate_kind_info(kind).qubit_operands},
                                             gate_kind_info(kind).has_angle ? &angle : nullptr);
    const Circuit circuit = make_circuit(4, {g1(GateKind::T, 0), barrier, g1(GateKind::T, 0)});
    EXPECT_EQ(fold(circuit), describe(circuit)) << kind_name(kind);
  }
  // After the barrier, terms start afresh and merge again.
  const Circuit after =
      make_circuit(2, {g1(GateKind::T, 0), g2(GateKind::Swap, 0, 1), g1(GateKind::T, 0), g1(GateKind::T, 0)});
  // The first t stays; the two after the swap merge into s.
  EXPECT_EQ(fold(after), (std::vector<std::string>{"t 0", "swap 0 1", "s 0"}));
}

// Degrees double with each round of ccx 0 1 2; cx 2 0; cx 2 1, so after r rounds qubits 0 and 1
// have degree 2^r. A ccx on them is tracked while the degree sum is at most 2^32.
TEST(PhaseFoldRand, ToffoliDegreeLimit) {
  // After 31 rounds the two degrees sum to 2^31 + 2^31 = 2^32, so the tail's ccx pair is tracked.
  // The t on qubit 3 before the pair then merges with the one after, and the first t goes while
  // the last becomes s 3. After 32 rounds the sum is 2^33 and nothing in the tail merges.
  for (const auto& [rounds, merges] : {std::pair{31, true}, std::pair{32, false}}) {
    std::vector<Gate> gates;
    for (int r = 0; r < rounds; ++r) {
      gates.push_back(g3(GateKind::Ccx, 0, 1, 2));
      gates.push_back(g2(GateKind::Cx, 2, 0));
      gates.push_back(g2(GateKind::Cx, 2, 1));
    }
    const std::vector<Gate> tail = {g1(GateKind::T, 3), g3(GateKind::Ccx, 0, 1, 3), g3(GateKind::Ccx, 0, 1, 3),
                                    g1(GateKind::T, 3)};
    gates.insert(gates.end(), tail.begin(), tail.end());
    const Circuit circuit = make_circuit(4, gates);
    std::vector<std::string> expected = describe(circuit);
    if (merges) {
      expected.erase(expected.end() - 4);  // the first t
      expected.back() = "s 3";
    }
    EXPECT_EQ(fold(circuit), expected) << rounds << " rounds";
  }
}

TEST(PhaseFoldRand, RefusedMergesKeepGatesAndAreCounted) {
  // The stats are installed for this scope. With max_work 0, the second and third t each fail to
  // merge, so two refusals are counted and all three gates remain.
  auto stats = std::make_shared<AngleStats>();
  ScopedAngleStats scope(stats);
  ResourceLimits limits;
  limits.max_work = 0;
  AngleContext ctx(limits);
  fix_thread_hash_keys(kKeysA);
  const Circuit circuit = make_circuit(1, {g1(GateKind::T, 0), g1(GateKind::T, 0), g1(GateKind::T, 0)});
  EXPECT_EQ(describe(phase_fold_rand(circuit, ctx)), describe(circuit));
  EXPECT_EQ(stats->limit_merges(), 2u);
}

TEST(PhaseFoldRand, OperandOutOfRangeIsAnInternalFault) {
  // cx 1 3 names qubit 3 on a three-qubit circuit. The fault message must give the gate's index
  // and the bad qubit. An exception of another type escapes the catch and fails the test.
  const Circuit circuit = make_circuit(3, {g1(GateKind::T, 0), g2(GateKind::Cx, 1, 3), g1(GateKind::T, 0)});
  AngleContext ctx = AngleContext::for_passes();
  try {
    (void)phase_fold_rand(circuit, ctx);
    ADD_FAILURE() << "no fault";
  } catch (const InternalFault& fault) {
    EXPECT_NE(fault.message().find("gate 1: qubit index 3 out of range"), std::string::npos) << fault.message();
  }
}

// State is sized by the qubits used: declaring 4294967295 qubits and using three gives the same
// result as declaring three (and does not try to allocate per declared qubit).
TEST(PhaseFoldRand, HugeDeclaredQubitCountCostsNothing) {
  // 4294967294 is the largest index a 4294967295-qubit register allows, so the state must follow
  // the used qubits and not the declared count.
  const std::uint32_t big[] = {0, 77777, 4294967294u};
  auto gates_on = [](const std::uint32_t(&q)[3]) {
    using K = GateKind;
    return std::vector<Gate>{g2(K::Cx, q[0], q[1]), g1(K::T, q[1]),  g2(K::Cx, q[0], q[1]),
                             g2(K::Cx, q[1], q[0]), g1(K::T, q[0]),  g2(K::Swap, q[1], q[2]),
                             g1(K::T, q[2]),        g1(K::Tdg, q[2])};
  };
  const std::uint32_t small[] = {0, 1, 2};
  const std::vector<std::string> folded_small = fold(make_circuit(3, gates_on(small)));
  // The cx sequence gives s on qubit 0. After the swap, t and tdg on the moved qubit cancel,
  // removing both.
  EXPECT_EQ(folded_small, (std::vector<std::string>{"cx 0 1", "cx 0 1", "cx 1 0", "s 0", "swap 1 2"}));
  EXPECT_EQ(fold(make_circuit(4294967295u, gates_on(big))),
            (std::vector<std::string>{"cx 0 77777", "cx 0 77777", "cx 77777 0", "s 0", "swap 77777 4294967294"}));
}

// A seeded random circuit over the kinds the pass tracks, with the odd barrier.
Circuit random_circuit(std::uint64_t seed, std::uint32_t qubits, std::size_t length) {
  using K = GateKind;
  std::mt19937_64 rng(seed);
  // Draws with repeated operands push nothing and the loop draws again. With one qubit, cx, ccx
  // and swap never appear, but the one-qubit cases still fill the circuit. Swap needs a further
  // one-in-eight draw.
  auto q = [&] { return static_cast<std::uint32_t>(rng() % qubits); };
  std::vector<Gate> gates;
  while (gates.size() < length) {
    const std::uint32_t a = q(), b = q(), c = q();
    switch (rng() % 12) {
      case 0: gates.push_back(g1(K::H, a)); break;
      case 1: gates.push_back(g1(K::X, a)); break;
      case 2:
      case 3:
        if (a != b) gates.push_back(g2(K::Cx, a, b));
        break;
      case 4:
        if (a != b && b != c && a != c) gates.push_back(g3(K::Ccx, a, b, c));
        break;
      case 5: gates.push_back(g1(K::T, a)); break;
      case 6: gates.push_back(g1(K::Tdg, a)); break;
      case 7: gates.push_back(g1(K::S, a)); break;
      case 8: gates.push_back(testing::rz(a, Angle::pi_multiple(1, 8))); break;
      case 9: gates.push_back(g1(K::Reset, a)); break;
      case 10:
        if (rng() % 8 == 0 && a != b) gates.push_back(g2(K::Swap, a, b));
        break;
      default: gates.push_back(g1(K::Z, a)); break;
    }
  }
  return make_circuit(qubits, std::move(gates));
}

// The output does not depend on the keys (no collisions occur at these sizes), and folding never
// adds gates.
TEST(PhaseFoldRand, OutputDoesNotDependOnKeys) {
  // Every listed case and 40 random circuits must print the same under kKeysA, kKeysB and a key
  // pair taken from the seed. The output may never have more gates than the input.
  for (const FoldCase& c : fold_cases()) {
    const Circuit circuit = make_circuit(c.num_qubits, c.input, 1);
    EXPECT_EQ(fold(circuit, kKeysA), fold(circuit, kKeysB)) << c.name;
  }
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const Circuit circuit = random_circuit(seed, 1 + seed % 6, 200);
    const std::vector<std::string> a = fold(circuit, kKeysA);
    EXPECT_EQ(a, fold(circuit, kKeysB)) << "seed " << seed;
    EXPECT_EQ(a, fold(circuit, HashKeys{seed, ~seed})) << "seed " << seed;
    EXPECT_LE(a.size(), circuit.gates.size()) << "seed " << seed;
  }
}

TEST(PhaseFoldRand, InputIsNotChanged) {
  // fold takes the circuit by const reference; the check confirms the printed gates are the same
  // before and after.
  const Circuit circuit = random_circuit(99, 4, 300);
  const std::vector<std::string> before = describe(circuit);
  (void)fold(circuit);
  EXPECT_EQ(describe(circuit), before);
}

}  // namespace
}  // namespace vorn
