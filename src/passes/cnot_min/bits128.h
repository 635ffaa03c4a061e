#pragma once
// 128-bit sets over the dense wire indices of one CNOT-dihedral block. A block never spans more
// than 128 wires, so a parity (the set of block inputs a wire holds the exclusive-or of), a wire
// mask and a row of a GF(2) matrix are each one 128-bit word: bit i is wire i (the low 64-bit word
// holds wires 0 to 63, the high word 64 to 127).
#include <bit>
#include <cstdint>

#include "support/fx_hash.h"

namespace vorn::cnot_block {

using Bits128 = unsigned __int128;

inline constexpr unsigned kMaxBlockWires = 128;

constexpr Bits128 bit128(unsigned i) { return Bits128{1} << i; }
constexpr bool test_bit(Bits128 x, unsigned i) { return ((x >> i) & 1u) != 0; }
constexpr std::uint64_t low_word(Bits128 x) { return static_cast<std::uint64_t>(x); }
constexpr std::uint64_t high_word(Bits128 x) { return static_cast<std::uint64_t>(x >> 64); }
constexpr Bits128 make_bits128(std::uint64_t low, std::uint64_t high) { return (Bits128{high} << 64) | low; }
// Wires 0 .. n-1 (n at most 128).
constexpr Bits128 first_wires(unsigned n) { return n >= 128 ? ~Bits128{0} : bit128(n) - 1; }

// Index of the highest set bit; x must not be 0.
constexpr unsigned highest_bit(Bits128 x) {
  const std::uint64_t high = high_word(x);
  return high != 0 ? 127u - static_cast<unsigned>(std::countl_zero(high))
                   : 63u - static_cast<unsigned>(std::countl_zero(low_word(x)));
}

// Calls f(i) for every set bit i, in ascending order.
template <class F>
void for_each_bit(Bits128 x, F&& f) {
  for (std::uint64_t w = low_word(x); w != 0; w &= w - 1) f(static_cast<unsigned>(std::countr_zero(w)));
  for (std::uint64_t w = high_word(x); w != 0; w &= w - 1) f(64u + static_cast<unsigned>(std::countr_zero(w)));
}

// The Fx hash of a parity key: low word, then high word.
struct Bits128Hash {
  std::size_t operator()(Bits128 x) const noexcept {
    FxHasher h;
    h.add_u128(x);
    return h.finish();
  }
};

}  // namespace vorn::cnot_block
