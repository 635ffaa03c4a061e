#include "gridsynth/gridsynth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "gridsynth/common/deadline.h"
#include "gridsynth/common/fault.h"
#include "gridsynth/common/log.h"
#include "gridsynth/common/math.h"
#include "gridsynth/config.h"
#include "gridsynth/diophantine.h"
#include "gridsynth/regions.h"
#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/d_root_two.h"
#include "gridsynth/synthesis_of_clifford_t.h"
#include "gridsynth/tdgp.h"
#include "gridsynth/to_upright.h"
#include "gridsynth/unitary.h"

namespace gridsynth {
namespace {

// Every intermediate real of the search is carried at the working precision.
Real w(const Real& x) { return x.at_working(); }

Real constant(double value) { return Real::from_double(value, get_precision()); }

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "zarozavadod::gridsynth";
constexpr std::string_view kSeparator = "------------------";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string fixed3(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

Clock::duration add_durations(Clock::duration a, Clock::duration b) {
  Clock::rep sum;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) internal_error("overflow when adding durations");
  return Clock::duration(sum);
}

DOmega times_omega(const DOmega& x) { return DOmega(x.k(), x.u().mul_omega()); }
DOmega times_omega_inv(const DOmega& x) { return DOmega(x.k(), x.u().mul_omega_inv()); }

std::size_t count_t(const std::string& word) {
  return static_cast<std::size_t>(std::count(word.begin(), word.end(), 'T'));
}

}  // namespace

std::pair<double, bool> word_error(std::string_view word, const Real& theta, const Real& epsilon,
                                   std::uint32_t variant) {
  const Real phi = w(-w(theta / constant(2.0)));
  const Real z_x = cos_series(phi);
  const Real z_y = sin_series(phi);

  const DOmegaUnitary unitary = DOmegaUnitary::from_gates(word);
  const DOmega& entry = unitary.to_matrix()[0];
  Real re = entry.real_part();
  Real im = entry.imag_part();
  if (variant != 0) {
    // The phase search approximates the rotation up to the scalar e^(−iπ/8); undo it. cos(π/8) and
    // sin(π/8) are √(2 ± √2)/2, exact to the working precision (π/8 rounded to a binary64 would
    // cap the measured error near 1.5e-17).
    const Real root2 = sqrt2_real();
    const Real c = w(sqrt_real(w(constant(2.0) + root2)) / constant(2.0));
    const Real s = w(sqrt_real(w(constant(2.0) - root2)) / constant(2.0));
    Real rotated_re = w(w(re * c) - w(im * s));
    Real rotated_im = w(w(re * s) + w(im * c));
    re = std::move(rotated_re);
    im = std::move(rotated_im);
  }
  const Real dot = w(w(z_x * re) + w(z_y * im));
  Real e_sq = w(constant(2.0) - w(constant(2.0) * dot));
  if (e_sq.sign() < 0) e_sq = Real::from_int(0L, get_precision());
  const Real e = sqrt_real(e_sq);
  return {e.with_precision(53).to_double(), e < epsilon};
}

std::optional<DOmegaUnitary> gridsynth_core(GridsynthConfig& config, std::uint32_t variant) {
  const bool plain = variant == 0;
  const bool verbose = (config.verbose & 1) != 0;
  const bool measure_time = (config.measure_time & 1) != 0;

  const Real theta = config.theta;
  const Real epsilon = config.epsilon;
  // The phase search looks for u·(ω − ω²)/√2; |(ω − ω²)/√2|² = 1/(2 + √2), so its candidates u live
  // in the disk of radius √(2 + √2), and their √2-conjugates in the disk of radius √(2 − √2).
  const EpsilonRegion region_a = epsilon_region(theta, epsilon, plain ? ZRootTwo(1, 0) : ZRootTwo(2, 1));
  const DiskRegion region_b = second_region(plain ? ZRootTwo(1, 0) : ZRootTwo(2, -1));

  const Clock::time_point upright_start = Clock::now();
  // The one budget of the search: it bounds the enumeration of the grid problems as well as the
  // walk over k and the candidates. It starts on the time its checks read.
  const Deadline deadline(Deadline::now(), config.search_budget_ms);
  const std::optional<UprightResult> found = to_upright_set_pair(region_a, region_b, verbose);
  if (!found) return std::nullopt;
  const UprightResult& upright = *found;
  if (measure_time && log_enabled(LogLevel::Debug)) {
    log_debug(kTarget, "to_upright_set_pair: " + fixed3(seconds(Clock::now() - upright_start)) + " s");
  }
  if (verbose && log_enabled(LogLevel::Debug)) log_debug(kTarget, kSeparator);

  const DOmega phase_factor(1, ZOmega(0, -1, 1, 0));
  const DRootTwo one(0, ZRootTwo(1, 0));
  Clock::duration solve_total{0};
  Clock::duration dio_total{0};

  for (std::int64_t k = 0; k <= kMaxDenominatorExponent; ++k) {
    // A grid problem cut short by the deadline ends like an exhausted one; this check then ends
    // the search.
    if (deadline.passed()) return std::nullopt;
    const Clock::time_point solve_start = Clock::now();
    std::optional<TdgpCandidateStream> stream =
        solve_TDGP(region_a, region_b, upright.op, upright.bbox_a, upright.bbox_b, k, verbose, deadline);
    if (measure_time) solve_total = add_durations(solve_total, Clock::now() - solve_start);
    if (!stream) continue;

    const Clock::time_point loop_start = Clock::now();
    while (std::optional<DOmega> candidate = stream->next()) {
      const DOmega& u = *candidate;
      // |u|² with every numerator coefficient even means u/√2^k reduces further; such a
      // candidate was already met at a smaller k.
      if (u.u().squared_modulus_residue() == 0) continue;
      if (deadline.passed()) return std::nullopt;
      DOmega u_prime = plain ? u : DOmega::mul(u, phase_factor);
      const DRootTwo xi = DRootTwo::add(one, -DOmega::mul(u_prime.conj(), u_prime).to_droottwo());
      std::optional<DOmega> solution = diophantine_dyadic(xi, config);
      if (!solution) continue;

      if (measure_time) {
        dio_total = add_durations(dio_total, Clock::now() - loop_start);
        if (log_enabled(LogLevel::Debug)) {
          log_debug(kTarget, "time of diophantine_dyadic: " + fixed3(seconds(dio_total) * 1000.0) + " ms");
        }
      }
      if (verbose && log_enabled(LogLevel::Debug)) log_debug(kTarget, kSeparator);

      u_prime = u_prime.reduce_exponent();
      DOmega t = solution->reduce_exponent();
      if (u_prime.k() < t.k()) {
        u_prime = u_prime.with_exponent(t.k());
      } else if (t.k() < u_prime.k()) {
        t = t.with_exponent(u_prime.k());
      }
      const auto reduced_k = [&](const DOmega& other) { return DOmega::add(u_prime, other).reduce_exponent().k(); };
      const DOmega t_omega = times_omega(t);
      std::optional<DOmegaUnitary> unitary;
      if (plain) {
        // t and t·ω both complete u to a unitary of determinant 1; which one is taken follows from
        // whether u + t can be written at a smaller exponent than u.
        const std::int64_t k0 = reduced_k(t);
        unitary.emplace(k0 < u_prime.k() ? DOmegaUnitary(u_prime, t, 0) : DOmegaUnitary(u_prime, t_omega, 0));
      } else {
        const DOmega t_omega_inv = times_omega_inv(t);
        const std::int64_t k0 = reduced_k(t);
        const std::int64_t k1 = reduced_k(t_omega);
        const std::int64_t k2 = reduced_k(t_omega_inv);
        unitary.emplace(std::min(k1, k2) < k0 ? DOmegaUnitary(u_prime, t_omega_inv, 7) : DOmegaUnitary(u_prime, t, 7));
      }
      if (measure_time && log_enabled(LogLevel::Debug)) {
        log_debug(kTarget, "time of solve_TDGP: " + fixed3(seconds(solve_total) * 1000.0) + " ms");
      }
      return std::move(*unitary);
    }
    if (measure_time) dio_total = add_durations(dio_total, Clock::now() - loop_start);
  }
  return std::nullopt;
}

std::optional<GridsynthResult> gridsynth_run(GridsynthConfig& config) {
  GridsynthResult result;
  if ((config.up_to_phase & 1) == 0) {
    std::optional<DOmegaUnitary> unitary = gridsynth_core(config, 0);
    if (!unitary) return std::nullopt;
    result.gates = exact_synthesis(*unitary);
    result.variant = 0;
  } else {
    // The plain search runs first, so it is the first to draw from the generator.
    std::optional<DOmegaUnitary> plain_unitary = gridsynth_core(config, 0);
    if (!plain_unitary) return std::nullopt;
    std::string plain = exact_synthesis(*plain_unitary);
    std::optional<DOmegaUnitary> phased_unitary = gridsynth_core(config, 1);
    if (!phased_unitary) return std::nullopt;
    std::string phased = exact_synthesis(*phased_unitary);
    if (count_t(plain) <= count_t(phased)) {
      result.gates = std::move(plain);
      result.variant = 0;
    } else {
      result.gates = std::move(phased);
      result.variant = 1;
    }
  }
  if ((config.compute_error & 1) != 0) {
    const auto [error, below] = word_error(result.gates, config.theta, config.epsilon, result.variant);
    result.error = error;
    result.within_epsilon = below ? 1 : 0;
  } else {
    result.error.reset();
    result.within_epsilon = 2;
  }
  return result;
}

}  // namespace gridsynth
