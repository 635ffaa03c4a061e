/*
 * Checks the text helpers against fixed expectations. display_f64 writes doubles in fixed notation
 * with no exponent, keeping signed zero, infinities and NaN. debug_quote wraps a string in double
 * quotes and escapes it. trim_unicode strips white space of any Unicode width from both ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/text.h"

namespace vorn {
namespace {

TEST(DisplayF64, MatchesShortestFixedNotation) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1180591620717411303424.0, "1180591620717411300000"},
      {1.5e-10, "0.00000000015"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  // Streaming the expected text names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(display_f64(c.value), c.text) << c.text;
}

TEST(DebugQuote, EscapesLikeTheDebugForm) {
  EXPECT_EQ(debug_quote("O4"), "\"O4\"");
  EXPECT_EQ(debug_quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(debug_quote(std::string_view("\x01", 1)), "\"\\u{1}\"");
  // Printable non-ASCII characters and a single quote pass through unescaped.
  EXPECT_EQ(debug_quote("π'"), "\"π'\"");
  // Invisible characters are spelled out so that a message shows what was really passed.
  EXPECT_EQ(debug_quote("O\u00a03"), "\"O\\u{a0}3\"");
  EXPECT_EQ(debug_quote("\u200bO3\ufeff"), "\"\\u{200b}O3\\u{feff}\"");
}

TEST(TrimUnicode, RemovesWhiteSpaceOfEveryWidth) {
  EXPECT_EQ(trim_unicode("  \t x y \n"), "x y");
  EXPECT_EQ(trim_unicode("\u00a0\u3000q\u2028"), "q");
  EXPECT_EQ(trim_unicode(""), "");
  EXPECT_EQ(trim_unicode("\u00e9"), "\u00e9");  // a non-space two-byte character survives
}

}  // namespace
}  // namespace vorn
