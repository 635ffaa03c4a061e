// The recursive walk of certified evaluation: memo, work and node limits, and the enclosure of
// each kind of angle from the enclosures of its parts.
#include "symbolic_angle/evaluate.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "support/fault.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {
namespace {

// These texts match the work and magnitude messages of the numeric steps, so each limit reports
// one wording wherever it trips.
constexpr const char* kWorkLimit = "symbolic evaluation work limit";
constexpr const char* kNodeLimit = "symbolic evaluation node limit";
constexpr const char* kMagnitudeLimit = "symbolic evaluation magnitude limit";

// Applies a function to the argument's finished enclosure. Sin and cos share one reduction and
// series. Tan divides the sine enclosure by the cosine enclosure, so it fails whenever the cosine
// enclosure reaches zero, as it does for arguments near pi/2.
Certified<Interval> evaluate_function(EvalContext& ctx, FunctionKind function, const Interval& x) {
  switch (function) {
    case FunctionKind::Sin:
    case FunctionKind::Cos: {
      VORN_TRY(auto sc, eval_sin_cos(ctx, x));
      return function == FunctionKind::Sin ? std::move(sc.first) : std::move(sc.second);
    }
    case FunctionKind::Tan: {
      VORN_TRY(const auto sc, eval_sin_cos(ctx, x));
      return divide_enclosures(ctx, sc.first, sc.second);
    }
    case FunctionKind::Exp: return eval_exp(ctx, x);
    case FunctionKind::Ln:
      // The whole enclosure must be positive. A lower bound at or below zero fails even when the
      // true argument is positive, because the evaluation cannot tell.
      if (sgn(x.lower) <= 0) return failure("logarithm domain unresolved");
      return eval_ln(ctx, x);
    case FunctionKind::Sqrt: {
      // A lower bound of exactly zero is allowed, since the square root is defined there.
      if (sgn(x.lower) < 0) return failure("square root domain unresolved");
      // An integer n stands for n / 2^p, so the scaled root is sqrt(n * 2^p), taken after shifting
      // by p. For example, with p = 4 and x = [16, 36] (1 to 2.25), the bounds are sqrt(256) = 16
      // and sqrt(576) = 24, which is [1, 1.5].
      const auto p = static_cast<mp_bitcnt_t>(ctx.scale.precision);
      Interval out;
      mpz_class radicand;
      mpz_mul_2exp(radicand.get_mpz_t(), x.lower.get_mpz_t(), p);
      mpz_sqrt(out.lower.get_mpz_t(), radicand.get_mpz_t());  // floor
      mpz_mul_2exp(radicand.get_mpz_t(), x.upper.get_mpz_t(), p);
      mpz_class remainder;
      mpz_sqrtrem(out.upper.get_mpz_t(), remainder.get_mpz_t(), radicand.get_mpz_t());
      if (sgn(remainder) != 0) out.upper += 1;  // ceiling unless the square is exact
      return out;
    }
  }
  // Reached only for a function value outside the enumeration's cases.
  internal_fault("unknown function kind");
}

// Children go back through evaluate_node, so they share the memo and budget and pay for their own
// visits.
Certified<Interval> evaluate_view(EvalContext& ctx, const AngleView& view) {
  return std::visit(
      [&ctx](const auto& v) -> Certified<Interval> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, RationalView>) {
          // Rationals cost no work beyond the visit that evaluate_node already charged.
          return rational_enclosure(ctx.scale, v.value);
        } else if constexpr (std::is_same_v<V, PiMultipleView>) {
          // Uses the pi enclosure computed once for the context, charged like any product.
          return eval_mul(ctx, rational_enclosure(ctx.scale, v.coefficient), ctx.pi);
        } else if constexpr (std::is_same_v<V, SumView>) {
          // The additions are free. Only each coefficient-times-atom product is charged and
          // checked for size, and evaluate_node checks the total.
          Interval sum{mpz_class(0), mpz_class(0)};
          for (const SumTerm& term : v.terms) {
            VORN_TRY(const Interval atom, evaluate_node(ctx, term.atom));
            VORN_TRY(const Interval product, eval_mul(ctx, rational_enclosure(ctx.scale, term.coefficient), atom));
            sum = sum.add(product);
          }
          return sum;
        } else if constexpr (std::is_same_v<V, ProductView>) {
          // Starts from the coefficient's enclosure, so an empty factor list yields just the
          // coefficient.
          Interval product = rational_enclosure(ctx.scale, v.coefficient);
          for (const Angle& factor : v.factors) {
            VORN_TRY(const Interval f, evaluate_node(ctx, factor));
            VORN_TRY(product, eval_mul(ctx, product, f));
          }
          return product;
        } else if constexpr (std::is_same_v<V, QuotientView>) {
          VORN_TRY(const Interval n, evaluate_node(ctx, v.numerator));
          VORN_TRY(const Interval d, evaluate_node(ctx, v.denominator));
          // Fails when the denominator enclosure contains zero.
          return divide_enclosures(ctx, n, d);
        } else if constexpr (std::is_same_v<V, PowerView>) {
          VORN_TRY(const Interval base, evaluate_node(ctx, v.base));
          return eval_power(ctx, base, v.exponent);
        } else {
          // Any new view alternative without a branch above becomes a compile error here.
          static_assert(std::is_same_v<V, FunctionView>);
          VORN_TRY(const Interval arg, evaluate_node(ctx, v.argument));
          return evaluate_function(ctx, v.function, arg);
        }
      },
      view);
}

}  // namespace

EvalContext::EvalContext(const IntervalScale& scale_in, std::uint64_t work_in)
    : pi(pi_enclosure(scale_in)), scale(scale_in), work(work_in) {}

// For example, at p = 64 the limit is 64 + 8192 bits. The u128 cast keeps the sum from wrapping
// when the precision is near the 64-bit maximum.
bool exceeds_magnitude_limit(const IntervalScale& scale, const Interval& x) {
  const std::uint64_t bits = std::max(bit_length(x.lower), bit_length(x.upper));
  return static_cast<u128>(bits) > static_cast<u128>(scale.precision) + kEvalMagnitudeSlack;
}

// For example, q = -1/3 at p = 2 scales to -4. floor(-4/3) = -2 and ceiling(-4/3) = -1, giving
// [-0.5, -0.25]. When d divides exactly, the result is a single point.
Interval rational_enclosure(const IntervalScale& scale, const Rational& q) {
  mpz_class scaled = q.numerator();
  mpz_mul_2exp(scaled.get_mpz_t(), scaled.get_mpz_t(), static_cast<mp_bitcnt_t>(scale.precision));
  const mpz_class d = q.denominator();
  Interval out;
  mpz_fdiv_q(out.lower.get_mpz_t(), scaled.get_mpz_t(), d.get_mpz_t());
  mpz_cdiv_q(out.upper.get_mpz_t(), scaled.get_mpz_t(), d.get_mpz_t());
  return out;
}

void memo_insert(EvalMemo& memo, const Angle& angle, const Interval& value) { memo.insert_or_assign(angle, value); }

// The unit is spent before the memo lookup, so hits drain the budget too, and a budget of zero
// fails at once.
Certified<Interval> evaluate_node(EvalContext& ctx, const Angle& angle) {
  if (ctx.work == 0) return failure(kWorkLimit);
  ctx.work -= 1;
  // Once the memo holds kEvalMemoCapacity entries, hits are still served but any new angle fails.
  if (!ctx.memo.empty()) {
    const auto hit = ctx.memo.find(angle);
    if (hit != ctx.memo.end()) return hit->second;
    if (ctx.memo.size() >= kEvalMemoCapacity) return failure(kNodeLimit);
  }
  VORN_TRY(Interval value, evaluate_view(ctx, angle_view(angle)));
  // An oversized enclosure is not stored. After any failure, the entries already made stay in the
  // memo.
  if (exceeds_magnitude_limit(ctx.scale, value)) return failure(kMagnitudeLimit);
  memo_insert(ctx.memo, angle, value);
  return value;
}

}  // namespace vorn
