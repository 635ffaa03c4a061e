// Integer routines of the norm equation: random integers, modular powers and square roots,
// primality and the time-bounded factor search.
#include <climits>
#include <cmath>
#include <vector>

#include "gridsynth/common/fault.h"
#include "gridsynth/diophantine.h"
#include "gridsynth/diophantine_memo.h"
#include "gridsynth/ring/small_coefficients.h"

namespace gridsynth {

static_assert(sizeof(unsigned long) == 8, "64-bit unsigned long expected");

namespace {

unsigned long bit_length(const mpz_class& n) { return n == 0 ? 0 : mpz_sizeinbase(n.get_mpz_t(), 2); }

mpz_class mod_nonneg(const mpz_class& x, const mpz_class& m) {
  mpz_class r;
  mpz_mod(r.get_mpz_t(), x.get_mpz_t(), m.get_mpz_t());
  return r;
}

bool fits_u64(const mpz_class& n) { return n >= 0 && bit_length(n) <= 64; }

std::uint64_t mul_mod_u64(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

std::uint64_t pow_mod_u64(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
  std::uint64_t result = 1 % m;
  b %= m;
  while (e > 0) {
    if (e & 1) result = mul_mod_u64(result, b, m);
    b = mul_mod_u64(b, b, m);
    e >>= 1;
  }
  return result;
}

// Elapsed time has reached the budget.
bool spent(MonotonicInstant start, Millis budget_ms) { return elapsed_ms(start) >= budget_ms; }

// A uniform integer in 2..=101 the way the generator's widening-multiply sampler draws it.
std::uint64_t draw_rho_constant(ChaCha12Rng& rng) {
  constexpr std::uint64_t kRange = 100;
  const std::uint64_t m = static_cast<std::uint64_t>(rng.next_u32()) * kRange;
  std::uint64_t hi = m >> 32;
  const std::uint64_t lo = m & 0xFFFFFFFFULL;
  if (lo > (std::uint64_t{1} << 32) - kRange) {
    const std::uint64_t m2 = static_cast<std::uint64_t>(rng.next_u32()) * kRange;
    if (lo + (m2 >> 32) >= (std::uint64_t{1} << 32)) hi += 1;
  }
  return hi + 2;
}

std::optional<mpz_class> store_factor(const mpz_class& n, std::optional<mpz_class> answer) {
  diophantine_caches().factors.try_insert(n, answer);
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Pollard's rho walk
//
// Floyd's walk x ← x² + c, y ← (y² + c)² + c from x = y = 2, stopping at the first step where
// d = gcd(|x − y|, n) ≠ 1. The steps are taken in batches: one gcd of the product of the batch's
// differences tells whether any step of the batch stops (a prime divides the product exactly when
// it divides one factor); only then is the batch walked again step by step to find that first
// step, so d is the one the plain walk finds. The clock is read once per batch.
//
// The residues are kept either as big integers or, for n below 2^128, in Montgomery form
// (v·2^128 mod n in two machine words). The walk is the same: the Montgomery form multiplies every
// residue, difference and product by a power of 2^128, which is prime to the odd n, so every gcd
// with n, and so d, is unchanged.

enum class RhoEnd { Divisor, Cycle, OutOfTime };
struct RhoOutcome {
  RhoEnd end;
  mpz_class d;
};

class BigResidues {
 public:
  using Value = mpz_class;
  explicit BigResidues(const mpz_class& n) : n_(n) {}
  Value from_small(unsigned long v) const { return mpz_class(v) % n_; }
  Value one() const { return 1; }
  // v ← v² + c (mod n).
  void square_add(Value& v, const Value& c) {
    mpz_mul(t_.get_mpz_t(), v.get_mpz_t(), v.get_mpz_t());
    mpz_add(t_.get_mpz_t(), t_.get_mpz_t(), c.get_mpz_t());
    mpz_tdiv_r(v.get_mpz_t(), t_.get_mpz_t(), n_.get_mpz_t());
  }
  // product ← product·(x − y) (mod n, up to sign).
  void mul_difference(Value& product, const Value& x, const Value& y) {
    mpz_sub(d_.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
    mpz_mul(t_.get_mpz_t(), product.get_mpz_t(), d_.get_mpz_t());
    mpz_tdiv_r(product.get_mpz_t(), t_.get_mpz_t(), n_.get_mpz_t());
  }
  mpz_class gcd_with_n(const Value& v) const {
    mpz_class g;
    mpz_gcd(g.get_mpz_t(), v.get_mpz_t(), n_.get_mpz_t());
    return g;
  }
  mpz_class gcd_of_difference(const Value& x, const Value& y) {
    mpz_sub(d_.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
    return gcd_with_n(d_);
  }

 private:
  const mpz_class& n_;
  mpz_class t_, d_;
};

class Montgomery128 {
 public:
  using Value = unsigned __int128;
  static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs expected");

  // n odd, below 2^128.
  explicit Montgomery128(const mpz_class& n) : n_(to_u128(n)), n_mpz_(n) {
    const std::uint64_t n0 = static_cast<std::uint64_t>(n_);
    std::uint64_t inverse = n0;  // Newton's iteration for n0⁻¹ mod 2^64: 3, 6, 12, 24, 48, 96 bits
    for (int i = 0; i < 5; ++i) inverse *= 2 - n0 * inverse;
    minus_n_inverse_ = 0 - inverse;
  }
  // v·2^128 mod n.
  Value from_small(unsigned long v) const {
    mpz_class shifted;
    mpz_mul_2exp(shifted.get_mpz_t(), mpz_class(v).get_mpz_t(), 128);
    return to_u128(mpz_class(shifted % n_mpz_));
  }
  Value one() const { return 1; }
  void square_add(Value& v, const Value& c) const { v = add(mul(v, v), c); }
  void mul_difference(Value& product, const Value& x, const Value& y) const { product = mul(product, sub(x, y)); }
  mpz_class gcd_with_n(const Value& v) const {
    mpz_class g;
    mpz_gcd(g.get_mpz_t(), from_u128(v).get_mpz_t(), n_mpz_.get_mpz_t());
    return g;
  }
  mpz_class gcd_of_difference(const Value& x, const Value& y) const { return gcd_with_n(sub(x, y)); }

 private:
  using u64 = std::uint64_t;
  using u128 = unsigned __int128;

  static u128 to_u128(const mpz_class& v) {
    const u128 lo = mpz_getlimbn(v.get_mpz_t(), 0);
    const u128 hi = mpz_size(v.get_mpz_t()) > 1 ? mpz_getlimbn(v.get_mpz_t(), 1) : 0;
    return (hi << 64) | lo;
  }
  static mpz_class from_u128(u128 v) {
    mpz_class out;
    set_from_u128(out, v);
    return out;
  }

  // a + b and a − b modulo n, for a, b < n.
  u128 add(u128 a, u128 b) const {
    const u128 s = a + b;
    return (s < a || s >= n_) ? s - n_ : s;
  }
  u128 sub(u128 a, u128 b) const { return a >= b ? a - b : a - b + n_; }

  // a·b·2^-128 mod n for a, b < n (Montgomery reduction, one word at a time).
  u128 mul(u128 a, u128 b) const {
    const u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
    const u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
    const u128 p00 = static_cast<u128>(a0) * b0, p01 = static_cast<u128>(a0) * b1;
    const u128 p10 = static_cast<u128>(a1) * b0, p11 = static_cast<u128>(a1) * b1;
    u64 t[5];
    t[0] = static_cast<u64>(p00);
    const u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
    t[1] = static_cast<u64>(mid);
    const u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<u64>(p11);
    t[2] = static_cast<u64>(high);
    t[3] = static_cast<u64>((high >> 64) + (p11 >> 64));
    t[4] = 0;
    const u64 n0 = static_cast<u64>(n_), n1 = static_cast<u64>(n_ >> 64);
    for (int i = 0; i < 2; ++i) {
      // Adding m·n clears word i.
      const u64 m = t[i] * minus_n_inverse_;
      u128 sum = static_cast<u128>(m) * n0 + t[i];
      u128 carry = sum >> 64;
      sum = static_cast<u128>(m) * n1 + t[i + 1] + carry;
      t[i + 1] = static_cast<u64>(sum);
      carry = sum >> 64;
      for (int j = i + 2; j < 5 && carry != 0; ++j) {
        sum = static_cast<u128>(t[j]) + carry;
        t[j] = static_cast<u64>(sum);
        carry = sum >> 64;
      }
    }
    // (t4 t3 t2) < 2n; one subtraction brings it below n (wrapping when t4 is set).
    const u128 r = (static_cast<u128>(t[3]) << 64) | t[2];
    return (t[4] != 0 || r >= n_) ? r - n_ : r;
  }

  u128 n_;
  const mpz_class& n_mpz_;
  u64 minus_n_inverse_ = 0;
};

template <class Residues>
RhoOutcome rho_walk(const mpz_class& n, unsigned long c_small, MonotonicInstant start, Millis remaining) {
  constexpr int kBatch = 128;
  Residues residues(n);
  using Value = typename Residues::Value;
  const Value c = residues.from_small(c_small);
  Value x = residues.from_small(2), y = x, product, batch_x, batch_y;
  const auto step = [&] {
    residues.square_add(x, c);
    residues.square_add(y, c);
    residues.square_add(y, c);
  };
  for (;;) {
    if (spent(start, remaining)) return {RhoEnd::OutOfTime, 0};
    batch_x = x;
    batch_y = y;
    product = residues.one();
    for (int i = 0; i < kBatch; ++i) {
      step();
      residues.mul_difference(product, x, y);
    }
    if (residues.gcd_with_n(product) == 1) continue;
    x = batch_x;
    y = batch_y;
    mpz_class d = 1;
    while (d == 1) {
      step();
      d = residues.gcd_of_difference(x, y);
    }
    if (d == n) return {RhoEnd::Cycle, 0};
    return {RhoEnd::Divisor, std::move(d)};
  }
}

}  // namespace

Millis elapsed_ms(MonotonicInstant start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms <= 0 ? 0 : static_cast<Millis>(ms);
}

mpz_class random_bits(unsigned long bits, ChaCha12Rng& rng) {
  if (bits == 0) return 0;
  std::vector<std::uint8_t> bytes((bits + 7) / 8);
  rng.fill_bytes(bytes.data(), bytes.size());
  mpz_class n;
  mpz_import(n.get_mpz_t(), bytes.size(), -1, 1, 0, 0, bytes.data());
  mpz_fdiv_r_2exp(n.get_mpz_t(), n.get_mpz_t(), bits);
  mpz_setbit(n.get_mpz_t(), bits - 1);
  return n;
}

mpz_class pow_mod(mpz_class base, const mpz_class& exponent, const mpz_class& modulus) {
  if (exponent == 0) return 1;
  mpz_class result;
  mpz_powm(result.get_mpz_t(), base.get_mpz_t(), exponent.get_mpz_t(), modulus.get_mpz_t());
  return result;
}

QuadraticExt ext_new(const mpz_class& a, const mpz_class& b, mpz_class r, mpz_class p) {
  QuadraticExt x;
  x.a = mod_nonneg(a, p);
  x.b = mod_nonneg(b, p);
  x.r = std::move(r);
  x.p = std::move(p);
  return x;
}

QuadraticExt ext_mul(const QuadraticExt& x, const QuadraticExt& y) {
  QuadraticExt z;
  z.a = mod_nonneg(x.a * y.a + x.b * y.b * x.r, x.p);
  z.b = mod_nonneg(x.a * y.b + y.a * x.b, x.p);
  z.r = x.r;
  z.p = x.p;
  return z;
}

QuadraticExt ext_pow(const QuadraticExt& x, mpz_class exponent) {
  QuadraticExt result{1, 0, x.r, x.p};
  QuadraticExt base = x;
  while (exponent > 0) {
    if (mpz_odd_p(exponent.get_mpz_t())) result = ext_mul(result, base);
    base = ext_mul(base, base);
    exponent >>= 1;
  }
  return result;
}

bool is_prime_u64(std::uint64_t n) {
  if (n < 3) return n == 2;
  if (n % 2 == 0) return false;
  if (n < 14) return (0x28A8u >> n) & 1u;
  std::uint64_t d = n - 1;
  int s = 0;
  while (d % 2 == 0) {
    d /= 2;
    ++s;
  }
  for (std::uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    if (a >= n) continue;
    std::uint64_t x = pow_mod_u64(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool passed = false;
    for (int i = 1; i < s && !passed; ++i) {
      x = mul_mod_u64(x, x, n);
      passed = x == n - 1;
    }
    if (!passed) return false;
  }
  return true;
}

bool is_prime(const mpz_class& n, ChaCha12Rng& rng) {
  if (n <= 1) return false;
  if (n == 2) return true;
  if (mpz_even_p(n.get_mpz_t())) return false;
  auto& table = diophantine_caches().primality;
  if (const auto hit = table.lookup(n)) return *hit;
  if (fits_u64(n)) {
    const bool prime = is_prime_u64(mpz_get_ui(n.get_mpz_t()));
    table.insert(n, prime);
    return prime;
  }
  const mpz_class n_minus_1 = n - 1;
  const unsigned long s = mpz_scan1(n_minus_1.get_mpz_t(), 0);
  mpz_class d;
  mpz_fdiv_q_2exp(d.get_mpz_t(), n_minus_1.get_mpz_t(), s);
  const unsigned long bits = bit_length(n);
  for (int trial = 0; trial < 4; ++trial) {
    const mpz_class a = random_bits(bits, rng);
    // A base that is a multiple of n (the draw a = n) witnesses nothing; a prime must not be
    // reported composite because of it.
    if (mod_nonneg(a, n) == 0) continue;
    mpz_class x = pow_mod(a, d, n);
    if (x == 1 || x == n_minus_1) continue;
    bool passed = false;
    for (unsigned long i = 1; i < s && !passed; ++i) {
      x = x * x % n;
      passed = x == n_minus_1;
    }
    if (!passed) {
      table.insert(n, false);
      return false;
    }
  }
  table.insert(n, true);
  return true;
}

// A randomised miss (every draw inconclusive) is not remembered: only answers that the draws
// prove are stored, so an unlucky run cannot deny a square root to the rest of the process.
std::optional<mpz_class> sqrt_neg_one_mod(const mpz_class& p, ChaCha12Rng& rng) {
  auto& table = diophantine_caches().square_roots;
  const std::pair<mpz_class, mpz_class> key{p, -1};
  if (auto hit = table.lookup(key)) return std::move(*hit);
  const mpz_class p_minus_1 = p - 1;
  const mpz_class e = p_minus_1 >> 2;
  const unsigned long bits = bit_length(p);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const mpz_class b = random_bits(bits, rng);
    if (mod_nonneg(b, p) == 0) continue;  // 0^e says nothing about p
    const mpz_class h = pow_mod(b, e, p);
    const mpz_class r = h * h % p;
    if (r == p_minus_1) {
      table.insert(key, h);
      return h;
    }
    if (r != 1) {
      // For a prime p ≡ 1 (mod 4) Euler's criterion makes r = ±1, so p ≡ 3 (mod 4) or composite.
      table.insert(key, std::nullopt);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<mpz_class> sqrt_mod(const mpz_class& x, const mpz_class& p, ChaCha12Rng& rng) {
  if (p <= 0) internal_error("sqrt_mod needs a positive modulus, got " + p.get_str());
  const mpz_class xr = mod_nonneg(x, p);
  auto& table = diophantine_caches().square_roots;
  const std::pair<mpz_class, mpz_class> key{xr, p};
  if (auto hit = table.lookup(key)) return std::move(*hit);
  if (p == 2) return xr;
  if (xr == 0) return mpz_class(0);
  if (mpz_even_p(p.get_mpz_t())) return std::nullopt;
  const mpz_class p_minus_1 = p - 1;
  const mpz_class half = p_minus_1 >> 1;
  if (pow_mod(xr, half, p) != 1) {  // Euler's criterion: x is not a square modulo p
    table.insert(key, std::nullopt);
    return std::nullopt;
  }
  const unsigned long bits = bit_length(p);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const mpz_class b = random_bits(bits, rng);
    if (mod_nonneg(b, p) == 0) continue;  // tells nothing about p; draw again
    if (pow_mod(b, p_minus_1, p) != 1) {  // Fermat witness: p is not prime
      table.insert(key, std::nullopt);
      return std::nullopt;
    }
    const mpz_class w = (b * b + p - xr) % p;
    if (pow_mod(w, half, p) == 1) continue;  // b² − x is a square: no use for Cipolla
    // Cipolla: (b + √w)^((p+1)/2) has a zero √w part and squares to x when p is prime. A
    // composite p that passed the tests above (a Carmichael number) gives a value that is no
    // root; it is neither returned nor remembered as one.
    const QuadraticExt root = ext_pow(ext_new(b, 1, w, p), (p + 1) >> 1);
    if ((root.a * root.a - xr) % p != 0) {
      table.insert(key, std::nullopt);
      return std::nullopt;
    }
    table.insert(key, root.a);
    return root.a;
  }
  return std::nullopt;
}

std::optional<mpz_class> find_factor(const mpz_class& n, Millis budget_ms, ChaCha12Rng& rng) {
  if (n < 2 || bit_length(n) > 1024) return std::nullopt;
  auto& table = diophantine_caches().factors;
  if (auto hit = table.try_lookup(n)) return std::move(*hit);
  if (n > 2 && mpz_even_p(n.get_mpz_t())) return mpz_class(2);
  // A prime has no proper divisor; without this test the search would spend its whole budget
  // proving nothing (the callers usually know the answer already, so this is a table hit).
  if (is_prime(n, rng)) return store_factor(n, std::nullopt);

  MonotonicInstant start = std::chrono::steady_clock::now();
  // The clock is read once for all the small primes: their tests take well under a microsecond
  // together, while a clock reading costs about as much as several of them.
  if (!spent(start, budget_ms / 4)) {
    for (unsigned long p :
         {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97}) {
      if (mpz_divisible_ui_p(n.get_mpz_t(), p) && n > p) return store_factor(n, mpz_class(p));
    }
  }

  if (bit_length(n) <= 32) {
    const std::uint64_t value = mpz_get_ui(n.get_mpz_t());
    const std::uint64_t limit =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::sqrt(static_cast<double>(value))) + 1, 100000);
    if (limit < 101) return store_factor(n, std::nullopt);
    for (std::uint64_t d = 101; d < limit; d += 2) {
      // Every 256th divisor reads the clock (the first one included, so a spent budget stops at once).
      if ((d - 101) % 512 == 0 && spent(start, budget_ms)) return store_factor(n, std::nullopt);
      if (value % d == 0) return store_factor(n, mpz_class(static_cast<unsigned long>(d)));
    }
    return store_factor(n, std::nullopt);
  }

  // Pollard's rho gets what the small primes left of the budget.
  const Millis used = elapsed_ms(start);
  const Millis remaining = used >= budget_ms ? 0 : budget_ms - used;
  start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 5; ++attempt) {
    const unsigned long c = draw_rho_constant(rng);
    const RhoOutcome outcome = bit_length(n) <= 128 ? rho_walk<Montgomery128>(n, c, start, remaining)
                                                    : rho_walk<BigResidues>(n, c, start, remaining);
    if (outcome.end == RhoEnd::OutOfTime) return store_factor(n, std::nullopt);
    if (outcome.end == RhoEnd::Divisor) return store_factor(n, outcome.d);
  }
  return store_factor(n, std::nullopt);
}

}  // namespace gridsynth
