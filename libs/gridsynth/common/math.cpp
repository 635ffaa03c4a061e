// Numeric helpers shared by the rings, the grid problems, the upright reduction and the search.
#include "gridsynth/common/math.h"

#include <vector>

#include "gridsynth/common/fault.h"

namespace gridsynth {

const Real& sqrt2_real() {
  // Every conversion of a ring value to a real needs √2; compute it once per precision and
  // thread.
  thread_local uint64_t cached_precision = 0;
  thread_local Real cached;
  const uint64_t p = get_precision();
  if (cached_precision != p) {
    cached = Real::from_int(2L, p).sqrt_at(p);
    cached_precision = p;
  }
  return cached;
}

Real sqrt_real(const Real& x) { return x.rounded().sqrt_at(get_precision()); }

Real sqrt2_pow_real(int64_t n) {
  // n >> 1 is ⌊n/2⌋ for negative n as well; n & 1 is set for every odd n.
  Real power = Real::from_int(1L, get_precision()).mul_2exp(static_cast<long>(n >> 1));
  if ((n & 1) != 0) power = power * sqrt2_real();
  return power;
}

std::strong_ordering real_sign(const Real& x) { return x <=> Real::from_int(0L, get_precision()); }

mpz_class floorsqrt(const Real& x) {
  uint64_t p = get_precision();
  if (x.sign() < 0) internal_error("Negative input to floorsqrt");
  mpz_class lo = 0;
  mpz_class hi = x.floor() + 1;
  while (hi - lo > 1) {
    mpz_class mid = (lo + hi) / 2;  // both non-negative: halving rounds down
    if (Real::from_int(mpz_class(mid * mid), p) <= x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::pair<mpz_class, Real> floor_log(const Real& x, const Real& y) {
  uint64_t p = get_precision();
  if (x.sign() <= 0) internal_error("math domain error");
  const Real one = Real::from_int(1L, p);
  // The squaring below only brackets x for a base above 1; any other base would never stop.
  if (y <= one) internal_error("floor_log needs a base greater than 1");
  // Bracket x between y^(-2^m) and y^(2^m) in the sequence y, y², y⁴, … (each square rounded to
  // p). The grid problems use one base over and over, so the sequence is kept per thread for the
  // last base and precision.
  thread_local Real cached_base;
  thread_local uint64_t cached_precision = 0;
  thread_local std::vector<Real> squares;
  if (squares.empty() || cached_precision != p || !(cached_base == y) || cached_base.precision() != y.precision()) {
    cached_base = y;
    cached_precision = p;
    squares.assign(1, y);
  }
  std::size_t m = 0;
  while (!(x < squares[m] && x * squares[m] >= one)) {
    if (m + 1 == squares.size()) squares.push_back(squares[m].mul_exact(squares[m]).with_precision(p));
    ++m;
  }
  mpz_class n;
  Real r;
  if (x >= one) {
    n = 0;
    r = x;
  } else {
    n = -1;
    r = x * squares[m];
  }
  // Binary descent over y^(2^(m−1)), …, y: each power decides one bit of n.
  for (std::size_t i = m; i-- > 0;) {
    n *= 2;
    if (r > squares[i]) {
      r = r / squares[i];
      n += 1;
    }
  }
  return {n, r};
}

mpz_class round_div(const mpz_class& x, const mpz_class& y) {
  if (y == 0) internal_error("attempt to divide by zero");
  // Truncating divisions throughout: h has the sign of y, and adding it to a dividend of the same
  // sign (subtracting otherwise) turns truncation into rounding half away from zero.
  mpz_class h;
  mpz_tdiv_q_2exp(h.get_mpz_t(), y.get_mpz_t(), 1);
  mpz_class num = ((x > 0 && y > 0) || (x <= 0 && y <= 0)) ? mpz_class(x + h) : mpz_class(x - h);
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), num.get_mpz_t(), y.get_mpz_t());
  return q;
}

std::optional<std::pair<Real, Real>> region_arith(const Real& a, const Real& b, const Real& c) {
  uint64_t p = get_precision();
  const Real zero = Real::from_int(0L, p);
  const Real two = Real::from_int(2L, p);
  const Real four = Real::from_int(4L, p);
  if (a == zero) {
    if (b == zero) return std::nullopt;
    Real root = -c / b;
    return std::pair<Real, Real>{root, root};
  }
  if (c == zero) {
    Real other = -b / a;
    if (b > zero) return std::pair<Real, Real>{std::move(other), zero};
    return std::pair<Real, Real>{zero, std::move(other)};
  }
  Real discriminant = b * b - four * a * c;
  if (discriminant < zero) return std::nullopt;
  Real s = discriminant.sqrt_at(p);
  // Of −b ± s, take the one without cancellation; the other root follows from t1·t2 = c/a.
  if (b < zero) {
    Real q = -b + s;
    Real t_big = q / (two * a);
    Real t_small = (two * c) / q;
    return std::pair<Real, Real>{std::move(t_small), std::move(t_big)};
  }
  Real q = -b - s;
  Real t_small = q / (two * a);
  Real t_big = (two * c) / q;
  return std::pair<Real, Real>{std::move(t_small), std::move(t_big)};
}

}  // namespace gridsynth
