#pragma once
// Exact single-qubit Clifford+T operators. A unitary over D[ω] = Z[ω][1/√2] with determinant ωⁿ
// is fixed by its first column (u, t) and n: it is [[u, −t†·ωⁿ], [t, u†·ωⁿ]] (t† the complex
// conjugate). u and t always carry the same denominator exponent k.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/once_cell.h"

namespace gridsynth {

class DOmegaUnitary {
 public:
  // Without k the entry with the smaller exponent is rewritten at the larger one; with k both
  // are rewritten at k (lowering needs divisible numerators). n is stored mod 8.
  DOmegaUnitary(const DOmega& u, const DOmega& t, std::int64_t n, std::optional<std::int64_t> k = std::nullopt);

  // u = 1, t = 0, n = 0 at k = 0.
  static DOmegaUnitary identity();

  // The operator of a word over H, T, S, X, W (the scalar ω) and I, read in matrix-product
  // order (G1 G2 … Gm is G1·G2·…·Gm), reduced to the smallest exponent. Any other character is
  // the fault "Unsupported gate: {c}".
  static DOmegaUnitary from_gates(std::string_view word);

  const DOmega& u() const { return u_; }
  const DOmega& t() const { return t_; }
  std::uint8_t n() const { return n_; }
  // The common denominator exponent.
  std::int64_t k() const { return t_.k(); }

  // Row by row: u, −(t†·ωⁿ), t, u†·ωⁿ. Built once, on first request.
  const std::array<DOmega, 4>& to_matrix() const;

  // H·U: u′ = (u + t)/√2, t′ = (u − t)/√2, n′ = n + 4. The numerators must be divisible by √2.
  DOmegaUnitary mul_h() const;
  // ω^m·U (m mod 8): both entries times ω^m, n′ = n + 2m.
  DOmegaUnitary mul_w_pow(std::int64_t m) const;
  // H·T^m·U (m mod 8).
  DOmegaUnitary mul_h_t_pow(std::int64_t m) const;

  // "DOmegaUnitary({u}, {t}, n: {n})".
  std::string debug_text() const;

  // Equal n, u and t as values; when both matrices have been built, equal matrices as well.
  friend bool operator==(const DOmegaUnitary& x, const DOmegaUnitary& y);

 private:
  DOmega u_;
  DOmega t_;
  std::uint8_t n_ = 0;
  mutable OnceCell<std::shared_ptr<const std::array<DOmega, 4>>> matrix_;
};

std::ostream& operator<<(std::ostream& out, const DOmegaUnitary& x);

}  // namespace gridsynth
