// Integer powers, the elementary functions and the signs of sine and cosine.
#include <limits>

#include "support/bigint.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/context_internal.h"

namespace vorn {

namespace {

// An odd exponent keeps the base's class; this holds for negative exponents too, since e % 2 is -1
// for negative odd e. An even exponent turns Negative or Positive into Positive and keeps Zero;
// every other class (NonPositive, NonNegative, Unknown) becomes NonNegative, because an even power
// is never below zero.
SignClass power_sign(SignClass base, std::int64_t e) {
  if (e % 2 != 0) return base;
  switch (base) {
    case SignClass::Negative:
    case SignClass::Positive: return SignClass::Positive;
    case SignClass::Zero: return SignClass::Zero;
    default: return SignClass::NonNegative;
  }
}

bool is_rational_valued(const Angle& a) { return angle_class(a) == AngleClass::Rational; }

// The function's argument when a is the Function node f(y), else nullptr.
const Angle* function_argument(const Angle& a, FunctionKind f) {
  const auto* fn = node_payload<FunctionExpr>(a);
  return fn != nullptr && fn->function == f ? &fn->argument : nullptr;
}

// sin, cos and tan at k * pi/4 (k in 0..7): the value as (kind, sign), where kind 0 is the
// rational 0, 1 the rational 1, 2 the half square root of two; none for tan at +-pi/2.
struct QuarterValue {
  int kind;
  int sign;
};
// k indexes the tables without a range check, so callers must pass 0..7. For example, cos at k = 5
// reads {2, -1}, which is -sqrt(2)/2. The tan entries at 2 and 6 are never read, because those
// indices return none first.
std::optional<QuarterValue> quarter_value(FunctionKind f, std::uint32_t k) {
  static constexpr QuarterValue kSin[8] = {{0, 1}, {2, 1}, {1, 1}, {2, 1}, {0, 1}, {2, -1}, {1, -1}, {2, -1}};
  static constexpr QuarterValue kCos[8] = {{1, 1}, {2, 1}, {0, 1}, {2, -1}, {1, -1}, {2, -1}, {0, 1}, {2, 1}};
  static constexpr QuarterValue kTan[8] = {{0, 1}, {1, 1}, {0, 0}, {1, -1}, {0, 1}, {1, 1}, {0, 0}, {1, -1}};
  switch (f) {
    case FunctionKind::Sin: return kSin[k];
    case FunctionKind::Cos: return kCos[k];
    default:
      if (k == 2 || k == 6) return std::nullopt;
      return kTan[k];
  }
}

// quarter_value only returns none for tan, so the failure always names Tan. Kind 2 is built as
// sqrt(2) through build_function, so it reuses an interned node, and is then scaled by sign/2. For
// example, sin at k = 3 gives 1/2 * sqrt(2).
AngleResult<Angle> trig_at_quarter(AngleContext& ctx, FunctionKind f, std::uint32_t k, AngleBudget& budget) {
  const auto v = quarter_value(f, k);
  if (!v) return failure(AngleError::outside_domain(FunctionKind::Tan));
  switch (v->kind) {
    case 0: return Angle();
    case 1: return Angle::rational(v->sign);
    default: {
      VORN_TRY(Angle root_two, build_function(ctx, FunctionKind::Sqrt, Angle::rational(2), budget));
      return scale_angle(ctx, root_two, Rational::from_reduced(v->sign, 2), budget);
    }
  }
}

AngleResult<Angle> intern_function(AngleContext& ctx, FunctionKind f, const Angle& x, SignClass sign,
                                   AngleBudget& budget) {
  return intern_node(ctx, FunctionExpr{x, f}, sign, budget);
}

// exp has no domain restriction. exp(0) folds to 1 and exp(ln y) folds to y. Every other result is
// interned with class Positive.
AngleResult<Angle> build_exp(AngleContext& ctx, const Angle& x, AngleBudget& budget) {
  if (x.is_zero()) return angle_one();
  if (const Angle* y = function_argument(x, FunctionKind::Ln)) return *y;
  return intern_function(ctx, FunctionKind::Exp, x, SignClass::Positive, budget);
}

// The argument must be provably positive: a known nonpositive argument is outside the domain, and
// an undecided one fails as unproved rather than being built.
AngleResult<Angle> build_ln(AngleContext& ctx, const Angle& x, AngleBudget& budget) {
  switch (angle_is_nonpositive(x)) {
    case TriState::Yes: return failure(AngleError::outside_domain(FunctionKind::Ln));
    case TriState::Unknown: return failure(AngleError::domain_unproved());
    case TriState::No: break;
  }
  // ln(1) = 0 and ln(exp y) = y are folded before any node is made.
  if (angle_eq(x, angle_one())) return Angle();
  if (const Angle* y = function_argument(x, FunctionKind::Exp)) return *y;
  SignClass sign = SignClass::Unknown;
  // A rational argument fixes the sign of its logarithm by comparison with 1; for example, x = 1/2
  // gives Negative. Other arguments stay Unknown.
  if (const auto r = angle_to_rational(x)) {
    const auto c = rational_cmp(*r, Rational::one());
    sign = c < 0 ? SignClass::Negative : c == 0 ? SignClass::Zero : SignClass::Positive;
  }
  return intern_function(ctx, FunctionKind::Ln, x, sign, budget);
}

// The argument must be provably non-negative; otherwise the call fails before any folding.
AngleResult<Angle> build_sqrt(AngleContext& ctx, const Angle& x, AngleBudget& budget) {
  switch (angle_is_negative(x)) {
    case TriState::Yes: return failure(AngleError::outside_domain(FunctionKind::Sqrt));
    case TriState::Unknown: return failure(AngleError::domain_unproved());
    case TriState::No: break;
  }
  // A rational with an exact rational root is folded; for example, 9/4 gives 3/2. Without an exact
  // root the call falls through and a Sqrt node is built.
  if (const auto r = angle_to_rational(x)) {
    VORN_TRY(std::optional<Rational> root, rational_exact_sqrt(*r, budget));
    if (root) return angle_from_rational(ctx, *root, false, budget);
  }
  // sqrt(y^2) = |y|: y itself when y is known non-negative, -y when it is known nonpositive. An
  // Unknown sign keeps the Sqrt node.
  if (const auto* power = node_payload<PowerExpr>(x); power != nullptr && power->exponent == 2) {
    switch (angle_sign_class(power->base)) {
      case SignClass::Zero:
      case SignClass::Positive:
      case SignClass::NonNegative: return power->base;
      case SignClass::Negative:
      case SignClass::NonPositive: return scale_angle(ctx, power->base, Rational::integer(-1), budget);
      case SignClass::Unknown: break;
    }
  }
  // A square root is never negative, so the class is at least NonNegative, and Positive when x is.
  const SignClass sign = angle_sign_class(x) == SignClass::Positive ? SignClass::Positive : SignClass::NonNegative;
  return intern_function(ctx, FunctionKind::Sqrt, x, sign, budget);
}

AngleResult<Angle> build_trig(AngleContext& ctx, FunctionKind f, const Angle& x, AngleBudget& budget) {
  // At zero, cos gives 1 while sin and tan give 0.
  if (x.is_zero()) return f == FunctionKind::Cos ? angle_one() : Angle();
  if (const auto k = quarter_pi_index(x, false)) return trig_at_quarter(ctx, f, *k, budget);

  // The pi coefficient is wrapped into one period: modulo 2 for sin and cos. tan has period pi, so
  // 2r is wrapped modulo 2 and then halved. For example, tan at 7/6 pi gives 2r = 7/3, wrapped to
  // 1/3 and halved to 1/6, so the result is rebuilt as tan(pi/6).
  if (const auto r = pi_coefficient(x)) {
    Rational reduced;
    if (f == FunctionKind::Tan) {
      VORN_TRY(Rational twice, rational_mul(Rational::integer(2), *r, budget));
      VORN_TRY(Rational wrapped, rational_wrap_mod_two(twice, budget));
      VORN_TRY(reduced, rational_mul(wrapped, Rational::from_reduced(1, 2), budget));
    } else {
      VORN_TRY(reduced, rational_wrap_mod_two(*r, budget));
    }
    // Only a changed coefficient recurses, so the recursion stops once the coefficient is already
    // in range.
    if (!rational_eq(reduced, *r)) {
      VORN_TRY(Angle y, angle_from_rational(ctx, reduced, true, budget));
      return build_function(ctx, f, y, budget);
    }
  }

  VORN_TRY(std::optional<Angle> negated, negated_if_negative(ctx, x, budget));
  // Parity: cos(-x) = cos x, while sin and tan are odd, so the result is built on the positive
  // argument and then negated.
  if (negated) {
    if (f == FunctionKind::Cos) return build_function(ctx, FunctionKind::Cos, *negated, budget);
    VORN_TRY(Angle positive, build_function(ctx, f, *negated, budget));
    return scale_angle(ctx, positive, Rational::integer(-1), budget);
  }

  switch (f) {
    case FunctionKind::Sin: {
      VORN_TRY(SignClass sign, trig_sign(TrigMode::Sine, x, budget));
      return intern_function(ctx, f, x, sign, budget);
    }
    case FunctionKind::Cos: {
      VORN_TRY(SignClass sign, trig_sign(TrigMode::Cosine, x, budget));
      return intern_function(ctx, f, x, sign, budget);
    }
    default: break;
  }
  // cos x is built first to prove that tan is defined. A cosine known to be zero is a pole. Any
  // cosine class short of strictly signed leaves the domain unproved.
  VORN_TRY(Angle cosine, build_function(ctx, FunctionKind::Cos, x, budget));
  const SignClass cos_class = angle_sign_class(cosine);
  if (cos_class == SignClass::Zero) return failure(AngleError::outside_domain(FunctionKind::Tan));
  if (cos_class != SignClass::Negative && cos_class != SignClass::Positive) {
    return failure(AngleError::domain_unproved());
  }
  VORN_TRY(SignClass sin_sign, trig_sign(TrigMode::Sine, x, budget));
  VORN_TRY(SignClass cos_sign, trig_sign(TrigMode::Cosine, x, budget));
  // tan = sin / cos has the same sign as the product sin * cos, so the two classes are combined as
  // a product.
  return intern_function(ctx, f, x, combine_signs(sin_sign, cos_sign), budget);
}

}  // namespace

// Each loop pass peels one nested power: (y^a)^e becomes y^(a*e). For example, (y^3)^-2 becomes
// y^-6. The loop stops when the base is no longer a Power node, or when a*e would overflow int64;
// in that case the current power is kept as the base.
AngleResult<Angle> build_power(AngleContext& ctx, const Angle& base, std::int64_t e, AngleBudget& budget) {
  Angle x = base;
  for (;;) {
    // A non-positive exponent needs a base provably nonzero. The check repeats on each pass
    // because peeling changes the base: a known zero base fails (0^0, or division by zero), and a
    // node without a strict sign fails as unproved.
    if (e <= 0) {
      const bool known_zero =
          (x.is_inline() && x.numerator() == 0) || (x.is_expr() && x.node()->sign() == SignClass::Zero);
      if (known_zero) {
        return failure(e == 0 ? AngleError::zero_power_zero() : AngleError::division_by_zero());
      }
      if (x.is_expr() && x.node()->sign() != SignClass::Negative && x.node()->sign() != SignClass::Positive) {
        return failure(AngleError::domain_unproved());
      }
    }
    if (e == 0) return angle_one();
    if (e == 1) return x;
    // A rational-valued base is folded exactly by rational_pow, charged to the budget.
    if (is_rational_valued(x)) {
      VORN_TRY(Rational value, rational_pow(*angle_to_rational(x), e, budget));
      return angle_from_rational(ctx, value, false, budget);
    }
    const auto* power = node_payload<PowerExpr>(x);
    if (power == nullptr) break;
    std::int64_t combined;
    if (__builtin_mul_overflow(power->exponent, e, &combined)) break;
    Angle inner = power->base;
    x = std::move(inner);
    e = combined;
  }
  // A single-term sum c*y is raised as y^e * c^e. For example, (3y)^2 becomes 9 * y^2, which keeps
  // coefficients outside Power nodes.
  if (const auto* sum = node_payload<SumExpr>(x); sum != nullptr && sum->terms.size() == 1) {
    const SumTerm& t = sum->terms[0];
    VORN_TRY(Angle raised, build_power(ctx, t.atom, e, budget));
    VORN_TRY(Rational coefficient, rational_pow(t.coefficient, e, budget));
    return scale_angle(ctx, raised, coefficient, budget);
  }
  // sqrt(y)^2 folds back to y.
  if (e == 2) {
    if (const Angle* y = function_argument(x, FunctionKind::Sqrt)) return *y;
  }
  // Work grows with the bit length of |e|; for example, e = 6 costs 3 units.
  VORN_TRY(take_work(budget, bit_length(magnitude(e))));
  const SignClass sign = power_sign(angle_sign_class(x), e);
  return intern_node(ctx, PowerExpr{x, e}, sign, budget);
}

AngleResult<Angle> build_function(AngleContext& ctx, FunctionKind f, const Angle& x, AngleBudget& budget) {
  // The intern table is searched for f(x) before anything else. A hit returns directly, skipping
  // the folding and domain checks below.
  VORN_TRY(budget.take_one());
  {
    const ExprKind probe = FunctionExpr{x, f};
    VORN_TRY(std::optional<Angle> hit, lookup_interned(ctx, node_key_hash(probe), probe, budget));
    if (hit) return std::move(*hit);
  }
  switch (f) {
    case FunctionKind::Exp: return build_exp(ctx, x, budget);
    case FunctionKind::Ln: return build_ln(ctx, x, budget);
    case FunctionKind::Sqrt: return build_sqrt(ctx, x, budget);
    case FunctionKind::Sin:
    case FunctionKind::Cos:
    case FunctionKind::Tan: return build_trig(ctx, f, x, budget);
  }
  // This is reached only by a FunctionKind value outside the listed enumerators.
  internal_fault("unknown function kind");
}

AngleResult<SignClass> trig_sign(TrigMode mode, const Angle& x, AngleBudget& budget) {
  // For a multiple r*pi, the coefficient is wrapped first. Sine is zero at r = 0 and r = -1, and
  // otherwise takes the sign of r. Cosine is positive strictly between -1/2 and 1/2, zero at
  // either bound, and negative elsewhere; for example, r = 3/4 gives Negative.
  if (const auto coefficient = pi_coefficient(x)) {
    VORN_TRY(const Rational r, rational_wrap_mod_two(*coefficient, budget));
    if (mode == TrigMode::Sine) {
      if (r.is_zero() || rational_eq(r, Rational::integer(-1))) return SignClass::Zero;
      return rational_sign_class(r);
    }
    const auto above_low = rational_cmp(r, Rational::from_reduced(-1, 2));
    const auto below_high = rational_cmp(r, Rational::from_reduced(1, 2));
    if (above_low > 0 && below_high < 0) return SignClass::Positive;
    if (above_low == 0 || below_high == 0) return SignClass::Zero;
    return SignClass::Negative;
  }
  // For a plain rational value in radians, |x| < 3 stays below pi, so sin x takes the sign of x.
  // |x| <= 1 stays below pi/2, so cos x is Positive. Beyond these bounds the class is left
  // Unknown; for example, cos 2 is not classified.
  if (const auto value = angle_to_rational(x)) {
    if (mode == TrigMode::Sine) {
      if (rational_cmp(*value, Rational::integer(-3)) > 0 && rational_cmp(*value, Rational::integer(3)) < 0) {
        return rational_sign_class(*value);
      }
      return SignClass::Unknown;
    }
    if (rational_cmp(*value, Rational::integer(-1)) >= 0 && rational_cmp(*value, Rational::integer(1)) <= 0) {
      return SignClass::Positive;
    }
    return SignClass::Unknown;
  }
  return SignClass::Unknown;
}

}  // namespace vorn
