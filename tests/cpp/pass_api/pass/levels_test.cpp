// The level table, and the README's account of it: the levels' passes and rounds, and the
// SuperOpt table defaults, read from the README and compared with LEVEL_POLICIES; and the README's
// table of passes, compared with PASS_REGISTRY.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "pass/levels.h"
#include "pass/pass_kind.h"

namespace vorn {
namespace {

std::string readme() {
  std::ifstream in(VORN_README_PATH);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's text with every run of blanks and line breaks made one space, so that a sentence
// wrapped over lines reads as one.
std::string readme_flat() { return std::regex_replace(readme(), std::regex(R"([ \n]+)"), " "); }

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    name = std::regex_replace(name, std::regex(R"(^ +| *\(.*\)$| +$)"), "");
    names.push_back(name);
  }
  return names;
}

// A level's pass list counts the passes written, never a slot left unwritten, and holds no more
// than its five slots.
TEST(LevelPolicies, PassListsCountThePassesWritten) {
  static_assert(LevelPasses{}.kinds().empty());
  static_assert(LevelPasses{PassKind::PhaseFoldPauli}.kinds().size() == 1);
  static_assert(LevelPasses{PassKind::CnotMin, PassKind::CancelGates, PassKind::SuperOpt}.kinds().back() ==
                PassKind::SuperOpt);
  static_assert(!std::is_constructible_v<LevelPasses, PassKind, PassKind, PassKind, PassKind, PassKind, PassKind>);
  static_assert(!std::is_constructible_v<LevelPasses, int>);
  EXPECT_EQ(level_policy(OptimizationLevel::O1).passes().size(), 3u);
  for (const LevelPolicy& policy : LEVEL_POLICIES) EXPECT_FALSE(policy.passes().empty()) << policy.name;
}

TEST(LevelPolicies, TheReadmeTableOfLevelsSaysWhatTheTableDoes) {
  const std::string text = readme();
  // | level | passes, in order | rounds |
  const std::regex row(R"(\n\| (O1|O2|O3|Osuper) \| ([^|]+) \| ([^|]+) \|)");
  std::map<std::string, std::vector<std::string>> passes;
  std::map<std::string, RoundRule> rounds;
  std::size_t rows = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it, ++rows) {
    const std::string level = (*it)[1], list = (*it)[2], rule = (*it)[3];
    passes[level] = list.rfind("as ", 0) == 0 ? passes.at(list.substr(3)) : split_names(list);
    if (rule.rfind("as ", 0) == 0) {
      rounds[level] = rounds.at(rule.substr(3, rule.find(',') - 3));
    } else if (rule.rfind("once", 0) == 0) {
      rounds[level] = RoundRule::OnceOrFixpoint;
    } else if (rule.find("at most two rounds") != std::string::npos) {
      rounds[level] = RoundRule::AtMostTwo;
    } else {
      rounds[level] = RoundRule::Unlimited;
    }
  }
  ASSERT_EQ(rows, LEVEL_POLICIES.size());
  for (const LevelPolicy& policy : LEVEL_POLICIES) {
    SCOPED_TRACE(std::string(policy.name));
    std::vector<std::string> names;
    for (PassKind kind : policy.passes()) names.emplace_back(pass_name(kind));
    EXPECT_EQ(passes.at(std::string(policy.name)), names);
    EXPECT_EQ(rounds.at(std::string(policy.name)), policy.rounds);
  }
}

// The README's table of passes has one row for every pass of the registry and for nothing else,
// each named as the `passes` option takes it, with the alias the parser also takes beside it.
TEST(PassKind, TheReadmeTableOfPassesHasARowForEveryPass) {
  const std::string text = readme();
  const std::string header = "\n| pass | what it does |\n|---|---|\n";
  const std::size_t start = text.find(header);
  ASSERT_NE(start, std::string::npos) << "the README has no table of passes";
  // | name | what it does |, or | name (alias Other) | what it does |
  const std::regex row(R"(\| (\w+)(?: \(alias (\w+)\))? \| [^|\n]+ \|)");
  std::vector<std::string> named;
  std::stringstream rows(text.substr(start + header.size()));
  for (std::string line; std::getline(rows, line) && line.rfind("|", 0) == 0;) {
    SCOPED_TRACE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row));
    const Result<PassKind, std::string> kind = parse_pass_name(m[1].str());
    ASSERT_TRUE(kind.ok());
    // A row names the pass by its registry name, never by an alias.
    EXPECT_EQ(pass_name(kind.value()), m[1].str());
    if (m[2].matched) {
      const Result<PassKind, std::string> alias = parse_pass_name(m[2].str());
      ASSERT_TRUE(alias.ok());
      EXPECT_EQ(alias.value(), kind.value());
    }
    named.push_back(m[1].str());
  }
  std::vector<std::string> registry;
  for (const PassInfo& info : PASS_REGISTRY) registry.emplace_back(info.name);
  std::sort(named.begin(), named.end());
  std::sort(registry.begin(), registry.end());
  EXPECT_EQ(named, registry);
}

TEST(LevelPolicies, TheReadmeStatesTheTableDefaults) {
  const std::string text = readme_flat();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex(
          R"(qubits per window \((\d+) to (\d+); default (\d+), at Osuper (\d+)\), gates per window )"
          R"(\(default (\d+), at Osuper (\d+)\) and table entries per qubit \(default (\d+), at Osuper (\d+)\))")));
  const MurmTableDefaults& usual = level_policy(OptimizationLevel::O3).table;
  const MurmTableDefaults& osuper = level_policy(OptimizationLevel::Osuper).table;
  EXPECT_EQ(std::stoull(m[1]), kMurmMinQubits);
  EXPECT_EQ(std::stoull(m[2]), kMurmMaxQubits);
  EXPECT_EQ(std::stoull(m[3]), usual.qubits);
  EXPECT_EQ(std::stoull(m[4]), osuper.qubits);
  EXPECT_EQ(std::stoull(m[5]), usual.window_gates);
  EXPECT_EQ(std::stoull(m[6]), osuper.window_gates);
  EXPECT_EQ(std::stoull(m[7]), usual.entries_per_qubit);
  EXPECT_EQ(std::stoull(m[8]), osuper.entries_per_qubit);

  ASSERT_TRUE(
      std::regex_search(text, m, std::regex(R"(An Osuper table \((\d+) qubits, (\d+) gates, (\d+) entries\))")));
  EXPECT_EQ(std::stoull(m[1]), osuper.qubits);
  EXPECT_EQ(std::stoull(m[2]), osuper.window_gates);
  EXPECT_EQ(std::stoull(m[3]), osuper.entries_per_qubit);

  // "the default table" of O2, O3 and pass lists is one table: the levels other than Osuper share
  // their defaults, and pass lists take them.
  for (const LevelPolicy& policy : LEVEL_POLICIES) {
    if (policy.level == OptimizationLevel::Osuper) continue;
    EXPECT_EQ(policy.table.qubits, usual.qubits);
    EXPECT_EQ(policy.table.window_gates, usual.window_gates);
    EXPECT_EQ(policy.table.entries_per_qubit, usual.entries_per_qubit);
  }
  EXPECT_NE(kPassListTableLevel, OptimizationLevel::Osuper);
}

}  // namespace
}  // namespace vorn
