#include "gridsynth/ring/d_omega.h"

#include <algorithm>
#include <limits>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"
#include "gridsynth/ring/exponent.h"

namespace gridsynth {

namespace {

using ring_detail::exponent_difference;
using ring_detail::exponent_sum;
using ring_detail::half_of_negative;
using ring_detail::is_odd;

using ring_detail::divisible_2exp;
using ring_detail::shift_down;
using ring_detail::shift_up;

// √2 = ω − ω³. Made as the library loads, so that no fork finds it half made (a function-local
// static would leave its child waiting for ever).
const ZOmega* const sqrt2 = new ZOmega(-1, 0, 1, 0);

const ZOmega& sqrt2_zomega() { return *sqrt2; }

// u·√2 = u·(ω − ω³) = (b − d, c + a, b + d, c − a) in the order a, b, c, d.
std::array<mpz_class, 4> times_sqrt2(const ZOmega& u) {
  return {u.b() - u.d(), u.c() + u.a(), u.b() + u.d(), u.c() - u.a()};
}

}  // namespace

// √2^(2e+1) = 2^e·√2: a non-negative shift is a power of two and at most one factor √2; a
// negative one divides by them, which the numerator must allow. Dividing by 2^e·√2 is
// multiplying by √2 and dividing by 2^(e+1).
DOmega DOmega::mul_sqrt2_pow(std::int64_t s) const {
  if (s >= 0) {
    const std::uint64_t e = static_cast<std::uint64_t>(s) / 2;
    ZOmega scaled(shift_up(u_.a(), e), shift_up(u_.b(), e), shift_up(u_.c(), e), shift_up(u_.d(), e));
    if (is_odd(s)) return DOmega(k_, ZOmega::mul(scaled, sqrt2_zomega()));
    return DOmega(k_, std::move(scaled));
  }
  if (s == -1) return mul_inv_sqrt2();
  const std::uint64_t e = half_of_negative(s);
  if (!is_odd(s)) {
    for (const mpz_class& v : u_.coefficients()) {
      if (!divisible_2exp(v, e)) internal_error("Invalid coefficients for sqrt2^-d");
    }
    return DOmega(k_,
                  ZOmega(shift_down(u_.a(), e), shift_down(u_.b(), e), shift_down(u_.c(), e), shift_down(u_.d(), e)));
  }
  const std::array<mpz_class, 4> t = times_sqrt2(u_);
  for (const mpz_class& v : t) {
    if (!divisible_2exp(v, e + 1)) internal_error("Invalid coefficients for sqrt2^-d");
  }
  return DOmega(
      k_, ZOmega(shift_down(t[0], e + 1), shift_down(t[1], e + 1), shift_down(t[2], e + 1), shift_down(t[3], e + 1)));
}

// u/√2 = u·(ω − ω³)/2.
DOmega DOmega::mul_inv_sqrt2() const {
  const std::array<mpz_class, 4> t = times_sqrt2(u_);
  // b − d and c − a share the parity of b + d and c + a.
  if (mpz_odd_p(t[1].get_mpz_t()) || mpz_odd_p(t[2].get_mpz_t())) {
    internal_error("Invalid coefficients for inverse sqrt2 multiplication");
  }
  return DOmega(k_, ZOmega(shift_down(t[0], 1), shift_down(t[1], 1), shift_down(t[2], 1), shift_down(t[3], 1)));
}

DOmega DOmega::with_exponent(std::int64_t k2) const {
  return DOmega(k2, mul_sqrt2_pow(exponent_difference(k2, k_)).u_);
}

// Dividing every coefficient by 2^m lowers the exponent by 2m; one more step is possible when the
// quotient is still divisible by √2, that is when c + a and b + d are divisible by 2^(m+1).
// Zero coefficients are divisible by every power of two and take no part in the minimum.
DOmega DOmega::reduce_exponent() const {
  if (u_.is_zero()) return DOmega();
  std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
  for (const mpz_class& v : u_.coefficients()) {
    if (sgn(v) != 0) m = std::min<std::uint64_t>(m, mpz_scan1(v.get_mpz_t(), 0));
  }
  // Coefficient sizes keep m far below 2^62, so 2m + 1 fits.
  std::int64_t drop = static_cast<std::int64_t>(2 * m);
  const mpz_class ca = u_.c() + u_.a();
  const mpz_class bd = u_.b() + u_.d();
  if (divisible_2exp(ca, m + 1) && divisible_2exp(bd, m + 1)) drop += 1;
  const std::int64_t lowest = k_ < drop ? 0 : std::max<std::int64_t>(k_ - drop, 0);
  return with_exponent(lowest);
}

DOmega DOmega::neg() const { return DOmega(k_, u_.neg()); }

DOmega DOmega::mul_int(std::int32_t n) const { return DOmega(k_, u_.mul_int(n)); }

bool DOmega::eq_zomega(const ZOmega& z) const { return eq(*this, DOmega(0, z)); }

DRootTwo DOmega::to_droottwo() const { return DRootTwo(k_, ZRootTwo::try_from_zomega(u_)); }

std::string DOmega::debug_text() const { return "DOmega(" + u_.debug_text() + ", k=" + std::to_string(k_) + ")"; }

const DOmega& DOmega::conj() const {
  return *conj_.get_or_init([this] {
    const ZOmega& c = u_.conj();
    return std::make_shared<const DOmega>(k_, ZOmega(c.a(), c.b(), c.c(), c.d()));
  });
}

// The √2-conjugate maps 1/√2 to −1/√2, so an odd exponent flips the sign.
const DOmega& DOmega::conj_sq2() const {
  return *conj_sq2_.get_or_init([this] {
    const ZOmega& c = u_.conj_sq2();
    ZOmega numerator = is_odd(k_) ? c.neg() : ZOmega(c.a(), c.b(), c.c(), c.d());
    return std::make_shared<const DOmega>(k_, std::move(numerator));
  });
}

const Real& DOmega::sqrt2_power() const {
  return *sqrt2_power_.get_or_init([this] { return std::make_shared<const Real>(sqrt2_pow_real(k_)); });
}

const Real& DOmega::real_part() const {
  return *real_part_.get_or_init(
      [this] { return std::make_shared<const Real>((u_.real_part() / sqrt2_power()).at_working()); });
}

const Real& DOmega::imag_part() const {
  return *imag_part_.get_or_init(
      [this] { return std::make_shared<const Real>((u_.imag_part() / sqrt2_power()).at_working()); });
}

DOmega DOmega::add(const DOmega& x, const DOmega& y) {
  if (x.k_ < y.k_) return DOmega(y.k_, ZOmega::add(x.with_exponent(y.k_).u_, y.u_));
  if (y.k_ < x.k_) return DOmega(x.k_, ZOmega::add(x.u_, y.with_exponent(x.k_).u_));
  return DOmega(x.k_, ZOmega::add(x.u_, y.u_));
}

DOmega DOmega::mul(const DOmega& x, const DOmega& y) {
  return DOmega(exponent_sum(x.k_, y.k_), ZOmega::mul(x.u_, y.u_));
}

bool DOmega::eq(const DOmega& x, const DOmega& y) {
  if (x.k_ < y.k_) return ZOmega::eq(x.with_exponent(y.k_).u_, y.u_);
  if (y.k_ < x.k_) return ZOmega::eq(x.u_, y.with_exponent(x.k_).u_);
  return ZOmega::eq(x.u_, y.u_);
}

DOmega DOmega::from_droottwo_pair(const DRootTwo& x, const DRootTwo& y, std::int64_t k) {
  const DOmega first(x.k, ZOmega::from_zroottwo(x.x));
  const DOmega second(y.k, ZOmega::from_zroottwo(y.x));
  // The pair is a point of the plane: y is the imaginary part, so it is multiplied by i = ω².
  const DOmega i_unit(0, ZOmega(0, 1, 0, 0));
  return add(first, mul(second, i_unit)).with_exponent(k);
}

std::ostream& operator<<(std::ostream& out, const DOmega& x) { return out << x.debug_text(); }

}  // namespace gridsynth
