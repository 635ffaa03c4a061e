/*
 * Checks the fixed-point interval arithmetic against exact references. An Interval holds integer
 * bounds on a value scaled by 2^p, and an IntervalScale supplies p and the matching `one`.
 * Conversion from doubles, the elementary operations, the series for arctan and pi, sine and
 * cosine, and the complex products are each compared either with exact expected bounds or with
 * MPFR enclosures through `Encloses`, and usually also with a bound on the width in bits. Failures
 * are checked either as thrown InternalFault messages, read through `fault_text`, or as error
 * strings in the returned results.
 */
#include "interval/interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "mpfr_reference.h"
#include "support/fault.h"

namespace vorn {
namespace {

using reference::cos_of;
using reference::Encloses;
using reference::RealBounds;
using reference::sin_of;
using reference::width_bits;

// Builds an interval straight from two longs in scaled units; nothing here checks that lower does
// not exceed upper.
Interval iv(long lower, long upper) { return Interval{mpz_class(lower), mpz_class(upper)}; }

// Shifts 1 left by e bits, so pow2(1074) is the scale at which the smallest subnormal double
// becomes the integer 1.
mpz_class pow2(std::uint64_t e) {
  mpz_class r = 1;
  mpz_mul_2exp(r.get_mpz_t(), r.get_mpz_t(), e);
  return r;
}

// Returns the message of an InternalFault thrown by body, or "<no fault>" when body returns
// normally; any other exception propagates to the test.
std::string fault_text(auto&& body) {
  try {
    body();
  } catch (const InternalFault& f) {
    return f.message();
  }
  return "<no fault>";
}

TEST(IntervalScaleTest, OneIsTwoToThePrecision) {
  for (std::uint64_t p : {0u, 1u, 64u, 1074u, 2048u}) {
    IntervalScale scale(p);
    EXPECT_EQ(scale.precision, p);
    EXPECT_EQ(scale.one, pow2(p));
  }
}

// Each case is floor(x * 2^p) and ceil(x * 2^p). For example, p=1, x=-0.75 gives -1.5, so [-2,
// -1], and p=10, x=1/3 gives 341.33, so [341, 342]. At p=1073 the smallest subnormal scales to
// 1/2, so it splits into [0, 1].
TEST(IntervalFromF64, RoundsOutwardFromTheBits) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double huge = std::numeric_limits<double>::max();
  struct Case {
    std::uint64_t p;
    double x;
    mpz_class lower, upper;
  } cases[] = {
      {0, 0.5, 0, 1},
      {0, -0.5, -1, 0},
      {0, -1.5, -2, -1},
      {0, 3.0, 3, 3},
      {0, -0.0, 0, 0},
      {1, -0.75, -2, -1},
      {2, -0.75, -3, -3},
      {1074, tiny, 1, 1},
      {1074, -tiny, -1, -1},
      {1074, -0.0, 0, 0},
      {1073, tiny, 0, 1},
      {1073, -tiny, -1, 0},
      {0, tiny, 0, 1},
      {0, -tiny, -1, 0},
      {1074, 1.0, pow2(1074), pow2(1074)},
      {1074, -2.0, -pow2(1075), -pow2(1075)},
      {0, huge, mpz_class(huge), mpz_class(huge)},
      {3000, 1.0, pow2(3000), pow2(3000)},
      {10, 1.0 / 3.0, 341, 342},
      {10, -1.0 / 3.0, -342, -341},
  };
  for (const auto& c : cases) {
    const Interval got = Interval::from_f64(c.p, c.x);
    EXPECT_EQ(got.lower, c.lower) << "p=" << c.p << " x=" << c.x;
    EXPECT_EQ(got.upper, c.upper) << "p=" << c.p << " x=" << c.x;
  }
}

// Every finite double is an integer multiple of 2^-1074, so at this precision the bounds must
// coincide and equal the value exactly.
TEST(IntervalFromF64, ExactAtPrecision1074ForEveryKindOfValue) {
  const double values[] = {
      0.1, -0.1, 1e-310, -2.2250738585072014e-308, 123456.789, -1e300, std::numeric_limits<double>::max(), 5e-324};
  for (double x : values) {
    const Interval got = Interval::from_f64(1074, x);
    EXPECT_EQ(got.lower, got.upper) << x;
    EXPECT_TRUE(Encloses(got, 1074, RealBounds::of(x))) << x;
  }
}

TEST(IntervalFromF64, NonFiniteInputIsAFault) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(fault_text([&] { (void)Interval::from_f64(53, x); }), "finite input required");
  }
}

TEST(IntervalFromF64, PrecisionNearTheTopOfU64DoesNotWrap) {
  // e + p would wrap in 64 bits; zero needs no shift at all.
  const auto p = std::numeric_limits<std::uint64_t>::max();
  // Zero must come back as [0, 0] without a fault even at the largest precision, while both the
  // largest and the smallest nonzero magnitudes fault.
  EXPECT_EQ(Interval::from_f64(p, 0.0), iv(0, 0));
  EXPECT_EQ(fault_text([&] { (void)Interval::from_f64(p, 1e300); }), "interval precision too large");
  EXPECT_EQ(fault_text([&] { (void)Interval::from_f64(p, 5e-324); }), "interval precision too large");
}

// Subtraction pairs opposite ends: [1,3] - [-1,4] = [1-4, 3-(-1)] = [-3, 4]. A negative scale
// factor swaps the ends, widen moves each end outward by the amount, and magnitude is the larger
// absolute end.
TEST(IntervalOps, ElementaryOperations) {
  EXPECT_EQ(Interval::point_scaled(pow2(10), 0), iv(0, 0));
  EXPECT_EQ(Interval::point_scaled(pow2(10), 2), iv(2048, 2048));
  EXPECT_EQ(Interval::point_scaled(pow2(10), -3), iv(-3072, -3072));
  EXPECT_EQ(iv(-2, 5).neg(), iv(-5, 2));
  EXPECT_EQ(iv(1, 3).sub(iv(-1, 4)), iv(-3, 4));
  EXPECT_EQ(iv(1, 3).add(iv(-1, 4)), iv(0, 7));
  EXPECT_EQ(iv(1, 2).scale(mpz_class(-3)), iv(-6, -3));
  EXPECT_EQ(iv(-1, 2).scale(mpz_class(3)), iv(-3, 6));
  EXPECT_EQ(iv(-1, 2).scale(mpz_class(0)), iv(0, 0));
  EXPECT_EQ(iv(-1, 2).widen(mpz_class(5)), iv(-6, 7));
  EXPECT_EQ(iv(-5, 3).magnitude(), 5);
  EXPECT_EQ(iv(-3, 5).magnitude(), 5);
  EXPECT_EQ(iv(-4, -2).magnitude(), 4);
}

// div_u64 floors the lower end and ceils the upper one. For example, [-7,-5]/2 gives floor(-3.5) =
// -4 and ceil(-2.5) = -2, and a single unit divided by 1000 still keeps a unit of width.
TEST(IntervalOps, DivisionRoundsOutwardAlsoBelowZero) {
  struct Case {
    Interval in;
    std::uint64_t w;
    Interval out;
  } cases[] = {
      {iv(-7, -5), 2, iv(-4, -2)},  // truncation would give [-3, -2]
      {iv(-7, 7), 2, iv(-4, 4)},     {iv(5, 7), 2, iv(2, 4)},    {iv(-6, 6), 3, iv(-2, 2)},
      {iv(-1, -1), 1000, iv(-1, 0)}, {iv(1, 1), 1000, iv(0, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.div_u64(c.w), c.out) << c.in.lower.get_str();
}

// mul divides the raw product by 2^p with outward rounding. In the p4 case the corner products are
// 85, -153, -165 and 297, and -165/16 and 297/16 round out to -11 and 19.
TEST(IntervalMul, TakesTheExtremeProductsAndRoundsOutward) {
  const IntervalScale p0(0), p1(1), p4(4);
  struct Case {
    const IntervalScale& scale;
    Interval a, b, out;
  } cases[] = {
      {p0, iv(-1, 2), iv(-1, 2), iv(-2, 4)},  // a square straddling zero keeps its negative end
      {p0, iv(-3, -2), iv(4, 5), iv(-15, -8)},
      {p1, iv(-3, -3), iv(1, 1), iv(-2, -1)},  // -1.5 * 0.5 = -0.75: floor, not truncation
      {p1, iv(3, 3), iv(1, 1), iv(1, 2)},
      {p4, iv(-17, 33), iv(-5, 9), iv(-11, 19)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Interval::mul(c.scale, c.a, c.b), c.out) << c.a.lower.get_str() << ".." << c.a.upper.get_str();
}

// Each arctan(1/k) enclosure must contain MPFR's value and stay within 12 bits of width at every
// precision tried.
TEST(IntervalSeries, ArctanOfReciprocalsMatchesMpfr) {
  for (std::uint64_t p : {8u, 64u, 300u, 2048u}) {
    const IntervalScale scale(p);
    for (std::uint64_t k : {2u, 3u, 5u, 239u, 100000u}) {
      const Interval got = arctan_inv(scale, k);
      const auto ref = RealBounds::of(mpq_class(1, k)).monotone(mpfr_atan, true);
      EXPECT_TRUE(Encloses(got, p, ref)) << "k=" << k;
      EXPECT_LE(width_bits(got), 12u) << "k=" << k << " p=" << p;
    }
  }
}

TEST(IntervalSeries, ArctanThatCannotConvergeIsAFault) {
  // 1/k = 1 needs about 2^(p-1) terms, far more than the p + 1 allowed.
  const IntervalScale scale(10);
  // The fault text is matched in full, prefix included.
  EXPECT_EQ(fault_text([&] { (void)arctan_inv(scale, 1); }),
            "internal error: entered unreachable code: geometric series must reach the "
            "truncation threshold");
}

TEST(IntervalSeries, PiIsEnclosedAndTight) {
  for (std::uint64_t p : {0u, 1u, 10u, 53u, 64u, 256u, 1074u, 2048u}) {
    const Interval pi = pi_enclosure(IntervalScale(p));
    EXPECT_TRUE(Encloses(pi, p, RealBounds::pi()));
    // The pi enclosure stays within 14 bits of width at every precision tried, down to p=0.
    EXPECT_LE(width_bits(pi), 14u) << "p=" << p;
  }
  // Exact integer arithmetic throughout: the same bounds on every run.
  EXPECT_EQ(pi_enclosure(IntervalScale(64)), pi_enclosure(IntervalScale(64)));
}

RealBounds at_point(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  return RealBounds::of(x).monotone(f, true);  // a point: lower and upper are both f(x)
}

TEST(IntervalTrig, SineAndCosineMatchMpfr) {
  struct Case {
    std::uint64_t p;
    double x;
  } cases[] = {
      {0, 0.0},   {0, 1.0},    {0, -3.0},          {0, 4.0},     {20, 1.0 / 1024}, {20, 0.5},
      {20, -1.5}, {53, 1.0},   {53, -3.875},       {53, 4.0},    {53, -4.0},       {200, 0.5},
      {200, 3.0}, {200, -1.0}, {2048, 1.0 / 1024}, {2048, 2.75}, {2048, -4.0},     {2048, 1.25},
  };
  for (const auto& c : cases) {
    const IntervalScale scale(c.p);
    const Interval arg = Interval::from_f64(c.p, c.x);
    // Every test argument is dyadic with few bits, so its conversion is an exact point and the
    // enclosure is tested only on the series.
    ASSERT_EQ(arg.lower, arg.upper);
    auto s = sin_or_cos(scale, arg, true);
    auto co = sin_or_cos(scale, arg, false);
    ASSERT_TRUE(s.ok() && co.ok()) << c.x;
    EXPECT_TRUE(Encloses(s.value(), c.p, at_point(c.x, mpfr_sin))) << "sin " << c.x;
    EXPECT_TRUE(Encloses(co.value(), c.p, at_point(c.x, mpfr_cos))) << "cos " << c.x;
    // Point arguments must give sine and cosine at most 9 bits wide.
    EXPECT_LE(width_bits(s.value()), 9u) << "sin " << c.x << " p=" << c.p;
    EXPECT_LE(width_bits(co.value()), 9u) << "cos " << c.x << " p=" << c.p;
  }
}

TEST(IntervalTrig, WideArgumentEnclosesTheWholeRange) {
  const IntervalScale scale(53);
  // Adding [0, 2*one] to the point -one gives [-one, one]. The result must then contain the sine
  // and cosine of every sampled point in that range.
  const Interval arg = Interval::from_f64(53, -1.0).add(Interval{0, scale.one * 2});  // [-1, 1]
  auto s = sin_or_cos(scale, arg, true);
  auto c = sin_or_cos(scale, arg, false);
  ASSERT_TRUE(s.ok() && c.ok());
  for (double x : {-1.0, -0.25, 0.0, 0.5, 1.0}) {
    EXPECT_TRUE(Encloses(s.value(), 53, at_point(x, mpfr_sin))) << x;
    EXPECT_TRUE(Encloses(c.value(), 53, at_point(x, mpfr_cos))) << x;
  }
}

// The bound is inclusive: exactly ±4*one is accepted, one scaled unit beyond fails the same way
// for sin_or_cos and sin_cos.
TEST(IntervalTrig, ArgumentLimitIsFourRadians) {
  const IntervalScale scale(30);
  const mpz_class four = scale.one * 4;
  struct Case {
    Interval x;
    bool accepted;
  } cases[] = {
      {Interval{four, four}, true},
      {Interval{-four, four}, true},
      {Interval{0, four + 1}, false},
      {Interval{-four - 1, 0}, false},
  };
  for (const auto& c : cases) {
    for (bool want_sin : {true, false}) {
      auto r = sin_or_cos(scale, c.x, want_sin);
      EXPECT_EQ(r.ok(), c.accepted) << c.x.lower.get_str() << " " << c.x.upper.get_str();
      if (!c.accepted) {
        EXPECT_EQ(r.error(), "trigonometric argument is not bounded");
      }
    }
    auto both = sin_cos(scale, c.x);
    EXPECT_EQ(both.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(both.error(), "trigonometric argument is not bounded");
    }
  }
}

TEST(IntervalTrig, SeriesThatOutrunsItsTermAllowanceFails) {
  // The term allowance follows the precision field (p + 32 = 32 terms here) while the series
  // runs until its terms fall below one unit of `one` = 2^400, which takes more than 32 terms.
  IntervalScale scale(0);
  // Overwriting `one` after construction leaves `precision` at 0, which is what separates the term
  // allowance from the series length.
  scale.one = pow2(400);
  const Interval x{scale.one * 4, scale.one * 4};
  EXPECT_EQ(sin_or_cos(scale, x, true).error(), "trigonometric precision limit reached");
  EXPECT_EQ(sin_or_cos(scale, x, false).error(), "trigonometric precision limit reached");
  EXPECT_EQ(sin_cos(scale, x).error(), "trigonometric precision limit reached");
}

TEST(IntervalTrig, SinCosGivesTheSineFirst) {
  const IntervalScale scale(64);
  const Interval x = Interval::from_f64(64, 0.75);
  auto both = sin_cos(scale, x);
  ASSERT_TRUE(both.ok());
  // The pair must equal the separate results exactly, not merely enclose the same value.
  EXPECT_EQ(both.value().first, sin_or_cos(scale, x, true).value());
  EXPECT_EQ(both.value().second, sin_or_cos(scale, x, false).value());
}

TEST(IntervalComplex, ProductOfEnclosures) {
  const IntervalScale p4(4);
  // (1 + 2i)(3 - i) = 5 + 5i, exactly at any precision.
  const ComplexInterval a{iv(16, 16), iv(32, 32)};
  const ComplexInterval b{iv(48, 48), iv(-16, -16)};
  EXPECT_EQ(complex_interval_mul(a, b, p4), (ComplexInterval{iv(80, 80), iv(80, 80)}));

  // Wide operands: every product of members lies inside.
  const IntervalScale p8(8);
  const ComplexInterval wa{iv(-300, 100), iv(50, 77)};
  const ComplexInterval wb{iv(-13, -3), iv(-200, 900)};
  const ComplexInterval got = complex_interval_mul(wa, wb, p8);
  // Each operand part carries a factor of 2^8, so a product of two parts is multiplied by unit
  // twice to get back to real values. The real and imaginary parts are bilinear, so testing the
  // sixteen corners covers the extremes of the boxes.
  const mpq_class unit(1, 256);
  for (long ar : {-300L, 100L})
    for (long ai : {50L, 77L})
      for (long br : {-13L, -3L})
        for (long bi : {-200L, 900L}) {
          const mpq_class re = (mpq_class(ar) * br - mpq_class(ai) * bi) * unit * unit;
          const mpq_class im = (mpq_class(ar) * bi + mpq_class(ai) * br) * unit * unit;
          EXPECT_TRUE(Encloses(got.re, 8, RealBounds::of(re)));
          EXPECT_TRUE(Encloses(got.im, 8, RealBounds::of(im)));
        }
}

TEST(IntervalComplex, CertificationEntryMatchesMpfr) {
  struct Case {
    long a, b, c, d;
    std::uint64_t k;
  } cases[] = {
      {1, 0, 0, 0, 0},     {0, 1, 0, 0, 0},    {0, 0, 0, 1, 1},
      {3, -7, 2, 5, 3},    {-9, 4, -1, -6, 8}, {123456789, -987654321, 55555, 777, 57},
      {-1, -1, -1, -1, 1},
  };
  // Bounds on 1/sqrt(2) from MPFR, shared by every case.
  const auto inv_sqrt2 = RealBounds::of(2.0).monotone(mpfr_rec_sqrt, false);
  for (std::uint64_t p : {0u, 64u, 300u}) {
    const IntervalScale scale(p);
    for (const auto& c : cases) {
      const ComplexInterval got = certification_interval_op(c.a, c.b, c.c, c.d, c.k, scale);
      auto re = RealBounds::of(mpq_class(c.a)) + RealBounds::of(mpq_class(c.b - c.d)) * inv_sqrt2;
      auto im = RealBounds::of(mpq_class(c.c)) + RealBounds::of(mpq_class(c.b + c.d)) * inv_sqrt2;
      // k/2 is integer division. For example, k=3 gives 1/2 here and leaves the odd factor
      // 1/sqrt(2) to the branch below.
      const mpq_class power(mpz_class(1), pow2(c.k / 2));
      re = re * RealBounds::of(power);
      im = im * RealBounds::of(power);
      if (c.k % 2 == 1) {
        re = re * inv_sqrt2;
        im = im * inv_sqrt2;
      }
      EXPECT_TRUE(Encloses(got.re, p, re)) << "re case a=" << c.a << " k=" << c.k;
      EXPECT_TRUE(Encloses(got.im, p, im)) << "im case a=" << c.a << " k=" << c.k;
      // The width limit is skipped at p=0, where one unit is already coarse, and for the case with
      // nine-digit operands.
      if (p > 0 && c.a < 1000) {
        EXPECT_LE(width_bits(got.re), 6u);
        EXPECT_LE(width_bits(got.im), 6u);
      }
    }
  }
  // No irrational part and an even k: plain outward division, floor below zero.
  const ComplexInterval exact = certification_interval_op(3, 0, -5, 0, 2, IntervalScale(0));
  EXPECT_EQ(exact, (ComplexInterval{iv(1, 2), iv(-3, -2)}));
}

}  // namespace
}  // namespace vorn
