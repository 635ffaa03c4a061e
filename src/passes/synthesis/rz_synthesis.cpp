#include "synthesis/rz_synthesis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "gridsynth/config.h"
#include "gridsynth/gridsynth.h"
#include "support/bigint.h"
#include "support/fault.h"
#include "synthesis/rotation_cache.h"

namespace vorn {
namespace {

constexpr int kAttempts = 3;

// The exact integer x * 2^1074 of a finite double x >= 0 (every double is a multiple of 2^-1074).
mpz_class scaled_by_2_1074(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t exponent_field = (bits >> 52) & 0x7FF;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  mpz_class n;
  mpz_import(n.get_mpz_t(), 1, 1, sizeof(std::uint64_t), 0, 0, &fraction);
  if (exponent_field == 0) return n;  // subnormal or zero: fraction * 2^-1074
  n += mpz_class(1) << 52;
  mpz_mul_2exp(n.get_mpz_t(), n.get_mpz_t(), static_cast<mp_bitcnt_t>(exponent_field - 1));
  return n;
}

// Grid synthesis signals broken invariants with its own exception type; here they become the
// project's internal fault.
template <class F>
decltype(auto) call_grid_synthesis(F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const gridsynth::InternalError& error) {
    internal_fault(std::string("grid synthesis failed: ") + error.what());
  }
}

}  // namespace

gridsynth::Real to_exact_number(const mpz_class& n, std::uint64_t scale, std::uint64_t precision) {
  const std::uint64_t bits = std::max<std::uint64_t>(bit_length(n), 1);
  const gridsynth::Real value = gridsynth::Real::from_int(n, std::min(bits, precision));
  return value.mul_2exp(-static_cast<long>(scale));
}

Certified<GateWord> synthesize_rz_certified(const Angle& angle, TargetForm form, double epsilon) {
  if (!(epsilon >= kMinCertifiedEpsilon)) {
    return failure(std::string_view("certification precision limit: epsilon must be at least 1e-80"));
  }
  RotationResultCache& cache = rotation_result_cache();
  if (std::optional<GateWord> hit = cache.lookup(angle, form, epsilon)) return std::move(*hit);

  const double e = std::min(epsilon, 1.0);
  const double s_bits = std::ceil(-std::log2(e));
  const std::uint64_t s = s_bits > 0.0 ? static_cast<std::uint64_t>(s_bits) : 0;
  std::uint64_t p = starting_certification_precision(angle, epsilon);
  if (p > kMaxCertificationPrecision) return failure(std::string_view("certification precision limit reached"));

  // The reduced angle must be known to within epsilon/16 of the caller's epsilon; the precision
  // doubles until it is.
  const double width_limit = epsilon * 0.0625;
  std::optional<TargetEnclosure> target;
  for (;;) {
    Certified<TargetEnclosure> attempt = enclose_target(angle, p, 2, form);
    if (attempt.ok()) {
      const Interval& a = attempt.value().angle;
      if (std::isinf(width_limit) || a.upper - a.lower <= Interval::from_f64(p, width_limit).lower) {
        target.emplace(std::move(attempt).value());
        break;
      }
    }
    if (p >= kMaxCertificationPrecision) {
      return failure(std::string_view("symbolic target could not be enclosed within the precision budget"));
    }
    p = std::min(2 * p, kMaxCertificationPrecision);
  }
  const Interval bound = Interval::from_f64(p, e);

  // A rotation this close to the identity needs no gates at all.
  VORN_TRY(const bool identity, gridsynth_word_to_operator(GateWord{}, *target, bound));
  if (identity) return GateWord{};

  // pi and 2 pi are fixed at the precision of their first use in the process; make that 2048
  // bits whatever grid synthesis is asked for later.
  call_grid_synthesis([] {
    gridsynth::set_precision(kMaxCertificationPrecision);
    (void)gridsynth::PI();
    (void)gridsynth::TWO_PI();
  });

  const mpz_class theta_mid = interval_midpoint(target->angle);
  double attempt_epsilon = e;
  for (int a = 0; a < kAttempts; ++a) {
    attempt_epsilon /= 4;
    // A search that gave up counts as an attempt without a certified word.
    const std::optional<std::string> letters = call_grid_synthesis([&]() -> std::optional<std::string> {
      gridsynth::GridsynthConfig config =
          gridsynth::gridsynth_config_new(static_cast<std::uint64_t>(a), false, true, 0.0, attempt_epsilon);
      const std::uint64_t g = std::max(s + 128, gridsynth::get_precision());
      gridsynth::set_precision(g);
      config.theta = to_exact_number(theta_mid, p, g);
      config.epsilon = to_exact_number(scaled_by_2_1074(attempt_epsilon), 1074, g);
      std::optional<gridsynth::GridsynthResult> result = gridsynth::gridsynth_run(config);
      if (!result) return std::nullopt;
      return std::move(result->gates);
    });
    if (!letters) continue;
    GateWord word = decode_gate_word(*letters);
    if (word.size() > kMaxGateWordLetters) return failure(std::string_view("synthesis output limit reached"));
    VORN_TRY(const bool certified, gridsynth_word_to_operator(word, *target, bound));
    if (certified) {
      cache.insert(angle, form, epsilon, word);
      return word;
    }
  }
  return failure(std::string_view("candidate verification failed after 3 attempts"));
}

}  // namespace vorn
