#pragma once
// Parity tags: the Boolean function a qubit holds, written as a polynomial over GF(2) in the
// circuit's path variables, evaluated at one random point of GF(2^128). Equal functions give equal
// tags; two different functions of degree at most d collide with probability at most d / 2^128.
//
// Bit i of a tag is the coefficient of x^i; tag 0 is the constant 0 and tag 1 the constant 1, so
// bit 0 is the polarity: the tags of f and of (f XOR 1) differ in bit 0 only.
#include <cstdint>

#include "support/random_keys.h"

namespace vorn {

using ParityTag = unsigned __int128;

struct ParityState {
  ParityTag tag = 0;
  // Upper bound on the algebraic degree of the qubit's function: 0 for a constant, 1 for a fresh
  // variable.
  std::uint64_t degree = 0;
};

inline constexpr ParityTag parity_tag(std::uint64_t hi, std::uint64_t lo) {
  return (static_cast<ParityTag>(hi) << 64) | lo;
}
inline constexpr std::uint64_t tag_low(ParityTag tag) { return static_cast<std::uint64_t>(tag); }
inline constexpr std::uint64_t tag_high(ParityTag tag) { return static_cast<std::uint64_t>(tag >> 64); }

// A fresh variable drawn from `keys` (advancing them): a uniform random tag, degree 1.
inline ParityState fresh_parity_state(HashKeys& keys) {
  const Random128 r = take_random128(keys);
  return ParityState{parity_tag(r.hi, r.lo), 1};
}

// The same, from the calling thread's keys.
ParityState random_parity_tag();

// Product in GF(2^128) = GF(2)[x] / (x^128 + x^7 + x^2 + x + 1), by shift-and-add over the bits of
// b from bit 0 upward; it stops as soon as the remaining bits of b are all zero, so at most 128
// steps.
inline constexpr ParityTag gf128_multiply(ParityTag a, ParityTag b) {
  ParityTag product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    const bool carry = (a >> 127) != 0;
    a <<= 1;
    if (carry) a ^= 0x87;
    b >>= 1;
  }
  return product;
}

}  // namespace vorn
