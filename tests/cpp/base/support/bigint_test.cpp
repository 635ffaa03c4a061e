// The integer helpers shared by the exact arithmetic: bit lengths, gcds, floor and Euclidean
// division, and the conversions between GMP integers and 128-bit words.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/bigint.h"

namespace vorn {
namespace {

// 2^64 as a signed 128-bit word, used below as a round-trip value whose low 64 bits are zero.
constexpr i128 kTwo64 = i128(1) << 64;

// bit_length of a negative number counts its magnitude, so -8 takes 4 bits. euclid_mod stays
// non-negative even for a negative divisor: -7 = 2*(-4) + 1 gives 1.
TEST(RationalIntegerHelpers, BitLengthGcdAndDivisions) {
  EXPECT_EQ(bit_length(std::uint64_t{0}), 0u);
  EXPECT_EQ(bit_length(mpz_class(0)), 0u);
  EXPECT_EQ(bit_length(mpz_class(-8)), 4u);
  EXPECT_EQ(bit_length(u128(1) << 100), 101u);
  EXPECT_EQ(gcd_u64(0, 12), 12u);
  EXPECT_EQ(gcd_u64(48, 180), 12u);
  EXPECT_EQ(gcd_u128(u128(15) << 90, u128(6) << 70), u128(3) << 71);
  EXPECT_EQ(floor_div(mpz_class(-7), mpz_class(2)), -4);
  EXPECT_EQ(ceil_div(mpz_class(-7), mpz_class(2)), -3);
  EXPECT_EQ(euclid_mod(mpz_class(-7), mpz_class(-4)), 1);
  EXPECT_EQ(floor_div(i128(7), i128(-2)), -4);
  EXPECT_EQ(ceil_div(i128(7), i128(-2)), -3);
  EXPECT_EQ(euclid_mod(i128(-7), i128(4)), 1);
  // Both i128 limits, -1, 0 and -2^64 must survive the trip through GMP unchanged.
  for (i128 x : {std::numeric_limits<i128>::min(), std::numeric_limits<i128>::max(), i128(-1), i128(0), -kTwo64}) {
    const mpz_class z = mpz_from_i128(x);
    EXPECT_TRUE(mpz_fits_i128(z.get_mpz_t()));
    EXPECT_TRUE(mpz_to_i128(z.get_mpz_t()) == x);
  }
  // 2^127 is one past the i128 maximum, -2^127 is exactly its minimum, and one below that no
  // longer fits.
  const mpz_class too_big = mpz_from_u128(u128(1) << 127);
  EXPECT_FALSE(mpz_fits_i128(too_big.get_mpz_t()));
  EXPECT_TRUE(mpz_fits_i128(mpz_class(-too_big).get_mpz_t()));
  EXPECT_FALSE(mpz_fits_i128(mpz_class(-too_big - 1).get_mpz_t()));
}

}  // namespace
}  // namespace vorn
