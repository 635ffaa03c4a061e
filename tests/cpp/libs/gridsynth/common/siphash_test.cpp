// SipHash of grid synthesis: the round function against the published vectors, incremental
// writes and the keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "gridsynth/common/siphash.h"

using namespace gridsynth;

TEST(SipHash, RoundFunctionMatchesThePublishedVectors) {
  // The SipHash paper's vectors for SipHash-2-4, key 00..0f: the same code runs with 1-3 rounds.
  const SipKeys keys{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::uint8_t message[15];
  for (int i = 0; i < 15; ++i) message[i] = static_cast<std::uint8_t>(i);
  SipHasher empty(keys, 2, 4);
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
  SipHasher fifteen(keys, 2, 4);
  fifteen.write(message, 15);
  EXPECT_EQ(fifteen.finish(), 0xa129ca6149be45e5ULL);
  EXPECT_NE(siphash13(keys, message, 15), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, IncrementalWritesEqualOneShot) {
  const SipKeys keys{0x1234, 0x5678};
  std::uint8_t bytes[37];
  for (int i = 0; i < 37; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t split : {0, 1, 7, 8, 9, 20, 37}) {
    SipHasher h(keys);
    h.write(bytes, split);
    h.write(bytes + split, 37 - split);
    EXPECT_EQ(h.finish(), siphash13(keys, bytes, 37)) << "split at " << split;
  }
  // The length enters the last block, and the keys matter.
  EXPECT_NE(siphash13(keys, bytes, 8), siphash13(keys, bytes, 9));
  EXPECT_NE(siphash13(keys, bytes, 8), siphash13(SipKeys{0x1235, 0x5678}, bytes, 8));
  EXPECT_FALSE(SipKeys::random().k0 == SipKeys::random().k0 && SipKeys::random().k1 == SipKeys::random().k1);
}
