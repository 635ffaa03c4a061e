/*
 * Turns the raw options of one call into an OptimizerConfig, checking them in a fixed order and
 * returning the first failure's message. The level and SuperOpt gate parsers also work on their
 * own, and the positive-number checks reject only a present zero.
 */
#include "pass/options.h"

#include <cmath>
#include <utility>

#include "support/text.h"

namespace vorn {
namespace {

// Lowers only A to Z and leaves every other byte alone, so O1 becomes o1 and the comparisons below
// are ASCII case-insensitive.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The kinds SuperOpt can emit, in the text form shown in its messages.
std::string emittable_kinds_text() { return kMurmBasisKinds.to_string(); }

}  // namespace

Result<OptimizationLevel, std::string> parse_optimization_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "1" || lower == "o1") return OptimizationLevel::O1;
  if (lower == "2" || lower == "o2") return OptimizationLevel::O2;
  if (lower == "3" || lower == "o3") return OptimizationLevel::O3;
  if (lower == "super" || lower == "osuper") return OptimizationLevel::Osuper;
  // The message quotes the text as given, not its lowered form.
  return failure("unknown optimization level " + debug_quote(text) + "; expected 'O1', 'O2', 'O3', or 'Osuper'");
}

Result<SuperOptGates, std::string> parse_superopt_gates(std::string_view text) {
  // Empty text is refused first; auto and base match only exactly, so Auto goes on to be parsed as
  // a gate name.
  if (text.empty()) return failure(std::string("--superopt-gates requires 'auto', 'base', or a non-empty gate list"));
  if (text == "auto") return SuperOptGates::auto_basis();
  if (text == "base") return SuperOptGates::base();
  GateKindSet kinds;
  size_t start = 0;
  // Splits at each comma: for h,cx the first piece is text[0,1), which is h, start moves to 2, and
  // the last piece runs to the end, cx. Nothing is trimmed, so a piece with a space or the empty
  // piece after a trailing comma goes to gate_kind_from_name as it stands.
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const std::optional<GateKind> kind = gate_kind_from_name(piece);
    // A name must first be a known kind and then one SuperOpt can emit; the first piece failing
    // either check ends the parse.
    if (!kind)
      return failure("unsupported SuperOpt gate " + debug_quote(piece) + "; expected a subset of " +
                     emittable_kinds_text());
    if (!kMurmBasisKinds.contains(*kind))
      return failure("gate " + debug_quote(piece) + " cannot be emitted by SuperOpt; expected a subset of " +
                     emittable_kinds_text());
    kinds.insert(*kind);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return SuperOptGates::explicit_set(kinds);
}

Result<std::optional<uint64_t>, std::string> check_positive_option(std::optional<uint64_t> value,
                                                                   std::string_view name) {
  // An absent value passes unchanged; only a present 0 fails.
  if (value && *value == 0) return failure(std::string(name) + " must be a positive integer");
  return value;
}

Result<OptimizerConfig, std::string> validate_optimizer_options(const OptimizerOptions& options) {
  OptimizerConfig config;

  // Checked first and whether or not a rotation decomposition is requested, so that a bad
  // epsilon never goes unnoticed.
  if (!std::isfinite(options.rz_epsilon) || !(options.rz_epsilon > 0.0))
    return failure(std::string("rz_epsilon must be a positive, finite number"));
  config.rz_epsilon = options.rz_epsilon;

  if (options.passes) {
    // An empty list is refused; otherwise each name is parsed in order and the first unknown one
    // is the failure, before the clash with decomposition options is looked at.
    if (options.passes->empty()) return failure(std::string("passes must contain at least one pass name"));
    std::vector<PassKind> kinds;
    kinds.reserve(options.passes->size());
    for (const std::string& name : *options.passes) {
      VORN_TRY(const PassKind kind, parse_pass_name(name));
      kinds.push_back(kind);
    }
    if (options.decompose_rotations || options.decompose_rz || options.decompose_cz || options.decompose_ccx)
      return failure(std::string(
          "passes cannot be combined with decomposition options; include the decomposition passes instead"));
    config.passes = std::move(kinds);
  }

  // The level is checked even when a pass list makes it irrelevant.
  VORN_TRY(config.level, parse_optimization_level(options.level));

  const std::pair<const std::optional<uint64_t>*, const char*> positive[] = {
      {&options.superopt_qubits, "superopt_qubits"},
      {&options.superopt_window_gates, "superopt_window_gates"},
      {&options.superopt_murm_entries, "superopt_murm_entries"},
  };
  for (const auto& [value, name] : positive) {
    // Only the check's outcome matters; the config takes the original optionals right after.
    VORN_TRY([[maybe_unused]] const std::optional<uint64_t> checked, check_positive_option(*value, name));
  }
  config.superopt_qubits = options.superopt_qubits;
  config.superopt_window_gates = options.superopt_window_gates;
  config.superopt_murm_entries = options.superopt_murm_entries;

  VORN_TRY(config.superopt_gates, parse_superopt_gates(options.superopt_gates));

  config.fixpoint = options.fixpoint;
  config.decompose_rotations = options.decompose_rotations;
  config.decompose_rz = options.decompose_rz;
  config.decompose_cz = options.decompose_cz;
  config.decompose_ccx = options.decompose_ccx;
  config.parallel = options.parallel;
  return config;
}

}  // namespace vorn
