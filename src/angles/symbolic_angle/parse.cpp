/*
 * Turns angle expression text into one exact Angle by precedence climbing. expr(min_power) reads a
 * primary, then keeps taking infix operators whose left binding power is at least min_power; it
 * parses each right operand with a recursive expr call and folds the pair through combine. Each
 * value is built at once through the context's exact builders (add_angles, scale_angle,
 * intern_node, build_power, build_function), so no separate syntax tree exists. One AngleBudget,
 * made in the constructor, is charged by every expr call, every literal and every builder step,
 * and level_ counts open expr calls against max_depth.
 */
#include "symbolic_angle/parse.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "symbolic_angle/context_internal.h"

namespace vorn {

namespace {

// Syntax messages, exactly as they are reported.
constexpr std::string_view kUnexpectedToken = "unexpected token";
constexpr std::string_view kExpectedPrimary = "expected a number, pi, or function";
constexpr std::string_view kExpectedCloseParen = "expected closing parenthesis";
constexpr std::string_view kIntegerExponents = "only integer exponents are supported";
constexpr std::string_view kExponentDigits = "expected decimal exponent digits";
constexpr std::string_view kInvalidLiteral = "invalid decimal literal";
constexpr std::string_view kUnsupportedIdent = "unsupported function or constant";
constexpr std::string_view kExpectedArgument = "expected function argument";
constexpr std::string_view kExpectedCloseFunction = "expected closing function parenthesis";

// Products with fewer factors than this are sorted by insertion.
constexpr std::size_t kInsertionSortLimit = 21;

constexpr bool is_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';  // not vertical tab
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Syntax errors are built here; the position is a byte offset into the text.
Failure<AngleError> syntax_failure(std::size_t position, std::string_view message) {
  return failure(AngleError::syntax(position, message));
}

// Binding powers of the infix operators; prefix signs parse their operand at kPrefixPower.
constexpr std::uint8_t kPrefixPower = 5;
// The left powers are 1 for + and - and 3 for * and /. Each right power is one higher, which makes
// those operators left-associative. Prefix signs parse their operand at 5, so -a*b is (-a)*b. But
// ^ is taken at any power, so -2^2 is -(2^2) = -4.
constexpr std::uint8_t kPowerRightPower = 6;

// Used for work charges that could otherwise wrap around 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// floor(bits * log10(2)): every number of this many decimal digits is below 2^bits. The constant
// is floor(log10(2) * 2^64), so the result is exact or one short for the largest bit counts.
std::uint64_t digits_that_fit(std::uint64_t bits) {
  constexpr u128 kLog10Of2 = 0x4d104d427de7fbccu;
  return static_cast<std::uint64_t>((u128(bits) * kLog10Of2) >> 64);
}

// Computes 10^k by repeated multiplication; with k at most 19 the result stays far inside i128.
i128 pow10_i128(std::uint64_t k) {  // k <= 19
  i128 r = 1;
  for (std::uint64_t i = 0; i < k; ++i) r *= 10;
  return r;
}

class Parser {
 public:
  // The work budget starts at max_work less the text length. parse_angle has already refused text
  // longer than max_work, so the subtraction cannot wrap.
  Parser(AngleContext& ctx, std::string_view text)
      : ctx_(ctx), text_(text), budget_(ctx.budget(ctx.limits.max_work - static_cast<std::uint64_t>(text.size()))) {}

  // Parses one expression from offset 0 and must consume the whole text; anything left after
  // trailing space is an unexpected token at its offset. The result is then checked once more
  // against the bit, depth and node caps, and a budget drained exactly to zero also counts as a
  // Work failure.
  AngleResult<Angle> run() {
    VORN_TRY(Angle value, expr(0));
    skip_space();
    if (pos_ < text_.size()) return syntax_failure(pos_, kUnexpectedToken);
    const AngleSize size = angle_size(value);
    if (size.bit_size > budget_.max_bits) return limit_failure(ResourceLimit::Bits);
    if (size.depth > budget_.max_depth) return limit_failure(ResourceLimit::Depth);
    if (size.node_count > budget_.max_nodes) return limit_failure(ResourceLimit::Nodes);
    if (budget_.remaining_work == 0) return limit_failure(ResourceLimit::Work);
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // Each call counts one nesting level and one work unit before reading anything. Deep parentheses
  // or long chains of prefix signs are therefore stopped by max_depth. level_ is lowered only on
  // the successful path, and a failure ends the whole parse.
  AngleResult<Angle> expr(std::uint8_t min_power) {
    if (++level_ > budget_.max_depth) return limit_failure(ResourceLimit::Depth);
    VORN_TRY(budget_.take_one());
    skip_space();
    if (at_end()) return syntax_failure(pos_, kExpectedPrimary);

    VORN_TRY(Angle lhs, primary());
    while (true) {
      skip_space();
      if (at_end()) break;
      const char op = peek();
      std::uint8_t right_power;
      if (op == '+' || op == '-') {
        // Example: in 1*2+3 the right side of * is parsed at power 4, so it stops at +, and the
        // outer call builds the sum.
        if (1 < min_power) break;
        right_power = 2;
      } else if (op == '*' || op == '/') {
        if (3 < min_power) break;
        right_power = 4;
      } else if (op == '^') {
        right_power = kPowerRightPower;  // taken at any binding power: right-associative
      } else {
        break;
      }
      // The operator is consumed before its right side is parsed, and the result is folded into
      // lhs, so a-b-c becomes (a-b)-c.
      ++pos_;
      VORN_TRY(Angle rhs, expr(right_power));
      VORN_TRY(lhs, combine(op, lhs, rhs));
    }
    --level_;
    return lhs;
  }

  // expr checks at_end before calling this, so peek is in range. A leading digit or dot starts a
  // literal, and a letter or underscore starts an identifier.
  AngleResult<Angle> primary() {
    const char c = peek();
    if (is_digit(c) || c == '.') return decimal();
    if (is_ident_start(c)) return identifier();
    if (c == '(') {
      ++pos_;
      VORN_TRY(Angle inner, expr(0));
      skip_space();
      if (at_end() || peek() != ')') return syntax_failure(pos_, kExpectedCloseParen);
      ++pos_;
      return inner;
    }
    if (c == '+') {
      ++pos_;
      return expr(kPrefixPower);
    }
    if (c == '-') {
      ++pos_;
      VORN_TRY(Angle operand, expr(kPrefixPower));
      // Negation is a scale by -1, so -x builds the same form as (-1)*x.
      return scale_angle(ctx_, operand, Rational::integer(-1), budget_);
    }
    return syntax_failure(pos_, kExpectedPrimary);
  }

  // The whole identifier is read first, so sinx is one unknown name, and the error position is the
  // end of the name. pi stands alone, while each function needs a parenthesised argument,
  // optionally after white space.
  AngleResult<Angle> identifier() {
    const std::size_t start = pos_;
    while (!at_end() && is_ident_char(peek())) ++pos_;
    const std::string_view name = text_.substr(start, pos_ - start);
    if (name == "pi") return angle_pi();
    FunctionKind function;
    if (name == "sin")
      function = FunctionKind::Sin;
    else if (name == "cos")
      function = FunctionKind::Cos;
    else if (name == "tan")
      function = FunctionKind::Tan;
    else if (name == "exp")
      function = FunctionKind::Exp;
    else if (name == "ln")
      function = FunctionKind::Ln;
    else if (name == "sqrt")
      function = FunctionKind::Sqrt;
    else
      return syntax_failure(pos_, kUnsupportedIdent);

    skip_space();
    if (at_end() || peek() != '(') return syntax_failure(pos_, kExpectedArgument);
    ++pos_;
    VORN_TRY(Angle argument, expr(0));
    skip_space();
    if (at_end() || peek() != ')') return syntax_failure(pos_, kExpectedCloseFunction);
    ++pos_;
    return build_function(ctx_, function, argument, budget_);
  }

  // Scans digits, an optional fraction and an optional signed exponent, and charges the literal's
  // length before converting it. Example: 0.0150 has mantissa digits 00150 with 3 significant
  // digits, shift -4 and k 4; the fast path builds 150/10000, which reduces to 3/200.
  AngleResult<Angle> decimal() {
    const std::size_t start = pos_;
    const std::size_t int_start = pos_;
    while (!at_end() && is_digit(peek())) ++pos_;
    const std::string_view int_digits = text_.substr(int_start, pos_ - int_start);
    std::string_view frac_digits;
    if (!at_end() && peek() == '.') {
      const std::size_t frac_start = ++pos_;
      while (!at_end() && is_digit(peek())) ++pos_;
      frac_digits = text_.substr(frac_start, pos_ - frac_start);
    }
    std::string_view exponent_text;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      const std::size_t exp_start = ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      const std::size_t digits_start = pos_;
      while (!at_end() && is_digit(peek())) ++pos_;
      if (pos_ == digits_start) return syntax_failure(pos_, kExponentDigits);
      exponent_text = text_.substr(exp_start, pos_ - exp_start);
    }

    const auto length = static_cast<std::uint64_t>(pos_ - start);
    if (length > budget_.max_source_len) return limit_failure(ResourceLimit::Source);
    VORN_TRY(take_work(budget_, length));

    std::int64_t exponent = 0;
    // An exponent that overflows i64 is reported as an invalid literal, not as a limit.
    if (!exponent_text.empty() && !parse_i64(exponent_text, exponent)) return syntax_failure(0, kInvalidLiteral);
    // A lone dot, with or without an exponent as in .e3, has no digits at all.
    if (int_digits.empty() && frac_digits.empty()) return syntax_failure(0, kInvalidLiteral);

    // The mantissa's significant digits: from the first non-zero digit to the last digit.
    std::uint64_t significant = 0;
    bool seen_nonzero = false;
    for (std::string_view part : {int_digits, frac_digits})
      for (char c : part) {
        if (c != '0') seen_nonzero = true;
        if (seen_nonzero) ++significant;
      }
    // An all-zero mantissa is zero whatever the exponent. So 0e999999999 returns before the
    // exponent enters any size check.
    if (!seen_nonzero) return angle_zero();

    // value = mantissa * 10^(exponent - fraction digits)
    std::int64_t shift;
    // shift is the exponent minus the count of fraction digits. Overflow here means a value far
    // outside any bit cap.
    if (__builtin_sub_overflow(exponent, static_cast<std::int64_t>(frac_digits.size()), &shift))
      return limit_failure(ResourceLimit::Bits);
    // |shift| is taken in unsigned arithmetic so that a shift of INT64_MIN still has a magnitude.
    const std::uint64_t k = shift < 0 ? std::uint64_t(0) - std::uint64_t(shift) : std::uint64_t(shift);
    // The value's size in decimal digits: below 10^(s + k) for an integer; for a fraction the
    // numerator is below 10^s and the denominator at most 10^k.
    std::uint64_t digits_total;
    if (shift >= 0) {
      if (__builtin_add_overflow(significant, k, &digits_total)) return limit_failure(ResourceLimit::Bits);
    } else {
      digits_total = std::max(significant, k);
    }
    // Refused here only when the value (for a fraction: its numerator or denominator as written,
    // before reduction) certainly has more than max_bits bits; with one digit more than always
    // fits it is computed, and the exact check decides.
    if (digits_total > digits_that_fit(budget_.max_bits) + 1) return limit_failure(ResourceLimit::Bits);
    // About 16 decimal digits to a 64-bit word; the big-integer work is the square of the words.
    const std::uint64_t words = std::max<std::uint64_t>(1, digits_total / 16 + (digits_total % 16 != 0));
    // Example: 40 digits need 3 words and are charged 9 units; a square that overflows is a Work
    // failure.
    const auto word_work = checked_mul(words, words);
    if (!word_work) return limit_failure(ResourceLimit::Work);
    VORN_TRY(take_work(budget_, *word_work));

    // The fast path needs fewer than 20 significant digits and a scale of at most 10^19, which
    // keeps the mantissa and 10^k inside i128. Only the scaled product still has to be checked for
    // overflow.
    if (k <= 19 && significant < 20) {
      if (const auto mantissa = accumulate_decimal_digits(int_digits, frac_digits)) {
        const i128 scale = pow10_i128(k);
        // A zero or negative shift divides by 10^k. A positive shift multiplies, and falls through
        // to the big-integer path when that product overflows.
        if (shift <= 0) {
          VORN_TRY(Rational value, rational_from_ratio(*mantissa, scale, budget_));
          return angle_from_rational(ctx_, value, false, budget_);
        }
        i128 scaled;
        if (!__builtin_mul_overflow(*mantissa, scale, &scaled)) {
          VORN_TRY(Rational value, rational_from_ratio(scaled, 1, budget_));
          return angle_from_rational(ctx_, value, false, budget_);
        }
      }
    }

    // The big-integer way.
    std::string digits;
    digits.reserve(int_digits.size() + frac_digits.size());
    digits.append(int_digits);
    digits.append(frac_digits);
    mpz_class mantissa;
    // The joined digits, leading zeros included, form the mantissa; set_str fails only on a
    // non-digit.
    if (mantissa.set_str(digits, 10) != 0) return syntax_failure(0, kInvalidLiteral);
    // k must fit the unsigned long passed to mpz_ui_pow_ui, even where that type is 32 bits.
    if (k > 4294967295u) return limit_failure(ResourceLimit::Bits);
    mpz_class power;
    mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(k));
    VORN_TRY(const Rational value, shift > 0 ? rational_from_bigints(mantissa * power, mpz_class(1), budget_)
                                             : rational_from_bigints(std::move(mantissa), std::move(power), budget_));
    return angle_from_rational(ctx_, value, false, budget_);
  }

  // A signed decimal exponent ("+12", "-3", "7"); false on overflow.
  static bool parse_i64(std::string_view text, std::int64_t& out) {
    bool negative = false;
    // Only called with a non-empty text that has at least one digit after an optional sign, so
    // front() is valid.
    if (text.front() == '+' || text.front() == '-') {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (char c : text) {
      const std::int64_t digit = c - '0';
      // Accumulated on the negative side so that the most negative value is reachable.
      if (__builtin_mul_overflow(value, std::int64_t{10}, &value) || __builtin_sub_overflow(value, digit, &value))
        return false;
    }
    // A positive text of 9223372036854775808 accumulates to INT64_MIN, which has no positive
    // counterpart, so it is refused.
    if (!negative) {
      if (value == INT64_MIN) return false;
      value = -value;
    }
    out = value;
    return true;
  }

  // Maps an operator byte to its builder. Subtraction adds b scaled by -1, and ^ is the only other
  // operator that expr lets through.
  AngleResult<Angle> combine(char op, const Angle& a, const Angle& b) {
    switch (op) {
      case '+': return add_angles(ctx_, a, b, budget_);
      case '-': {
        VORN_TRY(Angle negated, scale_angle(ctx_, b, Rational::integer(-1), budget_));
        return add_angles(ctx_, a, negated, budget_);
      }
      case '*': return multiply(a, b);
      case '/': return divide(a, b);
      default: return power(a, b);
    }
  }

  // A rational operand on either side turns the product into a scale of the other. Otherwise both
  // operands are flattened: an existing product gives its coefficient and factors, a one-term sum
  // gives its coefficient and atom, and anything else is one factor.
  AngleResult<Angle> multiply(const Angle& a, const Angle& b) {
    if (auto value = angle_to_rational(a)) return scale_angle(ctx_, b, *value, budget_);
    if (auto value = angle_to_rational(b)) return scale_angle(ctx_, a, *value, budget_);

    Rational coefficient = Rational::one();
    std::vector<Angle> factors;
    for (const Angle* operand : {&a, &b}) {
      if (const auto* product = node_payload<ProductExpr>(*operand)) {
        VORN_TRY(coefficient, rational_mul(coefficient, product->coefficient, budget_));
        factors.insert(factors.end(), product->factors.begin(), product->factors.end());
      } else if (const auto* sum = node_payload<SumExpr>(*operand); sum && sum->terms.size() == 1) {
        VORN_TRY(coefficient, rational_mul(coefficient, sum->terms[0].coefficient, budget_));
        factors.push_back(sum->terms[0].atom);
      } else {
        factors.push_back(*operand);
      }
    }
    // The flattened factor count is capped by max_terms before sorting. Sorting is charged the
    // total node count times bit_length of the factor count.
    if (factors.size() > budget_.max_terms) return limit_failure(ResourceLimit::Terms);
    std::uint64_t nodes = 0;
    for (const Angle& f : factors) nodes = saturating_add(nodes, angle_node_count(f));
    const auto sort_work = checked_mul(nodes, bit_length(static_cast<std::uint64_t>(factors.size())));
    if (!sort_work) return limit_failure(ResourceLimit::Work);
    VORN_TRY(take_work(budget_, *sort_work));

    // Factors are ordered by fingerprint, so a*b and b*a give the same ProductExpr and can share
    // one interned node.
    const auto before = [](const Angle& x, const Angle& y) { return cmp_angle_by_fingerprint(x, y) < 0; };
    if (factors.size() < kInsertionSortLimit) {
      for (std::size_t i = 1; i < factors.size(); ++i)
        for (std::size_t j = i; j > 0 && before(factors[j], factors[j - 1]); --j) std::swap(factors[j], factors[j - 1]);
    } else {
      std::sort(factors.begin(), factors.end(), before);
    }
    const SignClass sign = product_sign(coefficient, factors);
    return intern_node(ctx_, ProductExpr{std::move(coefficient), std::move(factors)}, sign, budget_);
  }

  // The divisor is checked first. An inline zero, or a node whose sign class is Zero, is a
  // division by zero, and a node whose sign is not Positive or Negative is refused as unproved.
  // Only after that can x/x collapse to 1.
  AngleResult<Angle> divide(const Angle& a, const Angle& b) {
    if (b.is_inline()) {
      if (b.numerator() == 0) return failure(AngleError::division_by_zero());
    } else if (b.is_expr()) {
      const SignClass sign = b.node()->sign();
      if (sign == SignClass::Zero) return failure(AngleError::division_by_zero());
      if (sign != SignClass::Negative && sign != SignClass::Positive) return failure(AngleError::domain_unproved());
    }  // a Float is finite and non-zero

    if (angle_eq(a, b)) return angle_one();
    // A rational divisor becomes a scale by its inverse, so pi/4 is pi scaled by 1/4.
    if (auto divisor = angle_to_rational(b)) {
      VORN_TRY(Rational inverse, rational_div(Rational::one(), *divisor, budget_));
      return scale_angle(ctx_, a, inverse, budget_);
    }
    if (a.is_zero()) return angle_zero();
    // When both sides give a pi_coefficient, the quotient is a plain rational. Example:
    // (3*pi/4)/(pi/2) gives 3/2.
    if (auto ca = pi_coefficient(a)) {
      if (auto cb = pi_coefficient(b)) {
        VORN_TRY(Rational quotient, rational_div(*ca, *cb, budget_));
        return angle_from_rational(ctx_, quotient, false, budget_);
      }
    }
    // Any other quotient is interned as a QuotientExpr, with the sign class combined from both
    // operands.
    const SignClass sign = combine_signs(angle_sign_class(a), angle_sign_class(b));
    return intern_node(ctx_, QuotientExpr{a, b}, sign, budget_);
  }

  // Only an exponent that folds to an integer rational is accepted. One beyond the inline range is
  // a Work failure, and any other exponent is a syntax error at the current position.
  AngleResult<Angle> power(const Angle& base, const Angle& exponent) {
    if (auto value = angle_to_rational(exponent); value && value->is_integer()) {
      if (value->is_big()) return limit_failure(ResourceLimit::Work);
      return build_power(ctx_, base, value->small_numerator(), budget_);
    }
    return syntax_failure(pos_, kIntegerExponents);
  }

  AngleContext& ctx_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t level_ = 0;
  AngleBudget budget_;
};

}  // namespace

// Returns none as soon as value*10+digit leaves i128; two empty texts give 0.
std::optional<i128> accumulate_decimal_digits(std::string_view integer_digits, std::string_view fraction_digits) {
  i128 value = 0;
  for (std::string_view part : {integer_digits, fraction_digits})
    for (char c : part)
      if (__builtin_mul_overflow(value, i128{10}, &value) || __builtin_add_overflow(value, i128{c - '0'}, &value))
        return std::nullopt;
  return value;
}

// The length is checked against max_source_len and max_work here, before the Parser constructor
// subtracts it from max_work.
AngleResult<Angle> parse_angle(AngleContext& ctx, std::string_view text) {
  const auto length = static_cast<std::uint64_t>(text.size());
  if (length > ctx.limits.max_source_len) return limit_failure(ResourceLimit::Source);
  if (length > ctx.limits.max_work) return limit_failure(ResourceLimit::Work);
  return Parser(ctx, text).run();
}

void forget_interned_nodes(AngleContext& ctx) {
  ContextInternals::table(ctx).clear();  // clear() keeps the bucket array
  // The live-entry count is zeroed by hand to match the emptied table.
  ContextInternals::live_entries(ctx) = 0;
}

}  // namespace vorn
