// Number theory of the norm equation: primality, modular square roots, the factor search and
// the process-wide memo tables. The tables are shared by every test in the binary, so each test
// uses inputs of its own or checks only what holds whatever the tables already contain.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bounded_waits.h"
#include "forked_child.h"
#include "gridsynth/common/chacha.h"
#include "gridsynth/diophantine.h"
#include "gridsynth/diophantine_memo.h"
#include "sanitizer_build.h"

using namespace gridsynth;

namespace {

std::vector<bool> sieve(std::size_t limit) {
  std::vector<bool> prime(limit + 1, true);
  prime[0] = false;
  if (limit >= 1) prime[1] = false;
  for (std::size_t i = 2; i * i <= limit; ++i)
    if (prime[i])
      for (std::size_t j = i * i; j <= limit; j += i) prime[j] = false;
  return prime;
}

mpz_class mersenne(unsigned long e) { return (mpz_class(1) << e) - 1; }

unsigned long bit_length(const mpz_class& n) { return n == 0 ? 0 : mpz_sizeinbase(n.get_mpz_t(), 2); }

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small routines

TEST(GridsynthRandomBits, ExactlyTheRequestedBitLength) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(5);
  EXPECT_EQ(random_bits(0, rng), 0);
  for (unsigned long bits : {1ul, 2ul, 7ul, 8ul, 9ul, 63ul, 64ul, 65ul, 200ul}) {
    std::set<mpz_class> seen;
    for (int i = 0; i < 50; ++i) {
      const mpz_class n = random_bits(bits, rng);
      ASSERT_EQ(bit_length(n), bits) << n;
      seen.insert(n);
    }
    if (bits >= 16) {
      EXPECT_GT(seen.size(), 45u) << bits << " bits look constant";
    }
  }
  // One byte per eight bits, read little-endian.
  ChaCha12Rng a = ChaCha12Rng::seed_from_u64(11), b = ChaCha12Rng::seed_from_u64(11);
  std::uint8_t bytes[2];
  b.fill_bytes(bytes, 2);
  EXPECT_EQ(random_bits(16, a), mpz_class(bytes[0] | (bytes[1] << 8) | 0x8000));
}

TEST(GridsynthPowMod, AgreesWithRepeatedMultiplication) {
  for (long m : {1, 2, 7, 97, 1000003}) {
    for (long base : {-5, 0, 1, 3, 12345}) {
      mpz_class expected = 1;
      for (long e = 0; e < 40; ++e) {
        if (e > 0) {
          expected = expected * base % m;
          if (expected < 0) expected += m;
        }
        ASSERT_EQ(pow_mod(base, e, m), e == 0 ? mpz_class(1) : expected) << base << "^" << e << " mod " << m;
      }
    }
  }
}

TEST(GridsynthQuadraticExt, PowerIsRepeatedProduct) {
  const QuadraticExt x = ext_new(-3, 20, 5, 23);
  EXPECT_EQ(x.a, 20);
  EXPECT_EQ(x.b, 20);
  QuadraticExt expected = ext_new(1, 0, 5, 23);
  for (long e = 0; e < 30; ++e) {
    const QuadraticExt got = ext_pow(x, e);
    ASSERT_EQ(got.a, expected.a) << e;
    ASSERT_EQ(got.b, expected.b) << e;
    expected = ext_mul(expected, x);
  }
  // (a + b√r)(a − b√r) = a² − b²r.
  const QuadraticExt y = ext_new(7, 4, 3, 101), y_bar = ext_new(7, -4, 3, 101);
  const QuadraticExt n = ext_mul(y, y_bar);
  EXPECT_EQ(n.a, (49 - 16 * 3 + 101) % 101);
  EXPECT_EQ(n.b, 0);
}

// ---------------------------------------------------------------------------------------------
// Primality

TEST(GridsynthIsPrime, SixtyFourBitTestAgreesWithASieve) {
  const std::size_t limit = 200000;
  const std::vector<bool> prime = sieve(limit);
  for (std::size_t n = 0; n <= limit; ++n) ASSERT_EQ(is_prime_u64(n), prime[n]) << n;
  struct Case {
    std::uint64_t n;
    bool prime;
  };
  const Case cases[] = {
      {(1ull << 61) - 1, true},
      {3215031751ull, false},           // strong pseudoprime to the bases 2, 3, 5, 7
      {3825123056546413051ull, false},  // strong pseudoprime to the bases up to 23
      {18446744073709551557ull, true},  // the largest 64-bit prime
      {18446744073709551615ull, false},
      {4294967291ull * 4294967279ull, false},
      {1000000007ull, true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_prime_u64(c.n), c.prime) << c.n;
}

TEST(GridsynthIsPrime, BigIntegersAreTestedAndRemembered) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(1);
  struct Case {
    mpz_class n;
    bool prime;
  };
  const Case cases[] = {
      {mersenne(89), true},
      {mersenne(127), true},
      {mersenne(61) * mersenne(31), false},
      {mersenne(67), false},                                          // 193707721 · 761838257287
      {mpz_class("18446744073709551557"), true},                      // below 2^64: the deterministic test
      {mpz_class("18446744073709551629"), true},                      // the first prime above 2^64
      {mpz_class("340282366920938463463374607431768211457"), false},  // 2^128 + 1
      {-7, false},
      {0, false},
      {1, false},
      {2, true},
      {mpz_class(1) << 100, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_prime(c.n, rng), c.prime) << c.n;
  auto& table = diophantine_caches().primality;
  EXPECT_EQ(table.lookup(mersenne(89)), std::optional<bool>(true));
  EXPECT_EQ(table.lookup(mersenne(67)), std::optional<bool>(false));
  // Trivial answers are not stored.
  EXPECT_FALSE(table.lookup(mpz_class(1) << 100).has_value());
  // A remembered answer costs no random draws.
  const ChaCha12Rng before = rng;
  EXPECT_TRUE(is_prime(mersenne(127), rng));
  EXPECT_TRUE(rng == before);
}

// ---------------------------------------------------------------------------------------------
// Square roots modulo a prime

TEST(GridsynthSqrtMod, RootsAreRightAndNonResiduesHaveNone) {
  const std::vector<bool> prime = sieve(600);
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(2);
  int residues = 0, misses = 0;
  for (long p = 3; p <= 600; p += 2) {
    if (!prime[static_cast<std::size_t>(p)]) continue;
    std::vector<bool> is_square(static_cast<std::size_t>(p), false);
    for (long h = 0; h < p; ++h) is_square[static_cast<std::size_t>(h * h % p)] = true;
    for (long x = 0; x < p; ++x) {
      const auto root = sqrt_mod(x, p, rng);
      if (!is_square[static_cast<std::size_t>(x)]) {
        ASSERT_FALSE(root.has_value()) << x << " mod " << p;
        continue;
      }
      ++residues;
      if (!root) {
        ++misses;  // every draw inconclusive: allowed, rare, and not remembered
        EXPECT_FALSE(diophantine_caches().square_roots.lookup({x, p}).has_value()) << x << " mod " << p;
        continue;
      }
      ASSERT_TRUE(*root >= 0 && *root < p) << *root;
      ASSERT_EQ((*root * *root - x) % p, 0) << "sqrt_mod(" << x << ", " << p << ") = " << *root;
    }
  }
  EXPECT_LT(misses * 50, residues) << misses << " of " << residues << " residues found no root";
}

TEST(GridsynthSqrtMod, EdgeCases) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(3);
  const auto r = sqrt_mod(2, 7, rng);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r == 3 || *r == 4) << *r;
  EXPECT_FALSE(sqrt_mod(3, 7, rng).has_value());
  EXPECT_EQ(diophantine_caches().square_roots.lookup({3, 7}),
            std::optional<std::optional<mpz_class>>(std::in_place, std::nullopt))
      << "a proven non-residue is remembered";
  EXPECT_EQ(sqrt_mod(0, 1000003, rng), mpz_class(0));
  EXPECT_EQ(sqrt_mod(14, 7, rng), mpz_class(0));
  EXPECT_EQ(sqrt_mod(5, 2, rng), mpz_class(1));
  EXPECT_FALSE(sqrt_mod(3, 10, rng).has_value());  // an even modulus has no answer here
  const auto neg = sqrt_mod(-2, 11, rng);          // −2 ≡ 9: 3 or 8
  ASSERT_TRUE(neg.has_value());
  EXPECT_TRUE(*neg == 3 || *neg == 8) << *neg;
  // A big prime: 2^127 − 1 ≡ 7 (mod 8), so 2 is a square.
  const auto big = sqrt_mod(2, mersenne(127), rng);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ((*big * *big - 2) % mersenne(127), 0);
}

// Carmichael numbers pass the Fermat test of every coprime draw, so Cipolla's method runs on a
// composite modulus and yields values that are no roots (sqrt_mod(13, 561) gave 526, and
// 526² ≡ 103). Whatever comes back must be a root, and nothing else may be remembered.
TEST(GridsynthSqrtMod, CompositeModulusNeverYieldsAFalseRoot) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(12);
  for (long n : {561L, 1105L, 1729L}) {
    for (long x = 0; x < n; ++x) {
      const auto root = sqrt_mod(x, n, rng);
      if (root) {
        ASSERT_EQ((*root * *root - x) % n, 0) << "sqrt_mod(" << x << ", " << n << ") = " << *root;
      }
      const auto stored = diophantine_caches().square_roots.lookup({x, n});
      if (stored && *stored) {
        ASSERT_EQ((**stored * **stored - x) % n, 0) << x << " mod " << n;
      }
    }
  }
  EXPECT_FALSE(sqrt_mod(13, 561, rng).has_value());  // 13 is no square modulo 11
}

TEST(GridsynthSqrtNegOneMod, FindsRootsExactlyForPrimesOneModFour) {
  const std::vector<bool> prime = sieve(3000);
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(4);
  int wanted = 0, misses = 0;
  for (long p = 3; p <= 3000; p += 2) {
    if (!prime[static_cast<std::size_t>(p)]) continue;
    const auto h = sqrt_neg_one_mod(p, rng);
    if (p % 4 == 3) {
      EXPECT_FALSE(h.has_value()) << p;
      continue;
    }
    ++wanted;
    if (!h) {
      ++misses;
      EXPECT_FALSE(diophantine_caches().square_roots.lookup({p, -1}).has_value()) << "miss remembered for " << p;
      continue;
    }
    EXPECT_EQ((*h * *h + 1) % p, 0) << p;
  }
  EXPECT_LT(misses * 20, wanted);
  const auto big = sqrt_neg_one_mod(mersenne(89), rng);  // 2^89 − 1 ≡ 3 (mod 4)
  EXPECT_FALSE(big.has_value());
  const mpz_class p("1000000000000000000000000000057");  // a prime ≡ 1 (mod 4)
  const auto root = sqrt_neg_one_mod(p, rng);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ((*root * *root + 1) % p, 0);
}

TEST(GridsynthSquareRoots, DrawingThePrimeItselfIsNotRememberedAsNoRoot) {
  // The draws have p's bit length, so b = p happens (often, for small p). Such a draw says
  // nothing about p; it must neither end the search nor be remembered as "no root". A key that
  // some other test (or an earlier repetition of this one) has already looked up cannot show
  // this, so the primes are the next 20-bit ones whose keys are still unknown.
  struct Case {
    long x;  // x = −1: sqrt_neg_one_mod
    mpz_class p;
  };
  auto& table = diophantine_caches().square_roots;
  const auto key_of = [](long x, const mpz_class& p) {
    return x == -1 ? std::pair<mpz_class, mpz_class>{p, -1} : std::pair<mpz_class, mpz_class>{x, p};
  };
  std::vector<Case> cases;
  mpz_class candidate(786432);
  for (long x : {-1L, -1L, 4L, 4L}) {
    for (;;) {
      mpz_nextprime(candidate.get_mpz_t(), candidate.get_mpz_t());
      ASSERT_LT(candidate, mpz_class(1) << 20);
      if (x == -1 && candidate % 4 != 1) continue;
      if (!table.lookup(key_of(x, candidate)).has_value()) break;
    }
    cases.push_back(Case{x, candidate});
  }
  int fresh = 0;
  for (const Case& c : cases) {
    const std::pair<mpz_class, mpz_class> key = key_of(c.x, c.p);
    if (table.lookup(key).has_value()) continue;
    ++fresh;
    std::uint64_t seed = 0;
    for (;; ++seed) {
      ChaCha12Rng probe = ChaCha12Rng::seed_from_u64(seed);
      if (random_bits(bit_length(c.p), probe) == c.p) break;  // the first draw is p itself
      ASSERT_LT(seed, 20000000u);
    }
    ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(seed);
    const auto root = c.x == -1 ? sqrt_neg_one_mod(c.p, rng) : sqrt_mod(c.x, c.p, rng);
    ASSERT_TRUE(root.has_value()) << c.x << " mod " << c.p << " with seed " << seed;
    EXPECT_EQ((*root * *root - c.x) % c.p, 0);
    EXPECT_EQ(table.lookup(key), std::optional<std::optional<mpz_class>>(root));
  }
  EXPECT_GT(fresh, 0);
}

// ---------------------------------------------------------------------------------------------
// Factor search

TEST(GridsynthFindFactor, FindsProperDivisorsOrNothing) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(6);
  const Millis generous = 600000;
  struct Case {
    mpz_class n;
    std::optional<mpz_class> factor;  // exact answer where the search order fixes it
  };
  const Case cases[] = {
      {91, mpz_class(7)},       // small primes
      {10403, mpz_class(101)},  // trial division: 101 · 103
      {97, std::nullopt},       // prime
      {2, std::nullopt},
      {0, std::nullopt},
      {1, std::nullopt},
      {99991, std::nullopt},                         // prime, trial division runs out of divisors
      {mpz_class(65521) * 65519, mpz_class(65519)},  // just below 2^32: trial division
  };
  for (const Case& c : cases) EXPECT_EQ(find_factor(c.n, generous, rng), c.factor) << c.n;

  // Pollard's rho above 2^32.
  for (const mpz_class& n : std::vector<mpz_class>{mpz_class(1000003) * 1000033, mersenne(61) * mpz_class(1000000007),
                                                   mpz_class(4294967291ul) * mpz_class(4294967279ul)}) {
    const auto f = find_factor(n, generous, rng);
    ASSERT_TRUE(f.has_value()) << n;
    EXPECT_TRUE(*f > 1 && *f < n && n % *f == 0) << n << " / " << *f;
  }
}

// The splitters ask for a factor after every miss, also of primes: a prime must be answered at
// once, not after the whole budget (which took 50 ms for each of these).
TEST(GridsynthFindFactor, PrimesAreAnsweredWithoutSearching) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(13);
  for (const mpz_class& prime : {mersenne(61), mpz_class("4611686018427388039")}) {  // 2^61 − 1, nextprime(2^62)
    const ChaCha12Rng before = rng;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(find_factor(prime, 50, rng).has_value()) << prime;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25)) << prime;
    EXPECT_TRUE(rng == before) << "a 64-bit prime is proven without random draws";
  }
  // Above 64 bits the primality answer the splitter just computed is reused.
  const mpz_class big = mersenne(89);
  ASSERT_TRUE(is_prime(big, rng));
  const ChaCha12Rng before = rng;
  EXPECT_FALSE(find_factor(big, 50, rng).has_value());
  EXPECT_TRUE(rng == before);
}

// Pollard's rho works in batches of steps, below 2^128 in machine words; what it finds must still
// be the divisor the plain walk (big integers, one gcd per step) finds for one of the constants
// c = 2..101 it draws from.
TEST(GridsynthFindFactor, RhoFindsTheDivisorOfThePlainWalk) {
  const auto plain_walk = [](const mpz_class& n, unsigned long c) {
    mpz_class x = 2, y = 2, d = 1;
    while (d == 1) {
      x = (x * x + c) % n;
      y = (y * y + c) % n;
      y = (y * y + c) % n;
      const mpz_class diff = abs(x - y);
      mpz_gcd(d.get_mpz_t(), diff.get_mpz_t(), n.get_mpz_t());
    }
    return d;
  };
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(20);
  // Products no other test factors, with three prime factors so the walk has a choice.
  // One and two machine words, just below 2^128, and above it (each size takes its own
  // arithmetic).
  for (const mpz_class& n :
       std::vector<mpz_class>{mpz_class(1000003) * 1000033 * 1000037, mpz_class(104729) * 1299709 * 15485863,
                              mpz_class(7919) * 7927 * 1000000007, mpz_class(1000003) * mersenne(61) * 1000033,
                              mpz_class(1000003) * mersenne(107), mpz_class(1000003) * mersenne(127)}) {
    std::set<mpz_class> plain;
    for (unsigned long c = 2; c <= 101; ++c) plain.insert(plain_walk(n, c));
    const auto f = find_factor(n, 600000, rng);
    ASSERT_TRUE(f.has_value()) << n;
    EXPECT_TRUE(plain.count(*f)) << n << ": " << *f;
  }
}

TEST(GridsynthFindFactor, ShortcutsAreNotRemembered) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(7);
  auto& table = diophantine_caches().factors;
  const mpz_class even = mpz_class(1000000000039ul) * 2;
  EXPECT_EQ(find_factor(even, 0, rng), mpz_class(2));
  EXPECT_FALSE(table.lookup(even).has_value());
  const mpz_class huge = (mpz_class(1) << 1024) + 5;  // 1025 bits, and 3 divides it
  const ChaCha12Rng before = rng;
  EXPECT_FALSE(find_factor(huge, 600000, rng).has_value());
  EXPECT_FALSE(table.lookup(huge).has_value());
  EXPECT_TRUE(rng == before);
  // 1024 bits are still searched: 3 divides this one.
  const mpz_class top = (mpz_class(1) << 1023) + 1;
  EXPECT_EQ(find_factor(top, 600000, rng), mpz_class(3));
}

TEST(GridsynthFindFactor, ZeroBudgetFindsNothingNew) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(8);
  auto& table = diophantine_caches().factors;
  // Odd inputs of each phase, chosen so that no other test looks them up.
  for (const mpz_class& n : std::vector<mpz_class>{mpz_class(3) * 7 * 1000081,  // small primes would find 3
                                                   mpz_class(10007) * 10009,    // trial division
                                                   mpz_class(3) * mpz_class(1000000000061ul),  // Pollard's rho
                                                   mpz_class(33)}) {                           // limit below 101
    const bool known = table.lookup(n).has_value();
    const auto f = find_factor(n, 0, rng);
    if (known) continue;
    EXPECT_FALSE(f.has_value()) << n;
    EXPECT_EQ(table.lookup(n), std::optional<std::optional<mpz_class>>(std::in_place, std::nullopt)) << n;
  }
}

TEST(GridsynthFindFactor, TableEmptiesAfterGrowingPastFiveThousand) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(9);
  auto& table = diophantine_caches().factors;
  bool emptied = false;
  // Keys never used before in this process, also when the test is repeated.
  static unsigned long run = 0;
  const unsigned long first = 5001 * run++;
  for (unsigned long i = 0; i < 5001; ++i) {
    const mpz_class n = 3 * ((mpz_class(1) << 45) + 2 * (first + i) + 1);  // fresh, found at the prime 3
    const std::size_t before = table.size();
    ASSERT_EQ(find_factor(n, 600000, rng), mpz_class(3));
    const std::size_t after = table.size();
    if (before == 5000) {
      ASSERT_EQ(after, 0u);
      emptied = true;
    } else {
      ASSERT_EQ(after, before + 1);
    }
    ASSERT_LE(after, 5000u);
  }
  EXPECT_TRUE(emptied);
}

TEST(GridsynthFindFactor, BusyTableIsSkippedNotWaitedFor) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(10);
  auto& table = diophantine_caches().factors;
  const mpz_class n = mpz_class(5) * mpz_class(1000000000000000003ul);
  table.insert(n, mpz_class(12345));  // a planted answer, visible only through the table
  std::optional<mpz_class> while_busy;
  {
    auto held = table.hold();
    std::thread worker([&] {
      ChaCha12Rng local = ChaCha12Rng::seed_from_u64(10);
      while_busy = find_factor(n, 600000, local);
    });
    worker.join();
  }
  EXPECT_EQ(while_busy, mpz_class(5)) << "computed afresh while the table was busy";
  EXPECT_EQ(find_factor(n, 600000, rng), mpz_class(12345)) << "the table is consulted once free";
  table.insert(n, mpz_class(5));
}

// A table's lock is held for one lookup or insert, so a fork waits for a holder: the child of a fork
// (which has only the forking thread) finds every table free, whichever was busy at the fork.
TEST(GridsynthMemoTables, AForkWaitsForABusyTableAndTheChildFindsAllFree) {
  if (vorn::testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  DiophantineCaches& caches = diophantine_caches();
  const mpz_class key("1000000000000000000000000000000000000000000000000000000000000000057");
  const std::pair<mpz_class, mpz_class> root_key{key, key + 2};
  const DRootTwo norm_key(7, ZRootTwo(key, 3));
  struct Case {
    const char* table;
    std::function<std::unique_lock<std::mutex>()> hold;
  };
  const Case cases[] = {
      {"square roots", [&] { return caches.square_roots.hold(); }},
      {"primality", [&] { return caches.primality.hold(); }},
      {"factors", [&] { return caches.factors.hold(); }},
      {"norm equation", [&] { return caches.norm_equation.hold(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const vorn::testing::ForkedChild child = vorn::testing::fork_while_held(c.hold, [&] {
      // Waiting lookups, and a tried one that would pass a busy table by.
      const bool none = !caches.square_roots.lookup(root_key) && !caches.primality.lookup(key) &&
                        !caches.norm_equation.lookup(norm_key);
      caches.factors.insert(key, mpz_class(3));
      const bool found = caches.factors.try_lookup(key) == mpz_class(3);
      return std::string(none && found ? "all free" : "a table answered wrongly");
    });
    EXPECT_EQ(vorn::testing::outcome(child), "free, all free");
  }
}

// ---------------------------------------------------------------------------------------------
// Memory over a long-lived process

// AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer maps shadow memory as the
// process touches memory, so under either resident memory says nothing about the tables.
constexpr bool kResidentMemoryIsMeaningful = !vorn::testing::kBuiltWithMemorySanitizer;

// A process that synthesises ever new rotations keeps asking for new primes and square roots;
// the tables must stay bounded. Runs in a child process, whose tables start empty and whose
// resident memory is its own. The table sizes are checked in every build, the resident memory
// where it is meaningful.
TEST(GridsynthMemoTables, SquareRootAndPrimalityTablesStayBounded) {
  EXPECT_EXIT(
      {
        ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(11);
        auto& primality = diophantine_caches().primality;
        auto& roots = diophantine_caches().square_roots;
        const mpz_class p = 1000003;  // a prime: each x below it is a fresh key (x, p)
        const auto fill = [&](unsigned long from, unsigned long count) {
          for (unsigned long i = from; i < from + count; ++i) {
            is_prime((mpz_class(1) << 40) + 2 * i + 1, rng);
            sqrt_mod(mpz_class(i + 1), p, rng);
            if (primality.size() > kPrimalityTableCapacity || roots.size() > kSquareRootTableCapacity) std::exit(2);
          }
        };
        const unsigned long capacity = std::max(kPrimalityTableCapacity, kSquareRootTableCapacity);
        fill(0, 2 * capacity);
        const long after_first = resident_kib();
        fill(2 * capacity, 3 * capacity);
        const long growth = resident_kib() - after_first;
        std::exit(!kResidentMemoryIsMeaningful || growth < 4 * 1024 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}
