#pragma once
// The configuration of one grid-synthesis run: target angle and error bound, the time budgets of
// the norm-equation solver, the run's seeded random generator and four flags.
#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "gridsynth/common/chacha.h"
#include "gridsynth/common/real.h"

namespace gridsynth {

// Milliseconds, compared against elapsed monotonic time.
using Millis = unsigned __int128;

struct GridsynthConfig {
  Millis dio_budget_ms = 200;    // one norm-equation solve
  Millis factor_budget_ms = 50;  // each factor search inside a solve
  // One search over the denominator exponents (each variant separately). When every norm
  // equation gives up the search would otherwise go on for ever; the hardest real searches take
  // a few seconds.
  Millis search_budget_ms = 30000;
  // Drawn from by the norm-equation solver and the factor search, so a run uses its
  // configuration mutably.
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(0);
  Real theta;    // the z-rotation angle to approximate, in radians
  Real epsilon;  // the error bound
  // Flags; the search reads bit 0 of each.
  std::uint8_t verbose = 0;
  std::uint8_t measure_time = 0;
  std::uint8_t up_to_phase = 0;
  std::uint8_t compute_error = 0;
};

// Builds the configuration of one run. θ is carried at 1000 bits; the working precision is then
// set from the decimal size of ε, 12 bits per decimal digit below the point (at least 16), and
// ε is carried at that precision, which stays in force after the call. θ and ε must be finite
// and ε > 0: anything else is an internal error.
GridsynthConfig gridsynth_config_new(std::uint64_t seed, bool verbose, bool up_to_phase, double theta, double epsilon);

// A decimal number as an exact fraction: value = numerator / denominator, the denominator a
// power of ten (1 when no division is needed).
struct DecimalFraction {
  mpz_class numerator;
  mpz_class denominator;
};

// Reads "[+|-]digits[.digits][(e|E)[+|-]digits]" (surrounding white space allowed, the
// exponent a signed 32-bit integer, an empty exponent meaning 0); none for anything else.
std::optional<DecimalFraction> parse_decimal(std::string_view text);

}  // namespace gridsynth
