#include <gtest/gtest.h>

#include <gmpxx.h>

#include <string>

#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

// The text form of the parsed angle, or "error: " and the error text.
std::string parsed(AngleContext& ctx, std::string_view text) {
  auto result = parse_angle(ctx, text);
  if (!result.ok()) return "error: " + result.error().text();
  return to_string(result.value());
}

std::string parsed(std::string_view text) {
  AngleContext ctx;
  return parsed(ctx, text);
}

TEST(ParseAngle, ExactValuesAndPrecedence) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"pi/4", "((1/4)*pi)"},
      {"-3*pi/8", "((-3/8)*pi)"},
      {"0.125", "(1/8)"},
      {"1e-3", "(1/1000)"},
      {"2^-1*pi", "((1/2)*pi)"},
      {"0.1", "(1/10)"},  // exactly a tenth, never the binary64 near it
      {"2.5e-1", "(1/4)"},
      {"2.5E+1", "25"},
      {"1e2", "100"},
      {"1.", "1"},
      {".5", "(1/2)"},
      {"000.000", "0"},
      {"0e-9223372036854775808", "0"},
      {"-2^2", "-4"},    // prefix minus is looser than ^
      {"2^3^2", "512"},  // ^ is right-associative
      {"2^-1", "(1/2)"},
      {"(-2)^3", "-8"},
      {"10-4-3", "3"},  // left-associative
      {"64/4/2", "8"},
      {"1+2*3", "7"},
      {"(1+2)*3", "9"},
      {"-6/2*3", "-9"},
      {"+pi", "(1*pi)"},
      {"--pi", "(1*pi)"},
      {" \t\n\f\rpi \t\n\f\r", "(1*pi)"},
      {"pi/pi", "1"},
      {"0/pi", "0"},
      {"(pi/2)/(pi/4)", "2"},
      {"pi*2/2", "(1*pi)"},
      {"sqrt(9/4)", "(3/2)"},
      {"sin(pi/6)", "sin(((1/6)*pi))"},
      {"cos(pi/2)", "0"},
      {"ln(1)", "0"},
      {"exp(ln(2))", "2"},
      {"sin(1)-sin(1)", "0"},
      // Literals beyond the 128-bit fast path take the big-integer way.
      {"0.1e-30", "(1/10000000000000000000000000000000)"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1e20", "100000000000000000000"},
      {"0.00000000000000000000000000000000000000001e41", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(ParseAngle, SymbolicProductsAndQuotients) {
  AngleContext ctx;
  // Neither factor is rational: a Product node with the factors sorted by fingerprint.
  const std::string product = parsed(ctx, "2*pi*sin(1)");
  EXPECT_TRUE(product == "(1*(2*pi)*sin(1))" || product == "(1*sin(1)*(2*pi))") << product;
  // A one-term sum contributes its coefficient: -sin(1) * sin(2) has coefficient -1.
  const std::string negated = parsed(ctx, "-sin(1)*sin(2)");
  EXPECT_TRUE(negated == "(-1*sin(1)*sin(2))" || negated == "(-1*sin(2)*sin(1))") << negated;
  EXPECT_EQ(parsed(ctx, "-sin(1)*sin(2)"), parsed(ctx, "-(sin(1)*sin(2))"));
  // Products flatten: (a*b)*c has three factors.
  auto flat = parse_angle(ctx, "(sin(1)*sin(2))*sin(3)");
  ASSERT_TRUE(flat.ok());
  const auto* payload = flat.value().node()->get_if<ProductExpr>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->factors.size(), 3u);
  // A quotient of two positive symbols is a positive Quotient node.
  auto quotient = parse_angle(ctx, "sin(1)/sin(2)");
  ASSERT_TRUE(quotient.ok());
  EXPECT_EQ(to_string(quotient.value()), "(sin(1)/sin(2))");
  EXPECT_EQ(quotient.value().node()->sign(), SignClass::Positive);
  EXPECT_EQ(parsed(ctx, "sin(1)/sin(1)"), "1");
  // Equal texts in one context share one node.
  auto again = parse_angle(ctx, "sin(1) / sin(2)");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().node(), quotient.value().node());
}

TEST(ParseAngle, SyntaxErrorsCarryTheirBytePosition) {
  struct Case {
    const char* text;
    std::uint64_t position;
    const char* message;
  } cases[] = {
      {"", 0, "expected a number, pi, or function"},
      {"   ", 3, "expected a number, pi, or function"},
      {")", 0, "expected a number, pi, or function"},
      {"1+", 2, "expected a number, pi, or function"},
      {"*2", 0, "expected a number, pi, or function"},
      {"pi)", 2, "unexpected token"},
      {"pi\v", 2, "unexpected token"},  // vertical tab is not white space here
      {"2pi", 1, "unexpected token"},   // no implicit multiplication
      {"1.2.3", 3, "unexpected token"},
      {"(pi", 3, "expected closing parenthesis"},
      {"(pi  ]", 5, "expected closing parenthesis"},
      {"sin pi", 4, "expected function argument"},
      {"sin", 3, "expected function argument"},
      {"sin(pi", 6, "expected closing function parenthesis"},
      {"Pi", 2, "unsupported function or constant"},
      {"PI", 2, "unsupported function or constant"},
      {"pi2", 3, "unsupported function or constant"},
      {"Sin(1)", 3, "unsupported function or constant"},
      {"_x", 2, "unsupported function or constant"},
      {"1e", 2, "expected decimal exponent digits"},
      {"1e+", 3, "expected decimal exponent digits"},
      {"1.5E-x", 5, "expected decimal exponent digits"},
      {".", 0, "invalid decimal literal"},
      {".e5", 0, "invalid decimal literal"},
      // The position of a bad literal is always byte 0, wherever the literal stands.
      {"pi+1e9223372036854775808", 0, "invalid decimal literal"},
      {"2^0.5", 5, "only integer exponents are supported"},
      {"2^pi", 4, "only integer exponents are supported"},
      {"2^sin(1) ", 9, "only integer exponents are supported"},
  };
  for (const auto& c : cases) {
    AngleContext ctx;
    auto result = parse_angle(ctx, c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), AngleError::syntax(c.position, c.message)) << c.text;
  }
  EXPECT_EQ(parsed(")"), "error: angle expression at byte 0: expected a number, pi, or function");
}

TEST(ParseAngle, ArithmeticErrors) {
  struct Case {
    const char* text;
    AngleError error;
  } cases[] = {
      {"1/0", AngleError::division_by_zero()},
      {"pi/(1-1)", AngleError::division_by_zero()},
      {"1/(sin(1)-sin(1))", AngleError::division_by_zero()},
      {"0^0", AngleError::zero_power_zero()},
      {"0^-1", AngleError::division_by_zero()},
      {"ln(0)", AngleError::outside_domain(FunctionKind::Ln)},
      {"sqrt(-1)", AngleError::outside_domain(FunctionKind::Sqrt)},
      {"tan(pi/2)", AngleError::outside_domain(FunctionKind::Tan)},
      // sin(1) - cos(1) has no known sign, so it cannot be proved non-zero.
      {"1/(sin(1)-cos(1))", AngleError::domain_unproved()},
      // 2^70 is an integer, but too large for an exponent.
      {"2^(2^70)", AngleError::limit_exceeded(ResourceLimit::Work)},
  };
  for (const auto& c : cases) {
    AngleContext ctx;
    auto result = parse_angle(ctx, c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text << ": " << result.error().text();
  }
}

// Each row parses `text` under one changed limit; `ok` tells whether it is within the limit.
// The decimal digits of 2^bits + delta.
std::string big_decimal(unsigned long bits, long delta) {
  mpz_class value;
  mpz_ui_pow_ui(value.get_mpz_t(), 2, bits);
  value += delta;
  return value.get_str();
}

TEST(ParseAngle, ResourceLimitsAtTheirBoundaries) {
  struct Case {
    const char* what;
    ResourceLimits limits;
    std::string text;
    bool ok;
    ResourceLimit limit;  // when !ok
  };
  auto with = [](auto change) {
    ResourceLimits limits;
    change(limits);
    return limits;
  };
  const std::string nested63 = std::string(63, '(') + "1" + std::string(63, ')');
  const std::string nested64 = std::string(64, '(') + "1" + std::string(64, ')');
  const Case cases[] = {
      {"source at the limit", with([](auto& l) { l.max_source_len = 5; }), "1+2+3", true, {}},
      {"source above", with([](auto& l) { l.max_source_len = 5; }), "1+2+34", false, ResourceLimit::Source},
      {"text longer than max_work", with([](auto& l) { l.max_work = 4; }), "1+2+3", false, ResourceLimit::Work},
      // "1": length 1, one parse_expr unit, the literal's length 1, its word estimate 1, one unit
      // to make the angle: 5 units, and some work must remain at the end.
      {"work just enough", with([](auto& l) { l.max_work = 6; }), "1", true, {}},
      {"work one short", with([](auto& l) { l.max_work = 5; }), "1", false, ResourceLimit::Work},
      {"63 nested parentheses", ResourceLimits{}, nested63, true, {}},
      {"64 nested parentheses", ResourceLimits{}, nested64, false, ResourceLimit::Depth},
      // Unclosed nesting fails on depth before the missing parentheses are noticed.
      {"deep unclosed nesting", ResourceLimits{}, std::string(200, '('), false, ResourceLimit::Depth},
      {"depth 3 at 3", with([](auto& l) { l.max_depth = 3; }), "((1))", true, {}},
      {"depth 3 at 2", with([](auto& l) { l.max_depth = 2; }), "((1))", false, ResourceLimit::Depth},
      // A literal is refused only when its value has more bits than allowed: 8 bits hold every
      // 2-digit number, a 3-digit one is computed and checked, 4 digits are refused unread.
      {"8-bit integer at 8", with([](auto& l) { l.max_bits = 8; }), "255", true, {}},
      {"9-bit integer at 8", with([](auto& l) { l.max_bits = 8; }), "256", false, ResourceLimit::Bits},
      {"9-bit integer written with an exponent", with([](auto& l) { l.max_bits = 8; }), "2.56e2", false,
       ResourceLimit::Bits},
      {"four digits at 8", with([](auto& l) { l.max_bits = 8; }), "1.000e3", false, ResourceLimit::Bits},
      // A fraction's numerator and denominator are each bounded by their own digits.
      {"1/20 at 8", with([](auto& l) { l.max_bits = 8; }), "0.05", true, {}},
      {"99/250 at 8", with([](auto& l) { l.max_bits = 8; }), "0.396", true, {}},
      {"1/1000 at 8", with([](auto& l) { l.max_bits = 8; }), "0.001", false, ResourceLimit::Bits},
      {"fraction of four digits at 8", with([](auto& l) { l.max_bits = 8; }), "0.0004", false, ResourceLimit::Bits},
      // At the default 65536 bits: 2^65536 - 1 has 19729 digits and is read, 2^65536 is not.
      {"largest integer at the bit limit", ResourceLimits{}, big_decimal(65536, -1), true, {}},
      {"smallest integer past the bit limit", ResourceLimits{}, big_decimal(65536, 0), false, ResourceLimit::Bits},
      {"reciprocal of the largest", ResourceLimits{}, "1/" + big_decimal(65536, -1), true, {}},
      {"10^19728 as a fraction", ResourceLimits{}, "1e-19728", true, {}},
      {"10^19729 as a fraction", ResourceLimits{}, "1e-19729", false, ResourceLimit::Bits},
      {"20000 digits", ResourceLimits{}, std::string(20000, '9'), false, ResourceLimit::Bits},
      {"huge exponent", ResourceLimits{}, "1e9223372036854775807", false, ResourceLimit::Bits},
      {"exponent minus fraction overflows", ResourceLimits{}, "1.5e-9223372036854775808", false, ResourceLimit::Bits},
      {"two nodes at two", with([](auto& l) { l.max_nodes = 2; }), "sin(1)", true, {}},
      {"three nodes at two", with([](auto& l) { l.max_nodes = 2; }), "sin(sin(1))", false, ResourceLimit::Nodes},
      {"two factors at two", with([](auto& l) { l.max_terms = 2; }), "sin(1)*sin(2)", true, {}},
      {"three factors at two", with([](auto& l) { l.max_terms = 2; }), "sin(1)*sin(2)*sin(3)", false,
       ResourceLimit::Terms},
  };
  for (const auto& c : cases) {
    AngleContext ctx(c.limits);
    auto result = parse_angle(ctx, c.text);
    if (c.ok) {
      EXPECT_TRUE(result.ok()) << c.what << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error(), AngleError::limit_exceeded(c.limit)) << c.what << ": " << result.error().text();
    }
  }
}

TEST(ParseAngle, LongLiteralsPayForTheirWords) {
  // 64 significant digits are 4 words, so 16 units on top of the 64 bytes.
  const std::string digits(64, '7');
  ResourceLimits limits;
  limits.max_work = 64 + 1 + 64 + 16 + 64;  // ample: parses
  {
    AngleContext ctx(limits);
    EXPECT_TRUE(parse_angle(ctx, digits).ok());
  }
  limits.max_work = 64 + 1 + 64 + 15;  // the text, one parse_expr, the bytes, 15 of 16 words
  {
    AngleContext ctx(limits);
    auto result = parse_angle(ctx, digits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AngleError::limit_exceeded(ResourceLimit::Work));
  }
}

TEST(AccumulateDecimalDigits, FoldsIntegerThenFractionDigits) {
  EXPECT_EQ(accumulate_decimal_digits("12", "34"), i128{1234});
  EXPECT_EQ(accumulate_decimal_digits("", "0050"), i128{50});
  EXPECT_EQ(accumulate_decimal_digits("", ""), i128{0});
  const i128 max = static_cast<i128>(~u128{0} >> 1);
  EXPECT_EQ(accumulate_decimal_digits("170141183460469231731687303715884105727", ""), max);
  EXPECT_EQ(accumulate_decimal_digits("17014118346046923173168730371588410572", "8"), std::nullopt);
  EXPECT_EQ(accumulate_decimal_digits("999999999999999999999999999999999999999999", ""), std::nullopt);
}

}  // namespace
}  // namespace vorn
