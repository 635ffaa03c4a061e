// The ChaCha generator of grid synthesis: the block function against the published vectors and
// the twelve-round stream built on it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gridsynth/common/chacha.h"

using namespace gridsynth;

namespace {

std::vector<std::uint8_t> serialize(const ChaChaState& s) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : s)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  return out;
}

std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

TEST(ChaChaBlock, MatchesRfc8439Vectors) {
  std::array<std::uint8_t, 32> counting_key{};
  for (std::size_t i = 0; i < 32; ++i) counting_key[i] = static_cast<std::uint8_t>(i);
  struct Case {
    const char* name;
    std::array<std::uint8_t, 32> key;
    std::uint32_t counter;
    std::array<std::uint8_t, 12> nonce;
    const char* keystream;
  };
  const Case cases[] = {
      {"block function test vector",
       counting_key,
       1,
       {0, 0, 0, 0x09, 0, 0, 0, 0x4a, 0, 0, 0, 0},
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
      {"all-zero key and nonce, block 0",
       {},
       0,
       {},
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
  };
  for (const Case& c : cases) {
    const ChaChaState out = chacha_block(chacha_rfc_state(c.key, c.counter, c.nonce), 20);
    EXPECT_EQ(serialize(out), hex_bytes(c.keystream)) << c.name;
  }
}

TEST(ChaCha12Rng, StreamIsTwelveRoundBlocksWithA64BitCounter) {
  ChaCha12Rng::Seed seed{};
  for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
  ChaCha12Rng rng(seed);
  std::array<std::uint8_t, 12> no_nonce{};
  for (std::uint32_t block = 0; block < 3; ++block) {
    // Counter words 12-13 hold the block number, words 14-15 the stream number 0: with a zero
    // nonce that is the RFC layout with the same counter.
    const ChaChaState expected = chacha_block(chacha_rfc_state(seed, block, no_nonce), 12);
    for (std::size_t w = 0; w < 16; ++w) ASSERT_EQ(rng.next_u32(), expected[w]) << "block " << block << " word " << w;
  }
}

TEST(ChaCha12Rng, BytesAndWideWordsComeFromWholeWords) {
  ChaCha12Rng words = ChaCha12Rng::seed_from_u64(7);
  std::vector<std::uint32_t> w;
  for (int i = 0; i < 40; ++i) w.push_back(words.next_u32());

  ChaCha12Rng bytes = ChaCha12Rng::seed_from_u64(7);
  std::uint8_t three[3];
  bytes.fill_bytes(three, 3);
  EXPECT_EQ(three[0], static_cast<std::uint8_t>(w[0]));
  EXPECT_EQ(three[2], static_cast<std::uint8_t>(w[0] >> 16));
  // The unused fourth byte of the first word is dropped.
  EXPECT_EQ(bytes.next_u32(), w[1]);
  // A 64-bit draw takes the next two words, the first as the low half, across block borders too.
  for (std::size_t i = 2; i + 1 < w.size(); i += 2)
    EXPECT_EQ(bytes.next_u64(), (static_cast<std::uint64_t>(w[i + 1]) << 32) | w[i]) << "word " << i;
}

TEST(ChaCha12Rng, SeedsAreDeterministicAndDistinct) {
  ChaCha12Rng a = ChaCha12Rng::seed_from_u64(0), b = ChaCha12Rng::seed_from_u64(0), c = ChaCha12Rng::seed_from_u64(1);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next_u64(), b.next_u64());
  EXPECT_NE(ChaCha12Rng::seed_from_u64(0).next_u64(), c.next_u64());
  // The all-zero seed still gives a lively stream (the seed expansion moves away from 0).
  ChaCha12Rng zero = ChaCha12Rng::seed_from_u64(0);
  EXPECT_NE(zero.next_u32(), zero.next_u32());
}
