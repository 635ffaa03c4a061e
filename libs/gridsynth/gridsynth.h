#pragma once
// The top of grid synthesis (the Ross–Selinger search): for a rotation angle θ and an error
// bound ε, find an exact unitary over D[ω] whose upper-left entry lies within ε of e^(−iθ/2),
// and return it as a Clifford+T word.
//
// The search intersects two regions of the plane (regions.h): A, a thin sliver of the disk
// |z|² <= s next to the target direction, and B, the disk |z|² <= s' for the √2-conjugate. For
// k = 0, 1, 2, … it enumerates the candidates u/√2^k in both regions and completes the first
// candidate whose norm equation t†t = 1 − u†u has a solution.
//
// This header and config.h are the library's public headers: code outside the library includes
// no other header of it. What a caller needs of the common level comes with this one: the real
// type and the process-wide working precision (common/real.h), π and 2π, which keep the
// precision of their first use (common/math.h), and the fault type InternalError
// (common/fault.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"
#include "gridsynth/common/real.h"

namespace gridsynth {

struct GridsynthConfig;
class DOmegaUnitary;

// What a run returns.
struct GridsynthResult {
  // Present only when the configuration asked for it: the distance of the kept word from the
  // target (see word_error).
  std::optional<double> error;
  // The kept word over H, S, T, X, W and I, in normal form (it ends with the rendered Clifford,
  // "I" when that is the identity).
  std::string gates;
  // 0: the plain search produced the word; 1: the search up to the phase ω^(1/2) did.
  std::uint8_t variant = 0;
  // 1 when the measured error is strictly below ε, 0 when it is not, 2 when none was measured.
  std::uint8_t within_epsilon = 2;
};

// The largest denominator exponent the search tries. Words of the rotation synthesis stay below
// 8192 letters, far below the exponents this allows.
inline constexpr std::int64_t kMaxDenominatorExponent = 10000;

// Runs the plain search, and with `up_to_phase` also the phase search, keeping the word with
// fewer T gates (the plain one on a tie). Advances the configuration's random generator. None
// when a search gave up.
std::optional<GridsynthResult> gridsynth_run(GridsynthConfig& config);

// One search: variant 0 is the plain search, any other value the search up to phase. None when
// the upright reduction did not finish, or when no candidate up to kMaxDenominatorExponent had a
// solved norm equation within the configuration's search_budget_ms (counted from the start of
// the upright reduction, and bounding the enumeration of the grid problems too).
std::optional<DOmegaUnitary> gridsynth_core(GridsynthConfig& config, std::uint32_t variant);

// The distance √(2 − 2·Re(conj(e^(−iθ/2))·U00)) of the word's upper-left entry U00 from the
// target (rotated by π/8 first for the phase variant), as a binary64, and whether it is strictly
// below ε.
std::pair<double, bool> word_error(std::string_view word, const Real& theta, const Real& epsilon,
                                   std::uint32_t variant);

}  // namespace gridsynth
