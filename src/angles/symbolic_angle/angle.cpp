/*
 * Implements the Angle value: reduced inline pairs (a rational, or a rational multiple of π),
 * nonzero finite binary64 Floats, and shared expression nodes. Zero inputs yield the
 * default-constructed Angle. Equality and the total order first group angles by class, so a Float
 * and an inline rational of the same value compare equal through their exact rational values.
 * Expression nodes are compared structurally, with child angles ordered by fingerprint first. The
 * rest of the file prints angles, recognises multiples of π/4, classifies signs, measures sizes
 * and rebuilds binary64 values from a mantissa and an exponent.
 */
#include "symbolic_angle/angle.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

#include "support/fault.h"
#include "symbolic_angle/expr_node.h"
#include "symbolic_angle/float_parts.h"

namespace vorn {

std::string_view function_name(FunctionKind f) {
  switch (f) {
    case FunctionKind::Sin: return "sin";
    case FunctionKind::Cos: return "cos";
    case FunctionKind::Tan: return "tan";
    case FunctionKind::Exp: return "exp";
    case FunctionKind::Ln: return "ln";
    case FunctionKind::Sqrt: return "sqrt";
  }
  // Each enumerator returns inside the switch, so this is reached only for a value outside the
  // enum.
  internal_fault("unknown function kind");
}

// ---- Construction and access -----------------------------------------------------------------

Angle Angle::rational(std::int32_t num, std::uint32_t den) {
  if (den == 0) internal_fault("inline angle with a zero denominator");
  if (num == 0) return Angle();
  // Reducing by the gcd gives each value a single pair, which the field-by-field test in angle_eq
  // relies on. For example, (−6, 4) becomes (−3, 2). Taking the magnitude in int64 keeps the
  // negation of INT32_MIN from overflowing.
  const std::uint64_t g = gcd_u64(magnitude(std::int64_t{num}), den);
  return Angle(Tag::Rational, Pair{static_cast<std::int32_t>(num / static_cast<std::int64_t>(g)),
                                   static_cast<std::uint32_t>(den / g)});
}

Angle Angle::pi_multiple(std::int32_t num, std::uint32_t den) {
  if (den == 0) internal_fault("inline angle with a zero denominator");
  if (num == 0) return Angle();
  // Same reduction as for rationals; for example, (4, 8) becomes (1, 2), meaning π/2.
  const std::uint64_t g = gcd_u64(magnitude(std::int64_t{num}), den);
  return Angle(Tag::PiMultiple, Pair{static_cast<std::int32_t>(num / static_cast<std::int64_t>(g)),
                                     static_cast<std::uint32_t>(den / g)});
}

Angle Angle::from_f64(double x) {
  if (!std::isfinite(x)) internal_fault("Float angle from a non-finite binary64");
  // −0.0 also compares equal to 0.0, so a Float never holds zero, and is_zero returns false for
  // every Float.
  if (x == 0.0) return Angle();
  Angle a;
  a.tag_ = Tag::Float;
  a.float_ = x;
  return a;
}

std::int32_t Angle::numerator() const {
  if (!is_inline()) internal_fault("numerator of an angle that is not an inline pair");
  return pair_.num;
}

std::uint32_t Angle::denominator() const {
  if (!is_inline()) internal_fault("denominator of an angle that is not an inline pair");
  return pair_.den;
}

double Angle::float_value() const {
  if (tag_ != Tag::Float) internal_fault("binary64 of an angle that is not a Float");
  return float_;
}

bool Angle::is_zero() const noexcept {
  switch (tag_) {
    case Tag::Rational:
    case Tag::PiMultiple: return pair_.num == 0;
    case Tag::Float: return false;
    // An expression counts as zero only when its node's sign class says so.
    case Tag::Expr: return node_->sign() == SignClass::Zero;
  }
  return false;
}

Angle angle_one() noexcept { return Angle::rational(1, 1); }
Angle angle_pi() noexcept { return Angle::pi_multiple(1, 1); }

namespace {

// from_reduced is used because inline pairs are already reduced when they are built.
Rational inline_rational(const Angle& a) { return Rational::from_reduced(a.numerator(), a.denominator()); }

// The exact value of an angle of the rational class.
Rational rational_class_value(const Angle& a) {
  // A Float converts exactly to a rational. An expression qualifies only when its node is a
  // RationalExpr; anything else falls through to the fault.
  switch (a.tag()) {
    case Angle::Tag::Rational: return inline_rational(a);
    case Angle::Tag::Float: return rational_from_f64(a.float_value());
    case Angle::Tag::Expr:
      if (const auto* r = a.node()->get_if<RationalExpr>()) return r->value;
      break;
    case Angle::Tag::PiMultiple: break;
  }
  internal_fault("rational value of an angle outside the rational class");
}

Rational pi_class_value(const Angle& a) {
  if (a.tag() == Angle::Tag::PiMultiple) return inline_rational(a);
  if (a.is_expr()) {
    if (const auto* p = a.node()->get_if<PiMultipleExpr>()) return p->coefficient;
  }
  internal_fault("pi coefficient of an angle outside the pi class");
}

std::weak_ordering cmp_inline_pairs(const Angle& a, const Angle& b) {
  // Cross-multiplication in int64 cannot overflow, since |num| ≤ 2^31 and den < 2^32. Denominators
  // are positive, so the order is kept. For example, 1/3 against 2/5 compares 5 with 6.
  const std::int64_t lhs = std::int64_t{a.numerator()} * std::int64_t{b.denominator()};
  const std::int64_t rhs = std::int64_t{b.numerator()} * std::int64_t{a.denominator()};
  return lhs <=> rhs;
}

}  // namespace

// ---- Classes, equality and orders ------------------------------------------------------------

AngleClass angle_class(const Angle& a) {
  switch (a.tag()) {
    case Angle::Tag::Rational:
    // Floats share the Rational class with inline rationals, so the two kinds of angle are
    // compared by value.
    case Angle::Tag::Float: return AngleClass::Rational;
    case Angle::Tag::PiMultiple: return AngleClass::PiMultiple;
    case Angle::Tag::Expr: return a.node()->kind_class();
  }
  internal_fault("angle with an unknown tag");
}

bool angle_eq(const Angle& a, const Angle& b) {
  // With equal tags the fields are compared directly. Floats are compared by bit pattern.
  // Expressions are equal when they share a node, or when their hashes match and their kinds are
  // structurally equal.
  if (a.tag() == b.tag()) {
    switch (a.tag()) {
      case Angle::Tag::Rational:
      case Angle::Tag::PiMultiple: return a.numerator() == b.numerator() && a.denominator() == b.denominator();
      case Angle::Tag::Float:
        return std::bit_cast<std::uint64_t>(a.float_value()) == std::bit_cast<std::uint64_t>(b.float_value());
      case Angle::Tag::Expr:
        if (a.node() == b.node()) return true;
        return a.node()->hash() == b.node()->hash() && expr_kind_eq(a.node()->kind(), b.node()->kind());
    }
  }
  // Mixed tags fall back to the order; for example, Float 0.5 and Rational 1/2 are equal.
  return angle_class(a) == angle_class(b) && cmp_angle(a, b) == 0;
}

std::weak_ordering cmp_angle(const Angle& a, const Angle& b) {
  const AngleClass ca = angle_class(a);
  const AngleClass cb = angle_class(b);
  // Classes are ordered by their enum value first, so angles of different classes are never
  // equivalent.
  if (ca != cb) return static_cast<std::uint8_t>(ca) <=> static_cast<std::uint8_t>(cb);
  switch (ca) {
    case AngleClass::Rational:
      if (a.tag() == Angle::Tag::Rational && b.tag() == Angle::Tag::Rational) {
        return cmp_inline_pairs(a, b);
      }
      // When either side is not an inline pair, both are converted to exact Rationals.
      return rational_cmp(rational_class_value(a), rational_class_value(b));
    case AngleClass::PiMultiple:
      if (a.is_inline() && b.is_inline()) return cmp_inline_pairs(a, b);
      return rational_cmp(pi_class_value(a), pi_class_value(b));
    default: break;
  }
  // Only expression classes remain here, so both angles hold nodes.
  const ExprKind& ka = a.node()->kind();
  const ExprKind& kb = b.node()->kind();
  switch (ca) {
    case AngleClass::Sum: return cmp_sum_terms(std::get<SumExpr>(ka).terms, std::get<SumExpr>(kb).terms);
    case AngleClass::Product: {
      const auto& pa = std::get<ProductExpr>(ka);
      const auto& pb = std::get<ProductExpr>(kb);
      // Products are ordered by coefficient, then factor by factor, and a shorter factor list that
      // is a prefix of the other comes first.
      if (auto c = rational_cmp(pa.coefficient, pb.coefficient); c != 0) return c;
      const std::size_t n = std::min(pa.factors.size(), pb.factors.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (auto c = cmp_angle_by_fingerprint(pa.factors[i], pb.factors[i]); c != 0) return c;
      }
      return pa.factors.size() <=> pb.factors.size();
    }
    case AngleClass::Quotient: {
      const auto& qa = std::get<QuotientExpr>(ka);
      const auto& qb = std::get<QuotientExpr>(kb);
      if (auto c = cmp_angle_by_fingerprint(qa.numerator, qb.numerator); c != 0) return c;
      return cmp_angle_by_fingerprint(qa.denominator, qb.denominator);
    }
    case AngleClass::Power: {
      const auto& pa = std::get<PowerExpr>(ka);
      const auto& pb = std::get<PowerExpr>(kb);
      if (auto c = cmp_angle_by_fingerprint(pa.base, pb.base); c != 0) return c;
      return pa.exponent <=> pb.exponent;
    }
    case AngleClass::Function: {
      const auto& fa = std::get<FunctionExpr>(ka);
      const auto& fb = std::get<FunctionExpr>(kb);
      // Functions are ordered by kind before their arguments are compared.
      if (fa.function != fb.function) {
        return static_cast<std::uint8_t>(fa.function) <=> static_cast<std::uint8_t>(fb.function);
      }
      return cmp_angle_by_fingerprint(fa.argument, fb.argument);
    }
    default: break;
  }
  internal_fault("angle class out of range");
}

std::weak_ordering cmp_angle_by_fingerprint(const Angle& a, const Angle& b) {
  // Nodes shared by pointer are equivalent without hashing.
  if (a.is_expr() && b.is_expr() && a.node() == b.node()) return std::weak_ordering::equivalent;
  const std::uint64_t fa = angle_fingerprint(a);
  const std::uint64_t fb = angle_fingerprint(b);
  // Fingerprints are cheap to compare, so this order follows hash values rather than magnitudes.
  // Only when the fingerprints collide does it fall back to the structural cmp_angle.
  if (fa != fb) return fa <=> fb;
  return cmp_angle(a, b);
}

// ---- Hashing -----------------------------------------------------------------------------------

namespace {

void hash_big_integer(mpz_srcptr z, FxHasher& state) {
  const int sign = mpz_sgn(z);
  // Adds a sign tag (0 for negative, 1 for zero, 2 for positive). Zero stops here; otherwise the
  // limb count follows, then each limb's bytes, lowest byte first.
  state.add(sign < 0 ? 0 : sign == 0 ? 1 : 2);
  if (sign == 0) return;
  const std::size_t limbs = mpz_size(z);
  state.add(limbs);
  std::string bytes(limbs * 8, '\0');
  for (std::size_t i = 0; i < limbs; ++i) {
    std::uint64_t limb = mpz_getlimbn(z, static_cast<mp_size_t>(i));
    for (int j = 0; j < 8; ++j) {
      bytes[i * 8 + j] = static_cast<char>(limb & 0xff);
      limb >>= 8;
    }
  }
  state.add_bytes(bytes.data(), bytes.size());
}

}  // namespace

void hash_rational(const Rational& r, FxHasher& state) {
  // A leading 0 or 1 keeps the small and big encodings from sharing a prefix.
  if (r.is_small()) {
    state.add(0);
    state.add(static_cast<std::uint64_t>(r.small_numerator()));
    state.add(r.small_denominator());
    return;
  }
  state.add(1);
  hash_big_integer(r.big_numerator(), state);
  hash_big_integer(r.big_denominator(), state);
}

std::uint64_t angle_fingerprint(const Angle& a) {
  switch (a.tag()) {
    case Angle::Tag::Rational:
    case Angle::Tag::PiMultiple: {
      FxHasher h;
      // The hash covers the tag, a 0, the sign-extended numerator and the denominator, so π/2 and
      // 1/2 hash differently.
      h.add(static_cast<std::uint64_t>(a.tag()));
      h.add(0);
      h.add(static_cast<std::uint64_t>(std::int64_t{a.numerator()}));
      h.add(a.denominator());
      return h.finish();
    }
    case Angle::Tag::Float: {
      FxHasher h;
      // A Float is hashed through its exact rational value, not through its bit pattern.
      hash_rational(rational_from_f64(a.float_value()), h);
      return h.finish();
    }
    // Expressions reuse the hash stored in their node.
    case Angle::Tag::Expr: return a.node()->hash();
  }
  internal_fault("angle with an unknown tag");
}

void hash_angle(const Angle& a, FxHasher& state) { state.add(angle_fingerprint(a)); }

// ---- Text ----------------------------------------------------------------------------------------

void display_angle(const Angle& a, std::string& out, RationalSpelling spelling) {
  const AngleView view = angle_view(a);
  // The view's alternatives are, in index order: rational, π multiple, sum, product, quotient,
  // power and function. A π multiple prints as "(c*pi)", a sum as "((c1*a1)+(c2*a2))", and a
  // product as "(c*f1*f2)".
  switch (view.index()) {
    case 0: display_rational(std::get<RationalView>(view).value, out, spelling); return;
    case 1:
      out += '(';
      display_rational(std::get<PiMultipleView>(view).coefficient, out, spelling);
      out += "*pi)";
      return;
    case 2:
      out += '(';
      for (std::size_t i = 0; const SumTerm& t : std::get<SumView>(view).terms) {
        // The counter puts '+' only between terms, never before the first.
        if (i++ > 0) out += '+';
        out += '(';
        display_rational(t.coefficient, out, spelling);
        out += '*';
        display_angle(t.atom, out, spelling);
        out += ')';
      }
      out += ')';
      return;
    case 3: {
      const auto& p = std::get<ProductView>(view);
      out += '(';
      display_rational(p.coefficient, out, spelling);
      for (const Angle& f : p.factors) {
        out += '*';
        display_angle(f, out, spelling);
      }
      out += ')';
      return;
    }
    case 4: {
      const auto& q = std::get<QuotientView>(view);
      out += '(';
      display_angle(q.numerator, out, spelling);
      out += '/';
      display_angle(q.denominator, out, spelling);
      out += ')';
      return;
    }
    case 5: {
      const auto& p = std::get<PowerView>(view);
      out += '(';
      display_angle(p.base, out, spelling);
      out += '^';
      out += std::to_string(p.exponent);
      out += ')';
      return;
    }
    case 6: {
      const auto& f = std::get<FunctionView>(view);
      out += function_name(f.function);
      out += '(';
      display_angle(f.argument, out, spelling);
      out += ')';
      return;
    }
  }
  internal_fault("angle view out of range");
}

std::string to_string(const Angle& a) {
  std::string s;
  display_angle(a, s);
  return s;
}

std::ostream& operator<<(std::ostream& out, const Angle& a) { return out << to_string(a); }

// ---- Multiples of pi/4 ---------------------------------------------------------------------------

namespace {

// 4n/d for an inline pi multiple when it is an integer.
std::optional<std::int64_t> inline_quarter_units(const Angle& a) {
  // Denominators 1, 2 and 4 take direct paths; any other denominator must divide 4n. For example,
  // (3, 8) gives 12 % 8 ≠ 0, so there is no value. Widening to int64 keeps 4n from overflowing.
  const std::int64_t n = a.numerator();
  const std::uint32_t d = a.denominator();
  if (d == 0) internal_fault("inline pi multiple with a zero denominator");
  const std::int64_t t = 4 * n;
  switch (d) {
    case 1: return t;
    case 2: return 2 * n;
    case 4: return n;
    default: break;
  }
  if (t % std::int64_t{d} != 0) return std::nullopt;
  return t / std::int64_t{d};
}

std::uint32_t euclid_mod_u32(std::int64_t v, std::uint32_t m) {
  // The C++ % can return a negative remainder, which is shifted into [0, m); for example, −3 mod 8
  // gives 5.
  std::int64_t r = v % std::int64_t{m};
  if (r < 0) r += m;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

// Gives the angle in units of π/4, modulo 8, or modulo 16 when wide. For example, −π/2 is −2
// units, which gives 6. In wide mode 13π/4 stays 13, where the narrow mode gives 5. An inline
// rational qualifies only when it is zero, and a Float never qualifies.
std::optional<std::uint32_t> quarter_pi_index(const Angle& a, bool wide) {
  const std::uint32_t m = wide ? 16 : 8;
  switch (a.tag()) {
    case Angle::Tag::Rational:
      if (a.numerator() == 0) return 0u;
      return std::nullopt;
    case Angle::Tag::PiMultiple: {
      const auto units = inline_quarter_units(a);
      if (!units) return std::nullopt;
      return euclid_mod_u32(*units, m);
    }
    case Angle::Tag::Float: return std::nullopt;
    case Angle::Tag::Expr:
      if (const auto* p = a.node()->get_if<PiMultipleExpr>()) {
        return rational_quarter_pi_index(p->coefficient, static_cast<std::uint8_t>(m));
      }
      return std::nullopt;
  }
  return std::nullopt;
}

ZeroRotation classify_zero_rotation(const Angle& a, bool wide) {
  // A π multiple counts as Zero only when its index is 0, that is at 2π, or at 4π when wide. For
  // example, 2π is 8 units: 0 mod 8, but 8 mod 16.
  const auto by_index = [&](std::optional<std::uint32_t> k) {
    if (!k) return ZeroRotation::NotZero;
    return *k == 0 ? ZeroRotation::Zero : ZeroRotation::NotZero;
  };
  switch (a.tag()) {
    case Angle::Tag::Rational: return a.numerator() == 0 ? ZeroRotation::Zero : ZeroRotation::NotZero;
    case Angle::Tag::PiMultiple: return by_index(quarter_pi_index(a, wide));
    case Angle::Tag::Float: return ZeroRotation::NotZero;
    case Angle::Tag::Expr: {
      const ExprNode* node = a.node();
      // The node's own zero sign is checked first. Other rational-class expressions are reported
      // NotZero, and every remaining class is Unknown.
      if (node->sign() == SignClass::Zero) return ZeroRotation::Zero;
      if (node->kind_class() == AngleClass::PiMultiple) return by_index(quarter_pi_index(a, wide));
      if (node->kind_class() == AngleClass::Rational) return ZeroRotation::NotZero;
      return ZeroRotation::Unknown;
    }
  }
  return ZeroRotation::Unknown;
}

std::optional<Rational> pi_coefficient(const Angle& a) {
  // Unlike pi_class_value, an angle outside the π class gives no value here instead of a fault.
  if (a.tag() == Angle::Tag::PiMultiple) return inline_rational(a);
  if (a.is_expr()) {
    if (const auto* p = a.node()->get_if<PiMultipleExpr>()) return p->coefficient;
  }
  return std::nullopt;
}

// ---- Signs and sizes -------------------------------------------------------------------------------

SignClass rational_sign_class(const Rational& r) {
  const int s = r.sign();
  return s < 0 ? SignClass::Negative : s == 0 ? SignClass::Zero : SignClass::Positive;
}

SignClass angle_sign_class(const Angle& a) {
  switch (a.tag()) {
    case Angle::Tag::Rational:
    case Angle::Tag::PiMultiple:
      return a.numerator() < 0 ? SignClass::Negative : a.numerator() == 0 ? SignClass::Zero : SignClass::Positive;
    // A Float is never zero, so it is only ever Negative or Positive.
    case Angle::Tag::Float: return std::signbit(a.float_value()) ? SignClass::Negative : SignClass::Positive;
    case Angle::Tag::Expr: return a.node()->sign();
  }
  return SignClass::Unknown;
}

namespace {

bool syntactically_negative_constant(const Angle& a) {
  if (a.is_inline()) return a.numerator() < 0;
  if (a.is_float()) return std::signbit(a.float_value());
  return false;
}

}  // namespace

TriState angle_is_negative(const Angle& a) {
  // The stored value of an inline pair or Float is checked before the sign class.
  if (syntactically_negative_constant(a)) return TriState::Yes;
  switch (angle_sign_class(a)) {
    case SignClass::Negative: return TriState::Yes;
    case SignClass::Zero:
    case SignClass::Positive:
    case SignClass::NonNegative: return TriState::No;
    case SignClass::NonPositive:
    case SignClass::Unknown: return TriState::Unknown;
  }
  return TriState::Unknown;
}

TriState angle_is_nonpositive(const Angle& a) {
  if (syntactically_negative_constant(a)) return TriState::Yes;
  switch (angle_sign_class(a)) {
    case SignClass::Negative:
    case SignClass::Zero:
    case SignClass::NonPositive: return TriState::Yes;
    case SignClass::Positive: return TriState::No;
    case SignClass::NonNegative:
    case SignClass::Unknown: return TriState::Unknown;
  }
  return TriState::Unknown;
}

std::uint64_t inline_pair_bit_size(std::int32_t num, std::uint32_t den) {
  // For example, −5/3 gives max(3, 2) = 3.
  return std::max(bit_length(magnitude(std::int64_t{num})), bit_length(std::uint64_t{den}));
}

std::uint64_t f64_bit_size(double x) {
  // With a negative exponent the size is max(1 − exponent, bit length of odd); otherwise it is the
  // bit length of odd plus the exponent. For example, odd 3 with exponent −2 gives 3, and odd 5
  // with exponent 4 gives 7.
  const F64Parts p = f64_parts(x);
  const std::uint64_t odd_bits = bit_length(p.odd);
  if (p.exponent < 0) {
    return std::max(static_cast<std::uint64_t>(1 - std::int64_t{p.exponent}), odd_bits);
  }
  return odd_bits + static_cast<std::uint64_t>(p.exponent);
}

AngleSize angle_size(const Angle& a) {
  switch (a.tag()) {
    case Angle::Tag::Rational:
    case Angle::Tag::PiMultiple:
      // An inline pair or a Float counts as one node of depth one.
      return {1, 1, inline_pair_bit_size(a.numerator(), a.denominator()), angle_sign_class(a)};
    case Angle::Tag::Float: return {1, 1, f64_bit_size(a.float_value()), angle_sign_class(a)};
    case Angle::Tag::Expr: {
      const ExprNode* n = a.node();
      return {n->node_count(), n->depth(), n->bit_size(), n->sign()};
    }
  }
  internal_fault("angle with an unknown tag");
}

namespace {

SignClass mirror(SignClass s) {
  switch (s) {
    case SignClass::Negative: return SignClass::Positive;
    case SignClass::Positive: return SignClass::Negative;
    case SignClass::NonNegative: return SignClass::NonPositive;
    case SignClass::NonPositive: return SignClass::NonNegative;
    case SignClass::Zero:
    case SignClass::Unknown: return s;
  }
  return s;
}

}  // namespace

// Gives the sign class of a product: Zero absorbs, Positive leaves the other sign as it is, and
// Negative mirrors it. For example, Negative with NonPositive gives NonNegative, and NonNegative
// with NonPositive gives NonPositive.
SignClass combine_signs(SignClass a, SignClass b) {
  if (a == SignClass::Zero || b == SignClass::Zero) return SignClass::Zero;
  if (a == SignClass::Positive) return b;
  if (b == SignClass::Positive) return a;
  if (a == SignClass::Negative) return mirror(b);
  if (b == SignClass::Negative) return mirror(a);
  if (a == SignClass::Unknown || b == SignClass::Unknown) return SignClass::Unknown;
  // Both are NonNegative or NonPositive.
  return a == b ? SignClass::NonNegative : SignClass::NonPositive;
}

SignClass product_sign(const Rational& coefficient, std::span<const Angle> factors) {
  SignClass s = rational_sign_class(coefficient);
  for (const Angle& f : factors) {
    // Once the running sign is Zero the remaining factors cannot change it.
    if (s == SignClass::Zero) break;
    s = combine_signs(s, angle_sign_class(f));
  }
  return s;
}

// Builds mantissa·2^exponent as a Float only when binary64 holds it exactly, and gives no value
// otherwise. For example, mantissa 12 with exponent −3 gives tz 2, odd 3 and low exponent −1,
// which is 1.5.
std::optional<Angle> f64_from_parts(i128 mantissa, std::int32_t exponent) {
  if (mantissa == 0) return Angle();
  const u128 mag = magnitude(mantissa);
  // The trailing zeros are counted in the low 64 bits, or, when those are all zero, in the high
  // half plus 64.
  const int tz = std::countr_zero(static_cast<std::uint64_t>(mag)) < 64
                     ? std::countr_zero(static_cast<std::uint64_t>(mag))
                     : 64 + std::countr_zero(static_cast<std::uint64_t>(mag >> 64));
  const u128 odd = mag >> tz;
  const std::int64_t low_exponent = std::int64_t{exponent} + tz;
  const std::uint64_t bits = bit_length(odd);
  // An odd part wider than 53 bits, or a lowest set bit below 2^−1074, cannot be held exactly.
  if (bits > 53 || low_exponent < -1074) return std::nullopt;
  // The value is below 2^1024 when its top bit is at 2^1023 or lower.
  if (low_exponent + static_cast<std::int64_t>(bits) > 1024) return std::nullopt;
  double value = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(odd)), static_cast<int>(low_exponent));
  // The magnitude is scaled first and the sign applied afterwards, so the 128-bit negative
  // mantissa is never converted itself.
  if (mantissa < 0) value = -value;
  return Angle::from_f64(value);
}

}  // namespace vorn
