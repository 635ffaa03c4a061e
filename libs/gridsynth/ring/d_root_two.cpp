#include "gridsynth/ring/d_root_two.h"

#include "gridsynth/common/fault.h"
#include "gridsynth/ring/exponent.h"

namespace gridsynth {

namespace {

using ring_detail::half_of_negative;
using ring_detail::is_odd;

using ring_detail::divisible_2exp;
using ring_detail::shift_down;
using ring_detail::shift_up;

}  // namespace

// √2^(2e+1) = 2^e·√2 and (a + b√2)·√2 = 2b + a√2, so a positive shift is a power of two and at
// most one swap; a negative one undoes that and needs the numerator to be divisible.
DRootTwo DRootTwo::mul_sqrt2_pow(std::int64_t d) const {
  if (d >= 0) {
    const std::uint64_t e = static_cast<std::uint64_t>(d) / 2;
    mpz_class a2 = shift_up(x.a, e);
    mpz_class b2 = shift_up(x.b, e);
    if (is_odd(d)) return DRootTwo(k, ZRootTwo(2 * b2, std::move(a2)));
    return DRootTwo(k, ZRootTwo(std::move(a2), std::move(b2)));
  }
  if (d == -1) return mul_inv_sqrt2();
  const std::uint64_t e = half_of_negative(d);
  if (!is_odd(d)) {
    if (!divisible_2exp(x.a, e) || !divisible_2exp(x.b, e)) internal_error("ValueError");
    return DRootTwo(k, ZRootTwo(shift_down(x.a, e), shift_down(x.b, e)));
  }
  if (!divisible_2exp(x.b, e) || !divisible_2exp(x.a, e + 1)) internal_error("ValueError");
  return DRootTwo(k, ZRootTwo(shift_down(x.b, e), shift_down(x.a, e + 1)));
}

DRootTwo DRootTwo::mul_inv_sqrt2() const {
  if (mpz_odd_p(x.a.get_mpz_t())) internal_error("ValueError");
  return DRootTwo(k, ZRootTwo(x.b, shift_down(x.a, 1)));
}

DRootTwo DRootTwo::conj_sq2() const {
  if (is_odd(k)) return DRootTwo(k, ZRootTwo(-x.a, x.b));
  return DRootTwo(k, ZRootTwo(x.a, -x.b));
}

std::string DRootTwo::debug_text() const { return "DRootTwo(" + x.debug_text() + ", k=" + std::to_string(k) + ")"; }

DRootTwo DRootTwo::add(const DRootTwo& x, const DRootTwo& y) {
  if (x.k < y.k) return DRootTwo(y.k, x.mul_sqrt2_pow(ring_detail::exponent_difference(y.k, x.k)).x + y.x);
  if (y.k < x.k) return DRootTwo(x.k, x.x + y.mul_sqrt2_pow(ring_detail::exponent_difference(x.k, y.k)).x);
  return DRootTwo(x.k, x.x + y.x);
}

DRootTwo DRootTwo::sub(const DRootTwo& x, const DRootTwo& y) { return add(x, -y); }

DRootTwo DRootTwo::mul(const DRootTwo& x, const DRootTwo& y) {
  return DRootTwo(ring_detail::exponent_sum(x.k, y.k), x.x * y.x);
}

// The common denominator is positive, so the values compare as their numerators at one exponent.
std::strong_ordering DRootTwo::compare(const DRootTwo& x, const DRootTwo& y) {
  if (x.k < y.k) return ZRootTwo::cmp(x.mul_sqrt2_pow(ring_detail::exponent_difference(y.k, x.k)).x, y.x);
  if (y.k < x.k) return ZRootTwo::cmp(x.x, y.mul_sqrt2_pow(ring_detail::exponent_difference(x.k, y.k)).x);
  return ZRootTwo::cmp(x.x, y.x);
}

std::ostream& operator<<(std::ostream& out, const DRootTwo& x) { return out << x.debug_text(); }

}  // namespace gridsynth
