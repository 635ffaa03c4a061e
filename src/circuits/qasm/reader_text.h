#pragma once
// Text handling of the OpenQASM reader: white-space trimming, comment removal and the cutting of
// a program into statements with their line numbers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.h"

namespace vorn::qasm_text {

// True for the ASCII bytes of the Unicode White_Space property (tab to carriage return, space).
constexpr bool is_ascii_space(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }

// trim_start / trim: trim_unicode with ASCII white space skipped inline; only a byte of 0x80 or
// above at an end (possibly a multi-byte white-space character) goes to the Unicode trim.
inline std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ascii_space(static_cast<unsigned char>(s[i]))) ++i;
  s.remove_prefix(i);
  if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) return trim_unicode_start(s);
  return s;
}

inline std::string_view trim_end(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && is_ascii_space(static_cast<unsigned char>(s[n - 1]))) --n;
  s = s.substr(0, n);
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) return trim_unicode_end(s);
  return s;
}

inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Removes every ";" at the end.
inline std::string_view strip_trailing_semicolons(std::string_view s) {
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  return s;
}

// True when the text holds a comment marker ("/*" or "//") anywhere.
bool has_comment_marker(std::string_view text);

// The text with every comment replaced by one space followed by the line feeds the comment held,
// so line numbers stay those of the input. Comment markers inside double-quoted strings are kept.
std::string remove_comments(std::string_view text);

// One statement: the trimmed text between two ";" (or the ends of the text) and the line of its
// first visible character.
struct Statement {
  std::string_view text;
  std::uint64_t line = 0;
};

// Cuts a program into statements. A ";" inside a double-quoted string does not end a statement.
// Empty statements are passed over.
class StatementCursor {
 public:
  explicit StatementCursor(std::string_view text) : text_(text) {}

  enum class Step { Statement, End, UnterminatedString };

  // The next non-empty statement. UnterminatedString when a double quote opened in the statement
  // is never closed; `statement().line` then names the line where that statement starts.
  Step next();
  const Statement& statement() const { return statement_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  Statement statement_;
};

}  // namespace vorn::qasm_text
