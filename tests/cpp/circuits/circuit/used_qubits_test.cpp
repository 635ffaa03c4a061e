// The dense numbering of the used qubits, through both lookups (the direct table and the hash table
// for sparse registers), and the operand numbers handed out with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "circuit/gate.h"
#include "circuit/used_qubits.h"
#include "support/fault.h"

namespace vorn {
namespace {

using K = GateKind;

std::vector<std::uint32_t> as_vector(std::span<const std::uint32_t> values) { return {values.begin(), values.end()}; }
constexpr std::uint64_t kMaxDeclared = 4294967295u;

// `count` gates over the qubits in `pool`, one to three distinct operands each, with runs of gates
// on one qubit so that repeated consecutive operands occur.
std::vector<Gate> seeded_gates(std::uint32_t seed, const std::vector<std::uint32_t>& pool, int count) {
  // A fixed seed makes every call with the same pool and count yield the same gates, so each case
  // is reproducible.
  std::mt19937 rng(seed);
  std::vector<Gate> gates;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t a = pool[rng() % pool.size()];
    std::uint32_t b = pool[rng() % pool.size()];
    std::uint32_t c = pool[rng() % pool.size()];
    // count is the number of draws, not of gates: case 0 adds two gates on one qubit, and case 2
    // adds none when its three picks are not distinct.
    switch (rng() % 4) {
      case 0:
        gates.push_back(Gate::one_qubit(K::H, a));
        gates.push_back(Gate::one_qubit(K::T, a));
        break;
      case 1:
        // A repeated b moves to the pool entry after a, wrapping at the end; this keeps cx
        // operands distinct when the pool holds at least two distinct entries.
        if (b == a) b = pool[(std::find(pool.begin(), pool.end(), a) - pool.begin() + 1) % pool.size()];
        gates.push_back(Gate::two_qubit(K::Cx, a, b));
        break;
      case 2:
        if (b == a || c == a || c == b) break;
        gates.push_back(Gate::three_qubit(K::Ccx, a, b, c));
        break;
      default: gates.push_back(Gate::one_qubit(K::S, b));
    }
  }
  return gates;
}

TEST(UsedQubits, NumbersTheUsedQubitsAscendingAndEachOperandAlike) {
  std::vector<std::uint32_t> scattered;  // 300 qubits spread over the whole 32-bit range
  // For i = 299 the value is 4294967294 - 4280650543 = 14316751, so all 300 values stay positive,
  // distinct and descending.
  for (std::uint32_t i = 0; i < 300; ++i) scattered.push_back(4294967294u - i * 14316557u);
  struct Case {
    const char* label;
    std::vector<std::uint32_t> pool;
    std::uint64_t num_qubits;
    int gates;
  } cases[] = {
      {"contiguous (direct table)", {0, 1, 2, 3, 4, 5, 6, 7}, 8, 200},
      {"scattered in a small register (direct table)", {3, 900, 17, 1000, 64}, 1024, 50},
      {"huge register, few qubits (hash table)", {4294967294u, 0, 77, 123456789}, kMaxDeclared, 100},
      {"huge register, enough qubits to grow the hash table", scattered, kMaxDeclared, 2000},
  };
  for (const Case& c : cases) {
    const std::vector<Gate> gates = seeded_gates(7, c.pool, c.gates);
    const NumberedOperands numbered(gates, c.num_qubits);
    const UsedQubits& used = numbered.qubits;
    // Every pool qubit is below num_qubits, so no operand may be reported outside.
    ASSERT_FALSE(used.outside()) << c.label;

    std::vector<std::uint32_t> expected_used;
    for (const Gate& gate : gates) {
      for (const std::uint32_t q : gate.qubits()) expected_used.push_back(q);
    }
    std::vector<std::uint32_t> operands = expected_used;
    std::sort(expected_used.begin(), expected_used.end());
    expected_used.erase(std::unique(expected_used.begin(), expected_used.end()), expected_used.end());
    EXPECT_EQ(as_vector(used.used()), expected_used) << c.label;
    EXPECT_EQ(used.size(), expected_used.size()) << c.label;

    // The operand numbers are the dense numbers of the operands, in gate and operand order.
    for (std::uint32_t& q : operands) {
      // The expected dense number is the position in the sorted, deduplicated list: with used {0,
      // 77, 123456789, 4294967294}, qubit 77 maps to 1.
      q = static_cast<std::uint32_t>(std::lower_bound(expected_used.begin(), expected_used.end(), q) -
                                     expected_used.begin());
    }
    EXPECT_EQ(numbered.operands, operands) << c.label;
    for (std::uint32_t d = 0; d < expected_used.size(); ++d) EXPECT_EQ(used.dense(expected_used[d]), d) << c.label;

    // The plain numbering (no operands asked for) is the same.
    const UsedQubits plain(gates, c.num_qubits);
    EXPECT_EQ(as_vector(plain.used()), expected_used) << c.label;
    for (std::uint32_t d = 0; d < expected_used.size(); ++d) EXPECT_EQ(plain.dense(expected_used[d]), d) << c.label;
  }
}

TEST(UsedQubits, SeveralGateListsShareOneNumbering) {
  const std::vector<Gate> first = {Gate::one_qubit(K::H, 4000000000u), Gate::two_qubit(K::Cx, 5, 4000000000u)};
  const std::vector<Gate> second = {Gate::one_qubit(K::X, 9), Gate::one_qubit(K::X, 5)};
  // The numbering runs over the union of both lists, {5, 9, 4000000000}, so 9 gets dense number 1.
  const UsedQubits used({first, second}, kMaxDeclared);
  EXPECT_EQ(as_vector(used.used()), (std::vector<std::uint32_t>{5, 9, 4000000000u}));
  EXPECT_EQ(used.dense(9), 1u);
}

TEST(UsedQubits, FirstOperandOutsideTheRegisterIsNamedAndNothingNumbered) {
  const std::vector<Gate> gates = {Gate::one_qubit(K::H, 1), Gate::two_qubit(K::Cx, 0, 2), Gate::one_qubit(K::X, 2),
                                   Gate::one_qubit(K::X, 3)};
  // With a declared count of 2, gate 1 (cx 0, 2) holds the first operand not below it; the later x
  // on 3 is not reported, and both the numbering and the operand list stay empty.
  const NumberedOperands numbered(gates, 2);
  ASSERT_TRUE(numbered.qubits.outside());
  EXPECT_EQ(numbered.qubits.outside()->gate, 1u);
  EXPECT_EQ(numbered.qubits.outside()->qubit, 2u);
  EXPECT_EQ(numbered.qubits.size(), 0u);
  EXPECT_TRUE(numbered.operands.empty());
}

TEST(UsedQubits, HashLookupOfAQubitNotInUseIsABrokenInvariant) {
  const std::vector<Gate> gates = {Gate::one_qubit(K::H, 4000000000u), Gate::one_qubit(K::H, 7)};
  struct Case {
    const char* label;
    const char* not_in_use;
    std::string message;
  } cases[] = {
      {"the caller's text", "gate cancellation: qubit not in use", "gate cancellation: qubit not in use"},
      {"no text given", nullptr, "qubit 8 is not in use"},
  };
  for (const Case& c : cases) {
    // Under the largest declared count, 7 and 4000000000 are in use; 7 is the smaller, so its
    // dense number is 0. Asking for 8, which no gate uses, faults with the caller's text when one
    // is given and otherwise with a message naming the qubit.
    const UsedQubits used(gates, kMaxDeclared, c.not_in_use);
    EXPECT_EQ(used.dense(7), 0u) << c.label;
    try {
      (void)used.dense(8);
      ADD_FAILURE() << c.label << ": no fault";
    } catch (const InternalFault& fault) {
      EXPECT_EQ(fault.message(), c.message) << c.label;
    }
  }
}

TEST(UsedQubits, NoGatesNumberNothing) {
  // An empty gate list yields no outside operand, no used qubits and no operands.
  const NumberedOperands numbered(std::vector<Gate>{}, kMaxDeclared);
  EXPECT_FALSE(numbered.qubits.outside());
  EXPECT_EQ(numbered.qubits.size(), 0u);
  EXPECT_TRUE(numbered.operands.empty());
}

}  // namespace
}  // namespace vorn
