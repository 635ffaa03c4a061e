#pragma once
// The optimisation levels and what each one runs. This one table is read by the level pipelines
// (their passes and round rule), by the SuperOpt table set-up (its defaults and qubit range), and
// checked against the README by the tests, so that none of them can say something else.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pass/pass_kind.h"

namespace vorn {

enum class OptimizationLevel : uint8_t { O1 = 0, O2 = 1, O3 = 2, Osuper = 3 };

// How a level pipeline repeats its list. Rounds always stop at the first round that leaves the
// gate count no smaller than at its start.
enum class RoundRule : uint8_t {
  OnceOrFixpoint,  // one pass over the list; with `fixpoint`, rounds without a limit
  AtMostTwo,       // rounds, at most two; `fixpoint` is not consulted
  Unlimited,       // rounds without a limit; `fixpoint` is not consulted
};

// The SuperOpt table a level sets up when the caller gives no superopt_* option.
struct MurmTableDefaults {
  uint64_t qubits;             // widest window, in qubits
  uint64_t window_gates;       // window size in gates; the table is built one gate shorter
  uint64_t entries_per_qubit;  // node cap of one width table
};

// The widths a SuperOpt table can be built for (superopt_qubits).
inline constexpr uint64_t kMurmMinQubits = 1;
inline constexpr uint64_t kMurmMaxQubits = 5;

// A level's passes in pipeline order, at most five. Their count is that of the passes written, so
// an unwritten slot can never be run.
class LevelPasses {
 public:
  static constexpr std::size_t kMaxPasses = 5;

  template <class... Kinds>
  requires(sizeof...(Kinds) <= kMaxPasses &&
           (std::same_as<Kinds, PassKind> && ...)) constexpr LevelPasses(Kinds... kinds)
      : slots_{kinds...}, count_(sizeof...(Kinds)) {}

  constexpr std::span<const PassKind> kinds() const { return {slots_.data(), count_}; }

 private:
  std::array<PassKind, kMaxPasses> slots_;
  std::size_t count_;
};

struct LevelPolicy {
  OptimizationLevel level;
  std::string_view name;
  LevelPasses pass_list;
  RoundRule rounds;
  MurmTableDefaults table;

  // The level's passes in pipeline order. A pass that needs the SuperOpt table is left out of a
  // run whose SuperOpt basis is empty.
  constexpr std::span<const PassKind> passes() const { return pass_list.kinds(); }
};

inline constexpr std::array<LevelPolicy, 4> LEVEL_POLICIES = {{
    {OptimizationLevel::O1,
     "O1",
     {PassKind::CancelGates, PassKind::PhaseFoldRand, PassKind::PhaseFoldPauli},
     RoundRule::OnceOrFixpoint,
     {3, 25, 200000}},
    {OptimizationLevel::O2,
     "O2",
     {PassKind::CnotMin, PassKind::CancelGates, PassKind::SuperOpt, PassKind::PhaseFoldRand, PassKind::PhaseFoldPauli},
     RoundRule::AtMostTwo,
     {3, 25, 200000}},
    {OptimizationLevel::O3,
     "O3",
     {PassKind::CnotMin, PassKind::CancelGates, PassKind::SuperOpt, PassKind::PhaseFoldRand, PassKind::PhaseFoldPauli},
     RoundRule::Unlimited,
     {3, 25, 200000}},
    {OptimizationLevel::Osuper,
     "Osuper",
     {PassKind::CnotMin, PassKind::CancelGates, PassKind::SuperOpt, PassKind::PhaseFoldRand, PassKind::PhaseFoldPauli},
     RoundRule::Unlimited,
     {5, 40, 5000000}},
}};

constexpr const LevelPolicy& level_policy(OptimizationLevel level) {
  return LEVEL_POLICIES[static_cast<std::size_t>(level)];
}

// A SuperOpt pass in a pass list sets its table up with the defaults of this level's row, whatever
// the `level` option says.
inline constexpr OptimizationLevel kPassListTableLevel = OptimizationLevel::O1;

namespace level_detail {
constexpr bool rows_in_level_order() {
  for (std::size_t i = 0; i < LEVEL_POLICIES.size(); ++i)
    if (static_cast<std::size_t>(LEVEL_POLICIES[i].level) != i) return false;
  return true;
}
static_assert(rows_in_level_order(), "LEVEL_POLICIES is indexed by OptimizationLevel");
}  // namespace level_detail

}  // namespace vorn
