#include "gridsynth/ring/z_omega.h"

#include "gridsynth/common/math.h"
#include "gridsynth/ring/small_coefficients.h"

namespace gridsynth {

ZOmega::ZOmega(mpz_class a, mpz_class b, mpz_class c, mpz_class d)
    : coef_{std::move(d), std::move(c), std::move(b), std::move(a)} {}

ZOmega ZOmega::from_int(mpz_class n) { return ZOmega(0, 0, 0, std::move(n)); }

ZOmega ZOmega::from_zroottwo(const ZRootTwo& x) { return ZOmega(-x.b, 0, x.b, x.a); }

bool ZOmega::is_zero() const {
  for (const mpz_class& v : coef_) {
    if (sgn(v) != 0) return false;
  }
  return true;
}

const ZOmega& ZOmega::conj() const {
  return *conj_.get_or_init([this] { return std::make_shared<const ZOmega>(-c(), -b(), -a(), d()); });
}

const ZOmega& ZOmega::conj_sq2() const {
  return *conj_sq2_.get_or_init([this] { return std::make_shared<const ZOmega>(-a(), b(), -c(), d()); });
}

// z·z̄ = A + B√2 with A = a² + b² + c² + d² and B = ab + bc + cd − da; the norm is that of A + B√2
// in Z[√2].
const mpz_class& ZOmega::norm() const {
  return norm_.get_or_init([this] {
    const mpz_class big_a = a() * a() + b() * b() + c() * c() + d() * d();
    const mpz_class big_b = a() * b() + b() * c() + c() * d() - d() * a();
    return mpz_class(big_a * big_a - 2 * big_b * big_b);
  });
}

std::uint8_t ZOmega::residue() const {
  return residue_.get_or_init([this] {
    std::uint8_t packed = 0;
    for (int i = 3; i >= 0; --i) {
      packed = static_cast<std::uint8_t>(packed * 2 + (mpz_odd_p(coef_[i].get_mpz_t()) ? 1 : 0));
    }
    return packed;
  });
}

std::uint8_t ZOmega::squared_modulus_residue() const { return squared_modulus_residue_of(residue()); }

namespace {

// residue() of x·x̄ for each residue() of x. Made as the library loads, so that no fork finds it
// half made (a function-local static would leave its child waiting for ever).
const std::array<std::uint8_t, 16> squared_modulus_residues = [] {
  std::array<std::uint8_t, 16> out{};
  for (int r = 0; r < 16; ++r) {
    const ZOmega x((r >> 3) & 1, (r >> 2) & 1, (r >> 1) & 1, r & 1);
    out[static_cast<std::size_t>(r)] = ZOmega::mul(x, x.conj()).residue();
  }
  return out;
}();

}  // namespace

std::uint8_t ZOmega::squared_modulus_residue_of(std::uint8_t residue) {
  return squared_modulus_residues[residue & 15u];
}

ZOmega ZOmega::neg() const { return ZOmega(-a(), -b(), -c(), -d()); }

ZOmega ZOmega::mul_int(const mpz_class& n) const { return ZOmega(a() * n, b() * n, c() * n, d() * n); }

ZOmega ZOmega::mul_omega() const { return ZOmega(b(), c(), d(), -a()); }

ZOmega ZOmega::mul_omega_inv() const { return ZOmega(-d(), a(), b(), c()); }

// ω^m shifts the coefficients up by m places; what passes ω³ comes back negated (ω⁴ = −1).
ZOmega ZOmega::mul_omega_pow(std::int64_t n) const {
  const unsigned m = static_cast<unsigned>(static_cast<std::uint64_t>(n) & 7u);
  const unsigned shift = m & 3u;
  const bool negate = (m & 4u) != 0;
  std::array<mpz_class, 4> out;
  for (unsigned i = 0; i < 4; ++i) {
    const bool wrapped = i < shift;
    const mpz_class& source = coef_[wrapped ? i + 4 - shift : i - shift];
    out[i] = (wrapped != negate) ? mpz_class(-source) : source;
  }
  return ZOmega(std::move(out));
}

ZOmega ZOmega::pow(std::uint32_t e) const {
  if (e == 0) return from_int(1);
  if (e == 1) return *this;
  ZOmega result = from_int(1);
  ZOmega base = *this;
  while (e > 0) {
    if (e & 1u) result = mul(result, base);
    e >>= 1;
    // The last square would be thrown away.
    if (e > 0) base = mul(base, base);
  }
  return result;
}

bool ZOmega::eq_int(const mpz_class& n) const { return sgn(a()) == 0 && sgn(b()) == 0 && sgn(c()) == 0 && d() == n; }

Real ZOmega::real_part() const {
  const Real whole = ibig_to_real(d());
  const Real scaled = ibig_to_real(c() - a());
  return (whole + (scaled / sqrt2_real()).at_working()).at_working();
}

Real ZOmega::imag_part() const {
  const Real whole = ibig_to_real(b());
  const Real scaled = ibig_to_real(c() + a());
  return (whole + (scaled / sqrt2_real()).at_working()).at_working();
}

std::string ZOmega::debug_text() const {
  return "ZOmega(" + a().get_str() + ", " + b().get_str() + ", " + c().get_str() + ", " + d().get_str() + ")";
}

ZOmega ZOmega::add(const ZOmega& x, const ZOmega& y) {
  return ZOmega(x.a() + y.a(), x.b() + y.b(), x.c() + y.c(), x.d() + y.d());
}

ZOmega ZOmega::sub(const ZOmega& x, const ZOmega& y) {
  return ZOmega(x.a() - y.a(), x.b() - y.b(), x.c() - y.c(), x.d() - y.d());
}

ZOmega ZOmega::mul(const ZOmega& x, const ZOmega& y) {
  std::array<mpz_class, 4> out;
  // Below 2^62 four products sum to less than 2^126: the same exact products in 128-bit words.
  long xs[4], ys[4];
  bool small = true;
  for (unsigned i = 0; i < 4 && small; ++i) {
    small = small_coefficient(x.coef_[i], 62, xs[i]) && small_coefficient(y.coef_[i], 62, ys[i]);
  }
  if (small) {
    __int128 sum[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < 4; ++i) {
      for (unsigned j = 0; j < 4; ++j) {
        const __int128 product = static_cast<__int128>(xs[i]) * ys[j];
        if (i + j < 4) {
          sum[i + j] += product;
        } else {
          sum[i + j - 4] -= product;
        }
      }
    }
    for (unsigned i = 0; i < 4; ++i) set_from_i128(out[i], sum[i]);
    return ZOmega(std::move(out));
  }
  mpz_class product;
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) {
      mpz_mul(product.get_mpz_t(), x.coef_[i].get_mpz_t(), y.coef_[j].get_mpz_t());
      if (i + j < 4) {
        out[i + j] += product;
      } else {
        out[i + j - 4] -= product;
      }
    }
  }
  return ZOmega(std::move(out));
}

bool ZOmega::eq(const ZOmega& x, const ZOmega& y) { return x.coef_ == y.coef_; }

// x/y = x·ȳ·(ȳ•·y•)/N(y), where • is the √2-conjugate: the numerator is x times the three Galois
// conjugates of y and the denominator is the integer norm, so rounding each coefficient gives
// the nearest lattice point.
DivMod<ZOmega> ZOmega::divmod(const ZOmega& x, const ZOmega& y) {
  const ZOmega& y_bar = y.conj();
  const ZOmega p1 = mul(x, y_bar);
  const ZOmega m = mul(y_bar.conj_sq2(), y.conj_sq2());
  const ZOmega p = mul(p1, m);
  const mpz_class& n = y.norm();
  ZOmega q(round_quotient(p.a(), n), round_quotient(p.b(), n), round_quotient(p.c(), n), round_quotient(p.d(), n));
  ZOmega r = sub(x, mul(y, q));
  return {std::move(q), std::move(r)};
}

ExtGcd<ZOmega> ZOmega::ext_gcd(const ZOmega& x, const ZOmega& y) { return euclid_ext_gcd(x, y, from_int(1), ZOmega()); }

ZOmega ZOmega::gcd(const ZOmega& x, const ZOmega& y) {
  // The remainder sequence of ext_gcd, without the Bézout coefficients.
  ZOmega r0 = x, r1 = y;
  while (!r1.is_zero()) {
    ZOmega r = divmod(r0, r1).r;
    r0 = std::move(r1);
    r1 = std::move(r);
  }
  return r0;
}

mpz_class ZOmega::round_quotient(const mpz_class& p, const mpz_class& n) {
  const mpz_class s = (sgn(p) * sgn(n) >= 0) ? n : mpz_class(-n);
  mpz_class q;
  const mpz_class num = 2 * p + s;
  const mpz_class den = 2 * n;
  mpz_tdiv_q(q.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  return q;
}

std::ostream& operator<<(std::ostream& out, const ZOmega& x) { return out << x.debug_text(); }

}  // namespace gridsynth
