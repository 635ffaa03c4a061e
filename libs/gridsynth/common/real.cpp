/*
 * Real keeps one MPFR float together with a precision marker. Binary arithmetic takes the larger
 * marker of its operands, and storage_bits turns a marker into MPFR storage clamped to MPFR's
 * range, so storage can differ from the marker. Most operations build a result at that marker, let
 * MPFR round once to nearest, then clear the sign of a zero. Division by zero, non-finite inputs
 * and overflowing powers or scalings raise InternalError.
 */
#include "gridsynth/common/real.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "gridsynth/common/fault.h"

namespace gridsynth {

namespace {

// The working precision marker, 1000 until set_precision changes it; values already built keep
// their own markers, and relaxed access publishes no other memory.
std::atomic<uint64_t> global_precision{1000};

// MPFR storage precision for a marker: at least MPFR's minimum, at most its maximum.
long storage_bits(uint64_t marker) {
  if (marker < static_cast<uint64_t>(MPFR_PREC_MIN)) return MPFR_PREC_MIN;
  if (marker > static_cast<uint64_t>(MPFR_PREC_MAX)) return MPFR_PREC_MAX;
  return static_cast<long>(marker);
}

uint64_t effective_marker(uint64_t marker) { return marker == 0 ? 1 : marker; }

uint64_t bit_length(const mpz_class& n) { return n == 0 ? 0 : static_cast<uint64_t>(mpz_sizeinbase(n.get_mpz_t(), 2)); }

[[noreturn]] void infinity_fault() { internal_error("arithmetic operations with the infinity are not allowed!"); }

}  // namespace

uint64_t get_precision() { return global_precision.load(std::memory_order_relaxed); }

void set_precision(uint64_t bits) { global_precision.store(bits, std::memory_order_relaxed); }

// The marker is the working precision as it stands, even 0; only the storage goes through
// effective_marker.
Real::Real() : Real(Uninit{}, get_precision(), storage_bits(effective_marker(get_precision()))) {}

// The copy takes the source's storage precision, not one derived from its marker, so a widened
// mul_exact product is copied without rounding.
Real::Real(const Real& other) : prec_(other.prec_) {
  init_storage(mpfr_get_prec(other.v_));
  mpfr_set(v_, other.v_, MPFR_RNDN);
}

Real& Real::operator=(const Real& other) {
  if (this != &other) {
    // Storage is reused only when both sizes match; otherwise it is made afresh at the source's
    // size before the value is set.
    if (mpfr_get_prec(v_) != mpfr_get_prec(other.v_)) {
      release();
      init_storage(mpfr_get_prec(other.v_));
    }
    mpfr_set(v_, other.v_, MPFR_RNDN);
    prec_ = other.prec_;
  }
  return *this;
}

Real& Real::operator=(Real&& other) noexcept {
  // The two values trade places, as MPFR's swap would have them.
  if (this == &other) return *this;
  if (!is_inline() && !other.is_inline()) {
    mpfr_swap(v_, other.v_);
    std::swap(prec_, other.prec_);
  } else if (is_inline() && other.is_inline()) {
    std::swap(v_[0], other.v_[0]);
    std::swap(inline_, other.inline_);
    std::swap(prec_, other.prec_);
    // Headers and inline buffers have traded places, so each header still points into the other
    // object's buffer; mpfr_custom_move points it at its own buffer again.
    mpfr_custom_move(v_, inline_);
    mpfr_custom_move(other.v_, other.inline_);
  } else {
    // One inline and one not: the trade goes through a copy of this value and two copy
    // assignments, each of which remakes storage when sizes differ.
    const Real old(static_cast<const Real&>(*this));
    *this = static_cast<const Real&>(other);
    other = old;
  }
  return *this;
}

void Real::normalize_zero() {
  // MPFR keeps signed zeros (negating 0 gives −0); results pass through here so that any zero they
  // hold is +0.
  if (mpfr_zero_p(v_)) mpfr_set_zero(v_, 1);
}

Real Real::from_int(const mpz_class& n, uint64_t precision) {
  // n is rounded to nearest at the marker's storage when it has more bits than that storage.
  Real r(Uninit{}, precision, storage_bits(effective_marker(precision)));
  mpfr_set_z(r.v_, n.get_mpz_t(), MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::from_int(long n, uint64_t precision) {
  Real r(Uninit{}, precision, storage_bits(effective_marker(precision)));
  mpfr_set_si(r.v_, n, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::from_int(const mpz_class& n) { return from_int(n, get_precision()); }

Real Real::from_int(long n) { return from_int(n, get_precision()); }

Real Real::from_double(double x, uint64_t precision) {
  if (!std::isfinite(x)) internal_error("a real must be finite");
  Real r(Uninit{}, precision, storage_bits(effective_marker(precision)));
  mpfr_set_d(r.v_, x, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::from_double(double x) { return from_double(x, get_precision()); }

Real Real::from_ratio(const mpz_class& n, const mpz_class& d, uint64_t precision) {
  if (d == 0) infinity_fault();
  // Both integers are exact at their own length; one correctly rounded quotient follows.
  mpfr_t num, den;
  // For 1/3 the operands need 1 and 2 bits, raised to MPFR's minimum, and only the division
  // rounds.
  mpfr_init2(num, std::max<long>(MPFR_PREC_MIN, static_cast<long>(bit_length(n))));
  mpfr_init2(den, std::max<long>(MPFR_PREC_MIN, static_cast<long>(bit_length(d))));
  mpfr_set_z(num, n.get_mpz_t(), MPFR_RNDN);
  mpfr_set_z(den, d.get_mpz_t(), MPFR_RNDN);
  Real r(Uninit{}, precision, storage_bits(effective_marker(precision)));
  mpfr_div(r.v_, num, den, MPFR_RNDN);
  mpfr_clear(num);
  mpfr_clear(den);
  r.normalize_zero();
  return r;
}

Real Real::from_mpfr(mpfr_srcptr v, uint64_t precision) {
  // NaN and infinities are refused; a finite v is rounded to the marker's storage.
  if (!mpfr_number_p(v)) infinity_fault();
  Real r(Uninit{}, precision, storage_bits(effective_marker(precision)));
  mpfr_set(r.v_, v, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::with_precision(uint64_t bits) const {
  // Raising the marker copies the value exactly; lowering it rounds to nearest.
  Real r(Uninit{}, bits, storage_bits(effective_marker(bits)));
  mpfr_set(r.v_, v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::at_working() const { return with_precision(get_precision()); }

Real Real::rounded() const {
  // Only narrows: with working precision 100, a value marked 200 is rounded to 100, and one marked
  // 50 is returned unchanged at 50.
  uint64_t p = effective_marker(get_precision());
  return prec_ > p ? with_precision(p) : *this;
}

Real Real::operator-() const {
  Real r(*this);
  mpfr_neg(r.v_, r.v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::abs() const {
  Real r(*this);
  mpfr_abs(r.v_, r.v_, MPFR_RNDN);
  return r;
}

Real Real::mul_2exp(long e) const {
  Real r(*this);
  mpfr_mul_2si(r.v_, r.v_, e, MPFR_RNDN);
  // A result past MPFR's exponent range is infinite and refused; otherwise the scaling changes
  // only the exponent.
  if (!mpfr_number_p(r.v_)) infinity_fault();
  return r;
}

Real Real::mul_exact(const Real& other) const {
  // Storage is the sum of both operands' storage bits, capped at MPFR's maximum, enough for the
  // exact product: two 100-bit values give 200 bits. The marker stays this value's.
  long bits = static_cast<long>(
      std::min<uint64_t>(static_cast<uint64_t>(mpfr_get_prec(v_)) + static_cast<uint64_t>(mpfr_get_prec(other.v_)),
                         static_cast<uint64_t>(MPFR_PREC_MAX)));
  Real r(Uninit{}, prec_, bits);
  mpfr_mul(r.v_, v_, other.v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real operator+(const Real& a, const Real& b) {
  // The result takes the larger marker: a 100-marked value plus a 1000-marked one gives a
  // 1000-marked sum, rounded once even when an operand's storage is wider.
  uint64_t p = std::max(a.prec_, b.prec_);
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_add(r.v_, a.v_, b.v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real operator-(const Real& a, const Real& b) {
  uint64_t p = std::max(a.prec_, b.prec_);
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_sub(r.v_, a.v_, b.v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real operator*(const Real& a, const Real& b) {
  uint64_t p = std::max(a.prec_, b.prec_);
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_mul(r.v_, a.v_, b.v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real operator/(const Real& a, const Real& b) {
  // A zero divisor is refused before MPFR could return an infinity.
  if (mpfr_zero_p(b.v_)) infinity_fault();
  uint64_t p = std::max(a.prec_, b.prec_);
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_div(r.v_, a.v_, b.v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

// Each builds a new value and move-assigns it, so the left side may take a larger marker and new
// storage.
Real& Real::operator+=(const Real& b) { return *this = *this + b; }
Real& Real::operator-=(const Real& b) { return *this = *this - b; }
Real& Real::operator*=(const Real& b) { return *this = *this * b; }
Real& Real::operator/=(const Real& b) { return *this = *this / b; }

Real operator*(const Real& a, const mpz_class& n) {
  // The integer widens nothing: the product keeps a's marker, however many bits n has.
  uint64_t p = a.prec_;
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_mul_z(r.v_, a.v_, n.get_mpz_t(), MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real operator/(const Real& a, const mpz_class& n) {
  if (n == 0) infinity_fault();
  uint64_t p = a.prec_;
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_div_z(r.v_, a.v_, n.get_mpz_t(), MPFR_RNDN);
  r.normalize_zero();
  return r;
}

// MPFR rounds the exact product or quotient with a machine integer correctly, as it does with a
// big one; no big integer is built.
Real operator*(const Real& a, long n) {
  uint64_t p = a.prec_;
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_mul_si(r.v_, a.v_, n, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real operator/(const Real& a, long n) {
  if (n == 0) infinity_fault();
  uint64_t p = a.prec_;
  Real r(Real::Uninit{}, p, storage_bits(p));
  mpfr_div_si(r.v_, a.v_, n, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::sqrt_at(uint64_t bits) const {
  // The result is marked `bits`, whatever this value's marker.
  if (mpfr_sgn(v_) < 0) internal_error("square root of a negative real");
  Real r(Uninit{}, bits, storage_bits(effective_marker(bits)));
  mpfr_sqrt(r.v_, v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::ln() const {
  if (mpfr_sgn(v_) <= 0) internal_error("math domain error");
  Real r(Uninit{}, prec_, storage_bits(prec_));
  mpfr_log(r.v_, v_, MPFR_RNDN);
  r.normalize_zero();
  return r;
}

Real Real::powi(long n) const {
  // Zero to a negative power would be infinite, and a huge power overflows; both raise.
  if (n < 0 && mpfr_zero_p(v_)) infinity_fault();
  Real r(Uninit{}, prec_, storage_bits(prec_));
  mpfr_pow_si(r.v_, v_, n, MPFR_RNDN);
  if (!mpfr_number_p(r.v_)) infinity_fault();
  r.normalize_zero();
  return r;
}

namespace {

// The integer part of a value below 2^62 in magnitude, read off its significand: |x| = magnitude
// + a fraction, with `half` the first bit of the fraction and `beyond` whether any later bit is
// set. False (nothing read) for larger values. MPFR keeps the bits below the precision zero.
struct SmallParts {
  long magnitude = 0;
  bool half = false;
  bool beyond = false;
};

// Example: 5.75 = 101.11 in binary has e = 3; the top limb's first three bits give magnitude 5,
// the next bit sets half, and the set bit after it sets beyond.
bool small_parts(mpfr_srcptr v, SmallParts& out) {
  out = SmallParts{};
  if (mpfr_zero_p(v)) return true;
  if (!mpfr_regular_p(v)) return false;
  const mpfr_exp_t e = mpfr_get_exp(v);  // |x| in [2^(e-1), 2^e)
  if (e > 62) return false;
  const auto* limbs = static_cast<const mp_limb_t*>(mpfr_custom_get_significand(v));
  const std::size_t n = static_cast<std::size_t>((mpfr_get_prec(v) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS);
  const mp_limb_t top = limbs[n - 1];
  bool lower = false;
  // Stops at the first set bit in any limb below the top one; such bits count only toward beyond.
  for (std::size_t i = 0; i + 1 < n && !lower; ++i) lower = limbs[i] != 0;
  if (e < 0) {
    out.beyond = true;  // below one half, not zero
    return true;
  }
  if (e == 0) {
    out.half = true;  // in [1/2, 1): the top bit is the half bit
    out.beyond = (top << 1) != 0 || lower;
    return true;
  }
  out.magnitude = static_cast<long>(top >> (GMP_NUMB_BITS - e));
  out.half = ((top >> (GMP_NUMB_BITS - 1 - e)) & 1) != 0;
  out.beyond = (top << (e + 1)) != 0 || lower;
  return true;
}

}  // namespace

// Values of machine size (nearly all the grid problems meet) are rounded from their significand
// bits: the same integer, without the temporary big float MPFR's own conversions set up.
mpz_class Real::floor() const {
  SmallParts parts;
  if (small_parts(v_, parts)) {
    const bool fraction = parts.half || parts.beyond;
    // Negatives with any fraction step down one: −5.75 gives −6, while −5 gives −5.
    return mpz_class(mpfr_sgn(v_) >= 0 ? parts.magnitude : -parts.magnitude - (fraction ? 1 : 0));
  }
  mpz_class z;
  mpfr_get_z(z.get_mpz_t(), v_, MPFR_RNDD);
  return z;
}

mpz_class Real::ceil() const {
  SmallParts parts;
  if (small_parts(v_, parts)) {
    const bool fraction = parts.half || parts.beyond;
    // 5.75 gives 6, and −5.75 gives −5.
    return mpz_class(mpfr_sgn(v_) >= 0 ? parts.magnitude + (fraction ? 1 : 0) : -parts.magnitude);
  }
  mpz_class z;
  mpfr_get_z(z.get_mpz_t(), v_, MPFR_RNDU);
  return z;
}

mpz_class Real::round() const {
  SmallParts parts;
  if (small_parts(v_, parts)) {
    // Halves away from zero: a fraction of one half or more adds one to the magnitude.
    const long magnitude = parts.magnitude + (parts.half ? 1 : 0);
    // 2.5 gives 3, −2.5 gives −3, and 2.25 gives 2 because its half bit is clear.
    return mpz_class(mpfr_sgn(v_) >= 0 ? magnitude : -magnitude);
  }
  // MPFR's mpfr_round also takes halves away from zero, so both paths agree.
  mpfr_t t;
  mpfr_init2(t, mpfr_get_prec(v_));
  mpfr_round(t, v_);  // exact: an integer needs no more bits than the value it comes from
  mpz_class z;
  mpfr_get_z(z.get_mpz_t(), t, MPFR_RNDN);
  mpfr_clear(t);
  return z;
}

int Real::sign() const { return mpfr_sgn(v_); }

bool Real::is_zero() const { return mpfr_zero_p(v_) != 0; }

// Compares values only: 1 marked 10 equals 1 marked 1000, and +0 equals −0.
bool operator==(const Real& a, const Real& b) { return mpfr_equal_p(a.v_, b.v_) != 0; }

std::strong_ordering operator<=>(const Real& a, const Real& b) {
  int c = mpfr_cmp(a.v_, b.v_);
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

double Real::to_double() const { return mpfr_get_d(v_, MPFR_RNDN); }

std::string Real::to_string() const {
  if (mpfr_zero_p(v_)) return "0";
  mpfr_exp_t exp = 0;
  char* digits = mpfr_get_str(nullptr, &exp, 10, 0, v_, MPFR_RNDN);
  std::string s(digits);
  mpfr_free_str(digits);
  std::string out;
  size_t start = 0;
  if (!s.empty() && s[0] == '-') {
    out = "-";
    start = 1;
  }
  // MPFR's digits read as 0.ddd × 10^exp: 1.5 comes back as "15…" with exp 1 and prints as "1.5e0"
  // once trailing zeros go, and −0.25 prints as "-2.5e-1".
  std::string mant = s.substr(start);
  while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  out += mant.substr(0, 1);
  if (mant.size() > 1) out += "." + mant.substr(1);
  out += "e" + std::to_string(static_cast<long>(exp) - 1);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Real& x) { return out << x.to_string(); }

}  // namespace gridsynth
