// The norm equation t†t = ξ over D[ω] (Ross–Selinger): ξ is split into its self-conjugate part
// g (an integer times a power of √2) and a part η coprime to its √2-conjugate; each is factored
// into primes, each prime split in Z[ω], and a final unit fixes the product up.
#include <deque>

#include "gridsynth/common/log.h"
#include "gridsynth/diophantine.h"
#include "gridsynth/diophantine_memo.h"

namespace gridsynth {

namespace {

constexpr const char* kLogTarget = "zarozavadod::diophantine";

unsigned long bit_length(const mpz_class& n) { return n == 0 ? 0 : mpz_sizeinbase(n.get_mpz_t(), 2); }

ZOmega zomega_one() { return ZOmega::from_int(1); }
ZOmega zomega_sqrt2() { return ZOmega(-1, 0, 1, 0); }          // ω − ω³
ZOmega zomega_i() { return ZOmega(0, 1, 0, 0); }               // ω²
ZOmega zomega_i_sqrt2() { return ZOmega(1, 0, 1, 0); }         // ω³ + ω
ZOmega zomega_one_plus_omega() { return ZOmega(0, 0, 1, 1); }  // 1 + ω
ZOmega zomega_omega_minus_i() { return ZOmega(0, -1, 1, 0); }  // ω − ω²

// The same value with every derived-value cell empty, so that copies kept in the process-wide
// table share nothing that a later reader fills lazily.
DOmega fresh_copy(const DOmega& x) {
  const ZOmega& u = x.u();
  return DOmega(x.k(), ZOmega(u.a(), u.b(), u.c(), u.d()));
}

std::optional<DOmega> fresh_copy(const std::optional<DOmega>& x) {
  if (!x) return std::nullopt;
  return fresh_copy(*x);
}

ZRootTwo exact_quotient(const ZRootTwo& x, const ZRootTwo& y) { return ZRootTwo::divmod(x, y).q; }

// An associate of 1: a nonzero element of norm ±1 (zero keeps the division fault of the
// associate test).
bool is_unit(const ZRootTwo& x) {
  if (x.is_zero()) return ZRootTwo::is_associate(x, ZRootTwo::from_int(1));
  return mpz_cmpabs_ui(x.norm().get_mpz_t(), 1) == 0;
}

PrimeSplit factor(ZOmega q) { return PrimeSplit{PrimeSplit::Kind::Factor, std::move(q), {}}; }
PrimeSplit nothing() { return PrimeSplit{}; }
PrimeSplit no_solution(const char* where) {
  return PrimeSplit{PrimeSplit::Kind::Failure, {}, std::string("No solution in ") + where};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Refinement into pairwise coprime factors

namespace {

// What the refinement needs of its ring: the integers or Z[√2].
struct IntegerRing {
  using Value = mpz_class;
  static mpz_class one() { return 1; }
  static bool is_unit(const mpz_class& x) { return x == 1 || x == -1; }
  static bool are_associates(const mpz_class& a, const mpz_class& b) { return a == b || a == -b; }
  // b / a for associates a and b.
  static mpz_class unit_quotient(const mpz_class& b, const mpz_class& a) { return a == -b ? -1 : 1; }
  static mpz_class gcd(const mpz_class& a, const mpz_class& b) {
    mpz_class g;
    mpz_gcd(g.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    return g;
  }
  static mpz_class quotient(const mpz_class& a, const mpz_class& b) { return a / b; }
  static mpz_class power(const mpz_class& x, std::uint32_t k) {
    mpz_class out;
    mpz_pow_ui(out.get_mpz_t(), x.get_mpz_t(), k);
    return out;
  }
};

struct RootTwoRing {
  using Value = ZRootTwo;
  static ZRootTwo one() { return ZRootTwo::from_int(1); }
  static bool is_unit(const ZRootTwo& x) { return gridsynth::is_unit(x); }
  static bool are_associates(const ZRootTwo& a, const ZRootTwo& b) { return ZRootTwo::is_associate(a, b); }
  static ZRootTwo unit_quotient(const ZRootTwo& b, const ZRootTwo& a) { return exact_quotient(b, a); }
  static ZRootTwo gcd(const ZRootTwo& a, const ZRootTwo& b) { return ZRootTwo::gcd(a, b); }
  static ZRootTwo quotient(const ZRootTwo& a, const ZRootTwo& b) { return exact_quotient(a, b); }
  static ZRootTwo power(const ZRootTwo& x, std::uint32_t k) { return x.pow(k); }
};

// Each factor taken from the back of the queue is merged into the list: added to an associate's
// exponent, or split against the first entry it shares a divisor with (the entry is refined
// again, the rest of the factor goes back on the queue), or appended when coprime to them all.
// Units go into `unit`.
template <class Ring>
RefinedFactors<typename Ring::Value> refine_factors(
    std::vector<std::pair<typename Ring::Value, std::uint32_t>> factors) {
  using T = typename Ring::Value;
  RefinedFactors<T> out{Ring::one(), {}};
  std::deque<std::pair<T, std::uint32_t>> queue(std::make_move_iterator(factors.begin()),
                                                std::make_move_iterator(factors.end()));
  auto& list = out.factors;
  while (!queue.empty()) {
    auto [b, kb] = std::move(queue.back());
    queue.pop_back();
    bool placed = false;
    for (std::size_t i = 0; i < list.size() && !placed; ++i) {
      const T a = list[i].first;
      const std::uint32_t ka = list[i].second;
      if (Ring::are_associates(a, b)) {
        list[i].second += kb;
        out.unit = out.unit * Ring::power(Ring::unit_quotient(b, a), kb);
        placed = true;
        break;
      }
      const T g = Ring::gcd(a, b);
      if (Ring::is_unit(g)) continue;
      auto sub = refine_factors<Ring>({{Ring::quotient(a, g), ka}, {g, ka + kb}});
      out.unit = out.unit * sub.unit;
      if (sub.factors.empty()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        list[i] = std::move(sub.factors.front());
        for (std::size_t j = 1; j < sub.factors.size(); ++j) list.push_back(std::move(sub.factors[j]));
      }
      queue.emplace_back(Ring::quotient(b, g), kb);
      placed = true;
    }
    if (placed) continue;
    if (Ring::is_unit(b)) {
      out.unit = out.unit * Ring::power(b, kb);
      continue;
    }
    list.emplace_back(std::move(b), kb);
  }
  return out;
}

}  // namespace

RefinedFactors<mpz_class> refine_int_factors(std::vector<std::pair<mpz_class, std::uint32_t>> factors) {
  return refine_factors<IntegerRing>(std::move(factors));
}

RefinedFactors<ZRootTwo> refine_zroottwo_factors(std::vector<std::pair<ZRootTwo, std::uint32_t>> factors) {
  return refine_factors<RootTwoRing>(std::move(factors));
}

// ---------------------------------------------------------------------------------------------
// Prime steps

PrimeSplit adj_decompose_int_prime(const mpz_class& p_in, ChaCha12Rng& rng) {
  const mpz_class p = abs(p_in);
  if (p == 0 || p == 1) return factor(ZOmega::from_int(p));
  if (p == 2) return factor(zomega_sqrt2());
  const unsigned long mod8 = mpz_fdiv_ui(p.get_mpz_t(), 8);
  if (is_prime(p, rng)) {
    std::optional<mpz_class> h;
    ZOmega root_offset;
    if (mod8 % 4 == 1) {
      h = sqrt_neg_one_mod(p, rng);
      root_offset = zomega_i();
    } else if (mod8 == 3) {
      h = sqrt_mod(-2, p, rng);
      root_offset = zomega_i_sqrt2();
    } else {  // 7 (mod 8)
      if (sqrt_mod(2, p, rng)) return no_solution("adj_decompose_int_prime");
      return nothing();
    }
    if (!h) return nothing();
    // A prime that splits: gcd(h + √−1 or h + √−2, p) is one of its two conjugate factors.
    ZOmega q = ZOmega::gcd(ZOmega::add(ZOmega::from_int(*h), root_offset), ZOmega::from_int(p));
    const ZOmega norm = ZOmega::mul(q.conj(), q);
    if (norm.eq_int(p) || norm.eq_int(-p)) return factor(std::move(q));
    return nothing();
  }
  if (mod8 == 7 && sqrt_mod(2, p, rng)) return no_solution("adj_decompose_int_prime");
  return nothing();
}

PrimeSplit adj_decompose_zomega_prime(const ZRootTwo& eta, ChaCha12Rng& rng) {
  const mpz_class n = abs(eta.norm());
  if (n == 0 || n == 1) return factor(ZOmega::from_int(n));
  if (n == 2) return factor(zomega_sqrt2());
  const unsigned long mod8 = mpz_fdiv_ui(n.get_mpz_t(), 8);
  if (!is_prime(n, rng)) {
    if (mod8 == 7 && sqrt_mod(2, n, rng)) return no_solution("adj_decompose_zomega_prime");
    return nothing();
  }
  std::optional<mpz_class> h;
  ZOmega root_offset;
  if (mod8 == 7) {
    if (sqrt_mod(2, n, rng)) return no_solution("adj_decompose_zomega_prime");
    return nothing();
  } else if (mod8 == 3) {
    h = sqrt_mod(-2, n, rng);
    root_offset = zomega_i_sqrt2();
  } else if (mod8 == 1) {
    h = sqrt_neg_one_mod(n, rng);
    root_offset = zomega_i();
  }
  if (!h) return nothing();
  ZOmega q = ZOmega::gcd(ZOmega::add(ZOmega::from_int(*h), root_offset), ZOmega::from_zroottwo(eta));
  // q†q must be an associate of η itself, not of its conjugate.
  const ZRootTwo s = ZRootTwo::try_from_zomega(ZOmega::mul(q.conj(), q));
  if (s.is_zero()) return nothing();
  if (ZRootTwo::rem(s, eta).is_zero() && ZRootTwo::rem(eta, s).is_zero()) return factor(std::move(q));
  return nothing();
}

// ---------------------------------------------------------------------------------------------
// Splitting

SolveOutcome split_int_factors(const mpz_class& n, MonotonicInstant start, GridsynthConfig& config) {
  std::vector<std::pair<mpz_class, std::uint32_t>> stack{{n, 1}};
  ZOmega t = zomega_one();
  while (!stack.empty()) {
    auto [p, k] = std::move(stack.back());
    stack.pop_back();
    if (elapsed_ms(start) >= config.dio_budget_ms) return SolveOutcome::give_up();
    if (bit_length(p) > 2048) return SolveOutcome::give_up();
    if (k % 2 == 0) {
      mpz_class power;
      mpz_pow_ui(power.get_mpz_t(), p.get_mpz_t(), k / 2);
      t = ZOmega::mul(t, ZOmega::from_int(std::move(power)));
      continue;
    }
    PrimeSplit split = adj_decompose_int_prime(p, config.rng);
    if (split.kind == PrimeSplit::Kind::Failure) return SolveOutcome::failure(std::move(split.message));
    if (split.kind == PrimeSplit::Kind::Factor) {
      t = ZOmega::mul(t, split.q.pow(k));
      continue;
    }
    const auto f = find_factor(p, config.factor_budget_ms, config.rng);
    if (!f) return SolveOutcome::give_up();
    stack.emplace_back(p / *f, k);
    stack.emplace_back(*f, k);
    stack = refine_int_factors(std::move(stack)).factors;
  }
  return SolveOutcome::solution(std::move(t));
}

SolveOutcome split_zroottwo_factors(const ZRootTwo& eta_in, MonotonicInstant start, GridsynthConfig& config) {
  std::vector<std::pair<ZRootTwo, std::uint32_t>> stack{{eta_in, 1}};
  ZOmega t = zomega_one();
  while (!stack.empty()) {
    auto [eta, k] = std::move(stack.back());
    stack.pop_back();
    if (elapsed_ms(start) >= config.dio_budget_ms) return SolveOutcome::give_up();
    if (k % 2 == 0) {
      t = ZOmega::mul(t, ZOmega::from_zroottwo(eta.pow(mpz_class(k / 2))));
      continue;
    }
    PrimeSplit split = adj_decompose_zomega_prime(eta, config.rng);
    if (split.kind == PrimeSplit::Kind::Failure) return SolveOutcome::failure(std::move(split.message));
    if (split.kind == PrimeSplit::Kind::Factor) {
      t = ZOmega::mul(t, split.q.pow(k));
      continue;
    }
    const auto f = find_factor(abs(eta.norm()), config.factor_budget_ms, config.rng);
    if (!f) return SolveOutcome::give_up();
    const ZRootTwo g = ZRootTwo::gcd(eta, ZRootTwo::from_int(*f));
    stack.emplace_back(exact_quotient(eta, g), k);
    stack.emplace_back(g, k);
    stack = refine_zroottwo_factors(std::move(stack)).factors;
  }
  return SolveOutcome::solution(std::move(t));
}

// ---------------------------------------------------------------------------------------------
// Solving

SolveOutcome solve_norm_equation(const ZRootTwo& xi, MonotonicInstant start, GridsynthConfig& config) {
  const ZRootTwo zero;
  if (xi.is_zero()) return SolveOutcome::solution(ZOmega());
  if (ZRootTwo::cmp(xi, zero) < 0 || ZRootTwo::cmp(xi.conj_sq2(), zero) < 0)
    return SolveOutcome::failure("No solution");

  const ZRootTwo g = ZRootTwo::gcd(xi, xi.conj_sq2());
  const ZRootTwo eta = exact_quotient(xi, g);

  // The self-conjugate part g is an integer times a unit times at most one factor √2.
  mpz_class n;
  mpz_gcd(n.get_mpz_t(), g.a.get_mpz_t(), g.b.get_mpz_t());
  const ZRootTwo r = ZRootTwo::div_int(g, n);
  SolveOutcome t1 = split_int_factors(n, start, config);
  if (!t1.is_solution()) return t1;
  if (ZRootTwo::rem(r, ZRootTwo(0, 1)).is_zero()) t1.t = ZOmega::mul(t1.t, zomega_one_plus_omega());

  SolveOutcome t2 = split_zroottwo_factors(eta, start, config);
  if (!t2.is_solution()) return t2;
  const ZOmega t = ZOmega::mul(t1.t, t2.t);

  // t†t is ξ up to a totally positive unit u; multiplying t by √u makes it exact.
  const ZRootTwo s = ZRootTwo::try_from_zomega(ZOmega::mul(t.conj(), t));
  const ZRootTwo u = exact_quotient(xi, s);
  const std::optional<ZRootTwo> v = u.sqrt();
  if (!v) {
    if (log_enabled(LogLevel::Warn)) log_warn(kLogTarget, "Cannot find square root of u");
    return SolveOutcome::give_up();
  }
  return SolveOutcome::solution(ZOmega::mul(ZOmega::from_zroottwo(*v), t));
}

std::optional<DOmega> diophantine_dyadic(const DRootTwo& xi, GridsynthConfig& config) {
  auto& table = diophantine_caches().norm_equation;
  if (auto hit = table.try_lookup(xi)) return fresh_copy(*hit);

  const bool odd = (xi.k & 1) != 0;
  // For an odd exponent, solve for ξ·(1 + √2) and multiply the solution by ω − ω²: its squared
  // modulus 2 − √2 = √2·(√2 − 1) cancels the unit and supplies the odd factor √2.
  const ZRootTwo target = odd ? ZRootTwo::mul(xi.x, ZRootTwo(1, 1)) : xi.x;
  const SolveOutcome outcome = solve_norm_equation(target, std::chrono::steady_clock::now(), config);

  std::optional<DOmega> result;
  if (outcome.is_solution()) {
    ZOmega t = odd ? ZOmega::mul(outcome.t, zomega_omega_minus_i()) : outcome.t;
    const std::int64_t k = (xi.k >> 1) + (xi.k & 1);
    DOmega candidate(k, std::move(t));
    // Check the answer exactly before anyone relies on it.
    const DOmega product = DOmega::mul(candidate.conj(), candidate);
    if (DOmega::eq(product, DOmega(xi.k, ZOmega::from_zroottwo(xi.x)))) result = fresh_copy(candidate);
  }
  table.try_insert(xi, fresh_copy(result));
  return result;
}

}  // namespace gridsynth
