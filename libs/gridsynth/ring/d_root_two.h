#pragma once
// D[√2] = Z[√2][1/√2]: values x/√2^k with a Z[√2] numerator. The representation is not unique:
// x/√2^k and (x·√2)/√2^(k+1) are the same number.
#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {

struct DRootTwo {
  std::int64_t k = 0;  // exponent of the denominator √2^k
  ZRootTwo x;          // numerator

  DRootTwo() = default;
  DRootTwo(std::int64_t k_, ZRootTwo x_) : k(k_), x(std::move(x_)) {}

  // Numerator times √2^d with k unchanged (the value is multiplied by √2^d). A negative d needs
  // the numerator to be divisible: "ValueError" otherwise.
  DRootTwo mul_sqrt2_pow(std::int64_t d) const;
  // Numerator (a, b) ↦ (b, a/2); an odd a is the fault "ValueError".
  DRootTwo mul_inv_sqrt2() const;
  // The √2-conjugate: 1/√2 ↦ −1/√2, so the sign pattern depends on the parity of k.
  DRootTwo conj_sq2() const;
  // "DRootTwo(ZRootTwo(a, b), k=k)", for diagnostics.
  std::string debug_text() const;

  // Sum at the larger exponent.
  static DRootTwo add(const DRootTwo& x, const DRootTwo& y);
  static DRootTwo sub(const DRootTwo& x, const DRootTwo& y);
  // Numerators multiplied, exponents added.
  static DRootTwo mul(const DRootTwo& x, const DRootTwo& y);
  // Order of the real values, decided exactly.
  static std::strong_ordering compare(const DRootTwo& x, const DRootTwo& y);

  friend DRootTwo operator+(const DRootTwo& x, const DRootTwo& y) { return add(x, y); }
  friend DRootTwo operator-(const DRootTwo& x, const DRootTwo& y) { return sub(x, y); }
  friend DRootTwo operator*(const DRootTwo& x, const DRootTwo& y) { return mul(x, y); }
  friend DRootTwo operator-(const DRootTwo& x) { return DRootTwo(x.k, -x.x); }
  // Equality of the representation (same k and numerator), as memo keys need; compare() decides
  // equality of values.
  friend bool operator==(const DRootTwo& x, const DRootTwo& y) { return x.k == y.k && x.x == y.x; }
};

std::ostream& operator<<(std::ostream& out, const DRootTwo& x);

}  // namespace gridsynth
