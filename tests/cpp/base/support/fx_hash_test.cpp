// The Fx hash: byte strings of every length class, and words.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/bigint.h"
#include "support/fx_hash.h"

namespace vorn {
namespace {

TEST(AngleFxHash, ByteStringsOfEveryLengthClass) {
  struct Case {
    std::size_t len;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0xbc13060e2d1aac79ULL},  {3, 0x3779575c0cdfc466ULL},  {5, 0x57442e217516e99eULL},
      {8, 0x2f0bc697c05db0fdULL},  {16, 0x0dd678e0002cf747ULL}, {17, 0xfafa44e08f13489aULL},
      {32, 0xc205df71d8241b19ULL}, {33, 0x6abbe1f64010b292ULL},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(c.len);
    for (std::size_t i = 0; i < c.len; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(fx_hash_bytes(bytes.data(), bytes.size()), c.expected) << "length " << c.len;
  }
}

TEST(AngleFxHash, WordsAddMultiplyAndRotate) {
  FxHasher h;
  h.add(1);
  h.add(2);
  h.add(3);
  EXPECT_EQ(h.finish(), 0xcb7c8430f94d10faULL);
  EXPECT_EQ(fx_hash_u64(~std::uint64_t{0}), 0x57467558ec3b2a14ULL);
  // A 128-bit key is its low word, then its high word.
  FxHasher wide;
  wide.add_u128((u128(7) << 64) | 5);
  FxHasher words;
  words.add(5);
  words.add(7);
  EXPECT_EQ(wide.finish(), words.finish());
}

}  // namespace
}  // namespace vorn
