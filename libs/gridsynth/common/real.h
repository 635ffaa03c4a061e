#pragma once
// Base-2 big floats for the real-valued side of grid synthesis.
//
// A `Real` is an MPFR value together with a precision marker (in bits). Arithmetic between two
// reals is computed exactly and rounded once, half to even, to the larger of the two markers; the
// result carries that marker. Nothing is ever rounded silently to the process-wide working
// precision: callers say where that happens with `rounded()` (round only when the value carries
// more than the working precision) or `at_working()` (re-mark with the working precision,
// rounding when it is smaller). Comparisons are exact. A real never holds an infinity, a NaN or a
// negative zero: operations that would produce one (a quotient by zero, the square root or
// logarithm of a value outside the domain) raise `gridsynth::InternalError`.
#include <gmpxx.h>
#include <mpfr.h>

#include <compare>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace gridsynth {

// The process-wide working precision in bits (initially 1000). Plain word, no validation; callers
// keep it at 16 or more and do not change it while a synthesis runs. A precision of 0 is taken as
// 1 wherever a real is made with it.
uint64_t get_precision();
void set_precision(uint64_t bits);

class Real {
 public:
  // An exact zero marked with the working precision.
  Real();
  Real(const Real& other);
  Real(Real&& other) noexcept : prec_(other.prec_) {
    if (other.is_inline()) {
      // The inline significand is copied limb by limb and the value pointed at the copy.
      v_[0] = other.v_[0];
      std::memcpy(inline_, other.inline_, mpfr_custom_get_size(mpfr_get_prec(other.v_)));
      mpfr_custom_move(v_, inline_);
    } else {
      // Take the heap storage; the moved-from value becomes an inline zero.
      v_[0] = other.v_[0];
      other.init_storage(MPFR_PREC_MIN);
    }
  }
  Real& operator=(const Real& other);
  Real& operator=(Real&& other) noexcept;
  ~Real() { release(); }

  // An integer carried at `precision` bits (rounded half to even when it has more significant bits).
  static Real from_int(const mpz_class& n, uint64_t precision);
  static Real from_int(long n, uint64_t precision);
  // The same at the working precision.
  static Real from_int(const mpz_class& n);
  static Real from_int(long n);
  // The exact value of a finite binary64, carried at `precision` bits (rounded when longer).
  // A NaN or an infinity raises InternalError.
  static Real from_double(double x, uint64_t precision);
  static Real from_double(double x);
  // n / d correctly rounded at `precision` bits (d nonzero).
  static Real from_ratio(const mpz_class& n, const mpz_class& d, uint64_t precision);
  // An MPFR value (finite) rounded half to even to `precision` bits.
  static Real from_mpfr(mpfr_srcptr v, uint64_t precision);

  // The precision marker in bits.
  uint64_t precision() const { return prec_; }
  // Re-marked with `bits`: rounded half to even when the value has more significant bits.
  Real with_precision(uint64_t bits) const;
  // Re-marked with the working precision.
  Real at_working() const;
  // Rounded to the working precision only when the marker exceeds it; otherwise unchanged.
  Real rounded() const;

  // Exact operations (marker kept).
  Real operator-() const;
  Real abs() const;
  // Times 2^e, exact.
  Real mul_2exp(long e) const;
  // The exact product; the marker stays this value's marker, so the value may carry more bits
  // than its marker until the next rounding operation.
  Real mul_exact(const Real& other) const;

  // Rounded operations (at the larger marker, half to even).
  friend Real operator+(const Real& a, const Real& b);
  friend Real operator-(const Real& a, const Real& b);
  friend Real operator*(const Real& a, const Real& b);
  friend Real operator/(const Real& a, const Real& b);
  Real& operator+=(const Real& b);
  Real& operator-=(const Real& b);
  Real& operator*=(const Real& b);
  Real& operator/=(const Real& b);
  // With an integer operand: rounded at this value's marker.
  friend Real operator*(const Real& a, const mpz_class& n);
  friend Real operator/(const Real& a, const mpz_class& n);
  friend Real operator*(const Real& a, long n);
  friend Real operator/(const Real& a, long n);

  // Square root rounded to `bits` (a negative value raises InternalError).
  Real sqrt_at(uint64_t bits) const;
  // Natural logarithm at this value's marker (a value <= 0 raises InternalError).
  Real ln() const;
  // x^n correctly rounded at this value's marker (0^n for n < 0 raises InternalError).
  Real powi(long n) const;

  // Integer parts.
  mpz_class floor() const;
  mpz_class ceil() const;
  // Nearest integer, halves away from zero.
  mpz_class round() const;

  int sign() const;  // -1, 0 or 1
  bool is_zero() const;
  friend bool operator==(const Real& a, const Real& b);
  friend std::strong_ordering operator<=>(const Real& a, const Real& b);

  // Rounded half to even to binary64.
  double to_double() const;
  // Shortest decimal text that reads back to the same value at its storage precision
  // ("1.4142135623730951e0" style); for logs and test messages.
  std::string to_string() const;

  // Read-only access for code that calls MPFR directly.
  mpfr_srcptr raw() const { return v_; }

 private:
  struct Uninit {};
  // Defined in the header, like the storage helpers below: every arithmetic result starts here.
  Real(Uninit, uint64_t marker, long storage) : prec_(marker == 0 ? 1 : marker) { init_storage(storage); }
  void normalize_zero();
  // Gives v_ a zero value with `bits` of storage: inside the value when they fit, on the heap
  // otherwise. The working precisions of synthesis fit, so most reals never allocate.
  void init_storage(long bits) {
    if (mpfr_custom_get_size(static_cast<mpfr_prec_t>(bits)) <= sizeof inline_) {
      mpfr_custom_init(inline_, static_cast<mpfr_prec_t>(bits));
      mpfr_custom_init_set(v_, MPFR_ZERO_KIND, 0, static_cast<mpfr_prec_t>(bits), inline_);
    } else {
      mpfr_init2(v_, static_cast<mpfr_prec_t>(bits));
      mpfr_set_zero(v_, 1);
    }
  }
  bool is_inline() const { return mpfr_custom_get_significand(v_) == static_cast<const void*>(inline_); }
  // Frees heap storage (inline storage needs nothing).
  void release() {
    if (!is_inline()) mpfr_clear(v_);
  }

  static constexpr int kInlineLimbs = 4;

  mpfr_t v_;
  uint64_t prec_;
  mp_limb_t inline_[kInlineLimbs];
};

// Writes to_string(), for diagnostics.
std::ostream& operator<<(std::ostream& out, const Real& x);

}  // namespace gridsynth
