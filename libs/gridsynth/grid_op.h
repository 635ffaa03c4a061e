#pragma once
// Grid operators: linear maps of the plane whose columns are elements of Z[ω], mapping the lattice
// of the two-dimensional grid problem to itself. The upright reduction composes them, the search
// carries one, and the grid-problem solver maps candidates back with its inverse.
#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/real.h"
#include "gridsynth/ring/once_cell.h"
#include "gridsynth/ring/z_omega.h"

namespace gridsynth {

// The operator with real matrix [[Re u0, Re u1], [Im u0, Im u1]]: u0 is the image of (1, 0), u1
// that of (0, 1). The value never changes after construction; the determinant product, the
// inverse and the √2-conjugate are computed once, on first request. A product, a power or a new
// operator starts with empty cells; a copy keeps the cells of its source.
class GridOp {
 public:
  GridOp(ZOmega u0, ZOmega u1);
  // u0 = 1, u1 = ω² = i.
  static GridOp identity();

  const ZOmega& u0() const { return u0_; }
  const ZOmega& u1() const { return u1_; }

  // conj(u0)·u1 = (a, b, c, d) has a + c = 0 and b = ±1; then det = b.
  bool is_special() const;
  // The inverse when the operator is special (and its inverse has integral columns), else none.
  std::optional<GridOp> inverse() const;
  // G•: both columns replaced by their √2-conjugates.
  const GridOp& conj_sq2() const;

  // G applied to u seen as the point (Re u, Im u); exact.
  ZOmega apply_zomega(const ZOmega& u) const;
  // G1·G2.
  static GridOp mul(const GridOp& g1, const GridOp& g2);
  friend GridOp operator*(const GridOp& g1, const GridOp& g2) { return mul(g1, g2); }
  GridOp& operator*=(const GridOp& g2);
  // Gⁿ by binary powering; a negative n powers the inverse, which must exist (else the fault
  // "called `Option::unwrap()` on a `None` value").
  GridOp pow(const mpz_class& n) const;
  GridOp pow_i32(int32_t n) const;

  // [Re u0, Re u1, Im u0, Im u1] at the working precision (valid while the operator lives and
  // the precision stays).
  const std::array<Real, 4>& real_matrix() const;
  // "GridOp { u0: ZOmega(a, b, c, d), u1: ZOmega(a, b, c, d) }", for logs.
  std::string debug_text() const;

  friend bool operator==(const GridOp& g1, const GridOp& g2) { return g1.u0_ == g2.u0_ && g1.u1_ == g2.u1_; }

 private:
  const ZOmega& det_product() const;
  // The inverse kept in this operator (null when there is none): unlike a copy, it keeps what it
  // computes about itself.
  const std::shared_ptr<const GridOp>& shared_inverse() const;
  friend Ellipse apply_grid_op(const GridOp& g, const Ellipse& e);

  // Heap-held: an operator cannot hold operators inline. A null inverse means "none".
  mutable OnceCell<ZOmega> det_product_;
  mutable OnceCell<std::shared_ptr<const GridOp>> inverse_;
  mutable OnceCell<std::shared_ptr<const GridOp>> conj_sq2_;
  // The real matrix [m0, m1, m2, m3] at the precision it was last asked for, with the products
  // an ellipse transformed by the operator needs: m0², m1², m2², m3² and m0·m3 + m1·m2. The upright
  // reduction asks for the same operators' matrices again and again.
  struct RealTerms {
    std::array<Real, 4> matrix;
    std::array<Real, 5> quadratic;
  };
  const RealTerms& real_terms() const;
  mutable std::uint64_t real_matrix_precision_ = 0;
  mutable std::shared_ptr<const RealTerms> real_matrix_;
  ZOmega u0_;
  ZOmega u1_;
};

// The image of the ellipse under a special operator G: matrix M̃ᵀ d M̃ with M̃ the real matrix of
// G⁻¹ (both off-diagonal entries written equal), centre G·p. A non-special G is the fault
// "GridOp must be special".
Ellipse apply_grid_op(const GridOp& g, const Ellipse& e);
// (G acting on A, G• acting on B).
EllipsePair apply_grid_op_pair(const GridOp& g, const EllipsePair& pair);

}  // namespace gridsynth
