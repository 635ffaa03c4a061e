// The Clifford+T words rotation synthesis produces, pinned byte for byte.
//
// Grid synthesis is deterministic for a seed only while its process-wide memo tables hold the same
// answers, so the words depend on what the process synthesised before. The test therefore runs a
// fixed list in a fixed order and only as the first synthesis of its process (ctest runs every
// test case in a process of its own). Set VORN_WRITE_GOLDEN=1 to rewrite the file instead of
// comparing with it (only when a change of the words is intended).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "optimize_test_util.h"
#include "synthesis/decompose_rotations.h"

namespace vorn {
namespace {

const std::filesystem::path kGoldenFile = std::filesystem::path(VORN_GOLDEN_DIR) / "rotation_words.txt";

// One letter per gate (sdg and tdg in lower case), and the qubit of every gate of a two-qubit
// replacement.
char gate_letter(GateKind kind) {
  switch (kind) {
    case GateKind::H: return 'H';
    case GateKind::S: return 'S';
    case GateKind::Sdg: return 's';
    case GateKind::T: return 'T';
    case GateKind::Tdg: return 't';
    case GateKind::Z: return 'Z';
    case GateKind::X: return 'X';
    case GateKind::Cx: return 'C';
    default: return '?';
  }
}

std::string encode(const Circuit& circuit) {
  std::string text;
  for (const Gate& gate : circuit.gates) {
    text += gate_letter(gate.kind());
    if (circuit.num_qubits > 1 && gate.kind() != GateKind::Cx) text += static_cast<char>('0' + gate.qubit());
  }
  return text;
}

std::string epsilon_text(double epsilon) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", epsilon);
  return buf;
}

// The fixed list: z-rotations over a spread of angles at four epsilons, then every rotation kind.
std::vector<std::pair<Gate, double>> golden_cases() {
  std::vector<std::pair<Gate, double>> cases;
  const std::vector<Angle> angles = {
      Angle::from_f64(0.1),      Angle::from_f64(-0.7),    Angle::from_f64(1.234567),  Angle::from_f64(2.9),
      Angle::from_f64(-3.05),    Angle::from_f64(1e-3),    Angle::rational(1, 3),      Angle::rational(-22, 7),
      Angle::rational(355, 113), Angle::pi_multiple(1, 7), Angle::pi_multiple(-5, 12), Angle::pi_multiple(13, 17),
  };
  for (double epsilon : {1e-5, 1e-10, 1e-15, 1e-20}) {
    for (const Angle& angle : angles) cases.emplace_back(Gate::rotation(GateKind::Rz, 0, angle), epsilon);
  }
  for (double epsilon : {1e-5, 1e-12}) {
    cases.emplace_back(Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.61)), epsilon);
    cases.emplace_back(Gate::rotation(GateKind::P, 0, Angle::from_f64(0.62)), epsilon);
    cases.emplace_back(Gate::rotation(GateKind::Rx, 0, Angle::from_f64(0.63)), epsilon);
    cases.emplace_back(Gate::rotation(GateKind::Ry, 0, Angle::from_f64(0.64)), epsilon);
    cases.emplace_back(Gate::controlled_rotation(GateKind::Cp, 0, 1, Angle::from_f64(0.65)), epsilon);
    cases.emplace_back(Gate::controlled_rotation(GateKind::Crx, 0, 1, Angle::from_f64(0.66)), epsilon);
    cases.emplace_back(Gate::controlled_rotation(GateKind::Cry, 1, 0, Angle::from_f64(0.67)), epsilon);
    cases.emplace_back(Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::from_f64(0.68)), epsilon);
  }
  return cases;
}

std::string synthesise_golden_list() {
  std::string text;
  for (const auto& [gate, epsilon] : golden_cases()) {
    const std::size_t qubits = gate.qubits().size();
    Result<Circuit, std::string> out = decompose_rotations_run(testing::make_circuit(qubits, {gate}), epsilon);
    text += testing::describe(gate) + " @ " + epsilon_text(epsilon) + ": ";
    text += out.ok() ? encode(out.value()) : "error: " + out.error();
    text += "\n";
  }
  return text;
}

TEST(RotationGoldenWords, FixedListInAFreshProcess) {
  const std::string words = synthesise_golden_list();
  const char* write = std::getenv("VORN_WRITE_GOLDEN");
  if (write != nullptr && std::string(write) == "1") {
    std::filesystem::create_directories(kGoldenFile.parent_path());
    std::ofstream(kGoldenFile, std::ios::binary) << words;
    GTEST_SKIP() << "rewrote " << kGoldenFile;
  }
  std::ifstream in(kGoldenFile, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << kGoldenFile;
  std::ostringstream recorded;
  recorded << in.rdbuf();
  const std::string expected = recorded.str();
  if (words == expected) return;
  // Name the first line that differs rather than dumping both files.
  std::istringstream got_lines(words), want_lines(expected);
  std::string got, want;
  for (int line = 1;; ++line) {
    const bool more_got = static_cast<bool>(std::getline(got_lines, got));
    const bool more_want = static_cast<bool>(std::getline(want_lines, want));
    if (!more_got && !more_want) break;
    if (got != want) {
      FAIL() << "line " << line << " differs\n  got:  " << got << "\n  want: " << want;
    }
  }
  FAIL() << "the words differ from " << kGoldenFile;
}

}  // namespace
}  // namespace vorn
