// Scaling, addition and canonical sums of angles.
#include <algorithm>
#include <bit>
#include <limits>

#include "support/bigint.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/context_internal.h"
#include "symbolic_angle/float_parts.h"

namespace vorn {

namespace {

// The shift s with c = +-2^s, when c is a signed power of two.
std::optional<std::int64_t> power_of_two_shift(const Rational& c) {
  // The small path requires a single-bit numerator magnitude and a single-bit denominator. A zero
  // numerator has no set bit and gives none. For example, -1/8 gives 0 - 3 = -3, and the sign is
  // handled by the caller.
  if (c.is_small()) {
    const std::uint64_t num = magnitude(c.small_numerator());
    const std::uint64_t den = c.small_denominator();
    if (!std::has_single_bit(num) || !std::has_single_bit(den)) return std::nullopt;
    return std::int64_t{std::countr_zero(num)} - std::int64_t{std::countr_zero(den)};
  }
  mpz_srcptr num = c.big_numerator();
  mpz_srcptr den = c.big_denominator();
  // In the big path, mpz_scan1 finds the lowest set bit. A power of two is exactly the value whose
  // bit length is that index plus one.
  const mp_bitcnt_t num_tz = mpz_scan1(num, 0);
  const mp_bitcnt_t den_tz = mpz_scan1(den, 0);
  if (bit_length(num) != num_tz + 1 || bit_length(den) != den_tz + 1) return std::nullopt;
  return static_cast<std::int64_t>(num_tz) - static_cast<std::int64_t>(den_tz);
}

// An exact Float result of the inline fast paths: one more unit of work, then the limit checks.
AngleResult<Angle> finish_fast_path(Angle result, AngleBudget& budget) {
  // Fast paths bypass the builders, so they still charge the unit and run the Bits, Depth and
  // Nodes checks that other results get.
  VORN_TRY(budget.take_one());
  VORN_TRY(check_angle_limits(budget, result));
  return result;
}

// x * 2^shift as a Float, when that is exactly a finite binary64.
std::optional<Angle> scaled_float(double x, std::int64_t shift, bool negate) {
  const F64Parts p = f64_parts(x);
  const std::int64_t e = std::int64_t{p.exponent} + shift;
  // The +-1100 bound keeps the shifted exponent inside int32 and rejects shifts far outside
  // binary64 range early. f64_from_parts gives none when the result is not an exact finite
  // binary64. The sign flips when exactly one of the value and the coefficient is negative.
  if (e < -1100 || e > 1100) return std::nullopt;
  const i128 m = (p.negative != negate) ? -i128(p.odd) : i128(p.odd);
  return f64_from_parts(m, static_cast<std::int32_t>(e));
}

// The exact sum of two Floats as a Float (or zero) when their lowest set bits are at most 64
// apart and the sum is a binary64; else none.
std::optional<Angle> float_sum(double a, double b) {
  const F64Parts pa = f64_parts(a);
  const F64Parts pb = f64_parts(b);
  // Both parts are shifted to the lower exponent so that they can be added as integers. The 64-bit
  // gap limit bounds the shift so the aligned values stay within i128.
  const std::int64_t gap = std::int64_t{pa.exponent} - std::int64_t{pb.exponent};
  if (gap > 64 || gap < -64) return std::nullopt;
  const std::int32_t low = std::min(pa.exponent, pb.exponent);
  i128 ma = i128(pa.odd) << (pa.exponent - low);
  i128 mb = i128(pb.odd) << (pb.exponent - low);
  if (pa.negative) ma = -ma;
  if (pb.negative) mb = -mb;
  return f64_from_parts(ma + mb, low);
}

// The exact sum of two inline pairs of one tag when their denominators are equal or both powers
// of two and the reduced numerator fits i32; else none.
std::optional<Angle> inline_pair_sum(const Angle& a, const Angle& b) {
  const std::uint32_t da = a.denominator();
  const std::uint32_t db = b.denominator();
  std::int64_t num;
  std::uint64_t den;
  // Equal denominators add numerators in i64, which cannot overflow from i32 inputs, and then
  // reduce by the gcd. For example, 1/6 + 1/6 = 2/6 becomes 1/3.
  if (da == db) {
    num = std::int64_t{a.numerator()} + std::int64_t{b.numerator()};
    den = da;
    const std::uint64_t g = gcd_u64(magnitude(num), den);
    if (g > 1) {
      num /= static_cast<std::int64_t>(g);
      den /= g;
    }
  } else if (std::has_single_bit(da) && std::has_single_bit(db)) {
    den = std::max(da, db);
    num = std::int64_t{a.numerator()} * static_cast<std::int64_t>(den / da) +
          std::int64_t{b.numerator()} * static_cast<std::int64_t>(den / db);
    if (num != 0) {
      const int shift = std::min(std::countr_zero(magnitude(num)), std::countr_zero(den));
      num >>= shift;  // exact: the low `shift` bits are zero
      den >>= shift;
    }
  } else {
    return std::nullopt;
  }
  if (num == 0) return Angle();
  // A reduced numerator outside i32 has no inline form, so the caller falls back to the Rational
  // builders. The tag is taken from a; callers only pass pairs of one tag.
  if (num < std::numeric_limits<std::int32_t>::min() || num > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  const auto n32 = static_cast<std::int32_t>(num);
  const auto d32 = static_cast<std::uint32_t>(den);
  return a.tag() == Angle::Tag::PiMultiple ? Angle::pi_multiple(n32, d32) : Angle::rational(n32, d32);
}

// matched is set when a is the single-term sum -1 * y with y equal to b, so a + b cancels to zero.
// false means only that the comparison's work, charged at b's node count, could not be paid.
bool is_negated_copy_of(const Angle& a, const Angle& b, AngleBudget& budget, bool& matched) {
  matched = false;
  const auto* sum = node_payload<SumExpr>(a);
  if (sum == nullptr || sum->terms.size() != 1) return true;
  const SumTerm& t = sum->terms[0];
  if (!(t.coefficient.is_small() && t.coefficient.small_numerator() == -1 && t.coefficient.small_denominator() == 1)) {
    return true;
  }
  if (!budget.try_take(angle_node_count(b))) return false;
  matched = angle_eq(t.atom, b);
  return true;
}

// The sign class of a sum of terms.
SignClass sum_sign(const std::vector<SumTerm>& terms) {
  // Each term's class is its coefficient's class combined with its atom's class. Zero terms are
  // skipped, and any Unknown term makes the whole sum Unknown. For example, 2*pi (Positive) plus
  // sqrt(y) (NonNegative) gives Positive, while any mix of strictly positive and negative terms
  // gives Unknown.
  bool any_positive = false, any_negative = false, all_nonneg = true, all_nonpos = true;
  for (const SumTerm& t : terms) {
    const SignClass s = combine_signs(rational_sign_class(t.coefficient), angle_sign_class(t.atom));
    switch (s) {
      case SignClass::Zero: break;
      case SignClass::Unknown: return SignClass::Unknown;
      case SignClass::Positive:
        any_positive = true;
        all_nonpos = false;
        break;
      case SignClass::NonNegative: all_nonpos = false; break;
      case SignClass::Negative:
        any_negative = true;
        all_nonneg = false;
        break;
      case SignClass::NonPositive: all_nonneg = false; break;
    }
  }
  if (all_nonneg) return any_positive ? SignClass::Positive : SignClass::NonNegative;
  if (all_nonpos) return any_negative ? SignClass::Negative : SignClass::NonPositive;
  return SignClass::Unknown;
}

// sin(x)^2 and cos(x)^2 with equal arguments, in either order.
bool is_pythagorean_pair(const Angle& a, const Angle& b) {
  const auto square_of = [](const Angle& p, FunctionKind f) -> const Angle* {
    const auto* power = node_payload<PowerExpr>(p);
    if (power == nullptr || power->exponent != 2) return nullptr;
    const auto* fn = node_payload<FunctionExpr>(power->base);
    if (fn == nullptr || fn->function != f) return nullptr;
    return &fn->argument;
  };
  // Both operand orders are tried, because the merged terms are sorted by fingerprint rather than
  // by function.
  for (int order = 0; order < 2; ++order) {
    const Angle& s = order == 0 ? a : b;
    const Angle& c = order == 0 ? b : a;
    const Angle* sx = square_of(s, FunctionKind::Sin);
    const Angle* cx = square_of(c, FunctionKind::Cos);
    if (sx != nullptr && cx != nullptr && angle_eq(*sx, *cx)) return true;
  }
  return false;
}

// Insertion sort is used below 21 terms and std::sort above. The merge step in build_sum relies on
// the resulting order to put equal atoms next to each other.
void sort_terms_by_atom(std::vector<SumTerm>& terms) {
  const auto less = [](const SumTerm& x, const SumTerm& y) { return cmp_angle_by_fingerprint(x.atom, y.atom) < 0; };
  if (terms.size() < 21) {
    for (std::size_t i = 1; i < terms.size(); ++i) {
      for (std::size_t j = i; j > 0 && less(terms[j], terms[j - 1]); --j) {
        std::swap(terms[j], terms[j - 1]);
      }
    }
  } else {
    std::sort(terms.begin(), terms.end(), less);
  }
}

}  // namespace

AngleResult<Angle> scale_angle(AngleContext& ctx, const Angle& x, const Rational& c, AngleBudget& budget) {
  VORN_TRY(budget.take_one());
  // Zero and one are handled before any arithmetic, so the cases below see a nonzero x and c != 1.
  if (c.is_zero() || x.is_zero()) return Angle();
  if (c.is_one()) return x;
  if (x.is_float()) {
    // A Float scaled by +-2^s is exact when the shifted exponent fits; for example, 3.0 * -1/4
    // gives -0.75. Other coefficients, or results that are not exact binary64, continue to the
    // general cases.
    if (const auto shift = power_of_two_shift(c)) {
      if (auto f = scaled_float(x.float_value(), *shift, c.sign() < 0)) {
        return finish_fast_path(std::move(*f), budget);
      }
    }
  }
  switch (angle_class(x)) {
    case AngleClass::Rational: {
      VORN_TRY(Rational product, rational_mul(c, *angle_to_rational(x), budget));
      return angle_from_rational(ctx, product, false, budget);
    }
    case AngleClass::PiMultiple: {
      VORN_TRY(Rational product, rational_mul(c, *pi_coefficient(x), budget));
      return angle_from_rational(ctx, product, true, budget);
    }
    // A product absorbs c into its coefficient, keeps its factors, and gets its sign class
    // recomputed for the new coefficient.
    case AngleClass::Product: {
      const auto& p = std::get<ProductExpr>(x.node()->kind());
      VORN_TRY(Rational coefficient, rational_mul(c, p.coefficient, budget));
      const SignClass sign = product_sign(coefficient, p.factors);
      return intern_node(ctx, ProductExpr{std::move(coefficient), p.factors}, sign, budget);
    }
    default: break;
  }
  // Any other angle becomes a sum, so for example 2*(x + pi) is flattened to 2x + 2pi.
  std::vector<SumTerm> terms;
  VORN_TRY(push_scaled_terms(ctx, x, c, terms, budget));
  return build_sum(ctx, std::move(terms), budget);
}

AngleResult<Angle> add_angles(AngleContext& ctx, const Angle& a, const Angle& b, AngleBudget& budget) {
  VORN_TRY(budget.take_one());
  if (a.is_zero()) return b;
  if (b.is_zero()) return a;
  if (a.is_float() && b.is_float()) {
    if (auto f = float_sum(a.float_value(), b.float_value())) {
      return finish_fast_path(std::move(*f), budget);
    }
  }
  // x + (-x) is detected in both operand orders before any terms are built. The operands are
  // passed in swapped order on the second pass.
  for (int order = 0; order < 2; ++order) {
    bool matched = false;
    if (!is_negated_copy_of(order == 0 ? a : b, order == 0 ? b : a, budget, matched)) {
      return limit_failure(ResourceLimit::Work);
    }
    if (matched) return Angle();
  }
  // Equal tags on an inline a mean both operands are inline pairs of the same kind, so no node is
  // needed when the pair sum fits.
  if (a.is_inline() && a.tag() == b.tag()) {
    if (auto s = inline_pair_sum(a, b)) return finish_fast_path(std::move(*s), budget);
  }
  const AngleClass ca = angle_class(a);
  const AngleClass cb = angle_class(b);
  if (ca == AngleClass::Rational && cb == AngleClass::Rational) {
    VORN_TRY(Rational sum, rational_add(*angle_to_rational(a), *angle_to_rational(b), budget));
    return angle_from_rational(ctx, sum, false, budget);
  }
  if (ca == AngleClass::PiMultiple && cb == AngleClass::PiMultiple) {
    VORN_TRY(Rational sum, rational_add(*pi_coefficient(a), *pi_coefficient(b), budget));
    return angle_from_rational(ctx, sum, true, budget);
  }
  // The general case flattens both operands into one term list. For example, 1/3 + 2pi gives the
  // terms (1/3, 1) and (2, pi), which build_sum interns as a Sum node.
  std::vector<SumTerm> terms;
  VORN_TRY(push_scaled_terms(ctx, a, Rational::one(), terms, budget));
  VORN_TRY(push_scaled_terms(ctx, b, Rational::one(), terms, budget));
  return build_sum(ctx, std::move(terms), budget);
}

Result<void, AngleError> push_scaled_terms(AngleContext& ctx, const Angle& x, const Rational& c,
                                           std::vector<SumTerm>& terms, AngleBudget& budget) {
  // The node count of x is charged first, so flattening large expressions costs in proportion to
  // their size.
  VORN_TRY(take_work(budget, angle_node_count(x)));
  switch (angle_class(x)) {
    case AngleClass::Rational: {
      VORN_TRY(Rational coefficient, rational_mul(c, *angle_to_rational(x), budget));
      terms.push_back({std::move(coefficient), angle_one()});
      return {};
    }
    case AngleClass::PiMultiple: {
      VORN_TRY(Rational coefficient, rational_mul(c, *pi_coefficient(x), budget));
      terms.push_back({std::move(coefficient), angle_pi()});
      return {};
    }
    case AngleClass::Sum: {
      const auto& sum = std::get<SumExpr>(x.node()->kind()).terms;
      // The term limit is checked before any scaling. The scaled terms are then moved in only
      // after every multiplication has succeeded.
      if (terms.size() + sum.size() > budget.max_terms) return limit_failure(ResourceLimit::Terms);
      // Build the new terms aside so that a failure leaves the caller's list as it was.
      std::vector<SumTerm> scaled;
      scaled.reserve(sum.size());
      for (const SumTerm& t : sum) {
        VORN_TRY(Rational coefficient, rational_mul(c, t.coefficient, budget));
        scaled.push_back({std::move(coefficient), t.atom});
      }
      for (SumTerm& t : scaled) terms.push_back(std::move(t));
      return {};
    }
    // A product with a coefficient other than 1 is split into its unit product and a separate
    // coefficient. This lets 2*(x*y) and 3*(x*y) share the atom x*y and merge into 5*(x*y).
    case AngleClass::Product: {
      const auto& p = std::get<ProductExpr>(x.node()->kind());
      if (p.coefficient.is_one()) {
        terms.push_back({c, x});
        return {};
      }
      const SignClass sign = product_sign(Rational::one(), p.factors);
      VORN_TRY(Angle unit, intern_node(ctx, ProductExpr{Rational::one(), p.factors}, sign, budget));
      VORN_TRY(Rational coefficient, rational_mul(c, p.coefficient, budget));
      terms.push_back({std::move(coefficient), std::move(unit)});
      return {};
    }
    default: terms.push_back({c, x}); return {};
  }
}

AngleResult<Angle> build_sum(AngleContext& ctx, std::vector<SumTerm> terms, AngleBudget& budget) {
  // Work is the total node count of the atoms times the bit length of the term count, computed in
  // u128 so it cannot overflow. For example, 3 terms of 2 nodes each cost 6 * 2 = 12. The charge
  // is taken up front, before anything is sorted.
  u128 nodes = 0;
  for (const SumTerm& t : terms) nodes += angle_node_count(t.atom);
  const u128 work = nodes * bit_length(std::max<std::uint64_t>(terms.size(), 1));
  if (work > budget.remaining_work) return limit_failure(ResourceLimit::Work);
  budget.remaining_work -= static_cast<std::uint64_t>(work);

  sort_terms_by_atom(terms);
  std::vector<SumTerm> merged;
  merged.reserve(terms.size());
  for (SumTerm& t : terms) {
    if (!merged.empty() && angle_eq(merged.back().atom, t.atom)) {
      VORN_TRY(Rational sum, rational_add(merged.back().coefficient, t.coefficient, budget));
      merged.back().coefficient = std::move(sum);
    } else {
      merged.push_back(std::move(t));
    }
  }
  // Zero coefficients are dropped only after merging, so x - x disappears entirely.
  std::erase_if(merged, [](const SumTerm& t) { return t.coefficient.is_zero(); });

  if (merged.empty()) return Angle();
  // A single remaining term is folded: an atom of 1 gives a rational, an atom of pi gives a pi
  // multiple, a coefficient of 1 gives the bare atom, and a product atom takes its coefficient
  // back. Any other single term, such as -1 * x, stays a one-term Sum node, which is the shape
  // that build_power and is_negated_copy_of recognise.
  if (merged.size() == 1) {
    SumTerm& t = merged[0];
    if (angle_eq(t.atom, angle_one())) return angle_from_rational(ctx, t.coefficient, false, budget);
    if (angle_eq(t.atom, angle_pi())) return angle_from_rational(ctx, t.coefficient, true, budget);
    if (t.coefficient.is_one()) return std::move(t.atom);
    if (node_payload<ProductExpr>(t.atom) != nullptr) {
      return scale_angle(ctx, t.atom, t.coefficient, budget);
    }
  }
  // c*sin(y)^2 + c*cos(y)^2 with equal coefficients folds to the rational c.
  if (merged.size() == 2 && rational_eq(merged[0].coefficient, merged[1].coefficient) &&
      is_pythagorean_pair(merged[0].atom, merged[1].atom)) {
    return angle_from_rational(ctx, merged[0].coefficient, false, budget);
  }
  const SignClass sign = sum_sign(merged);
  return intern_node(ctx, SumExpr{std::move(merged)}, sign, budget);
}

// Negativity here is read from the form of x only: inline signs, the coefficient of a Rational,
// PiMultiple or Product node, or a non-empty sum whose coefficients are all negative. Other nodes
// are never reported as negative, even when their sign class is Negative.
AngleResult<std::optional<Angle>> negated_if_negative(AngleContext& ctx, const Angle& x, AngleBudget& budget) {
  bool negative = false;
  switch (x.tag()) {
    case Angle::Tag::Rational:
    case Angle::Tag::PiMultiple: negative = x.numerator() < 0; break;
    case Angle::Tag::Float: negative = x.float_value() < 0; break;
    case Angle::Tag::Expr: {
      const ExprKind& kind = x.node()->kind();
      if (const auto* r = std::get_if<RationalExpr>(&kind)) {
        negative = r->value.sign() < 0;
      } else if (const auto* p = std::get_if<PiMultipleExpr>(&kind)) {
        negative = p->coefficient.sign() < 0;
      } else if (const auto* prod = std::get_if<ProductExpr>(&kind)) {
        negative = prod->coefficient.sign() < 0;
      } else if (const auto* sum = std::get_if<SumExpr>(&kind)) {
        negative = !sum->terms.empty() && std::all_of(sum->terms.begin(), sum->terms.end(),
                                                      [](const SumTerm& t) { return t.coefficient.sign() < 0; });
      }
      break;
    }
  }
  if (!negative) return std::optional<Angle>();
  VORN_TRY(Angle negated, scale_angle(ctx, x, Rational::integer(-1), budget));
  return std::optional<Angle>(std::move(negated));
}

}  // namespace vorn
