#pragma once
// Signed Pauli words over n qubits, stored as flat u64 bit planes.
//
// A word is 2W u64 (W = max(1, ceil(n / 64))): words 0..W-1 hold the X half, W..2W-1 the Z half,
// and qubit j is bit j % 64 of word j / 64 of each half. Together with a phase exponent p in 0..3
// it stands for i^p * prod_j X_j^x_j Z_j^z_j, the X factor left of the Z factor on each qubit, so
// a Y on qubit j is x = z = 1 with one extra factor of i in the phase.
//
// Everything here works on spans over such flat storage, so frames and the rotation store keep
// their words in single vectors and nothing allocates per gate.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/fault.h"

namespace vorn {

// u64 words per half of a word over `num_qubits` qubits.
constexpr std::size_t pauli_word_width(std::uint64_t num_qubits) {
  return num_qubits <= 64 ? 1 : static_cast<std::size_t>((num_qubits + 63) / 64);
}

// An owned word: 2W bits and a phase exponent (mod 4).
struct PauliWord {
  std::vector<std::uint64_t> bits;
  std::uint8_t phase = 0;

  std::size_t width() const { return bits.size() / 2; }
  friend bool operator==(const PauliWord&, const PauliWord&) = default;
};

enum class PauliLetter : std::uint8_t { X = 0, Z = 1 };

// X_q or Z_q over `num_qubits` qubits, phase 0.
inline PauliWord single_qubit_word(std::uint64_t num_qubits, std::uint32_t qubit, PauliLetter letter) {
  if (qubit >= num_qubits) internal_fault("index out of range: Pauli word qubit");
  const std::size_t w = pauli_word_width(num_qubits);
  PauliWord word{std::vector<std::uint64_t>(2 * w, 0), 0};
  const std::size_t half = letter == PauliLetter::X ? 0 : w;
  word.bits[half + qubit / 64] |= std::uint64_t{1} << (qubit % 64);
  return word;
}

// Bit counts as inline arithmetic: the build targets baseline x86-64, where std::popcount becomes
// a library call, and these sit in the innermost loops of the frames and the store.
constexpr std::uint64_t bit_parity(std::uint64_t x) {
  x ^= x >> 32;
  x ^= x >> 16;
  x ^= x >> 8;
  x ^= x >> 4;
  return (0x6996u >> (x & 0xf)) & 1u;
}
constexpr std::uint64_t bit_count(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return (x * 0x0101010101010101ULL) >> 56;
}
static_assert(bit_count(~std::uint64_t{0}) == 64 && bit_parity(0b1011) == 1 && bit_parity(0x8000000000000001ULL) == 0);

// Reads the x and z bits of qubit j in a flat word of width w.
inline bool pauli_x_bit(std::span<const std::uint64_t> bits, std::uint32_t j) {
  return (bits[j / 64] >> (j % 64)) & 1u;
}
inline bool pauli_z_bit(std::span<const std::uint64_t> bits, std::size_t w, std::uint32_t j) {
  return (bits[w + j / 64] >> (j % 64)) & 1u;
}

// The phase correction of the product a * b: parity of #{qubits with a.z and b.x}, times 2.
inline std::uint8_t pauli_product_twist(const std::uint64_t* a, const std::uint64_t* b, std::size_t w) {
  std::uint64_t parity = 0;
  for (std::size_t k = 0; k < w; ++k) parity ^= a[w + k] & b[k];
  return static_cast<std::uint8_t>(bit_parity(parity) << 1);
}

// a := a * b (a on the left): phase (a + b + 2c) mod 4, then the bits XOR.
inline void multiply_pauli_into(std::uint64_t* a_bits, std::uint8_t& a_phase, const std::uint64_t* b_bits,
                                std::uint8_t b_phase, std::size_t w) {
  a_phase = static_cast<std::uint8_t>((a_phase + b_phase + pauli_product_twist(a_bits, b_bits, w)) & 3u);
  for (std::size_t k = 0; k < 2 * w; ++k) a_bits[k] ^= b_bits[k];
}

// +1 or -1: the sign s with (bits, phase) = s * (the Hermitian Pauli product of those bits).
// An odd remainder means a non-Hermitian word, which no Clifford conjugation can produce.
inline int hermitian_sign(const std::uint64_t* bits, std::uint8_t phase, std::size_t w) {
  std::uint64_t y = 0;
  for (std::size_t k = 0; k < w; ++k) y += bit_count(bits[k] & bits[w + k]);
  const std::uint64_t e = (static_cast<std::uint64_t>(phase) + 4 - (y & 3u)) & 3u;
  if (e == 0) return 1;
  if (e == 2) return -1;
  unreachable("Clifford conjugation preserves Hermiticity");
}
inline int hermitian_sign(const PauliWord& word) { return hermitian_sign(word.bits.data(), word.phase, word.width()); }

// Whether two words of width w commute: the symplectic product is even.
inline bool pauli_words_commute(const std::uint64_t* a, const std::uint64_t* b, std::size_t w) {
  std::uint64_t parity = 0;
  for (std::size_t k = 0; k < w; ++k) parity ^= (a[k] & b[w + k]) ^ (a[w + k] & b[k]);
  return bit_parity(parity) == 0;
}
inline bool pauli_words_commute(const PauliWord& a, const PauliWord& b) {
  if (a.bits.size() != b.bits.size()) internal_fault("Pauli words of different widths");
  return pauli_words_commute(a.bits.data(), b.bits.data(), a.width());
}

// a := a * b for owned words of the same width.
inline void multiply_pauli_into(PauliWord& a, const PauliWord& b) {
  if (a.bits.size() != b.bits.size()) internal_fault("Pauli words of different widths");
  multiply_pauli_into(a.bits.data(), a.phase, b.bits.data(), b.phase, a.width());
}

}  // namespace vorn
