#include "gridsynth/ring/z_root_two.h"

#include <optional>
#include <sstream>
#include <unordered_map>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"
#include "gridsynth/ring/small_coefficients.h"
#include "gridsynth/ring/z_omega.h"

namespace gridsynth {

namespace {

// ⌊√n⌋ for n ≥ 0, exactly.
mpz_class isqrt(const mpz_class& n) {
  mpz_class root;
  mpz_sqrt(root.get_mpz_t(), n.get_mpz_t());
  return root;
}

}  // namespace

mpz_class ZRootTwo::norm() const { return a * a - 2 * b * b; }

ZRootTwo ZRootTwo::conj_sq2() const { return ZRootTwo(a, -b); }

ZRootTwo ZRootTwo::inv() const {
  const mpz_class n = norm();
  if (n == 1) return ZRootTwo(a, -b);
  if (n == -1) return ZRootTwo(-a, b);
  internal_error("ZeroDivisionError: cannot invert ZRootTwo with norm " + n.get_str());
}

ZRootTwo ZRootTwo::pow(const mpz_class& e) const {
  if (sgn(e) < 0) return inv().pow(-e);
  ZRootTwo result(1, 0);
  ZRootTwo base = *this;
  mpz_class k = e;
  while (sgn(k) > 0) {
    if (mpz_odd_p(k.get_mpz_t())) result = mul(result, base);
    k >>= 1;
    // The last square would be thrown away.
    if (sgn(k) > 0) base = mul(base, base);
  }
  return result;
}

// A square (c + d√2)² = (c² + 2d²) + 2cd√2 has a = c² + 2d² and norm (c² − 2d²)², so with
// r = |c² − 2d²| either c² = (a + r)/2, d² = (a − r)/4 or c² = (a − r)/2, d² = (a + r)/4.
// The integer square roots are taken exactly, so large coefficients never lose a root.
std::optional<ZRootTwo> ZRootTwo::sqrt() const {
  const mpz_class n = norm();
  if (sgn(n) < 0 || sgn(a) < 0) return std::nullopt;
  const mpz_class r = isqrt(n);
  mpz_class c1 = isqrt((a + r) / 2);
  mpz_class d1 = isqrt((a - r) / 4);
  mpz_class c2 = isqrt((a - r) / 2);
  mpz_class d2 = isqrt((a + r) / 4);
  if (sgn(a) * sgn(b) < 0) {
    d1 = -d1;
    d2 = -d2;
  }
  ZRootTwo first(std::move(c1), std::move(d1));
  if (mul(first, first) == *this) return first;
  ZRootTwo second(std::move(c2), std::move(d2));
  if (mul(second, second) == *this) return second;
  return std::nullopt;
}

Real ZRootTwo::to_real() const { return (ibig_to_real(b) * sqrt2_real() + ibig_to_real(a)).at_working(); }

std::string ZRootTwo::debug_text() const { return "ZRootTwo(" + a.get_str() + ", " + b.get_str() + ")"; }

ZRootTwo ZRootTwo::mul(const ZRootTwo& x, const ZRootTwo& y) {
  return ZRootTwo(x.a * y.a + 2 * x.b * y.b, x.a * y.b + x.b * y.a);
}

ZRootTwo ZRootTwo::add(const ZRootTwo& x, const ZRootTwo& y) { return ZRootTwo(x.a + y.a, x.b + y.b); }

ZRootTwo ZRootTwo::sub(const ZRootTwo& x, const ZRootTwo& y) { return ZRootTwo(x.a - y.a, x.b - y.b); }

DivMod<ZRootTwo> ZRootTwo::divmod(const ZRootTwo& x, const ZRootTwo& y) {
  // q = round(x·y• / N(y)) coefficient-wise, r = x − y·q; in place in scratch integers (the
  // Euclidean steps of the norm equation run this thousands of times per rotation).
  thread_local mpz_class pa, pb, n, t;
  mpz_mul(pa.get_mpz_t(), x.a.get_mpz_t(), y.a.get_mpz_t());  // x·y• = (xa·ya − 2·xb·yb) + (xb·ya − xa·yb)√2
  mpz_mul(t.get_mpz_t(), x.b.get_mpz_t(), y.b.get_mpz_t());
  mpz_submul_ui(pa.get_mpz_t(), t.get_mpz_t(), 2);
  mpz_mul(pb.get_mpz_t(), x.b.get_mpz_t(), y.a.get_mpz_t());
  mpz_submul(pb.get_mpz_t(), x.a.get_mpz_t(), y.b.get_mpz_t());
  mpz_mul(n.get_mpz_t(), y.a.get_mpz_t(), y.a.get_mpz_t());  // N(y) = ya² − 2·yb²
  mpz_mul(t.get_mpz_t(), y.b.get_mpz_t(), y.b.get_mpz_t());
  mpz_submul_ui(n.get_mpz_t(), t.get_mpz_t(), 2);
  ZRootTwo q(round_div(pa, n), round_div(pb, n));
  ZRootTwo r = x;  // x − y·q = (xa − ya·qa − 2·yb·qb) + (xb − ya·qb − yb·qa)√2
  mpz_submul(r.a.get_mpz_t(), y.a.get_mpz_t(), q.a.get_mpz_t());
  mpz_mul(t.get_mpz_t(), y.b.get_mpz_t(), q.b.get_mpz_t());
  mpz_submul_ui(r.a.get_mpz_t(), t.get_mpz_t(), 2);
  mpz_submul(r.b.get_mpz_t(), y.a.get_mpz_t(), q.b.get_mpz_t());
  mpz_submul(r.b.get_mpz_t(), y.b.get_mpz_t(), q.a.get_mpz_t());
  return {std::move(q), std::move(r)};
}

ZRootTwo ZRootTwo::rem(const ZRootTwo& x, const ZRootTwo& y) { return divmod(x, y).r; }

ZRootTwo ZRootTwo::div_int(const ZRootTwo& x, const mpz_class& n) { return divmod(x, from_int(n)).q; }

ExtGcd<ZRootTwo> ZRootTwo::ext_gcd(const ZRootTwo& x, const ZRootTwo& y) {
  return euclid_ext_gcd(x, y, ZRootTwo(1, 0), ZRootTwo(0, 0));
}

namespace {

using i128 = __int128;
constexpr i128 kWordLimit = i128{1} << 60;

bool below_word_limit(i128 v) { return v > -kWordLimit && v < kWordLimit; }

// round_div on words: truncating divisions, the half divisor added towards the dividend's side.
i128 round_div_words(i128 x, i128 y) {
  const i128 h = y / 2;
  const i128 num = ((x > 0 && y > 0) || (x <= 0 && y <= 0)) ? x + h : x - h;
  return num / y;
}

// Runs the remainder sequence of gcd on words while every coefficient and quotient stays below
// 2^60 (all products then fit 128 bits). Answers whether r1 reached zero; r0 and r1 hold where it
// stopped either way.
bool gcd_steps_in_words(ZRootTwo& r0, ZRootTwo& r1) {
  long a0, b0, a1, b1;
  if (!small_coefficient(r0.a, 60, a0) || !small_coefficient(r0.b, 60, b0) || !small_coefficient(r1.a, 60, a1) ||
      !small_coefficient(r1.b, 60, b1)) {
    return false;
  }
  i128 xa = a0, xb = b0, ya = a1, yb = b1;
  bool finished = false;
  for (;;) {
    if (ya == 0 && yb == 0) {
      finished = true;
      break;
    }
    const i128 pa = xa * ya - 2 * xb * yb;  // as in divmod
    const i128 pb = xb * ya - xa * yb;
    const i128 n = ya * ya - 2 * yb * yb;
    const i128 qa = round_div_words(pa, n);
    const i128 qb = round_div_words(pb, n);
    if (!below_word_limit(qa) || !below_word_limit(qb)) break;
    const i128 ra = xa - ya * qa - 2 * yb * qb;
    const i128 rb = xb - ya * qb - yb * qa;
    xa = ya;
    xb = yb;
    ya = ra;
    yb = rb;
    if (!below_word_limit(ya) || !below_word_limit(yb)) break;
  }
  set_from_i128(r0.a, xa);
  set_from_i128(r0.b, xb);
  set_from_i128(r1.a, ya);
  set_from_i128(r1.b, yb);
  return finished;
}

}  // namespace

ZRootTwo ZRootTwo::gcd(const ZRootTwo& x, const ZRootTwo& y) {
  // The remainder sequence of ext_gcd, without the Bézout coefficients nobody asks for here.
  ZRootTwo r0 = x, r1 = y;
  while (!r1.is_zero()) {
    if (gcd_steps_in_words(r0, r1)) break;
    ZRootTwo r = divmod(r0, r1).r;
    r0 = std::move(r1);
    r1 = std::move(r);
  }
  return r0;
}

bool ZRootTwo::is_associate(const ZRootTwo& x, const ZRootTwo& y) { return rem(x, y).is_zero() && rem(y, x).is_zero(); }

// Decided on the coefficients: with Δa and Δb of opposite signs, Δa + Δb√2 has the sign of the
// larger of |Δa| and |Δb|√2, that is of the larger of Δa² and 2Δb².
std::strong_ordering ZRootTwo::cmp(const ZRootTwo& x, const ZRootTwo& y) {
  const int by = ::cmp(x.b, y.b);
  if (by == 0) return ::cmp(x.a, y.a) <=> 0;
  const int ay = ::cmp(x.a, y.a);
  if (by > 0 && ay >= 0) return std::strong_ordering::greater;
  if (by < 0 && ay <= 0) return std::strong_ordering::less;
  const mpz_class da = x.a - y.a;
  const mpz_class db = x.b - y.b;
  const mpz_class big_a = da * da;
  const mpz_class big_b = 2 * db * db;
  if (by > 0) return big_a > big_b ? std::strong_ordering::less : std::strong_ordering::greater;
  return big_a < big_b ? std::strong_ordering::less : std::strong_ordering::greater;
}

ZRootTwo ZRootTwo::try_from_zomega(const ZOmega& z) {
  if (sgn(z.b()) != 0 || z.a() != -z.c()) {
    internal_error("Cannot convert ZOmega to ZRootTwo: " + z.debug_text());
  }
  return ZRootTwo(z.d(), z.c());
}

std::ostream& operator<<(std::ostream& out, const ZRootTwo& x) { return out << x.debug_text(); }

const LambdaPower& lambda_power(const mpz_class& n) {
  const auto compute = [](const mpz_class& e) {
    ZRootTwo value = ZRootTwo(1, 1).pow(e);
    Real real = value.to_real();
    Real conj_real = ZRootTwo(1, -1).pow(e).to_real();
    return LambdaPower{std::move(value), std::move(real), std::move(conj_real)};
  };
  thread_local std::optional<LambdaPower> uncached;
  if (!n.fits_slong_p()) return uncached.emplace(compute(n));
  thread_local std::unordered_map<long, LambdaPower> cache;
  thread_local std::uint64_t cached_precision = 0;
  if (cached_precision != get_precision() || cache.size() >= 4096) {
    cache.clear();
    cached_precision = get_precision();
  }
  const long key = n.get_si();
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, compute(n)).first;
  return it->second;
}

}  // namespace gridsynth
