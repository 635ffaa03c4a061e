/*
 * Reduces a Clifford+T word to normal form by keeping a running Clifford k = E^a·X^b·S^c·ω^d. Each
 * Clifford letter is folded into k on the right through table lookups. Each T is moved left past
 * E^a·X^b and leaves a T, HT or SHT syllable. A bare T that follows a syllable ending in T merges
 * with it, and the result goes back into k. Rendering writes the syllables and then k as a prefix
 * followed by X, S and W runs.
 */
#include "gridsynth/normal_form.h"

#include <array>

#include "gridsynth/common/fault.h"

namespace gridsynth {
namespace {

// X^b1·S^c1·E^a2 = E^e0·X^e1·S^e2·ω^e3, indexed by 8·a2 + 4·b1 + c1.
constexpr std::array<std::array<std::uint8_t, 4>, 24> kCommuteE = {{
    {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}, {0, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 2, 0}, {0, 1, 3, 0},
    {1, 0, 0, 0}, {2, 0, 3, 6}, {1, 1, 2, 2}, {2, 1, 3, 6}, {1, 0, 2, 0}, {2, 1, 1, 0}, {1, 1, 0, 6}, {2, 0, 1, 4},
    {2, 0, 0, 0}, {1, 1, 3, 4}, {2, 1, 0, 0}, {1, 0, 1, 2}, {2, 1, 2, 2}, {1, 1, 1, 0}, {2, 0, 2, 6}, {1, 0, 3, 2},
}};

// S^c·X^b = X^b·S^f0·ω^f1, indexed by 2·c + b.
constexpr std::array<std::array<std::uint8_t, 2>, 8> kCommuteX = {{
    {0, 0},
    {0, 0},
    {1, 0},
    {3, 2},
    {2, 0},
    {2, 4},
    {3, 0},
    {1, 6},
}};

// E^a·X^b·T = syl(g0)·T·X^b·S^g1·ω^g2 with syl 0 = I, 1 = H, 2 = S·H; indexed by 2·a + b.
constexpr std::array<std::array<std::uint8_t, 3>, 6> kCommuteT = {{
    {0, 0, 0},
    {0, 1, 7},
    {1, 3, 3},
    {1, 2, 0},
    {2, 0, 5},
    {2, 1, 4},
}};

Clifford letter_clifford(char letter) {
  switch (letter) {
    case 'H': return kCliffordH;
    case 'S': return kCliffordS;
    case 'X': return kCliffordX;
    case 'W': return kCliffordW;
    default: internal_error("Unsupported gate");
  }
}

}  // namespace

// Pushes c2's E power left past c1's X^b·S^c (kCommuteE), then c1's leftover S power past c2's X
// (kCommuteX); powers reduce mod 3, 2, 4 and 8. Example S·S: e = kCommuteE[1] = {0,0,1,0}, f =
// kCommuteX[2] = {1,0}, giving c = 2, so S².
Clifford clifford_compose(const Clifford& c1, const Clifford& c2) {
  const auto& e = kCommuteE[8 * c2.a + 4 * c1.b + c1.c];
  const auto& f = kCommuteX[2 * e[2] + c2.b];
  return Clifford{static_cast<std::uint8_t>((c1.a + e[0]) % 3), static_cast<std::uint8_t>((e[1] + c2.b) % 2),
                  static_cast<std::uint8_t>((c2.c + f[0]) % 4),
                  static_cast<std::uint8_t>((c1.d + c2.d + e[3] + f[1]) % 8)};
}

NormalForm normal_form_reduce(std::string_view word) {
  NormalForm form;
  Clifford& k = form.clifford;
  for (char letter : word) {
    if (letter != 'T') {
      k = clifford_compose(k, letter_clifford(letter));
      continue;
    }
    // Move T to the left past E^a·X^b; S^c·ω^d commute with it.
    const auto& g = kCommuteT[2 * k.a + k.b];
    // E^a went into the syllable, so a is cleared and S and ω take the table's corrections.
    const Clifford moved{0, k.b, static_cast<std::uint8_t>((k.c + g[1]) % 4),
                         static_cast<std::uint8_t>((k.d + g[2]) % 8)};
    if (g[0] == 1) {
      form.syllables.push_back(kSyllableHT);
      k = moved;
    } else if (g[0] == 2) {
      form.syllables.push_back(kSyllableSHT);
      k = moved;
    } else if (form.syllables.empty()) {
      form.syllables.push_back(kSyllableT);
      k = moved;
    } else {
      // The new T meets the T that ends the last syllable: T·T = S folds into the Clifford.
      const std::uint8_t last = form.syllables.back();
      form.syllables.pop_back();
      // T·T = S: that S is moved past X^b via kCommuteX[2 + b] to rebuild k; for HT and SHT the
      // pair leaves H·S or S·H·S.
      if (last == kSyllableT) {
        const auto& f = kCommuteX[2 + moved.b];
        k = Clifford{0, moved.b, static_cast<std::uint8_t>((moved.c + f[0]) % 4),
                     static_cast<std::uint8_t>((moved.d + f[1]) % 8)};
      } else if (last == kSyllableHT) {
        k = clifford_compose(kCliffordHS, moved);
      } else {
        k = clifford_compose(kCliffordSHS, moved);
      }
    }
  }
  return form;
}

std::string normal_form_render(const Clifford& c) {
  std::string text;
  Clifford rest = c;
  // Left-multiplying by H or kCliffordEW5 strips the printed prefix, leaving rest with E power 0
  // (for a = 1, kCommuteE[9] gives (1 + 2) mod 3).
  if (c.a == 1) {
    text = "H";
    rest = clifford_compose(kCliffordH, c);
  } else if (c.a == 2) {
    text = "SH";
    rest = clifford_compose(kCliffordEW5, c);
  }
  text.append(rest.b, 'X');
  text.append(rest.c, 'S');
  text.append(rest.d, 'W');
  // The identity Clifford renders as "I", so a word of only Cliffords never comes out empty.
  if (text.empty()) text = "I";
  return text;
}

std::string normal_form_join(const NormalForm& form) {
  std::string text;
  for (std::uint8_t syllable : form.syllables) {
    if (syllable != kSyllableI) text += syllable_name(syllable);
  }
  text += normal_form_render(form.clifford);
  return text;
}

std::string_view syllable_name(std::uint8_t syllable) {
  switch (syllable) {
    case kSyllableI: return "I";
    case kSyllableT: return "T";
    case kSyllableHT: return "HT";
    case kSyllableSHT: return "SHT";
    default: return "";
  }
}

std::string_view prefix_kind_name(std::uint8_t kind) {
  switch (kind) {
    case 0: return "I";
    case 1: return "H";
    case 2: return "SH";
    default: return "";
  }
}

}  // namespace gridsynth
