#pragma once
// The top of grid synthesis (the Ross–Selinger search): for a rotation angle θ and an error
// bound ε, find an exact unitary over D[ω] whose upper-left entry lies within ε of e^(−iθ/2),
// and return it as a Clifford+T word.
//
// The search intersects two regions of the plane: A, a thin sliver of the disk |z|² <= s next to
// the target direction (`EpsilonRegion`), and B, the disk |z|² <= s' for the √2-conjugate
// (`DiskRegion`). For k = 0, 1, 2, … it enumerates the candidates u/√2^k in both regions and
// completes the first candidate whose norm equation t†t = 1 − u†u has a solution.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/real.h"
#include "gridsynth/ring/z_root_two.h"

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

// Region A: the points z with |z|² <= s and z_x·Re z + z_y·Im z >= centre_distance, enclosed by
// an ellipse with semi-axes √s·ε²/8 along e^(−iθ/2) and √s·ε/2 across it.
struct EpsilonRegion {
  Ellipse ellipse;
  Real theta;
  Real epsilon;
  ZRootTwo scale;
  // √(1 − ε²/4)·√s: the distance of the ellipse centre from the origin and the threshold of the
  // half-plane.
  Real centre_distance;
  // cos(−θ/2) and sin(−θ/2).
  Real z_x;
  Real z_y;
};

// Region B: the disk of radius √s about the origin.
struct DiskRegion {
  Ellipse ellipse;
  ZRootTwo scale;
};

// A 2×2 real matrix, row by row.
using RealMat2 = std::array<Real, 4>;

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

// Region A for θ, ε and the region scale s, at the working precision.
EpsilonRegion epsilon_region(const Real& theta, const Real& epsilon, const ZRootTwo& scale);
// Region B for the region scale s.
DiskRegion second_region(const ZRootTwo& scale);

// a·b, each entry accumulated from an exact zero at the working precision.
RealMat2 fbig_mat2_mul(const RealMat2& a, const RealMat2& b);

// The distance √(2 − 2·Re(conj(e^(−iθ/2))·U00)) of the word's upper-left entry U00 from the
// target (rotated by π/8 first for the phase variant), as a binary64, and whether it is strictly
// below ε.
std::pair<double, bool> word_error(std::string_view word, const Real& theta, const Real& epsilon,
                                   std::uint32_t variant);

}  // namespace gridsynth
