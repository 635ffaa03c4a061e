/*
 * Prepares program text for statement reading: a quick byte scan says whether any comment marker
 * may be present, comment removal blanks comments but keeps every line feed, and the cursor cuts
 * the text into trimmed statements, keeping a line count across calls so each statement carries
 * its input line.
 */
#include "qasm/reader_text.h"

#include <algorithm>
#include <cstring>

namespace vorn::qasm_text {

// Looks only at the byte after each '/', with no notion of strings, so a marker inside a string
// still answers true; a '/' as the last byte answers false.
bool has_comment_marker(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    const void* hit = std::memchr(p, '/', static_cast<std::size_t>(end - p));
    if (hit == nullptr) return false;
    p = static_cast<const char*>(hit) + 1;
    if (p == end) return false;
    if (*p == '*' || *p == '/') return true;
  }
}

std::string remove_comments(std::string_view text) {
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  std::size_t copied_from = 0;
  bool in_string = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        i += 2;  // the escaped byte cannot end the string
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && (text[i + 1] == '*' || text[i + 1] == '/')) {
      std::size_t comment_end;
      if (text[i + 1] == '*') {
        // Searching from after the marker keeps «/*/» from closing itself.
        const std::size_t close = text.find("*/", i + 2);
        // An unclosed block comment runs to the end of the text.
        comment_end = close == std::string_view::npos ? n : close + 2;
      } else {
        const std::size_t line_feed = text.find('\n', i + 2);
        // The ending line feed is left outside the comment, so it is kept with the text after it.
        comment_end = line_feed == std::string_view::npos ? n : line_feed;
      }
      out.append(text.substr(copied_from, i - copied_from));
      out.push_back(' ');
      const auto comment = text.substr(i, comment_end - i);
      out.append(static_cast<std::size_t>(std::count(comment.begin(), comment.end(), '\n')), '\n');
      copied_from = i = comment_end;
      continue;
    }
    ++i;
  }
  out.append(text.substr(copied_from));
  return out;
}

StatementCursor::Step StatementCursor::next() {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const std::size_t start = pos_;
    const std::uint64_t start_line = line_;
    bool in_string = false;
    bool escape = false;
    std::size_t end = n;
    std::uint64_t line = line_;
    for (std::size_t i = start; i < n; ++i) {
      const char c = p[i];
      // Most bytes are none of the four that matter here.
      if (c != '\n' && c != '"' && c != '\\' && c != ';' && !escape) continue;
      // Line feeds are counted even when escaped, so one inside a string still advances the line.
      if (c == '\n') ++line;
      if (escape) {
        escape = false;
        continue;
      }
      if (c == '"') {
        in_string = !in_string;
      } else if (in_string) {
        if (c == '\\') escape = true;
      } else if (c == ';') {
        end = i;
        break;
      }
    }
    line_ = line;
    // Steps past the ';'; without one the cursor sits at the end and the next call returns End.
    pos_ = end < n ? end + 1 : n;

    const std::string_view raw = text_.substr(start, end - start);
    const std::string_view lead = trim_start(raw);
    const std::string_view leading_space = raw.substr(0, raw.size() - lead.size());
    const std::string_view trimmed = trim(lead);
    statement_.text = trimmed;
    statement_.line =
        start_line + static_cast<std::uint64_t>(std::count(leading_space.begin(), leading_space.end(), '\n'));
    if (in_string) return Step::UnterminatedString;
    // Empty statements such as ";;" are passed over, but pos_ and line_ have already moved past
    // them.
    if (trimmed.empty()) continue;
    return Step::Statement;
  }
  return Step::End;
}

}  // namespace vorn::qasm_text
