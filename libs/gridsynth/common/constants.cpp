// π, 2π and the trigonometric series that place the target rotation.
#include <gmpxx.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"

namespace gridsynth {

namespace {

// The first 300 significant digits of π, read as an integer and divided by 10^299. The text is
// accurate to 10^-299, about 997 bits, which bounds the accuracy of PI at any precision.
constexpr const char* kPiDigits =
    "314159265358979323846264338327950288419716939937510582097494"
    "459230781640628620899862803482534211706798214808651328230664"
    "709384460955058223172535940812848111745028410270193852110555"
    "964462294895493038196442881097566593344612847564823378678316"
    "527120190914564856692346034861045432664821339360726024914127";

mpz_class parse_decimal_integer(const std::string& text) {
  mpz_class n;
  if (n.set_str(text, 10) != 0) internal_error("the digits of pi do not parse");
  return n;
}

Real compute_pi() {
  mpz_class a = parse_decimal_integer(kPiDigits);
  mpz_class b = parse_decimal_integer("1" + std::string(299, '0'));
  return ibig_to_real(a) / ibig_to_real(b);
}

// Bits that hold x − y·⌊x/y⌋ exactly for any x and y: the remainder is below |y| and a multiple of
// the smaller of the two units in the last place.
long exact_remainder_bits(mpfr_srcptr x, mpfr_srcptr y) {
  long ey = mpfr_get_exp(y);
  long ulp_y = ey - static_cast<long>(mpfr_get_prec(y));
  long ulp = ulp_y;
  if (!mpfr_zero_p(x)) ulp = std::min(ulp, static_cast<long>(mpfr_get_exp(x)) - static_cast<long>(mpfr_get_prec(x)));
  return std::max<long>(ey - ulp + 2, MPFR_PREC_MIN);
}

// The first value published stays; a thread that lost the race drops its own. Unlike a
// function-local static, nothing is ever half made: a fork while a thread computes one leaves the
// child without it, and the child computes it itself, instead of waiting for ever for a thread it
// does not have.
const Real& publish_once(std::atomic<const Real*>& slot, Real (*compute)()) {
  if (const Real* value = slot.load(std::memory_order_acquire)) return *value;
  const Real* made = new Real(compute());
  const Real* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *expected;
}

std::atomic<const Real*> pi_value{nullptr};
std::atomic<const Real*> two_pi_value{nullptr};

}  // namespace

const Real& PI() { return publish_once(pi_value, compute_pi); }

const Real& TWO_PI() {
  return publish_once(two_pi_value, [] { return PI().mul_2exp(1); });
}

Real ibig_to_real(const mpz_class& n) { return Real::from_int(n); }

Real trig_argument(const Real& x) {
  const Real& two_pi = TWO_PI();
  // r = x − 2π·⌊x/2π⌋ exactly for the stored values (fmod truncates, so a negative remainder is
  // moved up by 2π, still exactly), then rounded once to the larger precision.
  mpfr_t r;
  mpfr_init2(r, exact_remainder_bits(x.raw(), two_pi.raw()));
  mpfr_fmod(r, x.raw(), two_pi.raw(), MPFR_RNDN);
  if (mpfr_sgn(r) < 0) mpfr_add(r, r, two_pi.raw(), MPFR_RNDN);
  Real reduced = Real::from_mpfr(r, std::max(x.precision(), two_pi.precision()));
  mpfr_clear(r);
  if (reduced <= PI()) return reduced;
  return reduced - two_pi;
}

namespace {

// Σ term_i with term_0 = first and term_i = term_{i-1}·q / (n(n−1)), n = start, start + 2, …;
// at most p − 1 terms after the first, stopping when a term no longer changes the sum.
// Every product, quotient and sum is carried at the working precision like any other real of the
// search, so the series (and its stopping test) works at p bits even though the reduced argument
// carries the precision of π.
Real series(Real sum, Real term, const Real& q, long start) {
  uint64_t p = get_precision();
  if (p < 2) return sum;
  mpz_class n = start;
  for (uint64_t i = 1; i < p; ++i, n += 2) {
    term = ((term * q).at_working() / Real::from_int(mpz_class(n * (n - 1)), p)).at_working();
    Real next = (sum + term).at_working();
    if (next == sum) break;
    sum = std::move(next);
  }
  return sum;
}

}  // namespace

Real cos_series(const Real& x) {
  Real r = trig_argument(x);
  Real q = -(r * r).at_working();
  uint64_t p = get_precision();
  return series(Real::from_int(1L, p), Real::from_int(1L, 1), q, 2);
}

Real sin_series(const Real& x) {
  Real r = trig_argument(x);
  Real q = -(r * r).at_working();
  return series(r, r, q, 3);
}

}  // namespace gridsynth
