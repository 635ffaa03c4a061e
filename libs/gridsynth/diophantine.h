#pragma once
// The norm equation of grid synthesis and the number theory beneath it.
//
// For a candidate entry u of a unitary the search needs a second entry t with t†t = ξ, where
// ξ = 1 − u†u lies in D[√2]. `diophantine_dyadic` finds such a t in D[ω] or gives up. Solving
// factors integers and elements of Z[√2] into primes and splits each prime in Z[ω]; all of it is
// randomised (the run's ChaCha generator), bounded in time (the run's budgets, on a monotonic
// clock) and in size, and the costly answers are remembered process-wide (diophantine_memo.h).
// Giving up is an ordinary outcome, never an error.
#include <gmpxx.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gridsynth/common/chacha.h"
#include "gridsynth/config.h"
#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/d_root_two.h"
#include "gridsynth/ring/z_omega.h"
#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// Whole milliseconds since `start` (truncated).
Millis elapsed_ms(MonotonicInstant start);

// ---------------------------------------------------------------------------------------------
// Number theory

// A uniform integer with exactly `bits` significant bits, from ⌈bits/8⌉ bytes of the generator
// read little-endian. 0 bits give 0.
mpz_class random_bits(unsigned long bits, ChaCha12Rng& rng);

// base^exponent mod modulus, a non-negative remainder (exponent >= 0, modulus > 0). An exponent
// of 0 gives 1.
mpz_class pow_mod(mpz_class base, const mpz_class& exponent, const mpz_class& modulus);

// a + b·√r in F_p[√r] for Cipolla's square roots; a and b are kept as remainders in [0, p).
struct QuadraticExt {
  mpz_class a;
  mpz_class b;
  mpz_class r;
  mpz_class p;
};
QuadraticExt ext_new(const mpz_class& a, const mpz_class& b, mpz_class r, mpz_class p);
QuadraticExt ext_mul(const QuadraticExt& x, const QuadraticExt& y);
QuadraticExt ext_pow(const QuadraticExt& x, mpz_class exponent);

// Deterministic primality of a 64-bit integer (Miller–Rabin with the first twelve prime bases).
bool is_prime_u64(std::uint64_t n);
// Primality, exact below 2^64 and four random Miller–Rabin trials above; remembered.
bool is_prime(const mpz_class& n, ChaCha12Rng& rng);
// h with h² ≡ −1 (mod p) for an odd prime p, or none; a definite answer is remembered.
std::optional<mpz_class> sqrt_neg_one_mod(const mpz_class& p, ChaCha12Rng& rng);
// h in [0, p) with h² ≡ x (mod p) for a prime p (Cipolla), or none; a definite answer is
// remembered. A returned h is always a root, also for a composite p. p must be positive.
std::optional<mpz_class> sqrt_mod(const mpz_class& x, const mpz_class& p, ChaCha12Rng& rng);
// A proper divisor of n found within `budget_ms` (small primes, trial division below 100,000,
// then Pollard's rho), or none at once for a prime (is_prime); inputs above 1024 bits are not
// searched. Remembered.
std::optional<mpz_class> find_factor(const mpz_class& n, Millis budget_ms, ChaCha12Rng& rng);

// ---------------------------------------------------------------------------------------------
// Norm equation

// What one solving step ends with: a value, a give-up (time, size, or a search that found
// nothing), or a proof that there is no solution (with its message).
struct SolveOutcome {
  enum class Kind { Solution, GiveUp, Failure };
  Kind kind = Kind::GiveUp;
  ZOmega t;             // Solution only
  std::string message;  // Failure only

  static SolveOutcome solution(ZOmega t) { return {Kind::Solution, std::move(t), {}}; }
  static SolveOutcome give_up() { return {Kind::GiveUp, {}, {}}; }
  static SolveOutcome failure(std::string message) { return {Kind::Failure, {}, std::move(message)}; }
  bool is_solution() const { return kind == Kind::Solution; }
};

// t in D[ω] with t†t = ξ, or none when the equation has no solution or the solve gave up.
// Answers (absent ones too) are remembered; a remembered answer costs no random draws.
std::optional<DOmega> diophantine_dyadic(const DRootTwo& xi, GridsynthConfig& config);

// t in Z[ω] with t†t = ξ for ξ in Z[√2]; "No solution" when ξ or its √2-conjugate is negative.
SolveOutcome solve_norm_equation(const ZRootTwo& xi, MonotonicInstant start, GridsynthConfig& config);

// A product t in Z[ω] with t†t an associate of the integer n; gives up past the run's budget or
// on an integer above 2048 bits.
SolveOutcome split_int_factors(const mpz_class& n, MonotonicInstant start, GridsynthConfig& config);
// The same for an element η of Z[√2] that is coprime to its √2-conjugate.
SolveOutcome split_zroottwo_factors(const ZRootTwo& eta, MonotonicInstant start, GridsynthConfig& config);

// One prime step: a factor q with q†q an associate of the prime, nothing (the caller then looks
// for a divisor), or a proof that no solution exists.
struct PrimeSplit {
  enum class Kind { Factor, Nothing, Failure };
  Kind kind = Kind::Nothing;
  ZOmega q;
  std::string message;
};
PrimeSplit adj_decompose_int_prime(const mpz_class& p, ChaCha12Rng& rng);
PrimeSplit adj_decompose_zomega_prime(const ZRootTwo& eta, ChaCha12Rng& rng);

// A product Π factor^exponent rewritten as unit · Π over pairwise coprime factors.
template <class T>
struct RefinedFactors {
  T unit;
  std::vector<std::pair<T, std::uint32_t>> factors;
};
RefinedFactors<mpz_class> refine_int_factors(std::vector<std::pair<mpz_class, std::uint32_t>> factors);
RefinedFactors<ZRootTwo> refine_zroottwo_factors(std::vector<std::pair<ZRootTwo, std::uint32_t>> factors);

}  // namespace gridsynth
