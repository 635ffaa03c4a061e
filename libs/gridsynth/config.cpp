/*
 * Turns a run's binary64 angle and error bound into exact decimal fractions and then into Reals.
 * positional_text writes the shortest round-trip digits of a double without an exponent.
 * parse_decimal trims Unicode white space and reads that text back as a numerator over a power of
 * ten. gridsynth_config_new divides the two parts at a chosen precision. Building a configuration
 * resets the process-wide working precision, first to 1000 bits and last to a value derived from
 * ε.
 */
#include "gridsynth/config.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "gridsynth/common/fault.h"

namespace gridsynth {

namespace {

// Shortest round-trip digits of a binary64, laid out positionally without an exponent ("-" for
// negatives): 1e-7 is "0.0000001", 2^70 is "1180591620717411300000". NaN and the infinities give
// "NaN", "inf" and "-inf", which parse_decimal rejects.
std::string positional_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // Scientific format with no precision argument gives the shortest digits that read back to the
  // same double.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (res.ec != std::errc()) internal_error("cannot format the binary64 value " + std::to_string(x));
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // The value is 0.d1d2d3… × 10^(exponent + 1).
  const long point = static_cast<long>(exponent) + 1;
  // For example, 1e-7 formats as "1e-07", so digits is "1", exponent is −7 and point is −6, giving
  // "0.", then six zeros, then "1".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence starting at s[i] (len = its length); anything else
// decodes as a single byte that is never white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  // A continuation byte (0x80–0xBF) in lead position gives need 0. Like a sequence cut off by the
  // end of the text, it decodes as U+FFFD with length 1.
  const std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (need == 0 || i + need > s.size()) return 0xFFFD;
  // Keeps the payload bits of the lead byte: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
  // four-byte sequences.
  char32_t c = b0 & (0x7F >> need);
  for (std::size_t k = 1; k < need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  // len changes only on success, so a malformed sequence moves the caller forward by one byte.
  len = need;
  return c;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(s, start, len))) break;
    start += len;
  }
  s.remove_prefix(start);
  // From the end: step back to the first byte of each trailing code point.
  while (!s.empty()) {
    std::size_t begin = s.size() - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 && s.size() - begin < 4) --begin;
    std::size_t len = 1;
    const char32_t c = decode_at(s, begin, len);
    // A sequence that does not end exactly at the end of the text, such as a stray continuation
    // byte, stops the trimming.
    if (begin + len != s.size() || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A signed 32-bit decimal: optional sign, then digits only. Empty text is 0.
std::optional<std::int32_t> parse_exponent(std::string_view s) {
  if (s.empty()) return 0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !all_digits(s)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    value = value * 10 + (c - '0');
    // Stopping just past INT32_MAX keeps the accumulator inside int64 and still admits
    // −2147483648; the later check rejects +2147483648.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

mpz_class pow10(unsigned long e) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, e);
  return r;
}

// ⌊log₁₀ n⌋ for n > 0: one less than the number of decimal digits.
long floor_log10(const mpz_class& n) {
  if (n <= 0) internal_error("integer logarithm of a non-positive number: " + n.get_str());
  // n is positive, so the text has no sign: 1000 gives "1000", size 4, result 3.
  return static_cast<long>(n.get_str(10).size()) - 1;
}

DecimalFraction decimal_of(double x, const char* what) {
  const std::string text = positional_text(x);
  auto parsed = parse_decimal(text);
  if (!parsed) internal_error(std::string("cannot read the ") + what + " " + text + " as a decimal number");
  return std::move(*parsed);
}

}  // namespace

std::optional<DecimalFraction> parse_decimal(std::string_view text) {
  std::string_view s = trim_white_space(text);
  int sign = 1;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    if (s.front() == '-') sign = -1;
    s.remove_prefix(1);
  }
  std::string_view mantissa = s;
  std::string_view exponent_text;
  const std::size_t e_pos = s.find_first_of("eE");
  if (e_pos != std::string_view::npos) {
    mantissa = s.substr(0, e_pos);
    exponent_text = s.substr(e_pos + 1);
  }
  std::string_view int_digits = mantissa;
  std::string_view frac_digits;
  const std::size_t dot = mantissa.find('.');
  if (dot != std::string_view::npos) {
    int_digits = mantissa.substr(0, dot);
    frac_digits = mantissa.substr(dot + 1);
    if (frac_digits.find('.') != std::string_view::npos) return std::nullopt;
  }
  const auto exponent = parse_exponent(exponent_text);
  if (!exponent) return std::nullopt;
  std::string digits(int_digits);
  digits.append(frac_digits);
  // Rejects an empty mantissa such as "." or "e5"; "5." and ".5" are accepted.
  if (digits.empty() || !all_digits(digits)) return std::nullopt;
  mpz_class value(digits, 10);
  if (sign < 0) value = -value;
  // The fraction digits move into the scale: "1.25e1" gives value 125 and scale 1 − 2 = −1, so the
  // result is 125/10. The fraction is not reduced, so "1.50" gives 150/100.
  const std::int64_t scale = static_cast<std::int64_t>(*exponent) - static_cast<std::int64_t>(frac_digits.size());
  if (scale > 0) return DecimalFraction{value * pow10(static_cast<unsigned long>(scale)), 1};
  if (scale < 0) return DecimalFraction{std::move(value), pow10(static_cast<unsigned long>(-scale))};
  return DecimalFraction{std::move(value), 1};
}

GridsynthConfig gridsynth_config_new(std::uint64_t seed, bool verbose, bool up_to_phase, double theta, double epsilon) {
  constexpr std::uint64_t kThetaPrecision = 1000;
  const DecimalFraction theta_dec = decimal_of(theta, "angle");
  // θ is rounded once, at 1000 bits, by the division below.
  set_precision(kThetaPrecision);
  Real theta_real =
      Real::from_int(theta_dec.numerator, kThetaPrecision) / Real::from_int(theta_dec.denominator, kThetaPrecision);

  const DecimalFraction eps_dec = decimal_of(epsilon, "error bound");
  // Twelve bits per decimal digit of ε below the point; ε of about 1 or more still gets 16.
  const long digits = floor_log10(eps_dec.denominator) - floor_log10(abs(eps_dec.numerator));
  // For ε = 1e-10, read as 1/10^10, digits is 10 − 0 = 10 and the precision is 120. For ε = 0.5,
  // read as 5/10, digits is 1 and 12 falls back to 16, as it does for any ε of 1 or more. ε = 0
  // makes floor_log10 raise an internal error.
  const std::uint64_t precision = 12 * digits > 16 ? static_cast<std::uint64_t>(12 * digits) : 16;
  set_precision(precision);
  Real eps_real = Real::from_int(eps_dec.numerator, precision) / Real::from_int(eps_dec.denominator, precision);

  GridsynthConfig config;
  // These budgets match the field defaults; search_budget_ms keeps its default of 30000.
  config.dio_budget_ms = 200;
  config.factor_budget_ms = 50;
  // The generator depends only on seed, so equal seeds give equal draws.
  config.rng = ChaCha12Rng::seed_from_u64(seed);
  config.theta = std::move(theta_real);
  config.epsilon = std::move(eps_real);
  config.verbose = verbose ? 1 : 0;
  config.measure_time = 0;
  config.up_to_phase = up_to_phase ? 1 : 0;
  config.compute_error = 0;
  return config;
}

}  // namespace gridsynth
