// Integer routines of the norm equation: random integers, modular powers and square roots,
// primality and the time-bounded factor search.
#include <climits>
#include <cmath>
#include <vector>

#include "gridsynth/common/fault.h"
#include "gridsynth/diophantine.h"
#include "gridsynth/diophantine_memo.h"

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
  for (unsigned long p : {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97}) {
    if (spent(start, budget_ms / 4)) break;
    if (mpz_divisible_ui_p(n.get_mpz_t(), p) && n > p) return store_factor(n, mpz_class(p));
  }

  if (bit_length(n) <= 32) {
    const std::uint64_t value = mpz_get_ui(n.get_mpz_t());
    const std::uint64_t limit = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::sqrt(static_cast<double>(value))) + 1, 100000);
    if (limit < 101) return store_factor(n, std::nullopt);
    for (std::uint64_t d = 101; d < limit; d += 2) {
      if (spent(start, budget_ms)) return store_factor(n, std::nullopt);
      if (value % d == 0) return store_factor(n, mpz_class(static_cast<unsigned long>(d)));
    }
    return store_factor(n, std::nullopt);
  }

  // Pollard's rho gets what the small primes left of the budget.
  const Millis used = elapsed_ms(start);
  const Millis remaining = used >= budget_ms ? 0 : budget_ms - used;
  start = std::chrono::steady_clock::now();
  // Floyd's walk x ← x² + c, y ← (y² + c)² + c, stopping at the first step where
  // d = gcd(|x − y|, n) ≠ 1. The steps are taken in batches: one gcd of the product of the batch's
  // differences tells whether any step of the batch stops (a prime divides the product exactly
  // when it divides one factor); only then is the batch walked again step by step to find that
  // first step, so d is the one the plain walk finds. The clock is read once per batch.
  constexpr int kBatch = 128;
  const auto step = [&n](mpz_class& x, mpz_class& y, unsigned long c) {
    x = (x * x + c) % n;
    y = (y * y + c) % n;
    y = (y * y + c) % n;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    const unsigned long c = draw_rho_constant(rng);
    mpz_class x = 2, y = 2, d = 1, diff, product;
    while (d == 1) {
      if (spent(start, remaining)) return store_factor(n, std::nullopt);
      const mpz_class batch_x = x, batch_y = y;
      product = 1;
      for (int i = 0; i < kBatch; ++i) {
        step(x, y, c);
        diff = x - y;
        product = product * diff % n;
      }
      mpz_gcd(d.get_mpz_t(), product.get_mpz_t(), n.get_mpz_t());
      if (d == 1) continue;
      x = batch_x;
      y = batch_y;
      d = 1;
      while (d == 1) {
        step(x, y, c);
        diff = abs(x - y);
        mpz_gcd(d.get_mpz_t(), diff.get_mpz_t(), n.get_mpz_t());
      }
    }
    if (d != n) return store_factor(n, d);
  }
  return store_factor(n, std::nullopt);
}

}  // namespace gridsynth
