/*
 * Checks how user-typed option values become typed settings: pass names parsed against
 * PASS_REGISTRY, level spellings, SuperOpt gate lists, positive-integer checks, and
 * validate_optimizer_options turning an OptimizerOptions into an OptimizerConfig. Expected error
 * texts are built from the registry at run time through listed_pass_names, so adding or reordering
 * a registry row changes the expected message without editing these tests. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pass/options.h"
#include "pass/pass_kind.h"

namespace vorn {
namespace {

// Every expectation about the passes here comes from PASS_REGISTRY. The names a user types and the
// message that lists them are written out once, in tests/python/test_arguments.py.

// The list the parser gives after an unknown name: the registry names, in registry order.
std::string listed_pass_names() {
  std::string names;
  for (const PassInfo& info : PASS_REGISTRY) {
    // A separator goes in only before the second and later names, giving "A, B, C"; an empty
    // registry would give an empty list.
    if (!names.empty()) names += ", ";
    names += info.name;
  }
  return names;
}

TEST(PassKind, EveryRegistryNameParsesToItsOwnRow) {
  // Each row's index must equal its kind's numeric value, since the accessors index the registry
  // by that value.
  for (size_t i = 0; i < PASS_REGISTRY.size(); ++i) {
    const PassInfo& info = PASS_REGISTRY[i];
    SCOPED_TRACE(std::string(info.name));
    // The accessors find a kind's row by its value.
    EXPECT_EQ(static_cast<size_t>(info.kind), i);
    EXPECT_EQ(pass_name(info.kind), info.name);
    EXPECT_EQ(pass_description(info.kind), info.description);
    Result<PassKind, std::string> parsed = parse_pass_name(info.name);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value(), info.kind);
    // The name is compared exactly: no other case, nothing around it.
    std::string lower(info.name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& near : {lower, std::string(info.name) + " ", " " + std::string(info.name)}) {
      // An all-lowercase registry name makes `lower` equal the name itself; skipping it keeps the
      // test from expecting a valid name to fail.
      if (near != info.name) {
        EXPECT_FALSE(parse_pass_name(near).ok()) << near;
      }
    }
  }
}

TEST(PassKind, LabelsArePresentAndTellThePassesApart) {
  std::set<std::string_view> labels;
  for (const PassInfo& info : PASS_REGISTRY) {
    EXPECT_FALSE(pass_label(info.kind).empty()) << info.name;
    // insert reports false for a label already present, so the message names the second pass that
    // reuses it.
    EXPECT_TRUE(labels.insert(pass_label(info.kind)).second) << info.name << ": " << pass_label(info.kind);
  }
}

TEST(PassKind, AliasParsesButIsNotListed) {
  Result<PassKind, std::string> alias = parse_pass_name("DecomposeRz");
  ASSERT_TRUE(alias.ok());
  EXPECT_EQ(alias.value(), PassKind::DecomposeRotations);
  // The list after an unknown name holds registry names only, so the alias accepted just above
  // never appears in it.
  EXPECT_EQ(parse_pass_name("nope").error(), "unknown pass \"nope\"; available passes: " + listed_pass_names());
  for (const PassInfo& info : PASS_REGISTRY) EXPECT_NE(info.name, "DecomposeRz");
}

TEST(PassKind, UnknownNamesAreQuotedWithEscapes) {
  // name holds raw bytes; the case with a NUL is built with an explicit length of 4 so the
  // std::string keeps the embedded zero a plain literal would end at. Quotes and backslashes gain
  // a backslash, NUL shows as \0 and carriage return as \r.
  struct Case {
    std::string name;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"cancelgates", "\"cancelgates\""},
      {"CancelGates ", "\"CancelGates \""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("x\0y\r", 4), "\"x\\0y\\r\""},
  };
  for (const Case& c : cases) {
    Result<PassKind, std::string> parsed = parse_pass_name(c.name);
    ASSERT_FALSE(parsed.ok()) << c.quoted;
    EXPECT_EQ(parsed.error(), "unknown pass " + c.quoted + "; available passes: " + listed_pass_names());
  }
}

TEST(OptimizationLevel, AcceptsEachSpellingCaseInsensitively) {
  struct Case {
    const char* text;
    OptimizationLevel level;
  } cases[] = {
      {"1", OptimizationLevel::O1},         {"o1", OptimizationLevel::O1},         {"O2", OptimizationLevel::O2},
      {"2", OptimizationLevel::O2},         {"o3", OptimizationLevel::O3},         {"3", OptimizationLevel::O3},
      {"super", OptimizationLevel::Osuper}, {"OSUPER", OptimizationLevel::Osuper}, {"Super", OptimizationLevel::Osuper},
  };
  for (const Case& c : cases) {
    Result<OptimizationLevel, std::string> level = parse_optimization_level(c.text);
    ASSERT_TRUE(level.ok()) << c.text;
    EXPECT_EQ(level.value(), c.level) << c.text;
  }
  // Case is ignored but nothing else is: an inner or trailing space or any extra suffix fails.
  for (const char* bad : {"O4", "0", "o 1", "O3 ", "osuperx"}) EXPECT_FALSE(parse_optimization_level(bad).ok()) << bad;
}

TEST(SuperOptGates, ParsesKeywordsAndExplicitSets) {
  EXPECT_EQ(parse_superopt_gates("auto").value(), SuperOptGates::auto_basis());
  EXPECT_EQ(parse_superopt_gates("base").value(), SuperOptGates::base());

  SuperOptGates hxcx = parse_superopt_gates("h,x,cx").value();
  EXPECT_EQ(hxcx.tag, SuperOptGates::Tag::Explicit);
  // Set comparison ignores order, while to_string prints the kinds in the fixed order h, x, cx.
  EXPECT_EQ(hxcx.kinds, GateKindSet::of({GateKind::H, GateKind::X, GateKind::Cx}));
  EXPECT_EQ(hxcx.kinds.to_string(), "{h, x, cx}");

  // A repeated gate collapses into the set, so "ccz,t,ccz" has two members.
  SuperOptGates twice = parse_superopt_gates("ccz,t,ccz").value();
  EXPECT_EQ(twice.kinds, GateKindSet::of({GateKind::Ccz, GateKind::T}));

  // Naming every allowed gate gives exactly kMurmBasisKinds, the same set the refusal message
  // lists.
  EXPECT_EQ(parse_superopt_gates("h,x,z,s,sdg,t,tdg,cx,cz,ccx,ccz").value().kinds, kMurmBasisKinds);
}

TEST(SuperOptGates, RefusesWithTheFirstBadPiece) {
  const std::string subset = "; expected a subset of {h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}";
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"", "--superopt-gates requires 'auto', 'base', or a non-empty gate list"},
      {"Auto", "unsupported SuperOpt gate \"Auto\"" + subset},
      {"h,,x", "unsupported SuperOpt gate \"\"" + subset},
      {",h", "unsupported SuperOpt gate \"\"" + subset},
      {"h,x ", "unsupported SuperOpt gate \"x \"" + subset},
      {"auto,h", "unsupported SuperOpt gate \"auto\"" + subset},
      {"cx,swap,nope", "gate \"swap\" cannot be emitted by SuperOpt" + subset},
      {"crz", "gate \"crz\" cannot be emitted by SuperOpt" + subset},
  };
  // Pieces are checked left to right and the first bad one decides the message: in "cx,swap,nope"
  // it is swap. Keywords count only alone and in lowercase, so "Auto" and "auto,h" are unsupported
  // names, and empty or space-padded pieces are never trimmed; swap and crz are known gates
  // SuperOpt cannot emit, which has its own wording.
  for (const Case& c : cases) {
    Result<SuperOptGates, std::string> parsed = parse_superopt_gates(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(CheckPositiveOption, RefusesOnlyAPresentZero) {
  // An absent value passes through as absent; only a present zero is refused, and the largest
  // uint64_t shows there is no upper bound.
  EXPECT_EQ(check_positive_option(std::nullopt, "superopt_qubits").value(), std::nullopt);
  EXPECT_EQ(check_positive_option(uint64_t{1}, "superopt_qubits").value(), uint64_t{1});
  EXPECT_EQ(check_positive_option(std::numeric_limits<uint64_t>::max(), "x").value(),
            std::numeric_limits<uint64_t>::max());
  // The option name given is the one that opens the error message.
  EXPECT_EQ(check_positive_option(uint64_t{0}, "superopt_window_gates").error(),
            "superopt_window_gates must be a positive integer");
}

TEST(ValidateOptimizerOptions, CarriesEveryValueIntoTheConfig) {
  OptimizerOptions options;
  options.level = "osuper";
  // The list keeps its order and its duplicate, and the alias DecomposeRz becomes
  // DecomposeRotations.
  options.passes = std::vector<std::string>{"CnotMin", "DecomposeRz", "CnotMin"};
  options.fixpoint = true;
  options.parallel = true;
  options.rz_epsilon = 1e-3;
  options.superopt_qubits = 3;
  options.superopt_murm_entries = 9;
  // Gate order here does not matter: the result is compared with the set {h, cz}.
  options.superopt_gates = "cz,h";
  Result<OptimizerConfig, std::string> result = validate_optimizer_options(options);
  ASSERT_TRUE(result.ok()) << result.error();
  const OptimizerConfig& config = result.value();
  ASSERT_TRUE(config.passes.has_value());
  EXPECT_EQ(*config.passes,
            (std::vector<PassKind>{PassKind::CnotMin, PassKind::DecomposeRotations, PassKind::CnotMin}));
  EXPECT_EQ(config.level, OptimizationLevel::Osuper);
  EXPECT_TRUE(config.fixpoint);
  EXPECT_TRUE(config.parallel);
  EXPECT_FALSE(config.decompose_rotations || config.decompose_rz || config.decompose_cz || config.decompose_ccx);
  EXPECT_EQ(config.rz_epsilon, 1e-3);
  EXPECT_EQ(config.superopt_qubits, uint64_t{3});
  // A SuperOpt size left unset stays nullopt rather than being filled from the level's table.
  EXPECT_EQ(config.superopt_window_gates, std::nullopt);
  EXPECT_EQ(config.superopt_murm_entries, uint64_t{9});
  EXPECT_EQ(config.superopt_gates, SuperOptGates::explicit_set(GateKindSet::of({GateKind::H, GateKind::Cz})));
}

TEST(ValidateOptimizerOptions, DefaultsGiveTheO3LevelPath) {
  OptimizerOptions options;
  options.decompose_ccx = true;
  options.decompose_rz = true;
  Result<OptimizerConfig, std::string> result = validate_optimizer_options(options);
  ASSERT_TRUE(result.ok());
  // With no pass list the config follows a level, and an unset level means O3.
  EXPECT_FALSE(result.value().passes.has_value());
  EXPECT_EQ(result.value().level, OptimizationLevel::O3);
  EXPECT_TRUE(result.value().decompose_ccx);
  EXPECT_TRUE(result.value().decompose_rz);
  EXPECT_FALSE(result.value().decompose_rotations);
  EXPECT_EQ(result.value().rz_epsilon, 1e-10);
  EXPECT_EQ(result.value().superopt_gates, SuperOptGates::auto_basis());
}

TEST(ValidateOptimizerOptions, EpsilonMustBePositiveAndFinite) {
  OptimizerOptions subnormal;
  // The smallest positive subnormal is accepted, so the check is only greater than zero and
  // finite.
  subnormal.rz_epsilon = std::numeric_limits<double>::denorm_min();
  EXPECT_TRUE(validate_optimizer_options(subnormal).ok());
  // Negative zero is refused as not positive; NaN and infinity fail the finiteness check.
  for (double bad : {0.0, -0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    OptimizerOptions options;
    options.rz_epsilon = bad;
    options.level = "O4";  // the epsilon is reported first
    EXPECT_EQ(validate_optimizer_options(options).error(), "rz_epsilon must be a positive, finite number") << bad;
  }
}

}  // namespace
}  // namespace vorn
