/*
 * Builds exact Clifford+T operators in place. ZOmegaValue does Z[w] arithmetic on four GMP
 * integers, and an ExactOperator starts from identity() and is multiplied from the left one letter
 * or cx at a time, acting only on rows. H mixes row pairs and raises the shared sqrt(2) exponent,
 * S, T and W multiply rows by powers of w, and X and cx swap rows, so no division ever happens.
 * Only enclose() leaves exact arithmetic.
 */
#include "synthesis/exact_operator.h"

#include <utility>

#include "support/fault.h"

namespace vorn {

void ZOmegaValue::times_omega() {
  // A rotation of the four coefficients and one negation in place; no integer is allocated.
  mpz_swap(coeffs[3].get_mpz_t(), coeffs[2].get_mpz_t());
  // After the three swaps the old d sits at index 0 and is then negated: (1, 2, 3, 4) ends as (-4,
  // 1, 2, 3).
  mpz_swap(coeffs[2].get_mpz_t(), coeffs[1].get_mpz_t());
  mpz_swap(coeffs[1].get_mpz_t(), coeffs[0].get_mpz_t());
  mpz_neg(coeffs[0].get_mpz_t(), coeffs[0].get_mpz_t());
}

ZOmegaValue ZOmegaValue::operator+(const ZOmegaValue& other) const {
  ZOmegaValue out;
  for (std::size_t i = 0; i < 4; ++i) out.coeffs[i] = coeffs[i] + other.coeffs[i];
  return out;
}

ZOmegaValue ZOmegaValue::operator-(const ZOmegaValue& other) const {
  ZOmegaValue out;
  for (std::size_t i = 0; i < 4; ++i) out.coeffs[i] = coeffs[i] - other.coeffs[i];
  return out;
}

ExactOperator ExactOperator::identity(std::size_t dim) {
  if (dim != 2 && dim != 4) internal_fault("exact operators act on one or two qubits");
  ExactOperator op(dim);
  for (std::size_t i = 0; i < dim; ++i) op.entries_[i * dim + i] = ZOmegaValue::one();
  return op;
}

void ExactOperator::multiply_row(std::size_t row, unsigned omega_power) {
  for (std::size_t col = 0; col < dim_; ++col) {
    ZOmegaValue& v = entries_[row * dim_ + col];
    for (unsigned i = 0; i < omega_power; ++i) v.times_omega();
  }
}

void ExactOperator::swap_rows(std::size_t a, std::size_t b) {
  for (std::size_t col = 0; col < dim_; ++col) std::swap(entries_[a * dim_ + col], entries_[b * dim_ + col]);
}

bool ExactOperator::apply_letter(char32_t letter, std::size_t bit) {
  switch (letter) {
    case U'H':
      for (std::size_t r = 0; r < dim_; ++r) {
        // Each pair (r, r | bit) is visited once, from its row with the bit clear; with dim 4 and
        // bit 2 the pairs are (0, 2) and (1, 3).
        if ((r & bit) != 0) continue;
        const std::size_t r1 = r | bit;
        for (std::size_t col = 0; col < dim_; ++col) {
          // (t, b) becomes (t + b, t - b) in place, t - b computed as (t + b) - 2b: no integer
          // is allocated on the way.
          ZOmegaValue& top = entries_[r * dim_ + col];
          ZOmegaValue& bottom = entries_[r1 * dim_ + col];
          for (std::size_t i = 0; i < 4; ++i) {
            mpz_ptr t = top.coeffs[i].get_mpz_t();
            mpz_ptr b = bottom.coeffs[i].get_mpz_t();
            mpz_add(t, t, b);
            mpz_mul_2exp(b, b, 1);
            mpz_sub(b, t, b);
          }
        }
      }
      // H carries a factor 1/sqrt(2); the integer rows take only the sum and difference, and the
      // factor goes into the common exponent.
      ++exponent_;
      return true;
    case U'S':
    case U'T':
      for (std::size_t r = 0; r < dim_; ++r) {
        // S = diag(1, w^2) and T = diag(1, w) on that qubit, so only rows whose index has the bit
        // set change.
        if ((r & bit) != 0) multiply_row(r, letter == U'S' ? 2 : 1);
      }
      return true;
    case U'X':
      for (std::size_t r = 0; r < dim_; ++r) {
        if ((r & bit) == 0) swap_rows(r, r | bit);
      }
      return true;
    case U'W':
      for (std::size_t r = 0; r < dim_; ++r) multiply_row(r, 1);
      return true;
    default: return false;
  }
}

void ExactOperator::apply_cx(std::size_t control_bit, std::size_t target_bit) {
  for (std::size_t r = 0; r < dim_; ++r) {
    // Rows with the control bit set exchange their target bit; with control bit 2 and target bit
    // 1, only rows 2 and 3 swap.
    if ((r & control_bit) != 0 && (r & target_bit) == 0) swap_rows(r, r | target_bit);
  }
}

std::vector<ComplexInterval> ExactOperator::enclose(const IntervalScale& scale) const {
  std::vector<ComplexInterval> out;
  out.reserve(entries_.size());
  for (const ZOmegaValue& v : entries_) {
    out.push_back(certification_interval_op(v.coeffs[0], v.coeffs[1], v.coeffs[2], v.coeffs[3], exponent_, scale));
  }
  return out;
}

}  // namespace vorn
