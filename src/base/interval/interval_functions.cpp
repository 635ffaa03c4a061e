// Series enclosures (arctan, pi, sine and cosine) and the complex helpers of certification.
#include <limits>

#include "interval/interval.h"
#include "support/fault.h"

namespace vorn {
namespace {

constexpr const char* kSeriesNotConverged = "geometric series must reach the truncation threshold";

}  // namespace

Interval arctan_inv(const IntervalScale& scale, std::uint64_t k) {
  const std::uint64_t p = scale.precision;
  if (p == std::numeric_limits<std::uint64_t>::max()) unreachable(kSeriesNotConverged);
  Interval sum{mpz_class(0), mpz_class(0)};
  mpz_class power(static_cast<unsigned long>(k));
  const mpz_class k2 = power * power;
  mpz_class d;
  for (std::uint64_t n = 0;; ++n) {
    // d = k^(2n+1) * (2n + 1) is the denominator of term n, which is one / d; for example, k = 5
    // and n = 1 give power 125 and d = 375.
    d = power * static_cast<unsigned long>(2 * n + 1);
    if (d > scale.one) break;  // this term and all later ones are below one unit
    Interval t;
    mpz_fdiv_q(t.lower.get_mpz_t(), scale.one.get_mpz_t(), d.get_mpz_t());
    mpz_cdiv_q(t.upper.get_mpz_t(), scale.one.get_mpz_t(), d.get_mpz_t());
    // Even terms are added and odd terms subtracted; sub takes t's opposite ends, so the sum still
    // rounds outward.
    sum = n % 2 == 0 ? sum.add(t) : sum.sub(t);
    power *= k2;
    // The count n reaching p is treated as impossible and faults instead of looping further; this
    // is why p at its largest value is rejected before the loop.
    if (n == p) unreachable(kSeriesNotConverged);
  }
  return sum.widen(mpz_class(1));
}

Interval pi_enclosure(const IntervalScale& scale) {
  // scale multiplies each enclosure exactly, so their widths grow 16 and 4 times before sub adds
  // them together.
  return arctan_inv(scale, 5).scale(mpz_class(16)).sub(arctan_inv(scale, 239).scale(mpz_class(4)));
}

Certified<Interval> sin_or_cos(const IntervalScale& scale, const Interval& x, bool want_sin) {
  // The bound is 4 in fixed point, 4 * 2^p, compared with the larger bound magnitude.
  if (x.magnitude() > scale.one * 4) return failure("trigonometric argument is not bounded");
  const Interval x2 = Interval::mul(scale, x, x);
  // The series starts from x for sine and from the constant 1 for cosine.
  Interval term = want_sin ? x : Interval{scale.one, scale.one};
  Interval sum = term;
  mpz_class m;
  // The term limit in 128 bits so that it cannot wrap for any precision.
  const unsigned __int128 term_limit = static_cast<unsigned __int128>(scale.precision) + 32;
  for (std::uint64_t i = 0;; ++i) {
    // Each step multiplies by -x^2 / (j(j + 1)). For sine at i = 0 that is 2 * 3, giving -x^3/6;
    // for cosine at i = 0 it is 1 * 2, giving -x^2/2.
    const std::uint64_t j = want_sin ? 2 * i + 2 : 2 * i + 1;
    term = Interval::mul(scale, term, x2).neg().div_u64(j * (j + 1));
    m = term.magnitude();
    // From the ninth term on the series alternates with shrinking terms, so the first term
    // left out bounds the whole tail.
    if (i > 7 && m < 3) break;
    sum = sum.add(term);
    if (static_cast<unsigned __int128>(i) + 1 == term_limit) return failure("trigonometric precision limit reached");
  }
  // Widening by m on both sides covers the omitted tail.
  return sum.widen(m);
}

Certified<std::pair<Interval, Interval>> sin_cos(const IntervalScale& scale, const Interval& x) {
  // A sine failure returns at once, and cosine is not computed.
  VORN_TRY(Interval s, sin_or_cos(scale, x, true));
  VORN_TRY(Interval c, sin_or_cos(scale, x, false));
  return std::pair<Interval, Interval>(std::move(s), std::move(c));
}

ComplexInterval complex_interval_mul(const ComplexInterval& a, const ComplexInterval& b, const IntervalScale& scale) {
  ComplexInterval out;
  out.re = Interval::mul(scale, a.re, b.re).sub(Interval::mul(scale, a.im, b.im));
  out.im = Interval::mul(scale, a.re, b.im).add(Interval::mul(scale, a.im, b.re));
  return out;
}

ComplexInterval certification_interval_op(const mpz_class& a, const mpz_class& b, const mpz_class& c,
                                          const mpz_class& d, std::uint64_t k, const IntervalScale& scale) {
  // r encloses 1/sqrt(2) in units: isqrt(floor(one^2 / 2)) and one more.
  Interval r;
  mpz_class half_square = scale.one * scale.one;
  mpz_fdiv_q_2exp(half_square.get_mpz_t(), half_square.get_mpz_t(), 1);
  // The lower end is floor(sqrt(floor(one^2 / 2))); for example, p = 2 gives one = 4, sqrt(8)
  // floors to 2, and r = [2, 3] encloses 4/sqrt(2), about 2.83.
  mpz_sqrt(r.lower.get_mpz_t(), half_square.get_mpz_t());
  r.upper = r.lower + 1;

  ComplexInterval out;
  const mpz_class a_units = a * scale.one;
  const mpz_class c_units = c * scale.one;
  // scale swaps r's ends when b - d is negative; a * one is then added exactly to both bounds.
  out.re = r.scale(b - d);
  out.re.lower += a_units;
  out.re.upper += a_units;
  out.im = r.scale(b + d);
  out.im.lower += c_units;
  out.im.upper += c_units;
  // An odd k needs one factor 1/sqrt(2) by mul with r. The remaining k/2 pairs form 2^(k/2), which
  // is applied as an outward-rounded right shift; for example, k = 5 means one multiply and a
  // shift of 2.
  if (k % 2 == 1) {
    out.re = Interval::mul(scale, out.re, r);
    out.im = Interval::mul(scale, out.im, r);
  }
  const auto shift = static_cast<mp_bitcnt_t>(k / 2);
  for (Interval* v : {&out.re, &out.im}) {
    mpz_fdiv_q_2exp(v->lower.get_mpz_t(), v->lower.get_mpz_t(), shift);
    mpz_cdiv_q_2exp(v->upper.get_mpz_t(), v->upper.get_mpz_t(), shift);
  }
  return out;
}

}  // namespace vorn
