// The numeric steps of certified evaluation: products and quotients under the work budget,
// integer powers, and the elementary functions with their reductions and series remainders.
#include <algorithm>
#include <limits>

#include "support/bigint.h"
#include "symbolic_angle/evaluate.h"

namespace vorn {
namespace {

constexpr const char* kWorkLimit = "symbolic evaluation work limit";
constexpr const char* kMagnitudeLimit = "symbolic evaluation magnitude limit";

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturate(u128 x) { return x > kU64Max ? kU64Max : static_cast<std::uint64_t>(x); }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return saturate(static_cast<u128>(a) * b); }

bool take_work(EvalContext& ctx, std::uint64_t cost) {
  if (ctx.work < cost) return false;
  ctx.work -= cost;
  return true;
}

Interval unit_point(const IntervalScale& scale) { return Interval{scale.one, scale.one}; }

}  // namespace

Certified<Interval> eval_mul(EvalContext& ctx, const Interval& a, const Interval& b) {
  const std::uint64_t bits = std::max(bit_length(a.magnitude()), bit_length(b.magnitude()));
  const std::uint64_t words = bits / 64 + (bits % 64 != 0 ? 1 : 0);
  const std::uint64_t cost = std::max<std::uint64_t>(saturating_mul(words, words), 1);
  if (!take_work(ctx, cost)) return failure(kWorkLimit);
  Interval r = Interval::mul(ctx.scale, a, b);
  if (exceeds_magnitude_limit(ctx.scale, r)) return failure(kMagnitudeLimit);
  return r;
}

Certified<Interval> divide_enclosures(EvalContext& ctx, const Interval& numerator, const Interval& denominator) {
  if (sgn(denominator.lower) <= 0 && sgn(denominator.upper) >= 0) return failure("denominator enclosure contains zero");
  if (!take_work(ctx, 1)) return failure(kWorkLimit);
  const auto p = static_cast<mp_bitcnt_t>(ctx.scale.precision);
  Interval out;
  bool first = true;
  mpz_class t, q;
  for (const mpz_class* x : {&numerator.lower, &numerator.upper}) {
    mpz_mul_2exp(t.get_mpz_t(), x->get_mpz_t(), p);
    for (const mpz_class* y : {&denominator.lower, &denominator.upper}) {
      mpz_fdiv_q(q.get_mpz_t(), t.get_mpz_t(), y->get_mpz_t());
      if (first || q < out.lower) out.lower = q;
      mpz_cdiv_q(q.get_mpz_t(), t.get_mpz_t(), y->get_mpz_t());
      if (first || q > out.upper) out.upper = q;
      first = false;
    }
  }
  if (exceeds_magnitude_limit(ctx.scale, out)) return failure(kMagnitudeLimit);
  return out;
}

Certified<Interval> eval_power(EvalContext& ctx, const Interval& base_in, std::int64_t exponent) {
  Interval result = unit_point(ctx.scale);
  Interval base = base_in;
  for (std::uint64_t bits = magnitude(exponent);;) {
    if (bits & 1) {
      VORN_TRY(result, eval_mul(ctx, result, base));
    }
    bits >>= 1;
    if (bits == 0) break;
    // The general product, not a square: a base straddling zero keeps a negative lower bound.
    VORN_TRY(base, eval_mul(ctx, base, base));
  }
  if (exponent < 0) return divide_enclosures(ctx, unit_point(ctx.scale), result);
  return result;
}

Certified<std::pair<Interval, Interval>> eval_sin_cos(EvalContext& ctx, const Interval& x) {
  const Interval two_pi = ctx.pi.scale(mpz_class(2));
  mpz_class c = x.lower + x.upper;
  mpz_fdiv_q_2exp(c.get_mpz_t(), c.get_mpz_t(), 1);
  mpz_class m = two_pi.lower + two_pi.upper;
  mpz_fdiv_q_2exp(m.get_mpz_t(), m.get_mpz_t(), 1);
  // k: the multiple of 2 pi nearest to the midpoint. At the lowest precisions the enclosure of
  // 2 pi is so coarse that its midpoint is not positive; then there is nothing to reduce by and
  // the series' own argument bound decides.
  mpz_class k = 0;
  if (sgn(m) > 0) {
    mpz_class h;
    mpz_fdiv_q_2exp(h.get_mpz_t(), m.get_mpz_t(), 1);
    const mpz_class shifted = c + h;
    mpz_fdiv_q(k.get_mpz_t(), shifted.get_mpz_t(), m.get_mpz_t());
  }
  const Interval r = x.sub(two_pi.scale(k));

  // The series' price depends on the precision alone: (p + 32) terms of ceiling(p / 64)-word
  // products, whatever the argument.
  const std::uint64_t p = ctx.scale.precision;
  const std::uint64_t words = p / 64 + (p % 64 != 0 ? 1 : 0);
  const std::uint64_t cost = saturating_mul(saturate(static_cast<u128>(p) + 32), saturating_mul(words, words));
  if (!take_work(ctx, cost)) return failure(kWorkLimit);
  return sin_cos(ctx.scale, r);
}

Certified<Interval> eval_exp(EvalContext& ctx, const Interval& x) {
  const IntervalScale& scale = ctx.scale;
  if (x.magnitude() > scale.one * 1024) return failure("exponential magnitude limit");

  // Halve until |r| <= 1/2, counting the squarings owed. Rounding outward keeps a bound of one
  // unit from ever shrinking, so at precision 0 (where 1/2 is not representable) the halving
  // stops as soon as it no longer changes r; the series bound below holds for |r| <= 1 too.
  Interval r = x;
  std::uint64_t halvings = 0;
  while (2 * r.magnitude() > scale.one) {
    Interval half;
    mpz_fdiv_q_2exp(half.lower.get_mpz_t(), r.lower.get_mpz_t(), 1);
    mpz_cdiv_q_2exp(half.upper.get_mpz_t(), r.upper.get_mpz_t(), 1);
    if (half == r) break;
    r = std::move(half);
    ++halvings;
  }

  // Taylor series. From the ninth term on each term is at most a tenth of the one before, so
  // the tail after the first term left out is below twice that term.
  const u128 term_limit = static_cast<u128>(scale.precision) + 128;
  Interval sum = unit_point(scale);
  Interval term = unit_point(scale);
  for (std::uint64_t n = 1;; ++n) {
    VORN_TRY(const Interval product, eval_mul(ctx, term, r));
    term = product.div_u64(n);
    if (n > 8 && term.magnitude() < 3) break;
    sum = sum.add(term);
    if (static_cast<u128>(n) + 1 >= term_limit) return failure("exponential precision limit");
  }
  sum = sum.widen(term.magnitude() * 2);

  for (std::uint64_t i = 0; i < halvings; ++i) {
    VORN_TRY(sum, eval_mul(ctx, sum, sum));
  }
  if (exceeds_magnitude_limit(scale, sum)) return failure(kMagnitudeLimit);
  return sum;
}

Certified<Interval> eval_ln(EvalContext& ctx, const Interval& x) {
  const IntervalScale& scale = ctx.scale;
  // x = y * 2^e with y.lower in [1, 2).
  const i128 e = static_cast<i128>(bit_length(x.lower)) - 1 - static_cast<i128>(scale.precision);
  if (e > 8192 || e < -8192) return failure("logarithm magnitude limit");
  Interval y;
  if (e < 0) {
    const auto shift = static_cast<mp_bitcnt_t>(-e);
    mpz_mul_2exp(y.lower.get_mpz_t(), x.lower.get_mpz_t(), shift);
    mpz_mul_2exp(y.upper.get_mpz_t(), x.upper.get_mpz_t(), shift);
  } else if (e > 0) {
    const auto shift = static_cast<mp_bitcnt_t>(e);
    mpz_fdiv_q_2exp(y.lower.get_mpz_t(), x.lower.get_mpz_t(), shift);
    mpz_cdiv_q_2exp(y.upper.get_mpz_t(), x.upper.get_mpz_t(), shift);
  } else {
    y = x;
  }
  VORN_TRY(const Interval a, reduce_ln_argument(ctx, y));
  mpz_class two = scale.one * 2;
  VORN_TRY(const Interval ln2, reduce_ln_argument(ctx, Interval{two, two}));
  return a.add(ln2.scale(mpz_class(static_cast<long>(e))));
}

Certified<Interval> reduce_ln_argument(EvalContext& ctx, const Interval& y) {
  const IntervalScale& scale = ctx.scale;
  const Interval one = unit_point(scale);
  VORN_TRY(const Interval z, divide_enclosures(ctx, y.sub(one), y.add(one)));
  if (2 * z.magnitude() > scale.one) return failure("logarithm reduction unresolved");
  VORN_TRY(const Interval z2, eval_mul(ctx, z, z));

  // atanh z = sum z^(2k+1) / (2k+1); with |z| <= 1/2 the tail after the first term left out is
  // below 4/3 of that term, so 3 times it covers twice the tail.
  const u128 term_limit = static_cast<u128>(scale.precision) + 32;
  Interval sum{mpz_class(0), mpz_class(0)};
  Interval term = z;
  Interval t;
  for (std::uint64_t k = 0;; ++k) {
    t = term.div_u64(2 * k + 1);
    if (k > 8 && t.magnitude() < 3) break;
    sum = sum.add(t);
    VORN_TRY(term, eval_mul(ctx, term, z2));
    if (static_cast<u128>(k) + 1 >= term_limit) return failure("logarithm precision limit");
  }
  return sum.scale(mpz_class(2)).widen(t.magnitude() * 3);
}

}  // namespace vorn
