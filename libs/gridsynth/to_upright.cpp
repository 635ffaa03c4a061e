#include "gridsynth/to_upright.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/log.h"
#include "gridsynth/common/math.h"
#include "gridsynth/ring/z_omega.h"
#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {

namespace {

constexpr const char* kLogTarget = "zarozavadod::to_upright";

bool debug_on(bool verbose) { return verbose && log_enabled(LogLevel::Debug); }

void log_step(bool verbose, const std::string& text) {
  if (debug_on(verbose)) log_debug(kLogTarget, text);
}

Real fraction(long numerator, long denominator) {
  return Real::from_ratio(mpz_class(numerator), mpz_class(denominator), get_precision());
}

// The step thresholds, read at the working precision in force at each step (built once per
// precision and thread: a reduction takes about a hundred steps).
struct Thresholds {
  Real s_upper = fraction(33971, 1000);
  Real s_lower = fraction(29437, 1000000);
  Real skew_limit = Real::from_int(15L);
  Real sigma_upper = fraction(58285, 10000);
  Real sigma_lower = fraction(17157, 100000);
  Real r_lower = fraction(2441, 10000);
  Real r_upper = fraction(40968, 10000);
  Real k_limit = fraction(16969, 10000);
  Real zero = Real::from_int(0L);
  Real one = Real::from_int(1L);
  Real ln_lambda = ZRootTwo(1, 1).to_real().ln();
};

const Thresholds& thresholds() {
  thread_local uint64_t cached_precision = 0;
  thread_local std::optional<Thresholds> cached;
  if (!cached || cached_precision != get_precision()) {
    cached.emplace();
    cached_precision = get_precision();
  }
  return *cached;
}

GridOp make_op(long a0, long b0, long c0, long d0, long a1, long b1, long c1, long d1) {
  return GridOp(ZOmega(a0, b0, c0, d0), ZOmega(a1, b1, c1, d1));
}

// The operator menu; columns u0, u1 as (a, b, c, d) of a·ω³ + b·ω² + c·ω + d.
GridOp op_s() { return make_op(-1, 0, 1, 1, 1, -1, 1, 0); }
GridOp op_r() { return make_op(0, 0, 1, 0, 1, 0, 0, 0); }
GridOp op_k() { return make_op(-1, -1, 0, 0, 0, -1, 1, 0); }
GridOp op_k_conj_sq2() { return make_op(1, -1, 0, 0, 0, -1, -1, 0); }
GridOp op_a(const mpz_class& n) { return GridOp(ZOmega(0, 0, 0, 1), ZOmega(0, 1, 0, 2 * n)); }
GridOp op_b(const mpz_class& n) { return GridOp(ZOmega(0, 0, 0, 1), ZOmega(n, 1, -n, 0)); }

// The factors of the shift: diag(λ, 1) and diag(1, λ⁻¹), and their inverses for k < 0.
GridOp shift_left_positive() { return make_op(-1, 0, 1, 1, 0, 1, 0, 0); }
GridOp shift_right_positive() { return make_op(0, 0, 0, 1, 1, -1, 1, 0); }
GridOp shift_left_negative() { return make_op(-1, 0, 1, -1, 0, 1, 0, 0); }
GridOp shift_right_negative() { return make_op(0, 0, 0, 1, 1, 1, 1, 0); }

// The menu's operators, remembered per thread together with what they compute about themselves
// (inverse, √2-conjugate, real matrices): the reductions use the same few operators again and
// again, and each is exact, whatever the precision. The integer is the power for S and the shift
// factors, the parameter for A and B, and 1 for the others.
enum class MenuOp {
  S,
  R,
  K,
  KConjSq2,
  A,
  B,
  ShiftLeftPositive,
  ShiftRightPositive,
  ShiftLeftNegative,
  ShiftRightNegative
};

GridOp menu_op(MenuOp op) {
  switch (op) {
    case MenuOp::S: return op_s();
    case MenuOp::R: return op_r();
    case MenuOp::K: return op_k();
    case MenuOp::KConjSq2: return op_k_conj_sq2();
    case MenuOp::A:
    case MenuOp::B: break;
    case MenuOp::ShiftLeftPositive: return shift_left_positive();
    case MenuOp::ShiftRightPositive: return shift_right_positive();
    case MenuOp::ShiftLeftNegative: return shift_left_negative();
    case MenuOp::ShiftRightNegative: return shift_right_negative();
  }
  internal_error("internal error: entered unreachable code: menu operator");
}

GridOp build_menu_operator(MenuOp op, const mpz_class& n) {
  if (op == MenuOp::A) return op_a(n);
  if (op == MenuOp::B) return op_b(n);
  return menu_op(op).pow(n);
}

// The reference stays valid until the next call.
const GridOp& menu_operator(MenuOp op, const mpz_class& n) {
  thread_local std::map<std::pair<int, long>, GridOp> cache;
  thread_local std::optional<GridOp> uncached;
  if (!n.fits_slong_p()) return uncached.emplace(build_menu_operator(op, n));
  if (cache.size() >= 4096) cache.clear();
  const std::pair<int, long> key{static_cast<int>(op), n.get_si()};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, build_menu_operator(op, n)).first;
  return it->second;
}

// ln(pair_bias) / ln(λ) / divisor, rounded to the nearest integer (halves away from zero), as
// computed at the working precision. A binary64 estimate settles it when it lies clearly away from
// a half-integer: the estimate and the working-precision value then round to the same integer.
// Only the close cases pay for the logarithm at the working precision.
mpz_class log_lambda_rounded(const Real& bias, long divisor) {
  long exponent = 0;
  const double mantissa = mpfr_get_d_2exp(&exponent, bias.raw(), MPFR_RNDN);
  const double estimate = (std::log(mantissa) + static_cast<double>(exponent) * std::log(2.0)) /
                          std::log(1.0 + std::sqrt(2.0)) / static_cast<double>(divisor);
  // Bounds the error of both values (a few units in the last place of each, relative to the
  // estimate); the working precision is at least 16 bits.
  const int bits = static_cast<int>(std::min<uint64_t>(get_precision(), 1000));
  const double slack = (std::fabs(estimate) + 1.0) * (std::ldexp(1.0, 6 - bits) + 0x1p-40);
  const double distance_to_half = std::fabs(std::fabs(estimate - std::trunc(estimate)) - 0.5);
  if (mantissa > 0 && std::fabs(estimate) < 0x1p40 && distance_to_half > slack) {
    return mpz_class(static_cast<long>(std::llround(estimate)));
  }
  return ((bias.ln() / thresholds().ln_lambda) / divisor).round();
}

// Z and X act on the pair as reflections: Z = diag(1, −1) in the x axis (negating the
// off-diagonal entries and the y coordinate of each centre), X = [[0, 1], [1, 0]] in the diagonal
// (swapping the diagonal entries and the coordinates of each centre). Both equal their own
// √2-conjugate and inverse. The general action would compute the same values through the inverse
// and the real matrix of the operator; only the markers follow it here (each entry takes the
// largest marker of its ellipse's entries and the working precision).
enum class Reflection { Z, X };

Ellipse reflect(const Ellipse& e, Reflection r) {
  const uint64_t p = get_precision();
  const uint64_t d_marker = std::max({p, e.d00().precision(), e.d10().precision(), e.d11().precision()});
  const uint64_t p_marker = std::max({p, e.p.x.precision(), e.p.y.precision()});
  if (r == Reflection::Z) {
    const Real off = (-e.d10()).with_precision(d_marker);
    return Ellipse{{e.d00().with_precision(d_marker), off, off, e.d11().with_precision(d_marker)},
                   Point{e.p.x.with_precision(p_marker), (-e.p.y).with_precision(p_marker)}};
  }
  const Real off = e.d10().with_precision(d_marker);
  return Ellipse{{e.d11().with_precision(d_marker), off, off, e.d00().with_precision(d_marker)},
                 Point{e.p.y.with_precision(p_marker), e.p.x.with_precision(p_marker)}};
}

// R·u for u = (a, b, c, d) seen as the point (Re u, Im u): Z conjugates; X swaps the real and
// imaginary parts, d + (c − a)/√2 and b + (c + a)/√2, which gives (−a, d, c, b).
ZOmega reflect(const ZOmega& u, Reflection r) {
  if (r == Reflection::Z) return u.conj();
  return ZOmega(mpz_class(-u.a()), u.d(), u.c(), u.b());
}

UprightState apply_reflection(UprightState state, Reflection r) {
  EllipsePair pair{reflect(state.pair.A, r), reflect(state.pair.B, r)};
  GridOp op_right(reflect(state.op_right.u0(), r), reflect(state.op_right.u1(), r));
  return UprightState{std::move(pair), std::move(state.op_left), std::move(op_right), false};
}

bool in_closed(const Real& x, const Real& lo, const Real& hi) { return lo <= x && x <= hi; }

}  // namespace

Real ellipse_bias(const Ellipse& e) { return e.d11() / e.d00(); }

Real pair_bias(const EllipsePair& pair) { return ellipse_bias(pair.B) / ellipse_bias(pair.A); }

Real pair_skew(const EllipsePair& pair) { return pair.A.d10().powi(2) + pair.B.d10().powi(2); }

UprightState apply_to_state(UprightState state, const GridOp& g) {
  EllipsePair pair = apply_grid_op_pair(g, state.pair);
  GridOp op_right = GridOp::mul(g, state.op_right);
  return UprightState{std::move(pair), std::move(state.op_left), std::move(op_right), false};
}

UprightState upright_step(UprightState state, bool verbose) {
  const Thresholds& limits = thresholds();
  const Real& zero = limits.zero;
  const Real& one = limits.one;
  const Ellipse& a = state.pair.A;
  const Ellipse& b = state.pair.B;
  const Real bias_a = ellipse_bias(a);
  const Real bias_b = ellipse_bias(b);

  if (b.d10() < zero) {
    log_step(verbose, "Z");
    return apply_reflection(std::move(state), Reflection::Z);
  }
  if (bias_a * bias_b < one) {
    log_step(verbose, "X");
    return apply_reflection(std::move(state), Reflection::X);
  }
  const Real bias = bias_b / bias_a;  // pair_bias(state.pair), from the biases at hand
  if (bias > limits.s_upper || bias < limits.s_lower) {
    const mpz_class n = log_lambda_rounded(bias, 8);
    log_step(verbose, "S (n=" + n.get_str() + ")");
    return apply_to_state(std::move(state), menu_operator(MenuOp::S, n));
  }
  if (pair_skew(state.pair) <= limits.skew_limit) {
    state.done = true;
    return state;
  }
  if (bias > limits.sigma_upper || bias < limits.sigma_lower) {
    const mpz_class rounded = log_lambda_rounded(bias, 4);
    if (!rounded.fits_sint_p() || rounded.get_si() < INT32_MIN || rounded.get_si() > INT32_MAX) {
      internal_error("called `Result::unwrap()` on an `Err` value");
    }
    const auto k = static_cast<std::int32_t>(rounded.get_si());
    const mpz_class k_big(static_cast<long>(k));
    const Real r_plus = lambda_power(k_big).real;
    const Real r_minus = lambda_power(mpz_class(-k_big)).real;
    // No grid operator acts here: the shift rescales the diagonals in opposite directions (and
    // flips B's off-diagonal entry for odd k), and its two factors go to the accumulated operator.
    Ellipse& ea = state.pair.A;
    Ellipse& eb = state.pair.B;
    ea.d[0] = ea.d[0] * r_minus;
    ea.d[3] = ea.d[3] * r_plus;
    eb.d[0] = eb.d[0] * r_plus;
    eb.d[3] = eb.d[3] * r_minus;
    if ((k & 1) != 0) eb.d[2] = -eb.d[2];
    log_step(verbose, "sigma (n=" + std::to_string(k) + ")");
    // |k| through a big integer: −k of the smallest 32-bit value does not fit 32 bits.
    const mpz_class magnitude = abs(k_big);
    const GridOp left = menu_operator(k >= 0 ? MenuOp::ShiftLeftPositive : MenuOp::ShiftLeftNegative, magnitude);
    const GridOp right = menu_operator(k >= 0 ? MenuOp::ShiftRightPositive : MenuOp::ShiftRightNegative, magnitude);
    GridOp op_left = GridOp::mul(state.op_left, left);
    GridOp op_right = GridOp::mul(right, state.op_right);
    return UprightState{std::move(state.pair), std::move(op_left), std::move(op_right), false};
  }
  if (in_closed(bias_a, limits.r_lower, limits.r_upper) && in_closed(bias_b, limits.r_lower, limits.r_upper)) {
    log_step(verbose, "R");
    return apply_to_state(std::move(state), menu_operator(MenuOp::R, 1));
  }
  const bool b_a_non_negative = a.d10() >= zero;
  if (b_a_non_negative && bias_a <= limits.k_limit) {
    log_step(verbose, "K");
    return apply_to_state(std::move(state), menu_operator(MenuOp::K, 1));
  }
  if (b_a_non_negative && bias_b <= limits.k_limit) {
    log_step(verbose, "K_conj_sq2");
    return apply_to_state(std::move(state), menu_operator(MenuOp::KConjSq2, 1));
  }
  const Real& m = bias_a <= bias_b ? bias_a : bias_b;
  if (b_a_non_negative) {
    mpz_class n = floorsqrt(m / 4L);
    if (n < 1) n = 1;
    log_step(verbose, "A (n=" + n.get_str() + ")");
    return apply_to_state(std::move(state), menu_operator(MenuOp::A, n));
  }
  mpz_class n = floorsqrt(m / 2L);
  if (n < 1) n = 1;
  log_step(verbose, "B (n=" + n.get_str() + ")");
  return apply_to_state(std::move(state), menu_operator(MenuOp::B, n));
}

std::optional<GridOp> to_upright_ellipse_pair(const Ellipse& a, const Ellipse& b, bool verbose) {
  if (debug_on(verbose)) {
    log_debug(kLogTarget, "Converting ellipse pair to upright: A = " + a.debug_text() + ", B = " + b.debug_text());
  }
  UprightState state{EllipsePair{a.normalize(), b.normalize()}, GridOp::identity(), GridOp::identity(), false};
  for (int steps = 0; !state.done; ++steps) {
    if (steps == kMaxUprightSteps) return std::nullopt;
    state = upright_step(std::move(state), verbose);
  }
  return GridOp::mul(state.op_left, state.op_right);
}

std::optional<UprightResult> to_upright_set_pair(const EpsilonRegion& a, const DiskRegion& b, bool verbose) {
  std::optional<GridOp> found = to_upright_ellipse_pair(a.ellipse, b.ellipse, verbose);
  if (!found) return std::nullopt;
  GridOp g = std::move(*found);
  EllipsePair pair = apply_grid_op_pair(g, EllipsePair{a.ellipse, b.ellipse});
  BoundingBox bbox_a = pair.A.bounding_box();
  BoundingBox bbox_b = pair.B.bounding_box();
  return UprightResult{std::move(pair), std::move(bbox_a), std::move(g), std::move(bbox_b)};
}

}  // namespace gridsynth
