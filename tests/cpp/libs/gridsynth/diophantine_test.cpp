// The norm equation t†t = ξ: solutions are checked exactly, impossible equations give none, and
// the process-wide memo table behaves as the search relies on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gridsynth/common/log.h"
#include "gridsynth/config.h"
#include "gridsynth/diophantine.h"
#include "gridsynth/diophantine_memo.h"
#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/d_root_two.h"
#include "gridsynth/ring/z_omega.h"
#include "gridsynth/ring/z_root_two.h"

using namespace gridsynth;

namespace {

// Exact square roots in Z[√2] use the working precision, so these tests fix a generous one.
class NormEquation : public ::testing::Test {
 protected:
  // Raise the working precision to 1000 for every test here and keep the old value, so that
  // TearDown can put it back and later tests in the process do not inherit 1000, or the 16 that
  // the last test sets.
  void SetUp() override {
    saved_ = get_precision();
    set_precision(1000);
  }
  void TearDown() override { set_precision(saved_); }

  // Each test seeds its own generator, so its draws do not depend on which tests ran before. Both
  // budgets are ten minutes, far longer than any case here needs.
  static GridsynthConfig config_with_seed(std::uint64_t seed) {
    GridsynthConfig config;
    config.rng = ChaCha12Rng::seed_from_u64(seed);
    config.dio_budget_ms = 600000;  // never the reason for a result here
    config.factor_budget_ms = 600000;
    return config;
  }

 private:
  std::uint64_t saved_ = 1000;
};

// The check is exact: t†t is compared in D[ω] with ξ at ξ's own exponent k, its Z[√2] part carried
// into Z[ω].
bool solves(const DOmega& t, const DRootTwo& xi) {
  return DOmega::eq(DOmega::mul(t.conj(), t), DOmega(xi.k, ZOmega::from_zroottwo(xi.x)));
}

// Integer form of the same check, with no exponent. The product must equal ξ exactly, not only up
// to a unit.
bool solves(const ZOmega& t, const ZRootTwo& xi) {
  return ZOmega::eq(ZOmega::mul(t.conj(), t), ZOmega::from_zroottwo(xi));
}

// n = t†t has a solution exactly when every prime ≡ 7 (mod 8) divides n to an even power.
bool integer_is_norm(long n) {
  // Trial division up to √n removes every prime factor below the square root and counts its power
  // e. For n = 14, p = 2 leaves 7, and the loop stops because 3·3 > 7.
  for (long p = 2; p * p <= n; ++p) {
    int e = 0;
    while (n % p == 0) {
      n /= p;
      ++e;
    }
    // An odd power of a prime ≡ 7 (mod 8) settles the answer at once. For 49, e is 2, so the check
    // passes.
    if (p % 8 == 7 && e % 2 == 1) return false;
  }
  // Whatever is left is 1 or a single prime to the first power, so only its residue remains to
  // check. For 14 the leftover is 7, so the result is false.
  return n % 8 != 7;
}

using StoredNorm = std::optional<std::optional<DOmega>>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Refinement into coprime factors

TEST(GridsynthRefineFactors, IntegerProductKeptAndFactorsCoprime) {
  using List = std::vector<std::pair<mpz_class, std::uint32_t>>;
  // The cases mix negative factors, bare units ±1, the same prime with both signs, and overlapping
  // composites, which refinement must split into pairwise coprime pieces.
  const List cases[] = {
      {{12, 1}, {18, 2}},
      {{-6, 1}, {4, 3}},
      {{7, 1}, {-7, 1}, {7, 3}},
      {{1, 5}, {-1, 3}, {30, 1}},
      {{2 * 3 * 5 * 7, 1}, {3 * 5 * 11, 2}, {5 * 11 * 13, 3}, {-13, 1}},
      {{1000003, 1}},
  };
  // The signed product of the input is the target. The unit plus the refined factor powers must
  // rebuild it exactly, so any sign has to end up in the unit.
  for (const List& input : cases) {
    mpz_class product = 1;
    for (const auto& [f, k] : input) {
      mpz_class power;
      mpz_pow_ui(power.get_mpz_t(), f.get_mpz_t(), k);
      product *= power;
    }
    const auto refined = refine_int_factors(input);
    mpz_class rebuilt = refined.unit;
    EXPECT_TRUE(refined.unit == 1 || refined.unit == -1);
    for (std::size_t i = 0; i < refined.factors.size(); ++i) {
      const auto& [f, k] = refined.factors[i];
      EXPECT_TRUE(f != 1 && f != -1) << "a unit left in the list";
      mpz_class power;
      mpz_pow_ui(power.get_mpz_t(), f.get_mpz_t(), k);
      rebuilt *= power;
      // Every pair i < j is checked, not only neighbours.
      for (std::size_t j = i + 1; j < refined.factors.size(); ++j) EXPECT_EQ(gcd(f, refined.factors[j].first), 1);
    }
    EXPECT_EQ(rebuilt, product) << "from " << input.size() << " factors starting " << input.front().first;
  }
}

TEST(GridsynthRefineFactors, ZRootTwoProductKeptAndFactorsCoprime) {
  using List = std::vector<std::pair<ZRootTwo, std::uint32_t>>;
  // 1 + √2 is a unit, so its fourth power must be absorbed into the unit rather than listed as a
  // factor.
  const ZRootTwo lambda(1, 1);
  const List cases[] = {
      {{ZRootTwo(6, 0), 1}, {ZRootTwo(3, 3), 2}},                        // 3·(1 + √2) shares 3 with 6
      {{ZRootTwo(3, 1), 1}, {ZRootTwo(3, -1), 1}, {ZRootTwo(7, 0), 1}},  // 7 = (3 + √2)(3 − √2)
      {{ZRootTwo(0, 1), 3}, {ZRootTwo(2, 2), 1}},                        // powers of √2 with a unit
      {{lambda, 4}, {ZRootTwo(5, 0), 1}, {ZRootTwo(-5, 0), 2}},
      {{ZRootTwo(17, 0), 1}, {ZRootTwo(5, 2), 1}},  // 17 = (5 + 2√2)(5 − 2√2)
  };
  for (const List& input : cases) {
    // Z[√2] has infinitely many units, so the unit is only required to be an associate of 1. The
    // rebuilt product must still match exactly.
    ZRootTwo product = ZRootTwo::from_int(1);
    for (const auto& [f, k] : input) product = product * f.pow(k);
    const auto refined = refine_zroottwo_factors(input);
    ZRootTwo rebuilt = refined.unit;
    EXPECT_TRUE(ZRootTwo::is_associate(refined.unit, ZRootTwo::from_int(1))) << refined.unit;
    for (std::size_t i = 0; i < refined.factors.size(); ++i) {
      const auto& [f, k] = refined.factors[i];
      EXPECT_FALSE(ZRootTwo::is_associate(f, ZRootTwo::from_int(1))) << "a unit left in the list: " << f;
      rebuilt = rebuilt * f.pow(k);
      for (std::size_t j = i + 1; j < refined.factors.size(); ++j)
        EXPECT_TRUE(ZRootTwo::is_associate(ZRootTwo::gcd(f, refined.factors[j].first), ZRootTwo::from_int(1)))
            << f << " and " << refined.factors[j].first;
    }
    EXPECT_EQ(rebuilt, product) << "from " << input.front().first;
  }
}

// ---------------------------------------------------------------------------------------------
// Prime steps

TEST_F(NormEquation, IntegerPrimeSteps) {
  // Splitting a prime draws random numbers, so the stream is seeded for a reproducible run.
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(20);
  struct Case {
    long p;
    PrimeSplit::Kind kind;
  };
  // Primes ≡ 1, 3 or 5 (mod 8), together with 0, 1, 2 and a negative prime, split. 7 and 23 (≡ 7
  // mod 8) fail, and the composites 15 and 21 are reported as Nothing.
  const Case cases[] = {
      {0, PrimeSplit::Kind::Factor},   {1, PrimeSplit::Kind::Factor},     {2, PrimeSplit::Kind::Factor},
      {5, PrimeSplit::Kind::Factor},   {-5, PrimeSplit::Kind::Factor},    {3, PrimeSplit::Kind::Factor},
      {11, PrimeSplit::Kind::Factor},  {10009, PrimeSplit::Kind::Factor}, {7, PrimeSplit::Kind::Failure},
      {23, PrimeSplit::Kind::Failure}, {15, PrimeSplit::Kind::Nothing},   {21, PrimeSplit::Kind::Nothing},
  };
  for (const Case& c : cases) {
    const PrimeSplit split = adj_decompose_int_prime(c.p, rng);
    ASSERT_EQ(split.kind, c.kind) << c.p;
    if (split.kind == PrimeSplit::Kind::Failure) {
      EXPECT_EQ(split.message, "No solution in adj_decompose_int_prime");
    }
    // Only a Factor result carries q. For −5 the check is against |−5| = 5.
    if (split.kind != PrimeSplit::Kind::Factor) continue;
    // q†q is the prime itself (q = √2 for 2: q†q = 2).
    EXPECT_TRUE(ZOmega::mul(split.q.conj(), split.q).eq_int(std::abs(c.p))) << c.p << ": " << split.q;
  }
}

TEST_F(NormEquation, ZRootTwoPrimeSteps) {
  ChaCha12Rng rng = ChaCha12Rng::seed_from_u64(21);
  struct Case {
    ZRootTwo eta;
    PrimeSplit::Kind kind;
  };
  const Case cases[] = {
      {ZRootTwo(1, 1), PrimeSplit::Kind::Factor},   // a unit: q = 1
      {ZRootTwo(5, 2), PrimeSplit::Kind::Factor},   // norm 17 ≡ 1 (mod 8)
      {ZRootTwo(3, 1), PrimeSplit::Kind::Failure},  // norm 7
      {ZRootTwo(5, 1), PrimeSplit::Kind::Failure},  // norm 23
      {ZRootTwo(3, 0), PrimeSplit::Kind::Nothing},  // norm 9, not prime
  };
  for (const Case& c : cases) {
    // Here q†q need only be an associate of η, because a Z[√2] prime is determined only up to a
    // unit.
    const PrimeSplit split = adj_decompose_zomega_prime(c.eta, rng);
    ASSERT_EQ(split.kind, c.kind) << c.eta;
    if (split.kind == PrimeSplit::Kind::Failure) {
      EXPECT_EQ(split.message, "No solution in adj_decompose_zomega_prime");
    }
    if (split.kind != PrimeSplit::Kind::Factor) continue;
    const ZRootTwo s = ZRootTwo::try_from_zomega(ZOmega::mul(split.q.conj(), split.q));
    EXPECT_TRUE(ZRootTwo::is_associate(s, c.eta)) << c.eta << ": q†q = " << s;
  }
}

// ---------------------------------------------------------------------------------------------
// Solving

TEST_F(NormEquation, SolveOutcomesOfTheEdgeCases) {
  // All cases share one start time, and the ten-minute budget leaves the time check out of play.
  GridsynthConfig config = config_with_seed(22);
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    ZRootTwo xi;
    SolveOutcome::Kind kind;
    const char* message;
  };
  // The failure message tells which stage refused. A sign test on ξ or on its conjugate gives
  // plain "No solution". 21 = 3·7 fails in the integer prime step because 7 divides it to an odd
  // power.
  const Case cases[] = {
      {ZRootTwo(0, 0), SolveOutcome::Kind::Solution, ""},
      {ZRootTwo(1, 0), SolveOutcome::Kind::Solution, ""},
      {ZRootTwo(2, 0), SolveOutcome::Kind::Solution, ""},
      {ZRootTwo(49, 0), SolveOutcome::Kind::Solution, ""},  // 7 to an even power
      {ZRootTwo(3, 2), SolveOutcome::Kind::Solution, ""},   // a totally positive unit
      {ZRootTwo(-1, 0), SolveOutcome::Kind::Failure, "No solution"},
      {ZRootTwo(1, -1), SolveOutcome::Kind::Failure, "No solution"},  // negative
      {ZRootTwo(1, 1), SolveOutcome::Kind::Failure, "No solution"},   // conjugate negative
      {ZRootTwo(7, 0), SolveOutcome::Kind::Failure, "No solution in adj_decompose_int_prime"},
      {ZRootTwo(21, 0), SolveOutcome::Kind::Failure, "No solution in adj_decompose_int_prime"},
      {ZRootTwo(3, 1), SolveOutcome::Kind::Failure, "No solution in adj_decompose_zomega_prime"},
  };
  for (const Case& c : cases) {
    const SolveOutcome out = solve_norm_equation(c.xi, now, config);
    ASSERT_EQ(out.kind, c.kind) << c.xi;
    if (out.kind == SolveOutcome::Kind::Failure) {
      EXPECT_EQ(out.message, c.message) << c.xi;
    }
    if (out.kind == SolveOutcome::Kind::Solution) {
      EXPECT_TRUE(solves(out.t, c.xi)) << c.xi << ": " << out.t;
    }
  }
}

TEST_F(NormEquation, IntegersAreSolvedExactlyWhenTheyAreNorms) {
  GridsynthConfig config = config_with_seed(23);
  int norms = 0, found = 0;
  // Non-norms must never produce a Solution, though a Failure or GiveUp is acceptable. Norms may
  // occasionally go unsolved, so only a rate is demanded.
  for (long n = 1; n <= 400; ++n) {
    const ZRootTwo xi(n, 0);
    const SolveOutcome out = solve_norm_equation(xi, std::chrono::steady_clock::now(), config);
    if (!integer_is_norm(n)) {
      EXPECT_NE(out.kind, SolveOutcome::Kind::Solution) << n;
      continue;
    }
    ++norms;
    if (!out.is_solution()) continue;
    ++found;
    ASSERT_TRUE(solves(out.t, xi)) << n << ": " << out.t;
  }
  // found·20 ≥ norms·19 means at least 95% of norms are solved. With 300 norms, that is at least
  // 285.
  EXPECT_GE(found * 20, norms * 19) << found << " of " << norms;
}

TEST_F(NormEquation, DyadicNormsOfRandomElementsAreSolvedExactly) {
  GridsynthConfig config = config_with_seed(24);
  std::mt19937_64 gen(24);
  std::uniform_int_distribution<int> coef(-9, 9), exponent(0, 4);
  int found = 0, total = 0, odd = 0;
  // Each ξ is s†s, so it is always a norm. Every one found is checked exactly, and at least 90%
  // must be found.
  for (int i = 0; i < 300; ++i) {
    const DOmega source(exponent(gen), ZOmega(coef(gen), coef(gen), coef(gen), coef(gen)));
    // ξ = s†s, written at its smallest exponent (odd exponents included).
    const DRootTwo xi = DOmega::mul(source.conj(), source).reduce_exponent().to_droottwo();
    ++total;
    if (xi.k % 2 != 0) ++odd;
    const std::optional<DOmega> t = diophantine_dyadic(xi, config);
    if (!t) continue;
    ++found;
    ASSERT_TRUE(solves(*t, xi)) << xi << ": " << *t;
  }
  // More than 20 odd exponents makes sure the odd-exponent path is really exercised, not just
  // reached by chance.
  EXPECT_GT(odd, 20);
  EXPECT_GE(found * 10, total * 9) << found << " of " << total;
}

TEST_F(NormEquation, DyadicEdgeCases) {
  GridsynthConfig config = config_with_seed(25);
  // ξ = 0 gives zero at exponent (k >> 1) + (k & 1).
  for (std::int64_t k : {0, 1, 2, 5, -3, -4}) {
    const auto t = diophantine_dyadic(DRootTwo(k, ZRootTwo(0, 0)), config);
    ASSERT_TRUE(t.has_value()) << k;
    EXPECT_EQ(t->k(), (k >> 1) + (k & 1)) << k;
    EXPECT_TRUE(t->u().is_zero()) << k;
  }
  struct Case {
    DRootTwo xi;
    bool solvable;
  };
  const Case cases[] = {
      {DRootTwo(0, ZRootTwo(1, 0)), true},     {DRootTwo(0, ZRootTwo(2, 0)), true},
      {DRootTwo(0, ZRootTwo(10009, 0)), true},  // a prime ≡ 1 (mod 4)
      {DRootTwo(1, ZRootTwo(0, 1)), true},      // √2/√2
      {DRootTwo(1, ZRootTwo(2, 2)), true},      // 2 + √2 = |1 + ω|²
      {DRootTwo(3, ZRootTwo(2, 2)), true},      // 1 + 1/√2 = |(1 + ω)/√2|²
      {DRootTwo(3, ZRootTwo(4, 2)), false},     // 1 + √2: its conjugate 1 − √2 is negative
      {DRootTwo(4, ZRootTwo(3, 0)), true},      // 3/4
      {DRootTwo(-2, ZRootTwo(5, 0)), true},     // 10
      {DRootTwo(0, ZRootTwo(7, 0)), false},    {DRootTwo(0, ZRootTwo(-1, 0)), false},
      {DRootTwo(0, ZRootTwo(1, 1)), false},  // its √2-conjugate is negative
      {DRootTwo(1, ZRootTwo(1, 0)), false},  // 1/√2: conjugate −1/√2
  };
  // The table is process-wide. In a lookup result, an empty outer optional means nothing is
  // stored, and an empty inner one means "remembered as unsolvable".
  auto& table = diophantine_caches().norm_equation;
  for (const Case& c : cases) {
    const auto t = diophantine_dyadic(c.xi, config);
    EXPECT_EQ(t.has_value(), c.solvable) << c.xi;
    if (t) {
      EXPECT_TRUE(solves(*t, c.xi)) << c.xi << ": " << *t;
    }
    // Every answer is remembered, absent ones included.
    const StoredNorm stored = table.lookup(c.xi);
    ASSERT_TRUE(stored.has_value()) << c.xi;
    EXPECT_EQ(stored->has_value(), t.has_value()) << c.xi;
  }
}

TEST_F(NormEquation, ZeroBudgetGivesUpAtTheFirstWorkListEntry) {
  GridsynthConfig config = config_with_seed(26);
  // With a zero budget, ξ = 1 gives up, while ξ = 0 is answered and −5 is rejected by the sign
  // test. Neither of those two reaches the work list.
  config.dio_budget_ms = 0;
  EXPECT_EQ(solve_norm_equation(ZRootTwo(1, 0), std::chrono::steady_clock::now(), config).kind,
            SolveOutcome::Kind::GiveUp);
  EXPECT_TRUE(solve_norm_equation(ZRootTwo(0, 0), std::chrono::steady_clock::now(), config).is_solution());
  EXPECT_EQ(solve_norm_equation(ZRootTwo(-5, 0), std::chrono::steady_clock::now(), config).message, "No solution");
  // Through the table: a key no other test uses.
  const DRootTwo fresh(6, ZRootTwo(1000003, 17));
  EXPECT_FALSE(diophantine_dyadic(fresh, config).has_value());
  EXPECT_TRUE(diophantine_dyadic(DRootTwo(7, ZRootTwo(0, 0)), config).has_value());
}

TEST_F(NormEquation, RememberedAnswersCostNoDraws) {
  GridsynthConfig config = config_with_seed(27);
  const DRootTwo xi(2, ZRootTwo(1000033, 0));  // a prime ≡ 1 (mod 8), used by no other test
  const auto first = diophantine_dyadic(xi, config);
  ASSERT_TRUE(first.has_value());
  // ChaCha12Rng is copied and compared by value. An unchanged state proves the second answer came
  // from the table without drawing.
  const ChaCha12Rng before = config.rng;
  const auto again = diophantine_dyadic(xi, config);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(DOmega::eq(*again, *first));
  EXPECT_EQ(again->k(), first->k());
  EXPECT_TRUE(config.rng == before);
}

TEST_F(NormEquation, BusyTableIsSkippedNotWaitedFor) {
  auto& table = diophantine_caches().norm_equation;
  const DRootTwo xi(0, ZRootTwo(1000037, 0));  // a prime ≡ 5 (mod 8), used by no other test
  // 12345² is not 1000037, so the planted value cannot pass solves. That lets the test tell a
  // table answer from a fresh one.
  const DOmega planted(0, ZOmega::from_int(12345));
  table.insert(xi, planted);
  std::optional<DOmega> while_busy;
  {
    // The hold is kept while the worker runs and is joined inside this scope. If the lookup waited
    // for the table, join would never return, so the test would hang instead of failing.
    auto held = table.hold();
    std::thread worker([&] {
      GridsynthConfig config = config_with_seed(28);
      while_busy = diophantine_dyadic(xi, config);
    });
    worker.join();
  }
  ASSERT_TRUE(while_busy.has_value());
  EXPECT_TRUE(solves(*while_busy, xi)) << "solved afresh while the table was busy";
  const StoredNorm stored = table.lookup(xi);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_TRUE(DOmega::eq(**stored, planted)) << "nothing was stored while busy";
  // The hold has been released when the scope ended, so this call must read the planted entry.
  GridsynthConfig config = config_with_seed(29);
  const auto hit = diophantine_dyadic(xi, config);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(DOmega::eq(*hit, planted)) << "the table answers once free";
  // The genuine solution replaces the planted one, so later lookups of this key in the process get
  // a correct answer.
  table.insert(xi, while_busy);
}

TEST_F(NormEquation, TableEmptiesAfterGrowingPastTenThousand) {
  GridsynthConfig config = config_with_seed(30);
  auto& table = diophantine_caches().norm_equation;
  bool emptied = false;
  // Keys never used before in this process, also when the test is repeated.
  static std::int64_t run = 0;
  // Each repetition moves the keys up by 10001: run 0 uses 1000000…1010000 and run 1 starts at
  // 1010001.
  const std::int64_t first = 1000000 + 10001 * run++;
  // Other tests may already have filled the table. Whatever the starting size, 10001 inserts are
  // enough to reach 10000 once.
  for (std::int64_t i = 0; i < 10001; ++i) {
    const DRootTwo xi(first + i, ZRootTwo(0, 0));  // distinct keys, solved at once
    const std::size_t before = table.size();
    ASSERT_TRUE(diophantine_dyadic(xi, config).has_value());
    const std::size_t after = table.size();
    // An insert into a full table empties it instead of growing it to 10001. Every other insert
    // adds exactly one entry.
    if (before == 10000) {
      ASSERT_EQ(after, 0u);
      emptied = true;
    } else {
      ASSERT_EQ(after, before + 1);
    }
  }
  EXPECT_TRUE(emptied);
}

TEST_F(NormEquation, LowWorkingPrecisionDoesNotDisturbTheUnitCorrection) {
  // The unit correction takes an exact square root in Z[√2]; a coarse working precision (as ε of
  // about 0.1 gives) must not lose it, even for units with coefficients of 50 bits.
  std::vector<std::string> records;
  // Records at every level down to Trace are captured. The test expects the solver to log nothing
  // at this precision.
  set_log_sink([&](const LogRecord& r) { records.push_back(std::string(r.target) + ": " + std::string(r.message)); },
               LogLevel::Trace);
  GridsynthConfig config = config_with_seed(31);
  // Precision is lowered only after setup, and TearDown restores it afterwards.
  set_precision(16);
  // (1 + √2)^40 and (3 − 2√2)^25 are units with large coefficients, alone or times a split prime.
  // Each needs the exact unit correction that the low precision must not lose.
  for (const ZRootTwo& xi : {ZRootTwo(1, 1).pow(40), ZRootTwo(1, 1).pow(38) * ZRootTwo(10009, 0),
                             ZRootTwo(3, -2).pow(25) * ZRootTwo(5, 2)}) {
    const SolveOutcome out = solve_norm_equation(xi, std::chrono::steady_clock::now(), config);
    ASSERT_TRUE(out.is_solution()) << xi;
    EXPECT_TRUE(solves(out.t, xi)) << xi;
  }
  // The sink is removed before records goes out of scope. In the check below, front() is evaluated
  // only when the check fails, which means records is not empty.
  clear_log_sink();
  EXPECT_TRUE(records.empty()) << records.front();
}
