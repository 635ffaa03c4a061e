#pragma once
// The ring Z[ω] of cyclotomic integers a·ω³ + b·ω² + c·ω + d, ω = e^(iπ/4) (ω² = i, ω⁴ = −1).
// Numerators of D[ω], entries of grid operators, and the ring of the norm equation. The
// conjugates, the norm and the parity residue are computed once per value, on first request.
#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "gridsynth/ring/once_cell.h"
#include "gridsynth/ring/ring_results.h"
#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {

class Real;

// An immutable value: the coefficients never change after construction, so a filled cell never
// goes stale. Every operation returns a new value with empty cells; a copy keeps the filled
// cells of its source (it is the same value).
class ZOmega {
 public:
  ZOmega() = default;  // zero
  ZOmega(mpz_class a, mpz_class b, mpz_class c, mpz_class d);
  static ZOmega from_int(mpz_class n);
  // a + b√2 ↦ (−b, 0, b, a), since √2 = ω − ω³.
  static ZOmega from_zroottwo(const ZRootTwo& x);

  const mpz_class& a() const { return coef_[3]; }  // coefficient of ω³
  const mpz_class& b() const { return coef_[2]; }  // coefficient of ω² = i
  const mpz_class& c() const { return coef_[1]; }  // coefficient of ω
  const mpz_class& d() const { return coef_[0]; }  // rational-integer part
  // [d, c, b, a]: index i holds the coefficient of ω^i.
  const std::array<mpz_class, 4>& coefficients() const { return coef_; }
  bool is_zero() const;

  // Complex conjugate (−c, −b, −a, d): ω ↦ ω⁻¹.
  const ZOmega& conj() const;
  // √2-conjugate (−a, b, −c, d): ω ↦ −ω.
  const ZOmega& conj_sq2() const;
  // A² − 2B² with A + B√2 = z·z̄; the product of z with its three Galois conjugates.
  const mpz_class& norm() const;
  // Parities packed as 8·(a mod 2) + 4·(b mod 2) + 2·(c mod 2) + (d mod 2).
  std::uint8_t residue() const;
  // residue() of x·x̄, read from a table: the parities of a product's coefficients depend only on
  // the parities of the factors' coefficients.
  std::uint8_t squared_modulus_residue() const;
  // The same for any value whose residue() is `residue`.
  static std::uint8_t squared_modulus_residue_of(std::uint8_t residue);

  ZOmega neg() const;
  ZOmega mul_int(const mpz_class& n) const;
  ZOmega mul_omega() const;      // x·ω = (b, c, d, −a)
  ZOmega mul_omega_inv() const;  // x·ω⁻¹ = (−d, a, b, c)
  // x·ω^n with n taken modulo 8 (negative n included).
  ZOmega mul_omega_pow(std::int64_t n) const;
  // x^e; x^0 is 1 even for x = 0, x^1 is x itself.
  ZOmega pow(std::uint32_t e) const;
  bool eq_int(const mpz_class& n) const;

  // d + (c − a)/√2 and b + (c + a)/√2 at the working precision.
  Real real_part() const;
  Real imag_part() const;
  // "ZOmega(a, b, c, d)".
  std::string debug_text() const;

  static ZOmega add(const ZOmega& x, const ZOmega& y);
  static ZOmega sub(const ZOmega& x, const ZOmega& y);
  static ZOmega mul(const ZOmega& x, const ZOmega& y);
  static bool eq(const ZOmega& x, const ZOmega& y);
  // Euclidean division: q is x·(product of y's Galois conjugates)/N(y) rounded coefficient-wise
  // to the nearest integer, r = x − q·y; y must not be zero.
  static DivMod<ZOmega> divmod(const ZOmega& x, const ZOmega& y);
  // s·x + t·y = g; ext_gcd(x, 0) is (1, 0, x).
  static ExtGcd<ZOmega> ext_gcd(const ZOmega& x, const ZOmega& y);
  // ext_gcd(x, y).g alone.
  static ZOmega gcd(const ZOmega& x, const ZOmega& y);
  // The integer nearest to p/n, halves away from zero (n ≠ 0).
  static mpz_class round_quotient(const mpz_class& p, const mpz_class& n);

  friend ZOmega operator+(const ZOmega& x, const ZOmega& y) { return add(x, y); }
  friend ZOmega operator-(const ZOmega& x, const ZOmega& y) { return sub(x, y); }
  friend ZOmega operator*(const ZOmega& x, const ZOmega& y) { return mul(x, y); }
  friend ZOmega operator-(const ZOmega& x) { return x.neg(); }
  friend bool operator==(const ZOmega& x, const ZOmega& y) { return eq(x, y); }

 private:
  explicit ZOmega(std::array<mpz_class, 4> coef) : coef_(std::move(coef)) {}

  std::array<mpz_class, 4> coef_;
  // Conjugates live behind shared pointers: a value cannot hold its own type inline, and a copy
  // of the value can share the immutable conjugate.
  mutable OnceCell<std::shared_ptr<const ZOmega>> conj_;
  mutable OnceCell<std::shared_ptr<const ZOmega>> conj_sq2_;
  mutable OnceCell<mpz_class> norm_;
  mutable OnceCell<std::uint8_t> residue_;
};

std::ostream& operator<<(std::ostream& out, const ZOmega& x);

}  // namespace gridsynth
