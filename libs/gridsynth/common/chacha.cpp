/*
 * Implements the block function and the seeded generator that reads its output word by word.
 * refill builds an input state from the constants, the eight key words, the 64-bit counter and a
 * zero stream number, runs twelve rounds, then advances the counter and rewinds index_. next_u32
 * refills only once all sixteen words are used; next_u64 and fill_bytes both draw through
 * next_u32, so every caller consumes one shared word stream.
 */
#include "gridsynth/common/chacha.h"

namespace gridsynth {

namespace {

// b must stay within 1..31, because a shift by 32 is undefined; the callers pass 16, 12, 8 and 7.
constexpr std::uint32_t rotl32(std::uint32_t x, int b) { return (x << b) | (x >> (32 - b)); }

// Each step uses the word the previous step changed, so the order of these twelve lines cannot be
// rearranged.
inline void quarter_round(ChaChaState& s, int a, int b, int c, int d) {
  s[a] += s[b];
  s[d] ^= s[a];
  s[d] = rotl32(s[d], 16);
  s[c] += s[d];
  s[b] ^= s[c];
  s[b] = rotl32(s[b], 12);
  s[a] += s[b];
  s[d] ^= s[a];
  s[d] = rotl32(s[d], 8);
  s[c] += s[d];
  s[b] ^= s[c];
  s[b] = rotl32(s[b], 7);
}

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

ChaChaState chacha_block(const ChaChaState& input, int rounds) {
  ChaChaState x = input;
  // Each pass runs a column round and then a diagonal round, so an odd rounds value is rounded up
  // to the next even count.
  for (int i = 0; i < rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Adding the input back word-wise, with wrap-around, gives the block its output.
  for (std::size_t i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

ChaChaState chacha_rfc_state(const std::array<std::uint8_t, 32>& key, std::uint32_t counter,
                             const std::array<std::uint8_t, 12>& nonce) {
  ChaChaState s{};
  for (std::size_t i = 0; i < 4; ++i) s[i] = kSigma[i];
  for (std::size_t i = 0; i < 8; ++i) s[4 + i] = load_le32(key.data() + 4 * i);
  s[12] = counter;
  for (std::size_t i = 0; i < 3; ++i) s[13 + i] = load_le32(nonce.data() + 4 * i);
  return s;
}

ChaCha12Rng::ChaCha12Rng(const Seed& seed) {
  for (std::size_t i = 0; i < 8; ++i) key_[i] = load_le32(seed.data() + 4 * i);
}

ChaCha12Rng ChaCha12Rng::seed_from_u64(std::uint64_t state) {
  constexpr std::uint64_t kMul = 6364136223846793005ULL;
  constexpr std::uint64_t kInc = 11634580027462260723ULL;
  Seed seed{};
  for (std::size_t chunk = 0; chunk < 8; ++chunk) {
    // Advancing first moves away from seeds of low Hamming weight.
    state = state * kMul + kInc;
    // A rot of 0 turns the left shift into a shift by 0 through the mask, not an undefined shift
    // by 32.
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<int>(state >> 59);
    const std::uint32_t x = (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    for (std::size_t b = 0; b < 4; ++b) seed[4 * chunk + b] = static_cast<std::uint8_t>(x >> (8 * b));
  }
  return ChaCha12Rng(seed);
}

void ChaCha12Rng::refill() {
  ChaChaState input{};
  for (std::size_t i = 0; i < 4; ++i) input[i] = kSigma[i];
  for (std::size_t i = 0; i < 8; ++i) input[4 + i] = key_[i];
  // The counter is split low word first, so counter 2^32 gives word 12 = 0 and word 13 = 1.
  input[12] = static_cast<std::uint32_t>(counter_);
  input[13] = static_cast<std::uint32_t>(counter_ >> 32);
  input[14] = 0;
  input[15] = 0;
  block_ = chacha_block(input, 12);
  ++counter_;
  index_ = 0;
}

std::uint32_t ChaCha12Rng::next_u32() {
  // Because index_ starts at 16, the first call generates block 0 before any word is read.
  if (index_ >= 16) refill();
  return block_[index_++];
}

std::uint64_t ChaCha12Rng::next_u64() {
  const std::uint64_t lo = next_u32();
  const std::uint64_t hi = next_u32();
  return (hi << 32) | lo;
}

void ChaCha12Rng::fill_bytes(std::uint8_t* dest, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const std::uint32_t word = next_u32();
    // A request for 5 bytes uses two words and discards the last three bytes of the second one.
    for (std::size_t b = 0; b < 4 && done < len; ++b) dest[done++] = static_cast<std::uint8_t>(word >> (8 * b));
  }
}

}  // namespace gridsynth
