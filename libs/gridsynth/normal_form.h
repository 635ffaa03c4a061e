#pragma once
// Canonical form of a Clifford+T word: a run of T-syllables (T, HT, SHT) followed by one Clifford
// operator in a fixed letter pattern. Works on symbols only: a single-qubit Clifford, global phase
// included, is E^a·X^b·S^c·ω^d with E = ω³·H·S† (E³ = I), and products are found by table lookups.
// Words are read in matrix-product order: G1 G2 … Gm stands for G1·G2·…·Gm.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gridsynth {

// One of the 192 single-qubit Cliffords with phase; fields a 0..2, b 0..1, c 0..3, d 0..7.
struct Clifford {
  std::uint8_t a = 0;  // power of E
  std::uint8_t b = 0;  // power of X
  std::uint8_t c = 0;  // power of S
  std::uint8_t d = 0;  // power of the scalar ω

  // One byte per field, a in the low byte.
  std::uint32_t packed() const {
    return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16) | (std::uint32_t{d} << 24);
  }
  static Clifford from_packed(std::uint32_t bits) {
    return Clifford{static_cast<std::uint8_t>(bits & 0xff), static_cast<std::uint8_t>((bits >> 8) & 0xff),
                    static_cast<std::uint8_t>((bits >> 16) & 0xff), static_cast<std::uint8_t>(bits >> 24)};
  }
  bool is_identity() const { return a == 0 && b == 0 && c == 0 && d == 0; }
  friend bool operator==(const Clifford&, const Clifford&) = default;
};

// The letters and fixed products the reduction and the rendering use.
inline constexpr Clifford kCliffordIdentity{0, 0, 0, 0};
inline constexpr Clifford kCliffordH{1, 0, 1, 5};
inline constexpr Clifford kCliffordS{0, 0, 1, 0};
inline constexpr Clifford kCliffordX{0, 1, 0, 0};
inline constexpr Clifford kCliffordW{0, 0, 0, 1};
inline constexpr Clifford kCliffordHS{1, 0, 2, 5};
inline constexpr Clifford kCliffordSHS{2, 0, 1, 3};
inline constexpr Clifford kCliffordEW5{1, 0, 0, 5};

// Syllable values: 1 "T", 2 "HT", 3 "SHT" (the operators T, H·T, S·H·T); 0 "I" is never stored.
inline constexpr std::uint8_t kSyllableI = 0;
inline constexpr std::uint8_t kSyllableT = 1;
inline constexpr std::uint8_t kSyllableHT = 2;
inline constexpr std::uint8_t kSyllableSHT = 3;

// The product of the syllables in order, times the Clifford.
struct NormalForm {
  std::vector<std::uint8_t> syllables;
  Clifford clifford;
};

// c1·c2.
Clifford clifford_compose(const Clifford& c1, const Clifford& c2);

// Reduces a word over H, S, T, W, X; any other character is the fault "Unsupported gate".
NormalForm normal_form_reduce(std::string_view word);

// The Clifford as a prefix ("", "H" or "SH") followed by X, S and W runs; "I" when empty.
std::string normal_form_render(const Clifford& c);

// The syllables' names in order followed by the rendered Clifford.
std::string normal_form_join(const NormalForm& form);

// Names of a syllable value (0 "I", 1 "T", 2 "HT", 3 "SHT") and of a prefix kind
// (0 "I", 1 "H", 2 "SH"); other values name nothing ("").
std::string_view syllable_name(std::uint8_t syllable);
std::string_view prefix_kind_name(std::uint8_t kind);

}  // namespace gridsynth
