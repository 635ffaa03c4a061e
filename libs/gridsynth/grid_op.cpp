#include "gridsynth/grid_op.h"

#include <utility>

#include "gridsynth/common/fault.h"

namespace gridsynth {

namespace {

// out = n / 2 when n is even; false when the halving would lose the odd bit.
bool halve_exact(const mpz_class& n, mpz_class& out) {
  if (mpz_odd_p(n.get_mpz_t())) return false;
  mpz_divexact_ui(out.get_mpz_t(), n.get_mpz_t(), 2);
  return true;
}

}  // namespace

GridOp::GridOp(ZOmega u0, ZOmega u1) : u0_(std::move(u0)), u1_(std::move(u1)) {}

GridOp GridOp::identity() { return GridOp(ZOmega(0, 0, 0, 1), ZOmega(0, 1, 0, 0)); }

const ZOmega& GridOp::det_product() const {
  return det_product_.get_or_init([this] { return ZOmega::mul(u0_.conj(), u1_); });
}

bool GridOp::is_special() const {
  const ZOmega& v = det_product();
  return v.a() + v.c() == 0 && (v.b() == 1 || v.b() == -1);
}

std::optional<GridOp> GridOp::inverse() const {
  const std::shared_ptr<const GridOp>& inv = shared_inverse();
  if (!inv) return std::nullopt;
  return *inv;
}

const std::shared_ptr<const GridOp>& GridOp::shared_inverse() const {
  return inverse_.get_or_init([this]() -> std::shared_ptr<const GridOp> {
    if (!is_special()) return nullptr;
    const mpz_class& delta = det_product().b();
    const mpz_class &a0 = u0_.a(), &b0 = u0_.b(), &c0 = u0_.c(), &d0 = u0_.d();
    const mpz_class &a1 = u1_.a(), &b1 = u1_.b(), &c1 = u1_.c(), &d1 = u1_.d();
    // Columns of δ·[[Im u1, −Re u1], [−Im u0, Re u0]] written back in the basis ω³, ω², ω, 1.
    mpz_class h0, h1, h2, h3;
    if (!halve_exact(mpz_class(-(a0 + c0 + a1 + c1)), h0) || !halve_exact(mpz_class(a1 + c1 - a0 - c0), h1) ||
        !halve_exact(mpz_class(c0 - a0 + c1 - a1), h2) || !halve_exact(mpz_class(c0 - a0 - c1 + a1), h3)) {
      // Determinant ±1 but the inverse leaves the lattice: no inverse over the ring.
      return nullptr;
    }
    ZOmega col0(delta * h0, delta * -b0, delta * h1, delta * b1);
    ZOmega col1(delta * h2, delta * d0, delta * h3, delta * -d1);
    return std::make_shared<const GridOp>(std::move(col0), std::move(col1));
  });
}

const GridOp& GridOp::conj_sq2() const {
  return *conj_sq2_.get_or_init([this] { return std::make_shared<const GridOp>(u0_.conj_sq2(), u1_.conj_sq2()); });
}

ZOmega GridOp::apply_zomega(const ZOmega& u) const {
  // u = d + b·i + ((c − a) + (c + a)·i)/√2, so G·u = d·u0 + b·u1 + w/√2 with
  // w = (c − a)·u0 + (c + a)·u1, and w/√2 = w·(ω − ω³)/2. Computed coefficient by coefficient in
  // scratch integers kept per thread (this is the innermost step of the candidate enumeration).
  thread_local std::array<mpz_class, 4> w;
  thread_local std::array<mpz_class, 4> out;
  thread_local mpz_class minus, plus;
  mpz_sub(minus.get_mpz_t(), u.c().get_mpz_t(), u.a().get_mpz_t());
  mpz_add(plus.get_mpz_t(), u.c().get_mpz_t(), u.a().get_mpz_t());
  const std::array<mpz_class, 4>& c0 = u0_.coefficients();  // [d, c, b, a]
  const std::array<mpz_class, 4>& c1 = u1_.coefficients();
  for (int i = 0; i < 4; ++i) {
    mpz_mul(w[i].get_mpz_t(), minus.get_mpz_t(), c0[i].get_mpz_t());
    mpz_addmul(w[i].get_mpz_t(), plus.get_mpz_t(), c1[i].get_mpz_t());
  }
  // w·(ω − ω³) for w = (wa, wb, wc, wd) is (wb − wd, wc + wa, wd + wb, wc − wa); with w indexed
  // [d, c, b, a] the four raw coefficients, written into out in the same [d, c, b, a] order, are
  // d: wc − wa, c: wd + wb, b: wc + wa, a: wb − wd.
  mpz_sub(out[0].get_mpz_t(), w[1].get_mpz_t(), w[3].get_mpz_t());
  mpz_add(out[1].get_mpz_t(), w[0].get_mpz_t(), w[2].get_mpz_t());
  mpz_add(out[2].get_mpz_t(), w[1].get_mpz_t(), w[3].get_mpz_t());
  mpz_sub(out[3].get_mpz_t(), w[2].get_mpz_t(), w[0].get_mpz_t());
  for (int i = 0; i < 4; ++i) {
    if (mpz_odd_p(out[i].get_mpz_t())) {
      internal_error("GridOp does not map Z[omega] to itself: " + debug_text() + " applied to " + u.debug_text());
    }
    mpz_divexact_ui(out[i].get_mpz_t(), out[i].get_mpz_t(), 2);
    mpz_addmul(out[i].get_mpz_t(), u.d().get_mpz_t(), c0[i].get_mpz_t());
    mpz_addmul(out[i].get_mpz_t(), u.b().get_mpz_t(), c1[i].get_mpz_t());
  }
  return ZOmega(out[3], out[2], out[1], out[0]);
}

GridOp GridOp::mul(const GridOp& g1, const GridOp& g2) {
  return GridOp(g1.apply_zomega(g2.u0_), g1.apply_zomega(g2.u1_));
}

GridOp& GridOp::operator*=(const GridOp& g2) { return *this = mul(*this, g2); }

namespace {

GridOp power_non_negative(GridOp base, mpz_class n) {
  GridOp result = GridOp::identity();
  while (n != 0) {
    if (mpz_odd_p(n.get_mpz_t())) result = GridOp::mul(result, base);
    base = GridOp::mul(base, base);
    n >>= 1;
  }
  return result;
}

}  // namespace

GridOp GridOp::pow(const mpz_class& n) const {
  if (n >= 0) return power_non_negative(*this, n);
  std::optional<GridOp> inv = inverse();
  if (!inv) internal_error("called `Option::unwrap()` on a `None` value");
  return power_non_negative(std::move(*inv), mpz_class(-n));
}

GridOp GridOp::pow_i32(int32_t n) const { return pow(mpz_class(static_cast<long>(n))); }

const GridOp::RealTerms& GridOp::real_terms() const {
  if (!real_matrix_ || real_matrix_precision_ != get_precision()) {
    std::array<Real, 4> m{u0_.real_part(), u1_.real_part(), u0_.imag_part(), u1_.imag_part()};
    std::array<Real, 5> quadratic{m[0] * m[0], m[1] * m[1], m[2] * m[2], m[3] * m[3], m[0] * m[3] + m[1] * m[2]};
    real_matrix_ = std::make_shared<const RealTerms>(RealTerms{std::move(m), std::move(quadratic)});
    real_matrix_precision_ = get_precision();
  }
  return *real_matrix_;
}

const std::array<Real, 4>& GridOp::real_matrix() const { return real_terms().matrix; }

std::string GridOp::debug_text() const {
  return "GridOp { u0: " + u0_.debug_text() + ", u1: " + u1_.debug_text() + " }";
}

Ellipse apply_grid_op(const GridOp& g, const Ellipse& e) {
  const std::shared_ptr<const GridOp>& inv = g.shared_inverse();
  if (!inv) internal_error("GridOp must be special");
  const GridOp::RealTerms& terms = inv->real_terms();
  const std::array<Real, 4>& m = terms.matrix;
  const Real &m0 = m[0], &m1 = m[1], &m2 = m[2], &m3 = m[3];
  const std::array<Real, 5>& q = terms.quadratic;  // m0², m1², m2², m3², m0·m3 + m1·m2
  const Real& a = e.d00();
  const Real& b = e.d10();
  const Real& delta = e.d11();
  const Real two_b = Real::from_int(2L, get_precision()) * b;
  // d' = M̃ᵀ d M̃ for the symmetric d = [[a, b], [b, δ]].
  Real d00 = a * q[0] + two_b * m0 * m2 + delta * q[2];
  Real off = a * m0 * m1 + b * q[4] + delta * m2 * m3;
  Real d11 = a * q[1] + two_b * m1 * m3 + delta * q[3];
  const std::array<Real, 4>& g_real = g.real_matrix();
  Point centre{g_real[0] * e.p.x + g_real[1] * e.p.y, g_real[2] * e.p.x + g_real[3] * e.p.y};
  return Ellipse{{std::move(d00), off, off, std::move(d11)}, std::move(centre)};
}

EllipsePair apply_grid_op_pair(const GridOp& g, const EllipsePair& pair) {
  return EllipsePair{apply_grid_op(g, pair.A), apply_grid_op(g.conj_sq2(), pair.B)};
}

}  // namespace gridsynth
