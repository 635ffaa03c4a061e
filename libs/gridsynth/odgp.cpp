#include "gridsynth/odgp.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"

namespace gridsynth {

namespace {

// Only compared against, so the marker does not matter. Made as the library loads, so that no fork
// finds it half made (a function-local static would leave its child waiting for ever).
const Real* const zero = new Real(Real::from_int(0L, 64));

const Real& zero_real() { return *zero; }

// floor_log(x, λ).first for x > 0. A binary64 estimate of log_λ(x) settles it when it lies
// clearly away from an integer: the estimate and the working-precision value then have the same
// floor. Only the close cases pay for the descent at the working precision.
mpz_class floor_log_lambda(const Real& x) {
  long exponent = 0;
  const double mantissa = mpfr_get_d_2exp(&exponent, x.raw(), MPFR_RNDN);
  const double estimate =
      (std::log(mantissa) + static_cast<double>(exponent) * std::log(2.0)) / std::log(1.0 + std::sqrt(2.0));
  // Bounds the error of both values (a few units in the last place of each, relative to the
  // estimate); the working precision is at least 16 bits.
  const int bits = static_cast<int>(std::min<uint64_t>(get_precision(), 1000));
  const double slack = (std::fabs(estimate) + 1.0) * (std::ldexp(1.0, 6 - bits) + 0x1p-40);
  const double above_floor = estimate - std::floor(estimate);
  if (mantissa > 0 && std::fabs(estimate) < 0x1p40 && above_floor > slack && 1.0 - above_floor > slack) {
    return mpz_class(static_cast<long>(std::floor(estimate)));
  }
  return floor_log(x, lambda_power(mpz_class(1)).real).first;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Core enumeration

OdgpCore OdgpCore::solve(const RealInterval& i, const RealInterval& j) {
  const Real width_i = i.width();
  const Real width_j = j.width();
  if (width_i < zero_real() || width_j < zero_real()) return OdgpCore();
  if (width_i > zero_real() && width_j.is_zero()) {
    // Rescaling needs a positive width of J: solve the mirrored problem and conjugate back.
    OdgpCore mirrored = solve(j, i);
    mirrored.conjugate_ = !mirrored.conjugate_;
    return mirrored;
  }
  // λ^n <= width(J) < λ^(n+1); the rescaled J then has a width in [1, λ), so each a has at most
  // two values of b.
  mpz_class n = 0;
  if (width_j > zero_real()) n = floor_log_lambda(width_j);
  const LambdaPower& scale = lambda_power(n);  // used before the next lambda_power call
  const RealInterval i_scaled = interval_scale(i, scale.real);
  const RealInterval j_scaled = interval_scale(j, scale.conj_real);

  OdgpCore core;
  core.unscale_ = lambda_power(mpz_class(-n)).value;
  core.j_lo_ = j_scaled.lo;
  core.j_hi_ = j_scaled.hi;
  core.sqrt2_ = sqrt2_real();
  // x + x• = 2a, so a lies between the halves of the sums of the ends.
  core.a_ = ((i_scaled.lo + j_scaled.lo) / 2L).ceil();
  core.a_last_ = ((i_scaled.hi + j_scaled.hi) / 2L).floor();
  core.outer_done_ = core.a_ > core.a_last_;
  return core;
}

std::optional<ZRootTwo> OdgpCore::next() {
  for (;;) {
    if (inner_active_) {
      if (b_ <= b_last_) {
        ZRootTwo x = ZRootTwo::mul(ZRootTwo(inner_a_, b_), unscale_);
        ++b_;
        if (conjugate_) return x.conj_sq2();
        return x;
      }
      inner_active_ = false;
    }
    if (outer_done_) return std::nullopt;
    // x• = a − b√2 in J' gives √2·(a − J'.hi)/2 <= b <= √2·(a − J'.lo)/2.
    const Real a_real = Real::from_int(a_);
    b_ = (sqrt2_ * (a_real - j_hi_) / 2L).ceil();
    b_last_ = (sqrt2_ * (a_real - j_lo_) / 2L).floor();
    inner_a_ = a_;
    inner_active_ = true;
    if (a_ == a_last_) {
      outer_done_ = true;
    } else {
      ++a_;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Shifted problem with the final test

OdgpSolutions::OdgpSolutions(OdgpCore core, ZRootTwo shift, RealInterval i, RealInterval j, Deadline deadline)
    : core_(std::move(core)), shift_(std::move(shift)), i_(std::move(i)), j_(std::move(j)), deadline_(deadline) {}

std::optional<ZRootTwo> OdgpSolutions::next() {
  // Below the precision a problem needs, the core can walk through an enormous frame whose
  // points nearly all fail the final test; the deadline bounds that walk.
  while (!deadline_.passed()) {
    std::optional<ZRootTwo> y = core_.next();
    if (!y) return std::nullopt;
    ZRootTwo x = ZRootTwo::add(*y, shift_);
    // x.to_real() and x.conj_sq2().to_real(), which share the rounded product b·√2 (rounding
    // to nearest is symmetric, so (−b)·√2 rounds to its negative).
    const Real b_root2 = ibig_to_real(x.b) * sqrt2_real();
    const Real a_real = ibig_to_real(x.a);
    const Real value = (b_root2 + a_real).at_working();
    if (value < i_.lo || value > i_.hi) continue;
    const Real conj_value = (a_real - b_root2).at_working();
    if (conj_value < j_.lo || conj_value > j_.hi) continue;
    return x;
  }
  return std::nullopt;
}

OdgpSolutions solve_ODGP(const RealInterval& i, const RealInterval& j, Deadline deadline) {
  // c close to I.lo with c• close to J.lo keeps the enumerated integers small.
  mpz_class a0 = ((i.lo + j.lo) / 2L).floor();
  mpz_class b0 = ((sqrt2_real() * (i.lo - j.lo)) / 4L).floor();
  ZRootTwo shift(std::move(a0), std::move(b0));
  const Real c = shift.to_real();
  const Real c_conj = shift.conj_sq2().to_real();
  const RealInterval i_shifted{i.lo - c, i.hi - c};
  const RealInterval j_shifted{j.lo - c_conj, j.hi - c_conj};
  return OdgpSolutions(OdgpCore::solve(i_shifted, j_shifted), std::move(shift), i, j, deadline);
}

// ---------------------------------------------------------------------------------------------
// Scaled and parity-restricted problems

ScaledOdgpSolutions::ScaledOdgpSolutions(OdgpSolutions inner, std::int64_t k) : inner_(std::move(inner)), k_(k) {}

std::optional<DRootTwo> ScaledOdgpSolutions::next() {
  std::optional<ZRootTwo> x = inner_.next();
  if (!x) return std::nullopt;
  return DRootTwo(k_, std::move(*x));
}

ScaledOdgpSolutions solve_scaled_ODGP(const RealInterval& i, const RealInterval& j, std::int64_t k, Deadline deadline) {
  const Real s = sqrt2_pow_real(k);
  // The √2-conjugate of 1/√2^k is 1/(−√2)^k.
  const Real t = (k & 1) != 0 ? -s : s;
  return ScaledOdgpSolutions(solve_ODGP(interval_scale(i, s), interval_scale(j, t), deadline), k);
}

std::optional<DRootTwo> first_scaled_ODGP_solution(const RealInterval& i, const RealInterval& j, std::int64_t k,
                                                   Deadline deadline) {
  return solve_scaled_ODGP(i, j, k, deadline).next();
}

ParityOdgpSolutions::ParityOdgpSolutions(ScaledOdgpSolutions inner, DRootTwo offset)
    : inner_(std::move(inner)), offset_(std::move(offset)) {}

std::optional<DRootTwo> ParityOdgpSolutions::next() {
  std::optional<DRootTwo> x = inner_.next();
  if (!x) return std::nullopt;
  return DRootTwo::add(*x, offset_);
}

ParityOdgpSolutions solve_scaled_ODGP_with_parity(const RealInterval& i, const RealInterval& j, std::int64_t k,
                                                  const DRootTwo& beta, Deadline deadline) {
  std::int64_t shift = 0;
  std::int64_t k_below = 0;
  if (__builtin_sub_overflow(k, beta.k, &shift) || __builtin_sub_overflow(k, std::int64_t{1}, &k_below)) {
    internal_error("exponent overflow");
  }
  // x/√2^k = √2·(y/√2^(k−1)) + offset: √2·y has an even integer part, so the offset alone fixes
  // the parity class.
  const DRootTwo at_k = beta.mul_sqrt2_pow(shift);
  DRootTwo offset;
  if (mpz_odd_p(at_k.x.a.get_mpz_t())) {
    if (k < 0) internal_error("ValueError");
    offset = DRootTwo(k, ZRootTwo(1, 0));
  }
  const Real offset_real = offset.x.to_real() / sqrt2_pow_real(offset.k);
  const DRootTwo offset_conj = offset.conj_sq2();
  const Real offset_conj_real = offset_conj.x.to_real() / sqrt2_pow_real(offset_conj.k);
  return ParityOdgpSolutions(
      solve_scaled_ODGP(interval_sub(i, offset_real), interval_sub(j, offset_conj_real), k_below, deadline),
      std::move(offset));
}

}  // namespace gridsynth
