#pragma once
// Gate words: the Clifford+T words grid synthesis answers with, over the letters H, S, T, X, W
// (w times the identity, a global phase) and I (the identity; a word whose Clifford part is
// trivial ends in I). A word is read as a circuit: its first letter is the first gate applied.
// Grid synthesis writes words in matrix-product order; every letter is a symmetric matrix, so the
// circuit reading is the transpose of that product, and since z-rotations are diagonal its
// distance from the target is the same. The operator that is certified is the one the gates apply.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/gate.h"
#include "interval/interval.h"
#include "support/result.h"
#include "synthesis/exact_operator.h"
#include "synthesis/target_enclosure.h"

namespace vorn {

// Letters as Unicode scalar values.
using GateWord = std::vector<char32_t>;

// Grid synthesis words are at most this long; longer answers are refused.
inline constexpr std::size_t kMaxGateWordLetters = 8192;

// The letters of a UTF-8 text (invalid bytes become U+FFFD, which no reader accepts).
GateWord decode_gate_word(std::string_view text);

// One gate per letter on `qubit`: H h, S s, T t, X x; W and I give none. Any other letter fails
// with "unknown gridsynth gate {}" naming it.
Result<std::vector<Gate>, std::string> gridsynth_word_to_gates(GateWord word, std::uint32_t qubit);

// The exact one-qubit operator of a word and its phase counter k (det = w^k, k modulo 8).
struct WordOperator {
  ExactOperator op;
  unsigned phase = 0;
};
// Fails with "unknown gridsynth instruction" on a letter outside the alphabet.
Certified<WordOperator> gridsynth_word_operator(const GateWord& word);

// Whether the word's operator provably lies within the bound e of the target rotation up to a
// global phase: its Frobenius distance, enclosed from above, is at most the lower end of
// `bound` (e enclosed at the target's precision) for one of the two phases whose square is
// det = w^k. Fails with "unknown gridsynth instruction" or a trigonometric failure text.
Certified<bool> gridsynth_word_to_operator(const GateWord& word, const TargetEnclosure& target, const Interval& bound);

}  // namespace vorn
