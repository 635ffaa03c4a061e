/*
 * Implements the exact rationals used as angle coefficients, in two forms. The inline form is a
 * signed 64-bit numerator with an unsigned 64-bit denominator; the big form points to a shared,
 * reference-counted BigBlock that holds a GMP ratio. Results are built canonical (reduced,
 * positive denominator) through RationalInternals::small or RationalInternals::from_canonical, and
 * from_canonical picks the inline form whenever the pair fits. Because of that, rational_eq can
 * reject a mixed pair at once and compare inline fields directly. The arithmetic tries an i128
 * path on inline operands first; otherwise it charges charge_big_cost and computes in GMP, and the
 * bit caps are enforced by rational_from_ratio, rational_from_bigints and rational_from_big_ratio.
 */
#include "symbolic_angle/rational.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>

#include "support/fault.h"

namespace vorn {

// The shared big ratio: canonical (reduced, positive denominator) and never small enough for the
// inline form. Immutable once published; only the count changes.
struct Rational::BigBlock {
  explicit BigBlock(mpq_class&& v) : value(std::move(v)) {}
  // Starts at 1 for the Rational that creates the block; copies add to it and destructors subtract
  // from it.
  std::atomic<std::uint64_t> refs{1};
  mpq_class value;
};

struct RationalInternals {
  // The canonical Rational of a reduced ratio with positive denominator.
  static Rational from_canonical(mpq_class&& q) {
    // A numerator within i64 and a denominator within u64 go inline. Anything larger moves into a
    // new BigBlock, with den_ set to 0 next to big_.
    mpz_srcptr num = q.get_num_mpz_t();
    mpz_srcptr den = q.get_den_mpz_t();
    if (mpz_fits_i64(num) && mpz_fits_u64(den)) {
      return Rational(mpz_get_si(num), mpz_get_ui(den));
    }
    Rational r;
    r.big_ = new Rational::BigBlock(std::move(q));
    r.den_ = 0;
    return r;
  }
  static const mpq_class& big(const Rational& r) { return r.big_->value; }
  static Rational small(std::int64_t n, std::uint64_t d) { return Rational(n, d); }
};

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr u128 kTwoPow63 = u128(1) << 63;

AngleError bits_error() { return AngleError::limit_exceeded(ResourceLimit::Bits); }
AngleError work_error() { return AngleError::limit_exceeded(ResourceLimit::Work); }

// Largest bit length among the numerators and denominators of the operands.
std::uint64_t operand_bits(const Rational& r) { return rational_bit_size(r); }

// Charges w*w units for big-integer work on operands of `bits` bits, w = max(1, ceil(bits/64)).
Result<void, AngleError> charge_big_cost(AngleBudget& budget, std::uint64_t bits) {
  // Example: 130 bits give 3 words and cost 9, and 0 bits still cost 1. A square that overflows,
  // or an exhausted budget, is a Work failure.
  std::uint64_t words = bits / 64 + (bits % 64 != 0 ? 1 : 0);
  if (words == 0) words = 1;
  std::uint64_t cost = 0;
  if (__builtin_mul_overflow(words, words, &cost) || !budget.try_take(cost)) {
    return failure(work_error());
  }
  return {};
}

// Integer square root of a 64-bit value.
std::uint64_t isqrt_u64(std::uint64_t n) {
  // Starts from the double estimate, which can be off for large n, then corrects it down and up
  // with exact 128-bit squares until it equals floor(sqrt(n)).
  auto s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
  while (s > 0 && (u128(s) * s > n)) --s;
  while (u128(s + 1) * (s + 1) <= n) ++s;
  return s;
}

// Applies only the bit cap; GMP's arithmetic already returns canonical ratios.
AngleResult<Rational> from_big_result(mpq_class&& q, std::uint64_t max_bits) {
  return rational_from_big_ratio(std::move(q), max_bits);
}

}  // namespace

// ---- representation -------------------------------------------------------------------------

Rational Rational::from_reduced(std::int64_t num, std::uint64_t den) {
  // Faults on a zero denominator, a common factor, or zero over anything but 1; otherwise the pair
  // is stored as given.
  if (den == 0 || gcd_u64(magnitude(num), den) != 1 || (num == 0 && den != 1)) {
    internal_fault("Rational::from_reduced: pair " + std::to_string(num) + "/" + std::to_string(den) +
                   " is not reduced");
  }
  return Rational(num, den);
}

// A big value shares the block and adds a reference. A relaxed increment suffices because the
// source already holds a reference.
Rational::Rational(const Rational& other) noexcept : den_(other.den_) {
  if (other.is_big()) {
    big_ = other.big_;
    big_->refs.fetch_add(1, std::memory_order_relaxed);
  } else {
    small_num_ = other.small_num_;
  }
}

Rational::Rational(Rational&& other) noexcept : den_(other.den_) {
  if (other.is_big()) {
    big_ = other.big_;
  } else {
    small_num_ = other.small_num_;
  }
  // The source is left holding 0 over 1, its block reference having been handed over.
  other.small_num_ = 0;
  other.den_ = 1;
}

Rational& Rational::operator=(const Rational& other) noexcept {
  if (this != &other) {
    // Copy first, then move: the new reference is taken before the old value is released, which
    // matters when both sides share one block.
    Rational copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Rational& Rational::operator=(Rational&& other) noexcept {
  if (this != &other) {
    // Releases whatever this object held before it takes over the source's fields.
    this->~Rational();
    den_ = other.den_;
    if (other.is_big()) {
      big_ = other.big_;
    } else {
      small_num_ = other.small_num_;
    }
    other.small_num_ = 0;
    other.den_ = 1;
  }
  return *this;
}

Rational::~Rational() {
  // The release decrement and the acquire fence order every other holder's use of the block before
  // the last holder deletes it.
  if (is_big() && big_->refs.fetch_sub(1, std::memory_order_release) == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    delete big_;
  }
}

// Each form-specific accessor faults when called on the other form.
std::int64_t Rational::small_numerator() const {
  if (!is_small()) internal_fault("Rational::small_numerator on a big value");
  return small_num_;
}

std::uint64_t Rational::small_denominator() const {
  if (!is_small()) internal_fault("Rational::small_denominator on a big value");
  return den_;
}

mpz_srcptr Rational::big_numerator() const {
  if (!is_big()) internal_fault("Rational::big_numerator on an inline value");
  return big_->value.get_num_mpz_t();
}

mpz_srcptr Rational::big_denominator() const {
  if (!is_big()) internal_fault("Rational::big_denominator on an inline value");
  return big_->value.get_den_mpz_t();
}

// Returns a fresh GMP integer from either form.
mpz_class Rational::numerator() const {
  return is_small() ? mpz_from_i64(small_num_) : mpz_class(big_->value.get_num());
}

mpz_class Rational::denominator() const { return is_small() ? mpz_from_u64(den_) : mpz_class(big_->value.get_den()); }

// A big value is returned as a copy of the shared ratio; an inline one is rebuilt field by field
// and is already canonical.
mpq_class Rational::to_mpq() const {
  if (is_big()) return big_->value;
  mpq_class q;
  mpz_set_si(q.get_num_mpz_t(), small_num_);
  mpz_set_ui(q.get_den_mpz_t(), den_);
  return q;
}

int Rational::sign() const noexcept {
  if (is_small()) return small_num_ < 0 ? -1 : (small_num_ > 0 ? 1 : 0);
  return mpq_sgn(big_->value.get_mpq_t());
}

bool Rational::is_integer() const noexcept {
  // A big value with denominator 1 has a numerator beyond i64.
  return is_small() ? den_ == 1 : mpz_cmp_ui(big_->value.get_den_mpz_t(), 1) == 0;
}

bool operator==(const Rational& a, const Rational& b) { return rational_eq(a, b); }
std::strong_ordering operator<=>(const Rational& a, const Rational& b) { return rational_cmp(a, b); }

// The larger bit length of |numerator| and denominator; example: -5/3 has size 3.
std::uint64_t rational_bit_size(const Rational& r) {
  if (r.is_small()) {
    return std::max(bit_length(magnitude(r.small_numerator())), bit_length(r.small_denominator()));
  }
  return std::max(bit_length(r.big_numerator()), bit_length(r.big_denominator()));
}

// ---- construction -----------------------------------------------------------------------------

AngleResult<Rational> rational_from_ratio(i128 num, i128 den, AngleBudget& budget) {
  // A zero numerator returns 0 before any gcd. Example: 6/-4 reduces by 2 to 3/2 with a negative
  // sign, giving -3/2.
  if (den == 0) return failure(AngleError::division_by_zero());
  if (num == 0) return Rational();
  u128 n = magnitude(num);
  u128 d = magnitude(den);
  const bool negative = (num < 0) != (den < 0);
  const u128 g = gcd_u128(n, d);
  n /= g;
  d /= g;
  // The inline numerator reaches -2^63 but only 2^63-1 on the positive side, hence the unequal
  // bounds.
  const bool num_fits = negative ? n <= kTwoPow63 : n < kTwoPow63;
  if (num_fits && d <= kU64Max) {
    // The bit cap applies to the reduced pair on the inline path as well.
    if (std::max(bit_length(n), bit_length(d)) > budget.max_bits) return failure(bits_error());
    // Negating in u64 also gives the right bits for n = 2^63.
    const auto small_num = negative ? static_cast<std::int64_t>(std::uint64_t(0) - static_cast<std::uint64_t>(n))
                                    : static_cast<std::int64_t>(n);
    return RationalInternals::small(small_num, static_cast<std::uint64_t>(d));
  }
  // A ratio too wide for the inline form is rebuilt from GMP integers and checked there.
  mpz_class big_num = mpz_from_u128(n);
  if (negative) mpz_neg(big_num.get_mpz_t(), big_num.get_mpz_t());
  return rational_from_bigints(std::move(big_num), mpz_from_u128(d), budget);
}

AngleResult<Rational> rational_from_bigints(mpz_class num, mpz_class den, AngleBudget& budget) {
  if (mpz_sgn(den.get_mpz_t()) == 0) return failure(AngleError::division_by_zero());
  // Checked on the unreduced pair, so the reduction itself is never run on oversized input.
  const std::uint64_t bits = std::max(bit_length(num), bit_length(den));
  if (bits > budget.max_bits) return failure(bits_error());
  VORN_TRY(charge_big_cost(budget, bits));
  mpq_class q;
  // Swapping moves the limbs into q without copying; canonicalize then reduces the pair and fixes
  // its sign.
  mpz_swap(q.get_num_mpz_t(), num.get_mpz_t());
  mpz_swap(q.get_den_mpz_t(), den.get_mpz_t());
  q.canonicalize();
  return rational_from_big_ratio(std::move(q), budget.max_bits);
}

// The bit cap is checked again on the reduced ratio, because this is also the entry point for GMP
// arithmetic results.
AngleResult<Rational> rational_from_big_ratio(mpq_class ratio, std::uint64_t max_bits) {
  const std::uint64_t bits = std::max(bit_length(ratio.get_num()), bit_length(ratio.get_den()));
  if (bits > max_bits) return failure(bits_error());
  return RationalInternals::from_canonical(std::move(ratio));
}

AngleResult<Rational> rational_new(std::int64_t num, std::uint64_t den) {
  // Uses a default-constructed budget, so its caps are whatever AngleBudget defaults to.
  AngleBudget budget;
  return rational_from_ratio(num, den, budget);
}

// Splits the binary64 into an odd significand m and exponent e with |x| = m*2^e, as f64_parts
// does. The result is exact and, with m odd, already reduced.
Rational rational_from_f64(double x) {
  if (!std::isfinite(x)) internal_fault("rational_from_f64: non-finite input");
  if (x == 0.0) return Rational();
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= std::uint64_t(1) << 52;
    e = biased - 1075;
  }
  const int tz = std::countr_zero(m);
  m >>= tz;
  e += tz;
  // Example: 3.0 gives m 3 and e 0, so 3/1. 2^70 gives m 1 and e 70, which exceeds the inline
  // range and goes to GMP.
  if (e >= 0) {
    // m << e as a magnitude; -2^63 fits the inline form as well as everything below 2^63.
    if (e < std::countl_zero(m) || (negative && m == 1 && e == 63)) {
      const std::uint64_t mag = m << e;
      const auto num = negative ? static_cast<std::int64_t>(std::uint64_t(0) - mag) : static_cast<std::int64_t>(mag);
      return RationalInternals::small(num, 1);
    }
    mpq_class q;
    mpz_set_ui(q.get_num_mpz_t(), m);
    mpz_mul_2exp(q.get_num_mpz_t(), q.get_num_mpz_t(), static_cast<mp_bitcnt_t>(e));
    if (negative) mpz_neg(q.get_num_mpz_t(), q.get_num_mpz_t());
    return RationalInternals::from_canonical(std::move(q));
  }
  // With e in [-63,-1] the denominator 2^-e fits u64, and an odd m keeps the pair reduced.
  // Example: 0.75 gives m 3 and e -2, so 3/4.
  if (e >= -63) {
    const auto num = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    return RationalInternals::small(num, std::uint64_t(1) << -e);
  }
  // Smaller exponents need a power-of-two denominator wider than 64 bits, built in GMP.
  mpq_class q;
  mpz_set_ui(q.get_num_mpz_t(), m);
  if (negative) mpz_neg(q.get_num_mpz_t(), q.get_num_mpz_t());
  mpz_set_ui(q.get_den_mpz_t(), 1);
  mpz_mul_2exp(q.get_den_mpz_t(), q.get_den_mpz_t(), static_cast<mp_bitcnt_t>(-e));
  return RationalInternals::from_canonical(std::move(q));
}

// ---- arithmetic -------------------------------------------------------------------------------

AngleResult<Rational> rational_add(const Rational& a, const Rational& b, AngleBudget& budget) {
  // A zero operand returns the other side unchanged, after the one unit of work.
  VORN_TRY(budget.take_one());
  if (a.is_zero()) return b;
  if (b.is_zero()) return a;
  if (a.is_small() && b.is_small()) {
    const i128 na = a.small_numerator();
    const i128 nb = b.small_numerator();
    const std::uint64_t da = a.small_denominator();
    const std::uint64_t db = b.small_denominator();
    // Equal denominators just add the numerators; the sum of two i64 values fits i128.
    if (da == db) return rational_from_ratio(na + nb, i128(da), budget);
    // Otherwise the sum is taken over lcm(da,db) = da*(db/g). Example: 1/6 + 1/4 has g 2, so 1*2 +
    // 1*3 = 5 over 12.
    const std::uint64_t g = gcd_u64(da, db);
    const i128 fa = i128(db / g);  // scales a's numerator
    const i128 fb = i128(da / g);  // scales b's numerator
    i128 left, right, num, den;
    if (!__builtin_mul_overflow(na, fa, &left) && !__builtin_mul_overflow(nb, fb, &right) &&
        !__builtin_add_overflow(left, right, &num) && !__builtin_mul_overflow(i128(da), fa, &den)) {
      return rational_from_ratio(num, den, budget);
    }
  }
  // Big operands, or an overflow on the inline path, fall back to GMP after charging for the wider
  // operand.
  const std::uint64_t bits = std::max(operand_bits(a), operand_bits(b));
  VORN_TRY(charge_big_cost(budget, bits));
  mpq_class sum = a.to_mpq() + b.to_mpq();
  return from_big_result(std::move(sum), budget.max_bits);
}

AngleResult<Rational> rational_mul(const Rational& a, const Rational& b, AngleBudget& budget) {
  VORN_TRY(budget.take_one());
  if (a.is_zero() || b.is_zero()) return Rational();
  if (a.is_one()) return b;
  if (b.is_one()) return a;
  if (a.is_small() && b.is_small()) {
    const std::int64_t na = a.small_numerator();
    const std::int64_t nb = b.small_numerator();
    const std::uint64_t da = a.small_denominator();
    const std::uint64_t db = b.small_denominator();
    // Cross-cancelling first keeps the products small. Example: for (2/3)*(9/4), g1 = gcd(2,4) = 2
    // and g2 = gcd(9,3) = 3, giving 3/2.
    const std::uint64_t g1 = gcd_u64(magnitude(na), db);
    const std::uint64_t g2 = gcd_u64(magnitude(nb), da);
    const i128 num = (i128(na) / i128(g1)) * (i128(nb) / i128(g2));  // |.| < 2^126
    i128 den;
    if (!__builtin_mul_overflow(i128(da / g2), i128(db / g1), &den)) {
      return rational_from_ratio(num, den, budget);
    }
  }
  const std::uint64_t bits = std::max(operand_bits(a), operand_bits(b));
  VORN_TRY(charge_big_cost(budget, bits));
  mpq_class product = a.to_mpq() * b.to_mpq();
  return from_big_result(std::move(product), budget.max_bits);
}

AngleResult<Rational> rational_div(const Rational& a, const Rational& b, AngleBudget& budget) {
  // The zero check comes before any work is charged, and equal operands give 1 without arithmetic.
  if (b.is_zero()) return failure(AngleError::division_by_zero());
  VORN_TRY(budget.take_one());
  if (a.is_zero()) return Rational();
  if (rational_eq(a, b)) return Rational::one();
  if (a.is_small() && b.is_small()) {
    const std::int64_t na = a.small_numerator();
    const std::int64_t nb = b.small_numerator();
    const std::uint64_t da = a.small_denominator();
    const std::uint64_t db = b.small_denominator();
    // Example: for (1/2)/(3/4), g1 = gcd(1,3) = 1 and g2 = gcd(2,4) = 2, so num = 1*2 and den =
    // 3*1, giving 2/3. A negative divisor makes den negative, and rational_from_ratio folds that
    // into the sign.
    const std::uint64_t g1 = gcd_u64(magnitude(na), magnitude(nb));
    const std::uint64_t g2 = gcd_u64(da, db);
    // Each factor is at most 2^63 by less than 2^64 in magnitude: no overflow.
    const i128 num = (i128(na) / i128(g1)) * i128(db / g2);
    const i128 den = (i128(nb) / i128(g1)) * i128(da / g2);
    return rational_from_ratio(num, den, budget);
  }
  const std::uint64_t bits = std::max(operand_bits(a), operand_bits(b));
  VORN_TRY(charge_big_cost(budget, bits));
  mpq_class quotient = a.to_mpq() / b.to_mpq();
  return from_big_result(std::move(quotient), budget.max_bits);
}

AngleResult<Rational> rational_pow(const Rational& base, std::int64_t exponent, AngleBudget& budget) {
  // Inline special cases: 0^0 and 0 to a negative power are errors, while powers of 1 and -1
  // return at once without touching the bit cap.
  if (base.is_small()) {
    if (base.is_zero()) {
      if (exponent == 0) return failure(AngleError::zero_power_zero());
      if (exponent < 0) return failure(AngleError::division_by_zero());
      return Rational();
    }
    if (exponent == 0 || base.is_one()) return Rational::one();
    if (base.small_numerator() == -1 && base.small_denominator() == 1) {
      return (exponent & 1) != 0 ? Rational::integer(-1) : Rational::one();
    }
  } else if (exponent == 0) {
    return Rational::one();
  }
  const std::uint64_t k_abs = magnitude(exponent);
  std::uint64_t size = 0;
  // The result's size is bounded up front by bit size times |exponent|. Example: a 3-bit base to
  // the 40th is refused under a 100-bit cap before any multiplication.
  if (__builtin_mul_overflow(rational_bit_size(base), k_abs, &size) || size > budget.max_bits) {
    return failure(bits_error());
  }
  // Square-and-multiply over the bits of |exponent|: for 5 (binary 101), result takes power^1 and
  // power^4.
  Rational result = Rational::one();
  Rational power = base;
  std::uint64_t k = k_abs;
  while (true) {
    if ((k & 1) != 0) {
      VORN_TRY(result, rational_mul(result, power, budget));
    }
    k >>= 1;
    if (k == 0) break;
    VORN_TRY(power, rational_mul(power, power, budget));
  }
  // A negative exponent inverts the positive power at the end; the base is non-zero here, so the
  // inverse exists.
  if (exponent < 0) return rational_div(Rational::one(), result, budget);
  return result;
}

// Brings r into [-1, 1) with n -> ((n + d) mod 2d) - d. Example: 5/4 gives (9 mod 8) - 4 = -3, so
// -3/4.
AngleResult<Rational> rational_wrap_mod_two(const Rational& r, AngleBudget& budget) {
  if (r.is_small()) {
    const i128 n = r.small_numerator();
    const i128 d = i128(r.small_denominator());
    return rational_from_ratio(euclid_mod(n + d, 2 * d) - d, d, budget);
  }
  VORN_TRY(charge_big_cost(budget, rational_bit_size(r)));
  mpz_class n = r.numerator();
  mpz_class d = r.denominator();
  mpz_class wrapped = euclid_mod(n + d, 2 * d) - d;
  return rational_from_bigints(std::move(wrapped), std::move(d), budget);
}

AngleResult<std::optional<Rational>> rational_exact_sqrt(const Rational& r, AngleBudget& budget) {
  using Root = std::optional<Rational>;
  // A reduced ratio is a rational square exactly when its numerator and denominator are both
  // perfect squares, so each part is rooted separately. Example: 9/4 gives 3/2, while 2/9 or any
  // negative value gives none.
  if (r.is_small()) {
    if (r.small_numerator() < 0) return Root();
    const auto n = static_cast<std::uint64_t>(r.small_numerator());
    const std::uint64_t d = r.small_denominator();
    const std::uint64_t s = isqrt_u64(n);
    const std::uint64_t t = isqrt_u64(d);
    if (u128(s) * s != n || u128(t) * t != d) return Root();
    VORN_TRY(Rational root, rational_from_ratio(i128(s), i128(t), budget));
    return Root(std::move(root));
  }
  if (r.sign() < 0) return Root();
  VORN_TRY(charge_big_cost(budget, rational_bit_size(r)));
  mpz_class s, s_rem, t, t_rem;
  mpz_sqrtrem(s.get_mpz_t(), s_rem.get_mpz_t(), r.big_numerator());
  mpz_sqrtrem(t.get_mpz_t(), t_rem.get_mpz_t(), r.big_denominator());
  if (mpz_sgn(s_rem.get_mpz_t()) != 0 || mpz_sgn(t_rem.get_mpz_t()) != 0) return Root();
  VORN_TRY(Rational root, rational_from_bigints(std::move(s), std::move(t), budget));
  return Root(std::move(root));
}

// Returns (4r) mod m when 4r is an integer, and none otherwise. Example: r = 3/4 with m = 8 gives
// 3, r = -1/4 gives 7, and r = 1/3 gives none.
std::optional<std::uint32_t> rational_quarter_pi_index(const Rational& r, std::uint8_t m) {
  if (m == 0) internal_fault("rational_quarter_pi_index: modulus 0");
  if (r.is_small()) {
    const i128 t = 4 * i128(r.small_numerator());
    const i128 d = i128(r.small_denominator());
    if (t % d != 0) return std::nullopt;
    return static_cast<std::uint32_t>(euclid_mod(t / d, m));
  }
  mpz_class t = 4 * r.numerator();
  mpz_class q, rem;
  mpz_tdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), t.get_mpz_t(), r.big_denominator());
  if (mpz_sgn(rem.get_mpz_t()) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(mpz_fdiv_ui(q.get_mpz_t(), m));
}

// ---- comparison and text ----------------------------------------------------------------------

bool rational_eq(const Rational& a, const Rational& b) {
  if (a.is_small() != b.is_small()) return false;  // canonical forms
  if (a.is_small()) {
    return a.small_numerator() == b.small_numerator() && a.small_denominator() == b.small_denominator();
  }
  // Sharing one block proves equality without comparing limbs.
  return a.shares_storage_with(b) || RationalInternals::big(a) == RationalInternals::big(b);
}

std::strong_ordering rational_cmp(const Rational& a, const Rational& b) {
  if (a.is_small() && b.is_small()) {
    // |numerator| <= 2^63 and denominator < 2^64: the products fit 128 bits.
    const i128 left = i128(a.small_numerator()) * i128(b.small_denominator());
    const i128 right = i128(b.small_numerator()) * i128(a.small_denominator());
    return left <=> right;
  }
  // Only an inline operand is widened; a big one is compared in place.
  const mpq_class widened = a.is_small() ? a.to_mpq() : b.is_small() ? b.to_mpq() : mpq_class();
  const mpq_class& left = a.is_small() ? widened : RationalInternals::big(a);
  const mpq_class& right = b.is_small() ? widened : RationalInternals::big(b);
  const int c = cmp(left, right);
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

namespace {

// "(me-k)" for n/d when d divides 10^k; false (nothing written) for any other denominator.
bool display_scaled_decimal(const Rational& r, std::string& out) {
  // Writes n/d as m/10^k, where d = 2^twos * 5^fives, k = max(twos, fives) and m = n * 5^(k-fives)
  // * 2^(k-twos). Example: 3/8 has twos 3 and fives 0, so m = 3*125 = 375 and the text is
  // (375e-3). 1/3 leaves rest 3 and writes nothing.
  const mpz_class den = r.denominator();
  const mp_bitcnt_t twos = mpz_scan1(den.get_mpz_t(), 0);
  mpz_class rest = den >> twos;
  const mp_bitcnt_t fives = mpz_remove(rest.get_mpz_t(), rest.get_mpz_t(), mpz_class(5).get_mpz_t());
  if (rest != 1) return false;
  const mp_bitcnt_t k = std::max(twos, fives);
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 5, k - fives);
  const mpz_class m = (r.numerator() * scale) << (k - twos);
  out += '(';
  out += m.get_str();
  out += "e-";
  out += std::to_string(k);
  out += ')';
  return true;
}

}  // namespace

void display_rational(const Rational& r, std::string& out, RationalSpelling spelling) {
  // Integers never use the scaled form, and a denominator with a prime factor other than 2 or 5
  // falls through to the (n/d) spelling.
  if (spelling == RationalSpelling::ScaledDecimal && !r.is_integer() && display_scaled_decimal(r, out)) return;
  if (r.is_small()) {
    if (r.small_denominator() == 1) {
      out += std::to_string(r.small_numerator());
    } else {
      out += '(';
      out += std::to_string(r.small_numerator());
      out += '/';
      out += std::to_string(r.small_denominator());
      out += ')';
    }
    return;
  }
  const mpq_class& q = RationalInternals::big(r);
  if (r.is_integer()) {
    out += q.get_num().get_str();
  } else {
    out += '(';
    out += q.get_num().get_str();
    out += '/';
    out += q.get_den().get_str();
    out += ')';
  }
}

std::string to_string(const Rational& r) {
  std::string out;
  display_rational(r, out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Rational& r) { return out << to_string(r); }

double rational_to_f64(const Rational& r) {
  if (r.is_small()) {
    constexpr std::uint64_t kExact = std::uint64_t(1) << 53;
    const std::int64_t n = r.small_numerator();
    const std::uint64_t d = r.small_denominator();
    // Both operands exact in binary64: one correctly rounded division.
    if (magnitude(n) <= kExact && d <= kExact) {
      return static_cast<double>(n) / static_cast<double>(d);
    }
    // Wider inline values go through the exact nearest-rounding helper instead.
    return ratio_to_f64_nearest(mpz_from_i64(n), mpz_from_u64(d));
  }
  return mpq_to_f64_nearest(RationalInternals::big(r));
}

}  // namespace vorn
