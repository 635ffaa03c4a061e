#pragma once
// The ring Z[√2]: numbers a + b√2 with big-integer coefficients. Scales of the grid problems,
// numerators of D[√2], and the ring of the norm equation's Euclidean steps.
#include <gmpxx.h>

#include <compare>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "gridsynth/common/real.h"
#include "gridsynth/ring/ring_results.h"

namespace gridsynth {

class ZOmega;

// A plain value with no derived-value cells; every operation returns a new value.
struct ZRootTwo {
  mpz_class a;  // rational-integer part
  mpz_class b;  // coefficient of √2

  ZRootTwo() = default;
  ZRootTwo(mpz_class a_, mpz_class b_) : a(std::move(a_)), b(std::move(b_)) {}
  static ZRootTwo from_int(mpz_class n) { return ZRootTwo(std::move(n), 0); }

  bool is_zero() const { return a == 0 && b == 0; }

  // a² − 2b², the product of the value with its √2-conjugate.
  mpz_class norm() const;
  // a − b√2.
  ZRootTwo conj_sq2() const;
  // Inverse of a unit (norm ±1); any other value is the fault
  // "ZeroDivisionError: cannot invert ZRootTwo with norm {n}".
  ZRootTwo inv() const;
  // x^e for any integer e; a negative e inverts first, so it needs a unit.
  ZRootTwo pow(const mpz_class& e) const;
  // The exact square root when the value is a square in Z[√2], else none.
  std::optional<ZRootTwo> sqrt() const;
  // a + b·√2 at the working precision.
  Real to_real() const;
  // "ZRootTwo(a, b)", for diagnostics.
  std::string debug_text() const;

  static ZRootTwo mul(const ZRootTwo& x, const ZRootTwo& y);
  static ZRootTwo add(const ZRootTwo& x, const ZRootTwo& y);
  static ZRootTwo sub(const ZRootTwo& x, const ZRootTwo& y);

  // Euclidean division, x = q·y + r with the quotient of x·ȳ/N(y) rounded coefficient-wise to
  // the nearest integer (halves away from zero); y must not be zero.
  static DivMod<ZRootTwo> divmod(const ZRootTwo& x, const ZRootTwo& y);
  static ZRootTwo rem(const ZRootTwo& x, const ZRootTwo& y);
  // The quotient of divmod by the rational integer n (n ≠ 0).
  static ZRootTwo div_int(const ZRootTwo& x, const mpz_class& n);
  // s·x + t·y = g; ext_gcd(x, 0) is (1, 0, x).
  static ExtGcd<ZRootTwo> ext_gcd(const ZRootTwo& x, const ZRootTwo& y);
  static ZRootTwo gcd(const ZRootTwo& x, const ZRootTwo& y);
  // Each divides the other.
  static bool is_associate(const ZRootTwo& x, const ZRootTwo& y);
  // Order of the real numbers a + b√2, decided exactly.
  static std::strong_ordering cmp(const ZRootTwo& x, const ZRootTwo& y);

  // (d, c) of a real a·ω³ + b·ω² + c·ω + d (b = 0 and a = −c); any other value is the fault
  // "Cannot convert ZOmega to ZRootTwo: ZOmega(a, b, c, d)".
  static ZRootTwo try_from_zomega(const ZOmega& z);

  friend ZRootTwo operator+(const ZRootTwo& x, const ZRootTwo& y) { return add(x, y); }
  friend ZRootTwo operator-(const ZRootTwo& x, const ZRootTwo& y) { return sub(x, y); }
  friend ZRootTwo operator*(const ZRootTwo& x, const ZRootTwo& y) { return mul(x, y); }
  friend ZRootTwo operator-(const ZRootTwo& x) { return ZRootTwo(-x.a, -x.b); }
  friend bool operator==(const ZRootTwo& x, const ZRootTwo& y) { return x.a == y.a && x.b == y.b; }
  friend std::strong_ordering operator<=>(const ZRootTwo& x, const ZRootTwo& y) { return cmp(x, y); }
};

std::ostream& operator<<(std::ostream& out, const ZRootTwo& x);

// λ^n for λ = 1 + √2 (ZRootTwo::pow), with its real value and the real value of its
// √2-conjugate (1 − √2)^n at the working precision (ZRootTwo::to_real). The grid problems and
// the upright reduction ask for the same few powers over and over, so they are remembered per
// thread (the reals per precision); the values are exactly what the direct computation gives.
// The reference stays valid until the next call.
struct LambdaPower {
  ZRootTwo value;
  Real real;
  Real conj_real;
};
const LambdaPower& lambda_power(const mpz_class& n);

}  // namespace gridsynth
