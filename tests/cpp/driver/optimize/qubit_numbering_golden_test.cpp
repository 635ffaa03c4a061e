// Golden outputs of the passes that number the used qubits densely, on circuits whose used qubits
// are contiguous, scattered through a small register, and scattered through a register of four
// billion qubits in an order that differs from the order of first use. A change to how the
// passes number qubits must leave every output as pinned here.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "optimize/pipeline.h"
#include "optimize_test_util.h"

namespace vorn {
namespace {

using testing::describe;

// Seeded Clifford+T circuit over `qubits[0..5]` with rz rotations by multiples of pi/16.
Circuit seeded_circuit(std::uint32_t seed, const std::array<std::uint32_t, 6>& qubits, std::uint64_t num_qubits) {
  // Cx is listed twice, so it is drawn with twice the chance of any other kind (2 of 12 draws);
  // reordering or editing this table changes every pinned output.
  static constexpr GateKind kKinds[] = {GateKind::X,  GateKind::H,  GateKind::S,   GateKind::Sdg,
                                        GateKind::Z,  GateKind::T,  GateKind::Tdg, GateKind::Rz,
                                        GateKind::Cx, GateKind::Cx, GateKind::Cz,  GateKind::Ccx};
  // std::mt19937 is fully specified by the standard, so a given seed yields the same gate sequence
  // on every platform, which the pinned values rely on.
  std::mt19937 rng(seed);
  Circuit circuit;
  circuit.num_qubits = num_qubits;
  for (int i = 0; i < 400; ++i) {
    const GateKind kind = kKinds[rng() % std::size(kKinds)];
    std::vector<std::uint32_t> operands;
    // Draws distinct operands from the six given qubits; the array must hold at least three
    // distinct values (for Ccx) or this loop never ends.
    while (operands.size() < gate_kind_info(kind).qubit_operands) {
      const std::uint32_t q = qubits[rng() % qubits.size()];
      bool repeated = false;
      // A qubit already chosen for this gate is rejected and redrawn, so no gate repeats an
      // operand.
      for (std::uint32_t seen : operands) repeated = repeated || seen == q;
      if (!repeated) operands.push_back(q);
    }
    if (kind == GateKind::Rz) {
      circuit.gates.push_back(
          Gate::rotation(kind, operands[0], Angle::pi_multiple(static_cast<std::int32_t>(1 + rng() % 31), 16)));
    } else {
      circuit.gates.push_back(Gate::from_operands(kind, operands));
    }
  }
  return circuit;
}

// FNV-1a over the written gates, one per line.
std::uint64_t fingerprint(const Circuit& circuit) {
  // The hash covers the text and order of every line that describe produces, so any change to the
  // written gates changes the value.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::string& line : describe(circuit)) {
    // Each line gets a trailing newline before hashing, so splitting or merging lines changes the
    // result even when the characters are the same.
    for (const char c : line + "\n") hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

TEST(QubitNumberingGolden, PassOutputsStayAsPinned) {
  struct Layout {
    const char* label;
    std::array<std::uint32_t, 6> qubits;
    std::uint64_t num_qubits;
  };
  // The third layout uses num_qubits 4294967295, so its largest index 4294967294 is the top uint32
  // value below it; the six qubits are listed out of sorted order.
  const Layout layouts[] = {
      {"contiguous", {0, 1, 2, 3, 4, 5}, 6},
      {"scattered in a small register", {37, 2, 19, 40, 0, 11}, 41},
      {"scattered in a huge register", {4000000000u, 7, 123456789, 0, 2000000000, 4294967294u}, 4294967295u},
  };
  // layout indexes layouts; gates and fingerprint are the pinned output size and hash for that
  // pass, seed and layout.
  struct Pinned {
    PassKind pass;
    std::uint32_t seed;
    std::size_t layout;
    std::size_t gates;
    std::uint64_t fingerprint;
  };
  // Gate counts match across the three layouts except for PhaseFoldPauli on the huge register,
  // whose output (404 and 402) is longer than the 400-gate input.
  const Pinned pins[] = {
      {PassKind::CancelGates, 1, 0, 388, 0x4d9d4258c85793b1ULL},
      {PassKind::CancelGates, 1, 1, 388, 0xa006bbf5915d7048ULL},
      {PassKind::CancelGates, 1, 2, 388, 0xe6da415b983c4d9eULL},
      {PassKind::CancelGates, 2, 0, 386, 0x3a084a5eef119bfcULL},
      {PassKind::CancelGates, 2, 1, 386, 0x0e93bf25202f1f81ULL},
      {PassKind::CancelGates, 2, 2, 386, 0xbbb3e230624301d2ULL},
      {PassKind::PhaseFoldRand, 1, 0, 268, 0xad57277afe55a98aULL},
      {PassKind::PhaseFoldRand, 1, 1, 268, 0x758876bbf8a5b452ULL},
      {PassKind::PhaseFoldRand, 1, 2, 268, 0xf027100c4391f821ULL},
      {PassKind::PhaseFoldRand, 2, 0, 286, 0x43cb0af7e45d6a3aULL},
      {PassKind::PhaseFoldRand, 2, 1, 286, 0x161bbe2c69bc657eULL},
      {PassKind::PhaseFoldRand, 2, 2, 286, 0x6678b32ad672cd5aULL},
      {PassKind::PhaseFoldPauli, 1, 0, 342, 0x5522d2f50025ece3ULL},
      {PassKind::PhaseFoldPauli, 1, 1, 342, 0x0a94532249d89288ULL},
      {PassKind::PhaseFoldPauli, 1, 2, 404, 0xb6ba9bd46a1e9e58ULL},
      {PassKind::PhaseFoldPauli, 2, 0, 355, 0xaf91437d9607e89fULL},
      {PassKind::PhaseFoldPauli, 2, 1, 355, 0x6c30ce7980ad8617ULL},
      {PassKind::PhaseFoldPauli, 2, 2, 402, 0x4c53946c23362026ULL},
      {PassKind::CnotMin, 1, 0, 393, 0x812d9e00548bf060ULL},
      {PassKind::CnotMin, 1, 1, 393, 0xc4557c1d7e3cadaaULL},
      {PassKind::CnotMin, 1, 2, 393, 0x101cb319912a0a21ULL},
      {PassKind::CnotMin, 2, 0, 387, 0xc6edd1b09f7bc600ULL},
      {PassKind::CnotMin, 2, 1, 387, 0x4a0e89a04c428fc5ULL},
      {PassKind::CnotMin, 2, 2, 387, 0xda56b37059b3f73aULL},
  };
  for (const Pinned& pin : pins) {
    const Layout& layout = layouts[pin.layout];
    // Labels any failure below with the pass, seed and layout that produced it.
    SCOPED_TRACE(std::string(pass_name(pin.pass)) + " seed " + std::to_string(pin.seed) + ", " + layout.label);
    NoopObserver noop;
    Result<Circuit, OptimizeError> out = run_pass_body(seeded_circuit(pin.seed, layout.qubits, layout.num_qubits),
                                                       builtin_pass_table()[pin.pass], OptimizerConfig(), {}, noop);
    // ASSERT stops the test here on an error result, so value() is never read from a failed run.
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().gates.size(), pin.gates);
    EXPECT_EQ(fingerprint(out.value()), pin.fingerprint);
  }
}

}  // namespace
}  // namespace vorn
