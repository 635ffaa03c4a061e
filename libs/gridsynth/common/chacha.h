#pragma once
// The ChaCha stream cipher (RFC 8439 block function) used as a seeded random generator.
//
// `chacha_block` is the RFC's block function over a 16-word input state with a configurable
// number of rounds (20 for the RFC's cipher, 12 for the generator). `ChaCha12Rng` lays out its
// state as a random generator: the 32-byte seed is the key, words 12-13 hold a 64-bit block
// counter (low word first) and words 14-15 a 64-bit stream number, fixed at 0. Output words are
// read in order, block after block; bytes are the words' little-endian bytes, and a request for
// bytes that ends inside a word discards the rest of that word.
#include <array>
#include <cstddef>
#include <cstdint>

namespace gridsynth {

using ChaChaState = std::array<std::uint32_t, 16>;

// The RFC 8439 block function: `rounds` rounds (an even count; each pair is a column round and a
// diagonal round) over `input`, then the input added word-wise.
ChaChaState chacha_block(const ChaChaState& input, int rounds);

// The input state of the RFC's ChaCha20 cipher: constants, 32-byte key, 32-bit block counter,
// 96-bit nonce.
ChaChaState chacha_rfc_state(const std::array<std::uint8_t, 32>& key, std::uint32_t counter,
                             const std::array<std::uint8_t, 12>& nonce);

class ChaCha12Rng {
 public:
  using Seed = std::array<std::uint8_t, 32>;

  explicit ChaCha12Rng(const Seed& seed);

  // The 32-byte seed expanded from a 64-bit one: eight outputs of the PCG32 generator
  // (multiplier 6364136223846793005, increment 11634580027462260723, state advanced before each
  // output, XSH-RR output), each written little-endian.
  static ChaCha12Rng seed_from_u64(std::uint64_t seed);

  std::uint32_t next_u32();
  std::uint64_t next_u64();  // two words, the first one low
  void fill_bytes(std::uint8_t* dest, std::size_t len);

  friend bool operator==(const ChaCha12Rng&, const ChaCha12Rng&) = default;

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;  // the next block to generate
  ChaChaState block_{};
  std::size_t index_ = 16;  // next unread word of block_; 16 = exhausted
};

}  // namespace gridsynth
