#pragma once
// D[ω] = Z[ω][1/√2]: values u/√2^k with a Z[ω] numerator; the entries of exact unitaries. The
// conjugates and the real and imaginary parts are computed once per value, on first request.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "gridsynth/ring/d_root_two.h"
#include "gridsynth/ring/once_cell.h"
#include "gridsynth/ring/z_omega.h"

namespace gridsynth {

class Real;

// An immutable value; every operation returns a new value whose cells (and those of its
// numerator) are empty. The representation is not unique: u/√2^k = (u·√2)/√2^(k+1).
class DOmega {
 public:
  DOmega() = default;  // zero at k = 0
  DOmega(std::int64_t k, ZOmega u) : k_(k), u_(std::move(u)) {}
  // z/√2^0.
  static DOmega from_zomega(ZOmega z) { return DOmega(0, std::move(z)); }

  std::int64_t k() const { return k_; }
  const ZOmega& u() const { return u_; }

  // Numerator times √2^s with k unchanged (the value is multiplied by √2^s). For s ≤ −2 the
  // numerator must be divisible: "Invalid coefficients for sqrt2^-d" otherwise.
  DOmega mul_sqrt2_pow(std::int64_t s) const;
  // Numerator divided by √2, k unchanged: "Invalid coefficients for inverse sqrt2
  // multiplication" when a + c or b + d is odd.
  DOmega mul_inv_sqrt2() const;
  // The same value written with exponent k2 (lowering needs a divisible numerator).
  DOmega with_exponent(std::int64_t k2) const;
  // The same value at the smallest exponent that is not below 0.
  DOmega reduce_exponent() const;
  DOmega neg() const;
  DOmega mul_int(std::int32_t n) const;
  bool eq_zomega(const ZOmega& z) const;
  // The numerator must be real: the fault of ZRootTwo::try_from_zomega otherwise.
  DRootTwo to_droottwo() const;
  // "DOmega(ZOmega(a, b, c, d), k=k)".
  std::string debug_text() const;

  // Complex conjugate (k, ū).
  const DOmega& conj() const;
  // √2-conjugate: (k, √2-conjugate of u), negated when k is odd (1/√2 ↦ −1/√2).
  const DOmega& conj_sq2() const;
  // √2^k, the real part and the imaginary part at the working precision.
  const Real& sqrt2_power() const;
  const Real& real_part() const;
  const Real& imag_part() const;

  // Sum at the larger exponent.
  static DOmega add(const DOmega& x, const DOmega& y);
  // Numerators multiplied, exponents added.
  static DOmega mul(const DOmega& x, const DOmega& y);
  // Value equality, at the larger of the two exponents.
  static bool eq(const DOmega& x, const DOmega& y);
  // The point (x, y) of the plane, x + i·y, written at exponent k.
  static DOmega from_droottwo_pair(const DRootTwo& x, const DRootTwo& y, std::int64_t k);

  friend DOmega operator+(const DOmega& x, const DOmega& y) { return add(x, y); }
  friend DOmega operator-(const DOmega& x, const DOmega& y) { return add(x, y.neg()); }
  friend DOmega operator*(const DOmega& x, const DOmega& y) { return mul(x, y); }
  friend DOmega operator-(const DOmega& x) { return x.neg(); }
  friend bool operator==(const DOmega& x, const DOmega& y) { return eq(x, y); }

 private:
  std::int64_t k_ = 0;
  mutable OnceCell<std::shared_ptr<const Real>> sqrt2_power_;
  mutable OnceCell<std::shared_ptr<const DOmega>> conj_;
  mutable OnceCell<std::shared_ptr<const DOmega>> conj_sq2_;
  mutable OnceCell<std::shared_ptr<const Real>> real_part_;
  mutable OnceCell<std::shared_ptr<const Real>> imag_part_;
  ZOmega u_;
};

std::ostream& operator<<(std::ostream& out, const DOmega& x);

}  // namespace gridsynth
