// The real-number foundation of grid synthesis: the Real type's rounding rules, the working
// precision and the constants, the trigonometric series, and the numeric helpers. Real results
// are checked exactly where the rounding is prescribed and against MPFR at 8000 bits otherwise.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gridsynth/common/math.h"
#include "gridsynth_real_testing.h"

namespace gridsynth {
namespace {

using testing_support::close_to;
using testing_support::expect_fault;
using testing_support::force_constants_as_synthesis_does;
using testing_support::PrecisionScope;
using testing_support::real;
using testing_support::Ref;

// ---------------------------------------------------------------------------------------------
// Real

TEST(GridsynthReal, ArithmeticRoundsOnceAtTheLargerPrecision) {
  // At 1000 bits the working precision is never the limit here, so the operands' own precisions
  // decide the rounding.
  PrecisionScope scope(1000);
  // 1 + 2^-40 needs 41 bits: at 8 bits it rounds to 1, at 64 it is exact.
  Real one8 = Real::from_int(1L, 8);
  Real tiny64 = Real::from_int(1L, 64).mul_2exp(-40);
  // The sum rounds once at max(8, 64) = 64 bits, where 1 + 2^-40 is exact.
  Real sum = one8 + tiny64;
  EXPECT_EQ(sum.precision(), 64u);
  EXPECT_EQ(sum, Real::from_int(1L, 64) + tiny64);
  EXPECT_GT(sum, one8);
  // With both operands at 8 bits, 1 + 2^-40 rounds back to 1.
  Real small_sum = one8 + Real::from_int(1L, 8).mul_2exp(-40);
  EXPECT_EQ(small_sum.precision(), 8u);
  EXPECT_EQ(small_sum, one8);

  // 1/3 = 0.0101010101…₂: five significant bits round down to 0.0101010₂, four round up to
  // 0.0101100₂.
  Real third = Real::from_int(1L, 5) / Real::from_int(3L, 5);
  // The exact 5-bit operands give a quotient rounded at 5 bits to 21/64.
  EXPECT_EQ(third, real(0.328125));
  // Half to even: 17 at 4 bits sits between 16 and 18 and goes to 16; 19 between 18 and 20 to 20.
  EXPECT_EQ(Real::from_int(17L, 4), real(16.0));
  EXPECT_EQ(Real::from_int(19L, 4), real(20.0));
  // Three-bit values near 0.1 are 0.09375 and 0.109375, with midpoint 0.1015625. 0.1 is below the
  // midpoint, so it rounds down.
  EXPECT_EQ(Real::from_double(0.1, 3), real(0.09375));
}

TEST(GridsynthReal, PrecisionMarkersAndRoundingToTheWorkingPrecision) {
  PrecisionScope scope(16);
  Real wide = Real::from_int(1L, 64) + Real::from_int(1L, 64).mul_2exp(-30);
  // rounded() narrows a wider value to the working precision: 1 + 2^-30 at 16 bits becomes 1.
  EXPECT_EQ(wide.rounded().precision(), 16u);
  EXPECT_EQ(wide.rounded(), real(1.0));
  Real narrow = Real::from_int(3L, 4);
  EXPECT_EQ(narrow.rounded().precision(), 4u);  // never widened
  // at_working widens the marker without changing the value.
  EXPECT_EQ(narrow.at_working().precision(), 16u);
  EXPECT_EQ(narrow.at_working(), narrow);
  // A default Real and from_int without a precision both take the working precision. The default
  // value is zero.
  EXPECT_EQ(Real().precision(), 16u);
  EXPECT_TRUE(Real().is_zero());
  EXPECT_EQ(Real::from_int(5L).precision(), 16u);
  // 1/3 = 0.01010101…₂ keeps four significant bits 1010 followed by 1 and more bits, so it rounds
  // up to 0.01011₂ = 11/32.
  EXPECT_EQ((Real::from_int(1L, 64) / Real::from_int(3L, 64)).with_precision(4), real(0.34375));
}

TEST(GridsynthReal, ExactOperationsKeepEveryBit) {
  Real x = Real::from_int(1L, 64) + Real::from_int(1L, 64).mul_2exp(-63);
  Real product = x.mul_exact(x);  // 1 + 2^-62 + 2^-126
  EXPECT_EQ(product.precision(), 64u);
  // The MPFR reference is built at 200 bits, where 1 + 2^-62 + 2^-126 is exact.
  Ref expected(200);
  mpfr_set_ui(expected.get(), 1, MPFR_RNDN);
  Ref part(200);
  mpfr_set_ui_2exp(part.get(), 1, -62, MPFR_RNDN);
  mpfr_add(expected.get(), expected.get(), part.get(), MPFR_RNDN);
  mpfr_set_ui_2exp(part.get(), 1, -126, MPFR_RNDN);
  mpfr_add(expected.get(), expected.get(), part.get(), MPFR_RNDN);
  EXPECT_EQ(mpfr_cmp(product.raw(), expected.get()), 0);
  // The extra bits take part in the next operation, which then rounds at the marker.
  Real next = product + Real::from_int(0L, 64);
  EXPECT_NE(next, product);
  EXPECT_EQ(next, Real::from_int(1L, 64) + Real::from_int(1L, 64).mul_2exp(-62));

  // mul_2exp scales exactly (3 · 2^-2 = 0.75), and abs flips the sign of a negative value.
  EXPECT_EQ(real(3.0).mul_2exp(-2), real(0.75));
  EXPECT_EQ((-real(2.5)).abs(), real(2.5));
}

// Short reals keep their digits inside the value, long ones on the heap; copies and moves between
// the two kinds keep every bit and the marker, and a move assignment trades the two values.
TEST(GridsynthReal, CopiesAndMovesAcrossStorageKinds) {
  const Real short_value = Real::from_ratio(mpz_class(1), mpz_class(3), 100);
  const Real long_value = Real::from_ratio(mpz_class(2), mpz_class(7), 3000);
  // Equal values are not enough: the precision markers must match too.
  const auto same = [](const Real& x, const Real& y) { return x == y && x.precision() == y.precision(); };
  for (const Real* original : {&short_value, &long_value}) {
    Real copy(*original);
    EXPECT_TRUE(same(copy, *original));
    Real moved(std::move(copy));
    EXPECT_TRUE(same(moved, *original));
    // Every ordered pair of short and long values is tried, so both copy and move assignment cross
    // in each direction between the two storage kinds.
    for (const Real* other : {&short_value, &long_value}) {
      Real target(*other);
      target = *original;
      EXPECT_TRUE(same(target, *original));
      Real a(*original), b(*other);
      a = std::move(b);
      EXPECT_TRUE(same(a, *other));
      EXPECT_TRUE(same(b, *original));
    }
  }
  // A product carries more bits than its marker; a copy keeps them all.
  const Real product = long_value.mul_exact(long_value);
  // kept starts as a default Real at the working precision before the assignment replaces it.
  Real kept;
  kept = product;
  EXPECT_TRUE(kept == product);
}

TEST(GridsynthReal, ZeroHasNoSignAndComparisonsAreExact) {
  // Negating zero leaves no sign bit.
  Real zero = -Real::from_int(0L, 64);
  EXPECT_EQ(mpfr_signbit(zero.raw()), 0);
  // A negative number times zero gives a zero with sign 0 and a clear MPFR sign bit.
  EXPECT_EQ((real(-3.0) * Real::from_int(0L, 64)).sign(), 0);
  EXPECT_EQ(mpfr_signbit((real(-3.0) * Real::from_int(0L, 64)).raw()), 0);
  EXPECT_EQ(zero.to_string(), "0");
  // Comparison is by value, not by marker.
  EXPECT_EQ(Real::from_int(1L, 64), Real::from_int(1L, 2000));
  // The two sides differ only by 2^-63.
  EXPECT_LT(Real::from_int(1L, 64), Real::from_int(1L, 64) + Real::from_int(1L, 64).mul_2exp(-63));
}

TEST(GridsynthReal, IntegerPartsAndConversions) {
  struct Case {
    double x;
    long floor, ceil, round;
  };
  // Ties round away from zero: 2.5 → 3, −2.5 → −3, 0.5 → 1, −0.5 → −1. 0x1p51 + 0.5 is exact in
  // binary64, so it is a true tie and rounds up.
  const std::vector<Case> cases = {
      {2.5, 2, 3, 3},
      {-2.5, -3, -2, -3},
      {2.4, 2, 3, 2},
      {-0.5, -1, 0, -1},
      {0.5, 0, 1, 1},
      {7.0, 7, 7, 7},
      {-7.0, -7, -7, -7},
      {0.0, 0, 0, 0},
      {-2.6, -3, -2, -3},
      {-2.4, -3, -2, -2},
      {1e-30, 0, 1, 0},
      {-1e-30, -1, 0, 0},
      {0x1p62, 1L << 62, 1L << 62, 1L << 62},
      {0.75, 0, 1, 1},
      {-0.75, -1, 0, -1},
      {0.25, 0, 1, 0},
      {-0.25, -1, 0, 0},
      {3.75, 3, 4, 4},
      {-3.25, -4, -3, -3},
      {0x1p51 + 0.5, 1L << 51, (1L << 51) + 1, (1L << 51) + 1},
  };
  for (const Case& c : cases) {
    for (std::uint64_t precision : {64, 200}) {  // one limb and several
      // Every case is exact at both precisions, so only floor, ceil and round do any rounding.
      Real x = Real::from_double(c.x, precision);
      EXPECT_EQ(x.floor(), c.floor) << c.x;
      EXPECT_EQ(x.ceil(), c.ceil) << c.x;
      EXPECT_EQ(x.round(), c.round) << c.x;
    }
  }
  // Halves n/2 on both sides of the machine-integer range; a tie rounds away from zero.
  for (const char* text : {"1152921504606846977", "2305843009213693953", "9223372036854775807", "9223372036854775809",
                           "18446744073709551615", "2658455991569831745807614120560689153"}) {
    for (int sign : {1, -1}) {
      // Each n is odd, so n·2^-1 lies exactly halfway between its floor and ceil, which GMP
      // computes independently. A tie goes to ceil when n is positive and to floor when n is
      // negative.
      const mpz_class n = mpz_class(text) * sign;
      // 200 bits hold every n in the list exactly, so the halving is exact.
      const Real x = Real::from_int(n, 200).mul_2exp(-1);
      mpz_class floor, ceil;
      mpz_fdiv_q_2exp(floor.get_mpz_t(), n.get_mpz_t(), 1);
      mpz_cdiv_q_2exp(ceil.get_mpz_t(), n.get_mpz_t(), 1);
      EXPECT_EQ(x.floor(), floor) << n;
      EXPECT_EQ(x.ceil(), ceil) << n;
      EXPECT_EQ(x.round(), sign > 0 ? ceil : floor) << n;
    }
  }
  mpz_class big("123456789012345678901234567890");
  EXPECT_EQ(Real::from_int(big, 200).floor(), big);
  // 1/3 at 200 bits converts to the nearest binary64, the same value as 1.0/3.0.
  EXPECT_EQ(Real::from_ratio(1, 3, 200).to_double(), 1.0 / 3.0);
  // 1 + 2^-53 is a binary64 tie and goes to the even neighbour 1.
  EXPECT_EQ((Real::from_int(1L, 100) + Real::from_int(1L, 100).mul_2exp(-53)).to_double(), 1.0);
  // to_string prints the full exact decimal expansion of the binary64 nearest 0.1, in scientific
  // form.
  EXPECT_EQ(real(0.1).to_string(), "1.000000000000000055511151231257827021181583404541015625e-1");
  EXPECT_EQ(Real::from_double(-1.5, 64).to_string(), "-1.5e0");
}

TEST(GridsynthReal, OperationsOutsideTheDomainAreFaults) {
  // Division by a zero Real or a zero mpz, a ratio with denominator 0, and a negative power of
  // zero all report this infinity message.
  const std::string infinity = "arithmetic operations with the infinity are not allowed!";
  expect_fault([] { (void)(real(1.0) / Real::from_int(0L, 64)); }, infinity);
  expect_fault([] { (void)(real(1.0) / mpz_class(0)); }, infinity);
  expect_fault([] { (void)Real::from_ratio(1, 0, 64); }, infinity);
  expect_fault([] { (void)Real::from_int(0L, 64).powi(-2); }, infinity);
  expect_fault([] { (void)real(-1.0).ln(); }, "math domain error");
  expect_fault([] { (void)real(0.0).ln(); }, "math domain error");
  expect_fault([] { (void)real(-4.0).sqrt_at(64); }, "square root of a negative real");
  expect_fault([] { (void)Real::from_double(NAN); }, "a real must be finite");
}

TEST(GridsynthReal, RoundedFunctionsMatchMpfr) {
  PrecisionScope scope(300);
  Real x = Real::from_ratio(7, 3, 300);
  // Ref copies x into an MPFR value, and MPFR's correctly rounded log is the reference.
  Ref ref(x);
  mpfr_log(ref.get(), ref.get(), MPFR_RNDN);
  EXPECT_TRUE(close_to(x.ln(), ref.get(), 299));
  Ref pow(x);
  mpfr_pow_si(pow.get(), pow.get(), -4, MPFR_RNDN);
  EXPECT_TRUE(close_to(x.powi(-4), pow.get(), 299));
  // powi(2) must equal a single multiplication, and powi(0) must equal 1 at 300 bits.
  EXPECT_EQ(x.powi(2), x * x);
  EXPECT_EQ(x.powi(0), Real::from_int(1L, 300));
  // 7/3 rounded at 300 bits, times the integer 3, must round back to exactly 7.
  EXPECT_EQ(x * mpz_class(3), Real::from_int(7L, 300));
}

// ---------------------------------------------------------------------------------------------
// Working precision and constants

TEST(GridsynthConstants, FreshProcessStartsAt1000BitsAndFixesPiAtFirstUse) {
  // The flag is saved so that later death tests keep their style. The threadsafe style re-executes
  // the test binary, which gives the child a fresh process.
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A re-executed child sees the process state before any test touched it.
  EXPECT_EXIT(
      {
        int failures = 0;
        if (get_precision() != 1000) failures |= 1;
        set_precision(64);
        const Real& two_pi = TWO_PI();  // forcing 2π computes π first
        if (PI().precision() != 64) failures |= 2;
        if (two_pi != PI().mul_2exp(1)) failures |= 4;
        set_precision(500);
        if (PI().precision() != 64 || TWO_PI().precision() != 64) failures |= 8;
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
  // Restores the style saved before the death test.
  GTEST_FLAG_SET(death_test_style, saved_style);
}

TEST(GridsynthConstants, PiIsTheQuotientOfItsThreeHundredDigits) {
  // The constants are built at the precision synthesis uses before π is inspected.
  force_constants_as_synthesis_does();
  const Real& pi = PI();
  mpz_class digits(
      "314159265358979323846264338327950288419716939937510582097494"
      "459230781640628620899862803482534211706798214808651328230664"
      "709384460955058223172535940812848111745028410270193852110555"
      "964462294895493038196442881097566593344612847564823378678316"
      "527120190914564856692346034861045432664821339360726024914127");
  mpz_class denominator;
  mpz_ui_pow_ui(denominator.get_mpz_t(), 10, 299);
  // The 300-digit integer divided by 10^299 at π's own precision must equal the stored π exactly.
  EXPECT_EQ(pi, Real::from_int(digits, pi.precision()) / Real::from_int(denominator, pi.precision()));
  Ref exact_pi;
  mpfr_const_pi(exact_pi.get(), MPFR_RNDN);
  // The 300 decimal digits limit the agreement with MPFR's π to about 990 bits.
  EXPECT_TRUE(close_to(pi, exact_pi.get(), 990));
  EXPECT_EQ(TWO_PI(), pi.mul_2exp(1));
  // Both calls return the same object, so π is computed once and cached.
  EXPECT_EQ(&PI(), &pi);  // computed once and kept
}

TEST(GridsynthConstants, IbigToRealRoundsToTheWorkingPrecision) {
  PrecisionScope scope(8);
  EXPECT_EQ(ibig_to_real(mpz_class(257)), real(256.0));  // 9 bits, tie to even
  // 259 needs 9 bits and lies halfway between 258 and 260. The tie goes to the even 8-bit
  // mantissa, which is 260.
  EXPECT_EQ(ibig_to_real(mpz_class(259)), real(260.0));
  EXPECT_EQ(ibig_to_real(mpz_class(-255)).precision(), 8u);
  // −255 fits in 8 bits, so it is exact.
  EXPECT_EQ(ibig_to_real(mpz_class(-255)), real(-255.0));
}

// The reference reduction: n = ⌊x / 2π⌋ from a very precise quotient, then x − n·2π exactly.
Real reference_reduction(const Real& x) {
  const Real& two_pi = TWO_PI();
  // At 20000 bits the quotient's floor is unambiguous even for the largest test argument.
  Ref quotient(20000);
  mpfr_div(quotient.get(), x.raw(), two_pi.raw(), MPFR_RNDN);
  mpfr_floor(quotient.get(), quotient.get());
  Ref r(20000);
  mpfr_mul(r.get(), quotient.get(), two_pi.raw(), MPFR_RNDN);
  mpfr_sub(r.get(), x.raw(), r.get(), MPFR_RNDN);
  // The remainder is rounded at the larger of the precisions of x and 2π.
  Real reduced = Real::from_mpfr(r.get(), std::max(x.precision(), two_pi.precision()));
  // Values in (π, 2π) fold down by 2π, so the result lies in (−π, π].
  if (reduced <= PI()) return reduced;
  return reduced - two_pi;
}

TEST(GridsynthConstants, TrigArgumentReducesIntoTheHalfOpenInterval) {
  force_constants_as_synthesis_does();
  PrecisionScope scope(200);
  const Real& pi = PI();
  EXPECT_EQ(trig_argument(pi), pi);
  // The interval is half-open at −π, so −π maps to π.
  EXPECT_EQ(trig_argument(-pi), pi);
  EXPECT_TRUE(trig_argument(TWO_PI()).is_zero());
  EXPECT_TRUE(trig_argument(Real::from_int(0L)).is_zero());

  Real three_halves_pi = (pi * Real::from_int(3L)).mul_2exp(-1);
  Real minus_half_pi = -pi.mul_2exp(-1);
  Ref half_pi;
  mpfr_const_pi(half_pi.get(), MPFR_RNDN);
  mpfr_div_2ui(half_pi.get(), half_pi.get(), 1, MPFR_RNDN);
  mpfr_neg(half_pi.get(), half_pi.get(), MPFR_RNDN);
  // 3π/2 and −π/2 both reduce to −π/2, checked against MPFR to 190 bits.
  EXPECT_TRUE(close_to(trig_argument(three_halves_pi), half_pi.get(), 190));
  EXPECT_TRUE(close_to(trig_argument(minus_half_pi), half_pi.get(), 190));

  for (double x : {7.0, -7.0, 3.0, -3.0, 1e6, -1e6, 1e-300, -1e-300, 123456.789}) {
    Real arg = Real::from_double(x);
    Real reduced = trig_argument(arg);
    // Beyond the range checks, the reduction must match the reference exactly. The values include
    // many turns (±1e6) and arguments too small to move (±1e-300).
    EXPECT_EQ(reduced, reference_reduction(arg)) << x;
    EXPECT_GT(reduced, -pi) << x;
    EXPECT_LE(reduced, pi) << x;
  }
}

TEST(GridsynthConstants, SeriesMatchMpfrAtEveryPrecision) {
  force_constants_as_synthesis_does();
  for (uint64_t p : {16u, 64u, 300u, 1000u}) {
    PrecisionScope scope(p);
    for (double x : {0.3, -0.3, 1.0, 2.9, -3.1, 10.0, -100.5, 1e-5}) {
      Real arg = Real::from_double(x);
      Ref cos_ref(arg);
      mpfr_cos(cos_ref.get(), cos_ref.get(), MPFR_RNDN);
      Ref sin_ref(arg);
      mpfr_sin(sin_ref.get(), sin_ref.get(), MPFR_RNDN);
      // π is good to about 990 bits, which bounds what a reduced argument can give.
      long bits = static_cast<long>(std::min<uint64_t>(p, 990)) - 8;
      EXPECT_TRUE(close_to(cos_series(arg), cos_ref.get(), bits)) << "cos " << x << " at " << p;
      EXPECT_TRUE(close_to(sin_series(arg), sin_ref.get(), bits)) << "sin " << x << " at " << p;
    }
  }
}

// The series run at the working precision p like every other real of the search: each product,
// quotient and sum is rounded to p bits, although the reduced argument carries π's 2048 bits.
TEST(GridsynthConstants, SeriesRoundEveryStepToTheWorkingPrecision) {
  force_constants_as_synthesis_does();
  for (uint64_t p : {24u, 64u, 200u}) {
    PrecisionScope scope(p);
    for (double x : {0.3, -2.9, 10.0, 1e-5}) {
      const Real r = trig_argument(Real::from_double(x));
      // q = −r² rounded at p bits. Each new term is the previous one times q, divided by n(n − 1),
      // with n stepping by 2. For the cosine n starts at 2, and for the sine at 3.
      const Real q = -(r * r).at_working();
      const auto reference = [&](Real sum, Real term, long n) {
        // The loop adds at most p − 1 terms and stops early once adding a term leaves the sum
        // unchanged.
        for (uint64_t i = 1; i < p; ++i, n += 2) {
          term = ((term * q).at_working() / Real::from_int(n * (n - 1), p)).at_working();
          Real next = (sum + term).at_working();
          if (next == sum) break;
          sum = std::move(next);
        }
        return sum;
      };
      const Real cos_value = cos_series(Real::from_double(x));
      const Real sin_value = sin_series(Real::from_double(x));
      // The cosine starts from 1 at p bits; the sine starts from r itself and keeps r's marker
      // when the first term already leaves it unchanged.
      EXPECT_EQ(cos_value.precision(), p) << x;
      EXPECT_EQ(cos_value, reference(Real::from_int(1L, p), Real::from_int(1L, 1), 2)) << "cos " << x << " at " << p;
      EXPECT_EQ(sin_value, reference(r, r, 3)) << "sin " << x << " at " << p;
    }
  }
}

TEST(GridsynthConstants, SeriesEdgeCases) {
  force_constants_as_synthesis_does();
  {
    PrecisionScope scope(100);
    // Zero is the trivial case: cos gives exactly 1 and sin gives exactly zero.
    EXPECT_EQ(cos_series(Real::from_int(0L)), Real::from_int(1L));
    EXPECT_TRUE(sin_series(Real::from_int(0L)).is_zero());
  }
  {
    PrecisionScope scope(1);
    Real x = Real::from_double(2.5, 53);
    // At p = 1 a loop bounded by i < p adds no terms. The cosine is therefore its starting 1, and
    // the sine is the reduced argument itself.
    EXPECT_EQ(cos_series(x), Real::from_int(1L, 1));
    EXPECT_EQ(sin_series(x), trig_argument(x));
    // −40 lies outside (−π, π], so this checks that reduction still happens when no series terms
    // are added.
    Real far = Real::from_double(-40.0, 53);
    EXPECT_EQ(cos_series(far), Real::from_int(1L, 1));
    EXPECT_EQ(sin_series(far), trig_argument(far));
  }
}

// ---------------------------------------------------------------------------------------------
// Numeric helpers

TEST(GridsynthMath, SquareRootsOfTwo) {
  PrecisionScope scope(300);
  Real s = sqrt2_real();
  EXPECT_EQ(s.precision(), 300u);
  Ref ref(300);
  mpfr_sqrt_ui(ref.get(), 2, MPFR_RNDN);
  // sqrt2_real is the correctly rounded √2 at the working precision.
  EXPECT_EQ(mpfr_cmp(s.raw(), ref.get()), 0);

  struct Case {
    int64_t n;
    Real expected;
  };
  // Even n give exact powers of two, such as 2^(−64/2) = 2^-32. Odd n give √2 times a power of
  // two, such as √2^5 = 4√2 and √2^-3 = √2/4.
  const std::vector<Case> cases = {
      {0, Real::from_int(1L)},
      {1, s},
      {2, Real::from_int(2L)},
      {-1, s.mul_2exp(-1)},
      {-2, Real::from_int(1L).mul_2exp(-1)},
      {-3, s.mul_2exp(-2)},
      {5, s.mul_2exp(2)},
      {-64, Real::from_int(1L).mul_2exp(-32)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sqrt2_pow_real(c.n), c.expected) << c.n;
    EXPECT_EQ(sqrt2_pow_real(c.n).precision(), 300u) << c.n;
  }
}

TEST(GridsynthMath, SqrtRealRoundsItsArgumentFirst) {
  PrecisionScope scope(64);
  EXPECT_EQ(sqrt_real(Real::from_int(2L)), sqrt2_real());
  Real wide = Real::from_int(2L, 2000) + Real::from_int(1L, 2000).mul_2exp(-1000);
  Real root = sqrt_real(wide);
  EXPECT_EQ(root.precision(), 64u);
  // The square root is taken at the working precision of 64 bits, after the argument has been
  // rounded.
  EXPECT_EQ(root, sqrt2_real());  // the 2^-1000 is rounded away before the root
  // The square root of zero is zero.
  EXPECT_TRUE(sqrt_real(Real::from_int(0L)).is_zero());
}

TEST(GridsynthMath, RealSign) {
  EXPECT_EQ(real_sign(real(-0.5)), std::strong_ordering::less);
  EXPECT_EQ(real_sign(real(0.0)), std::strong_ordering::equal);
  EXPECT_EQ(real_sign(-real(0.0)), std::strong_ordering::equal);
  // A tiny positive value at 2000 bits still reports greater, and negative zero reports equal.
  EXPECT_EQ(real_sign(Real::from_int(1L, 2000).mul_2exp(-1500)), std::strong_ordering::greater);
}

TEST(GridsynthMath, FloorSqrt) {
  PrecisionScope scope(200);
  struct Case {
    Real x;
    long expected;
  };
  const std::vector<Case> cases = {
      {real(0.0), 0}, {real(3.99), 1}, {real(4.0), 2}, {real(0.5), 0}, {real(1.0), 1}, {real(99.999), 9},
  };
  for (const Case& c : cases) EXPECT_EQ(floorsqrt(c.x), c.expected) << c.x.to_string();
  // Brute force: every integer n and n just below it.
  for (long n = 0; n <= 300; ++n) {
    // std::sqrt can be off by one after rounding, so the two loops move root to the exact integer
    // floor.
    long root = static_cast<long>(std::sqrt(static_cast<double>(n)));
    while (root * root > n) --root;
    while ((root + 1) * (root + 1) <= n) ++root;
    EXPECT_EQ(floorsqrt(Real::from_int(n)), root) << n;
    if (n > 0) {
      Real below = Real::from_int(n) - Real::from_int(1L).mul_2exp(-100);
      // A value just below a perfect square n must floor to root − 1, and any other value to root.
      long expected = root * root == n ? root - 1 : root;
      EXPECT_EQ(floorsqrt(below), expected) << n;
    }
  }
  // 10^78 needs 260 bits; below that precision mid² itself would be rounded.
  PrecisionScope wide(400);
  // big is 10^39, so square is 10^78.
  mpz_class big("1000000000000000000000000000000000000000");
  Real square = Real::from_int(mpz_class(big * big));
  EXPECT_EQ(floorsqrt(square), big);
  EXPECT_EQ(floorsqrt(square - Real::from_int(1L)), big - 1);
  expect_fault([] { (void)floorsqrt(real(-0.25)); }, "Negative input to floorsqrt");
}

TEST(GridsynthMath, FloorLog) {
  PrecisionScope scope(200);
  struct Case {
    double x, y;
    long n;
    double r;
  };
  // The test expects x = r·y^n with 1 ≤ r ≤ y. For example, 5 = 1.25·2^2 and 0.375 = 1.5·2^-2.
  // Exact positive powers land on r = y one step lower: 8 gives n = 2, r = 2.
  const std::vector<Case> cases = {
      {5, 2, 2, 1.25},
      {2, 2, 0, 2},
      {0.5, 2, -1, 1},
      {0.375, 2, -2, 1.5},
      {1, 2, 0, 1},
      {8, 2, 2, 2},
      {1000, 10, 2, 10},
      {1024, 2, 9, 2},
      {3, 2, 1, 1.5},
      // Exact negative powers: y^-k lands on r = 1 when k is a power of two, and on r = y one
      // step lower otherwise (the strict descent test treats it like a positive power).
      {0.25, 2, -2, 1},
      {0.0625, 2, -4, 1},
      {0.125, 2, -4, 2},
  };
  for (const Case& c : cases) {
    // n is a GMP integer, which is why the loop below reads it with get_si.
    auto [n, r] = floor_log(real(c.x), real(c.y));
    EXPECT_EQ(n, c.n) << c.x << " base " << c.y;
    EXPECT_EQ(r, real(c.r)) << c.x << " base " << c.y;
  }
  // Base 1 + √2, the only base the search uses: n = ⌊log x⌋ and x = r·λ^n with 1 <= r < λ.
  Real lambda = Real::from_int(1L) + sqrt2_real();
  for (double x : {1e-30, 0.001, 0.3, 2.0, 3.0, 1e12, 7.5e40}) {
    auto [n, r] = floor_log(real(x), lambda);
    Ref log_ref(real(x));
    mpfr_log(log_ref.get(), log_ref.get(), MPFR_RNDN);
    Ref log_lambda(lambda);
    mpfr_log(log_lambda.get(), log_lambda.get(), MPFR_RNDN);
    // MPFR computes floor(ln x / ln λ) independently as the reference for n.
    mpfr_div(log_ref.get(), log_ref.get(), log_lambda.get(), MPFR_RNDN);
    mpfr_floor(log_ref.get(), log_ref.get());
    EXPECT_EQ(mpfr_cmp_si(log_ref.get(), n.get_si()), 0) << x;
    EXPECT_GE(r, Real::from_int(1L)) << x;
    EXPECT_LT(r, lambda) << x;
    Ref rebuilt(lambda);
    mpfr_pow_si(rebuilt.get(), rebuilt.get(), n.get_si(), MPFR_RNDN);
    mpfr_mul(rebuilt.get(), rebuilt.get(), r.raw(), MPFR_RNDN);
    // λ^n · r rebuilt in MPFR must return x to 180 bits.
    EXPECT_TRUE(close_to(real(x), rebuilt.get(), 180)) << x;
  }
  expect_fault([] { (void)floor_log(real(0.0), real(2.0)); }, "math domain error");
  expect_fault([] { (void)floor_log(real(-1.0), real(2.0)); }, "math domain error");
  // A base of 1 or less has no logarithm floor, so it is rejected.
  expect_fault([] { (void)floor_log(real(3.0), real(1.0)); }, "floor_log needs a base greater than 1");
}

TEST(GridsynthMath, RoundDiv) {
  struct Case {
    long x, y, q;
  };
  // Halves round away from zero: 7/2 = 3.5 → 4 and −7/2 → −4. Non-halves round to nearest: 5/3 → 2
  // and 4/3 → 1.
  const std::vector<Case> cases = {
      {7, 2, 4},   {5, 2, 3}, {5, 3, 2},  {4, 3, 1},   {-7, 2, -4}, {7, -2, -4},
      {-7, -2, 4}, {0, 2, 0}, {0, -2, 0}, {-5, 3, -2}, {1, 1, 1},   {-1, 1, -1},
  };
  // Signs are handled independently: 7/−2 and −7/2 both give −4, and −7/−2 gives 4.
  for (const Case& c : cases) EXPECT_EQ(round_div(c.x, c.y), c.q) << c.x << " / " << c.y;
  // Nearest integer, halves away from zero, over a small square of operands.
  for (long x = -30; x <= 30; ++x) {
    for (long y = -7; y <= 7; ++y) {
      if (y == 0) continue;
      double exact = static_cast<double>(x) / static_cast<double>(y);
      long expected = static_cast<long>(std::round(exact));  // std::round rounds halves away from zero
      EXPECT_EQ(round_div(x, y), expected) << x << " / " << y;
    }
  }
  expect_fault([] { (void)round_div(5, 0); }, "attempt to divide by zero");
}

TEST(GridsynthMath, RegionArith) {
  PrecisionScope scope(200);
  struct Case {
    double a, b, c;
    std::optional<std::pair<double, double>> roots;
  };
  // When a = 0, the single root of bt + c is returned twice. No real roots gives nullopt. The
  // order is not sorted: −t² + 4 returns (2, −2).
  const std::vector<Case> cases = {
      {1, 0, -1, std::pair{-1.0, 1.0}}, {1, -3, 2, std::pair{1.0, 2.0}}, {1, 0, 1, std::nullopt},
      {0, 2, -4, std::pair{2.0, 2.0}},  {0, 0, 1, std::nullopt},         {1, 2, 0, std::pair{-2.0, 0.0}},
      {1, -2, 0, std::pair{0.0, 2.0}},  {1, -2, 1, std::pair{1.0, 1.0}}, {-1, 0, 4, std::pair{2.0, -2.0}},
      {2, 4, -6, std::pair{-3.0, 1.0}},
  };
  for (const Case& c : cases) {
    auto roots = region_arith(real(c.a), real(c.b), real(c.c));
    ASSERT_EQ(roots.has_value(), c.roots.has_value()) << c.a << " " << c.b << " " << c.c;
    if (!roots) continue;
    EXPECT_EQ(roots->first, real(c.roots->first)) << c.a << " " << c.b << " " << c.c;
    EXPECT_EQ(roots->second, real(c.roots->second)) << c.a << " " << c.b << " " << c.c;
  }
  // No cancellation: the small root of t² − 10^8·t + 1 keeps its full relative accuracy.
  for (double b : {-1e8, 1e8}) {
    auto roots = region_arith(real(1.0), real(b), real(1.0));
    ASSERT_TRUE(roots.has_value());
    Ref disc(8000);
    mpfr_set_d(disc.get(), b * b - 4, MPFR_RNDN);  // exact in binary64 at this size
    mpfr_sqrt(disc.get(), disc.get(), MPFR_RNDN);
    Ref small(8000), large(8000);
    // first is compared with (−b − √D)/2 and second with (−b + √D)/2. For b = −10^8 the first root
    // is about 10^-8, and for b = 10^8 the second is, so each sign puts the cancellation-prone
    // root in a different slot.
    mpfr_set_d(small.get(), -b, MPFR_RNDN);
    mpfr_sub(small.get(), small.get(), disc.get(), MPFR_RNDN);
    mpfr_div_2ui(small.get(), small.get(), 1, MPFR_RNDN);
    mpfr_set_d(large.get(), -b, MPFR_RNDN);
    mpfr_add(large.get(), large.get(), disc.get(), MPFR_RNDN);
    mpfr_div_2ui(large.get(), large.get(), 1, MPFR_RNDN);
    Ref one(8000);
    mpfr_set_ui(one.get(), 1, MPFR_RNDN);
    Ref ratio_small(8000);
    mpfr_div(ratio_small.get(), roots->first.raw(), small.get(), MPFR_RNDN);
    // A quotient within 195 bits of 1 shows full relative accuracy, even for a root near 10^-8.
    EXPECT_TRUE(close_to(Real::from_mpfr(ratio_small.get(), 8000), one.get(), 195)) << b;
    Ref ratio_large(8000);
    mpfr_div(ratio_large.get(), roots->second.raw(), large.get(), MPFR_RNDN);
    EXPECT_TRUE(close_to(Real::from_mpfr(ratio_large.get(), 8000), one.get(), 195)) << b;
  }
}

}  // namespace
}  // namespace gridsynth
