/*
 * Turns grid-synthesis output into other forms. decode_gate_word reads UTF-8 text into letters,
 * gridsynth_word_to_gates maps the letters to one-qubit gates, and gridsynth_word_operator folds
 * them into an exact 2x2 operator with a determinant phase counter. gridsynth_word_to_operator
 * certifies a word by enclosing that operator, removing each of the two candidate global phases
 * and bounding the squared distance to the target matrix; the phase's sine and cosine come from a
 * per-thread memo.
 */
#include "synthesis/gate_words.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vorn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(char32_t c, std::string& out) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Example: U+00E9 gives the bytes 0xC3 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// sin and cos of the phase angle k pi / 8 of a word. Every certification asks for one of the
// same eight angles at the same few precisions, so the enclosures are remembered per thread (a
// handful of entries, the oldest dropped first); each is exactly what sin_cos gives.
Certified<std::pair<Interval, Interval>> phase_sin_cos(const IntervalScale& scale, const Interval& angle) {
  struct Entry {
    std::uint64_t precision;
    Interval angle;
    std::pair<Interval, Interval> trig;
  };
  constexpr std::size_t kEntries = 32;
  thread_local std::vector<Entry> memo;
  for (const Entry& e : memo) {
    if (e.precision == scale.precision && e.angle.lower == angle.lower && e.angle.upper == angle.upper) return e.trig;
  }
  VORN_TRY(auto trig, sin_cos(scale, angle));
  // Erasing the front keeps the vector in insertion order, so the first entry is the oldest.
  if (memo.size() >= kEntries) memo.erase(memo.begin());
  memo.push_back(Entry{scale.precision, angle, trig});
  return trig;
}

// Determinant exponents: det(letter) = w^k.
unsigned letter_phase(char32_t letter) {
  switch (letter) {
    case U'T': return 1;
    case U'S':
    case U'W': return 2;
    // H and X both have determinant -1, which is w^4.
    case U'H':
    case U'X': return 4;
    default: return 0;
  }
}

}  // namespace

GateWord decode_gate_word(std::string_view text) {
  GateWord word;
  word.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4; a
    // continuation byte or 0xF8 and above gives 0. Example: 0xE2 >> 4 is 0xE, so 3.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (b & 0x3F);
    }
    // A bad or truncated sequence yields one U+FFFD and advances a single byte, so the next byte
    // is tried as a new lead.
    if (!valid) {
      word.push_back(kReplacement);
      ++i;
      continue;
    }
    word.push_back(c);
    i += len;
  }
  return word;
}

Result<std::vector<Gate>, std::string> gridsynth_word_to_gates(GateWord word, std::uint32_t qubit) {
  std::vector<Gate> gates;
  gates.reserve(word.size());
  for (char32_t letter : word) {
    switch (letter) {
      case U'H': gates.push_back(Gate::one_qubit(GateKind::H, qubit)); break;
      case U'S': gates.push_back(Gate::one_qubit(GateKind::S, qubit)); break;
      case U'T': gates.push_back(Gate::one_qubit(GateKind::T, qubit)); break;
      case U'X': gates.push_back(Gate::one_qubit(GateKind::X, qubit)); break;
      case U'W':
      case U'I': break;
      default: {
        std::string message = "unknown gridsynth gate ";
        append_utf8(letter, message);
        return failure(std::move(message));
      }
    }
  }
  return gates;
}

Certified<WordOperator> gridsynth_word_operator(const GateWord& word) {
  // The one qubit is index bit 1 of the 2x2 operator.
  WordOperator out{ExactOperator::identity(2), 0};
  for (char32_t letter : word) {
    if (letter == U'I') continue;
    if (!out.op.apply_letter(letter, 1)) return failure(std::string_view("unknown gridsynth instruction"));
    // The count is kept modulo 8 because w^8 = 1; for the word H T it is 4 + 1 = 5.
    out.phase = (out.phase + letter_phase(letter)) % 8;
  }
  return out;
}

Certified<bool> gridsynth_word_to_operator(const GateWord& word, const TargetEnclosure& target, const Interval& bound) {
  VORN_TRY(const WordOperator w, gridsynth_word_operator(word));
  const IntervalScale& scale = target.scale;
  const std::vector<ComplexInterval> entries = w.op.enclose(scale);

  // det(U) = w^k and the target has determinant 1, so the phase l with l^2 = w^k is
  // e^(i pi k / 8) or its negative.
  const Interval angle = target.pi.scale(mpz_class(w.phase)).div_u64(8);
  VORN_TRY(const auto trig, phase_sin_cos(scale, angle));
  const auto& [sine, cosine] = trig;

  // Comparing squares avoids a square root; when the lower end is not positive, only a zero sum
  // passes.
  const mpz_class limit = sgn(bound.lower) > 0 ? mpz_class(bound.lower * bound.lower) : mpz_class(0);
  // Only l^2 is known, so both signs are tried, and the first that fits certifies the word.
  for (int sign : {1, -1}) {
    // conj(l) = sign * (cos - i sin).
    const ComplexInterval conj_phase =
        sign > 0 ? ComplexInterval{cosine, sine.neg()} : ComplexInterval{cosine.neg(), sine};
    mpz_class sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const ComplexInterval rotated = complex_interval_mul(conj_phase, entries[i], scale);
      const Interval re = rotated.re.sub(target.matrix[i].re);
      const Interval im = rotated.im.sub(target.matrix[i].im);
      const mpz_class mr = re.magnitude();
      const mpz_class mi = im.magnitude();
      sum += mr * mr + mi * mi;
    }
    if (sum <= limit) return true;
  }
  return false;
}

}  // namespace vorn
