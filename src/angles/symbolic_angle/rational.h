#pragma once
// Exact rational numbers: the coefficients and exact values of angles.
//
// A Rational is reduced with a positive denominator and is kept in one canonical form: the
// inline pair (i64 numerator, u64 denominator) whenever the reduced value fits it, else a shared,
// atomically reference-counted big ratio. Zero is the inline 0/1. Equal values therefore always
// have equal forms, which hashing and equality of angles rely on.
//
// Every arithmetic operation checks its result against the budget's max_bits and pays work out of
// the budget's remaining_work (one unit per add/mul/div, plus w*w units when it has to work on
// big integers of w 64-bit words).
#include <gmpxx.h>

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "support/bigint.h"
#include "symbolic_angle/angle_error.h"

namespace vorn {

class Rational {
 public:
  // 0/1.
  Rational() noexcept : small_num_(0), den_(1) {}
  // An inline value from a pair that is already reduced with den >= 1 (checked; a pair that
  // breaks this is an internal fault). Use rational_new / rational_from_ratio for other pairs.
  static Rational from_reduced(std::int64_t num, std::uint64_t den);
  static Rational integer(std::int64_t n) noexcept { return Rational(n, 1); }
  static Rational zero() noexcept { return Rational(); }
  static Rational one() noexcept { return Rational(1, 1); }

  Rational(const Rational& other) noexcept;
  Rational(Rational&& other) noexcept;
  Rational& operator=(const Rational& other) noexcept;
  Rational& operator=(Rational&& other) noexcept;
  ~Rational();

  bool is_small() const noexcept { return den_ != 0; }
  bool is_big() const noexcept { return den_ == 0; }

  // Inline form only (checked).
  std::int64_t small_numerator() const;
  std::uint64_t small_denominator() const;
  // Big form only (checked): the shared big integers, for hashing and reading.
  mpz_srcptr big_numerator() const;
  mpz_srcptr big_denominator() const;
  // Either form, as fresh big values.
  mpz_class numerator() const;
  mpz_class denominator() const;
  mpq_class to_mpq() const;

  int sign() const noexcept;  // -1, 0 or 1
  bool is_zero() const noexcept { return den_ == 1 && small_num_ == 0; }
  bool is_one() const noexcept { return den_ == 1 && small_num_ == 1; }
  bool is_integer() const noexcept;  // denominator 1
  // True when both are Big and share one ratio block (a shortcut returned an operand).
  bool shares_storage_with(const Rational& other) const noexcept {
    return is_big() && other.is_big() && big_ == other.big_;
  }

  friend bool operator==(const Rational& a, const Rational& b);
  friend std::strong_ordering operator<=>(const Rational& a, const Rational& b);

 private:
  struct BigBlock;
  friend struct RationalInternals;

  Rational(std::int64_t num, std::uint64_t den) noexcept : small_num_(num), den_(den) {}

  union {
    std::int64_t small_num_;  // inline form
    BigBlock* big_;           // big form
  };
  std::uint64_t den_;  // inline denominator (>= 1); 0 marks the big form
};

// Larger of the bit lengths of |numerator| and denominator (bit length of 0 is 0).
std::uint64_t rational_bit_size(const Rational& r);

// Construction.
AngleResult<Rational> rational_from_ratio(i128 num, i128 den, AngleBudget& budget);
AngleResult<Rational> rational_from_bigints(mpz_class num, mpz_class den, AngleBudget& budget);
// `ratio` is already in lowest terms with a positive denominator.
AngleResult<Rational> rational_from_big_ratio(mpq_class ratio, std::uint64_t max_bits);
// rational_from_ratio under a fresh default budget.
AngleResult<Rational> rational_new(std::int64_t num, std::uint64_t den);
// The exact value of a finite binary64 (±0 gives 0/1). A non-finite input is an internal fault.
Rational rational_from_f64(double x);

// Arithmetic. There is no subtraction or negation: a - b is a + (-1) * b.
AngleResult<Rational> rational_add(const Rational& a, const Rational& b, AngleBudget& budget);
AngleResult<Rational> rational_mul(const Rational& a, const Rational& b, AngleBudget& budget);
AngleResult<Rational> rational_div(const Rational& a, const Rational& b, AngleBudget& budget);
AngleResult<Rational> rational_pow(const Rational& base, std::int64_t exponent, AngleBudget& budget);
// r - 2k for the integer k that puts the result in [-1, 1).
AngleResult<Rational> rational_wrap_mod_two(const Rational& r, AngleBudget& budget);
// The exact square root when numerator and denominator are perfect squares, else none.
AngleResult<std::optional<Rational>> rational_exact_sqrt(const Rational& r, AngleBudget& budget);
// (4r) mod m in [0, m) when 4r is an integer, else none. m > 0 (callers pass 8 or 16).
std::optional<std::uint32_t> rational_quarter_pi_index(const Rational& r, std::uint8_t m);

// Equality and order by value.
bool rational_eq(const Rational& a, const Rational& b);
std::strong_ordering rational_cmp(const Rational& a, const Rational& b);

// How a rational that is not an integer is spelt. Fraction: "(n/d)". ScaledDecimal: when d divides
// a power of ten 10^k, the one literal "(me-k)" with m = n * 10^k / d, e.g. "(5e-1)", "(-25e-3)",
// which the parser reads as one number where "(n/d)" costs two and a division; a denominator
// with another prime factor is still spelt as a fraction.
enum class RationalSpelling : std::uint8_t { Fraction, ScaledDecimal };

// Text form: "n" for integers, "(n/d)" otherwise, e.g. "-3", "(1/2)", "(-1/2)".
void display_rational(const Rational& r, std::string& out,
                      RationalSpelling spelling = RationalSpelling::Fraction);  // appends
std::string to_string(const Rational& r);
std::ostream& operator<<(std::ostream& out, const Rational& r);

// Nearest binary64 (ties to even; ±infinity on overflow; subnormals and ±0 when tiny).
double rational_to_f64(const Rational& r);

}  // namespace vorn
