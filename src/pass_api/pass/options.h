#pragma once
// The options of one optimisation call: their raw form as the caller gave them, the validated
// OptimizerConfig that the driver and pipelines read, and the checks between the two.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/gate_kind.h"
#include "pass/levels.h"
#include "pass/pass_kind.h"
#include "support/result.h"

namespace vorn {

// The requested SuperOpt basis. What Auto and Base stand for is the pipeline's decision; `kinds`
// is meaningful (and never empty) only for Explicit.
struct SuperOptGates {
  enum class Tag : uint32_t { Auto = 0, Base = 1, Explicit = 2 };
  Tag tag = Tag::Auto;
  GateKindSet kinds;

  static SuperOptGates auto_basis() { return {Tag::Auto, {}}; }
  static SuperOptGates base() { return {Tag::Base, {}}; }
  static SuperOptGates explicit_set(GateKindSet kinds) { return {Tag::Explicit, kinds}; }
  bool operator==(const SuperOptGates&) const = default;
};

inline constexpr double kDefaultRzEpsilon = 1e-10;

// The options as given, before any check; every member holds its default when omitted.
struct OptimizerOptions {
  std::string level = "O3";
  std::optional<std::vector<std::string>> passes;
  bool fixpoint = false;
  bool decompose_rotations = false;
  bool decompose_rz = false;
  bool decompose_cz = false;
  bool decompose_ccx = false;
  double rz_epsilon = kDefaultRzEpsilon;
  bool parallel = false;
  std::optional<uint64_t> superopt_qubits;
  std::optional<uint64_t> superopt_window_gates;
  std::optional<uint64_t> superopt_murm_entries;
  std::string superopt_gates = "auto";
};

// The validated options of one call.
struct OptimizerConfig {
  std::optional<std::vector<PassKind>> passes;  // in the order given, repetitions kept
  OptimizationLevel level = OptimizationLevel::O3;
  bool fixpoint = false;
  bool decompose_rotations = false;
  bool decompose_rz = false;
  bool decompose_cz = false;
  bool decompose_ccx = false;
  bool parallel = false;
  double rz_epsilon = kDefaultRzEpsilon;          // positive and finite
  std::optional<uint64_t> superopt_qubits;        // positive when present
  std::optional<uint64_t> superopt_window_gates;  // positive when present
  std::optional<uint64_t> superopt_murm_entries;  // positive when present
  SuperOptGates superopt_gates;
};

// Case-insensitive (ASCII) "1"/"o1", "2"/"o2", "3"/"o3", "super"/"osuper"; otherwise
// unknown optimization level "<text>"; expected 'O1', 'O2', 'O3', or 'Osuper'
Result<OptimizationLevel, std::string> parse_optimization_level(std::string_view text);

// "auto", "base" (exactly), or kind names separated by "," with nothing trimmed; each name must be
// a kind SuperOpt can emit (h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz).
Result<SuperOptGates, std::string> parse_superopt_gates(std::string_view text);

// The value unchanged, or "<name> must be a positive integer" when it is present and 0.
Result<std::optional<uint64_t>, std::string> check_positive_option(std::optional<uint64_t> value,
                                                                   std::string_view name);

// Checks the options in a fixed order and stops at the first failure, whose message the module
// raises as ValueError: rz_epsilon; the pass names; passes combined with a decomposition option;
// the level; superopt_qubits, superopt_window_gates, superopt_murm_entries; superopt_gates.
Result<OptimizerConfig, std::string> validate_optimizer_options(const OptimizerOptions& options);

}  // namespace vorn
