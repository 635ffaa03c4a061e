/*
 * Lays out doubles in fixed notation, writes strings in a quoted debug form and trims Unicode
 * white space from UTF-8 text. Trimming and quoting use a lenient UTF-8 decoder that turns a
 * malformed or truncated sequence into U+FFFD of length 1, so every scan moves forward at least
 * one byte.
 */
#include "support/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorn {

std::string display_f64(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Shortest round-trip digits come from the scientific form; lay them out positionally.
  char buf[64];
  // Scientific form without a precision gives the shortest digits that round-trip, such as
  // "1.5e+03" for 1500 or "-0e+00" for -0.0.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // atoi reads the signed exponent after 'e', so "+03" gives 3 and "-07" gives -7.
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  // The value is 0.d1d2d3... × 10^(exponent + 1).
  int point = exponent + 1;
  std::string out;
  if (negative) out.push_back('-');
  // For 0.0015 the digits are "15" and the exponent is -3, so point is -2 and the output is "0."
  // followed by two zeros and "15".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

namespace {

// Decodes one UTF-8 code point starting at s[i]; invalid bytes decode as themselves.
char32_t decode_utf8(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) -> int {
    // A byte past the end of s, or one not of the form 10xxxxxx, gives -1 and sends the decoder to
    // the U+FFFD fallback.
    if (i + k >= s.size()) return -1;
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    int b1 = cont(1);
    if (b1 >= 0) {
      len = 2;
      return (char32_t(c & 0x1F) << 6) | char32_t(b1);
    }
  } else if ((c & 0xF0) == 0xE0) {
    int b1 = cont(1), b2 = cont(2);
    if (b1 >= 0 && b2 >= 0) {
      len = 3;
      return (char32_t(c & 0x0F) << 12) | (char32_t(b1) << 6) | char32_t(b2);
    }
  } else if ((c & 0xF8) == 0xF0) {
    int b1 = cont(1), b2 = cont(2), b3 = cont(3);
    if (b1 >= 0 && b2 >= 0 && b3 >= 0) {
      len = 4;
      return (char32_t(c & 0x07) << 18) | (char32_t(b1) << 12) | (char32_t(b2) << 6) | char32_t(b3);
    }
  }
  len = 1;
  return 0xFFFD;
}

// Length of the UTF-8 sequence that ends at s[end - 1], found by walking back over
// continuation bytes.
size_t last_code_point_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  size_t steps = 0;
  // The walk stops after three continuation bytes or at index 0, and the value returned is the
  // index where the sequence begins.
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  return i;
}

// Characters the debug form writes as \u{hex} because they would not show: controls, white space
// other than the plain space, invisible format characters and private-use code points.
bool needs_unicode_escape(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return true;
  if (c != 0x20 && is_unicode_space(c)) return true;
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         c == 0xFEFF || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFFF0 && c <= 0xFFFB) || c >= 0xF0000;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    char32_t c = decode_utf8(s, i, len);
    if (!is_unicode_space(c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_unicode_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = last_code_point_start(s, end);
    size_t len = 1;
    char32_t c = decode_utf8(s, start, len);
    // Only a whole sequence ending exactly at end is trimmed. For 'a' E3 80 80, the walk goes back
    // to 1, decodes U+3000 with length 3, and end becomes 1; a stray continuation byte stops the
    // trimming.
    if (start + len != end || !is_unicode_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    char32_t c = decode_utf8(s, i, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_unicode_escape(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          // An undecodable byte arrives as U+FFFD, which needs no escape, so the original byte is
          // copied out unchanged.
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace vorn
