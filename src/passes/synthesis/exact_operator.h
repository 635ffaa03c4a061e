#pragma once
// Exact Clifford+T operators on one or two qubits: a square matrix M / sqrt(2)^m whose entries lie
// in Z[w], w = e^(i pi/4), with one common exponent m. Gates multiply it from the left, so a gate
// sequence is read as a circuit (first gate applied first). Every Clifford+T product stays in this
// form, so the operator is built without rounding; only the comparison with a target uses
// intervals (enclose()).
#include <gmpxx.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interval/interval.h"

namespace vorn {

// a + b w + c w^2 + d w^3, coefficients in that order.
struct ZOmegaValue {
  std::array<mpz_class, 4> coeffs;

  static ZOmegaValue zero() { return {}; }
  static ZOmegaValue one() {
    ZOmegaValue v;
    v.coeffs[0] = 1;
    return v;
  }
  // Times w: (a, b, c, d) -> (-d, a, b, c), since w^4 = -1.
  void times_omega();
  ZOmegaValue operator+(const ZOmegaValue& other) const;
  ZOmegaValue operator-(const ZOmegaValue& other) const;

  friend bool operator==(const ZOmegaValue&, const ZOmegaValue&) = default;
};

class ExactOperator {
 public:
  // The identity of dimension `dim` (2 for one qubit, 4 for two), with m = 0.
  static ExactOperator identity(std::size_t dim);

  std::size_t dim() const { return dim_; }
  // The power of sqrt(2) that divides every entry.
  std::uint64_t exponent() const { return exponent_; }
  const ZOmegaValue& entry(std::size_t row, std::size_t col) const { return entries_[row * dim_ + col]; }

  // Multiplies from the left by one letter acting on the qubit whose basis-index bit is `bit`:
  // H (m grows by one), S, T, X, and W (w times the identity, any bit). Answers false for any
  // other letter and leaves the operator unchanged.
  bool apply_letter(char32_t letter, std::size_t bit);
  // Multiplies from the left by a cx whose control and target qubits have the index bits
  // `control_bit` and `target_bit` (different bits).
  void apply_cx(std::size_t control_bit, std::size_t target_bit);

  // Every entry enclosed as a complex interval at the scale's precision, row by row.
  std::vector<ComplexInterval> enclose(const IntervalScale& scale) const;

 private:
  explicit ExactOperator(std::size_t dim) : dim_(dim), entries_(dim * dim) {}
  void multiply_row(std::size_t row, unsigned omega_power);
  void swap_rows(std::size_t a, std::size_t b);

  std::size_t dim_;
  std::uint64_t exponent_ = 0;
  std::vector<ZOmegaValue> entries_;
};

}  // namespace vorn
