// The grid-synthesis configuration and the decimal parsing it rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "gridsynth/common/chacha.h"
#include "gridsynth/common/fault.h"
#include "gridsynth/config.h"

using namespace gridsynth;

namespace {

// The working precision is process-wide; each test puts back what it found.
class PrecisionGuard {
 public:
  // Reads the process-wide precision before the test body runs, because gridsynth_config_new
  // changes it as a side effect.
  PrecisionGuard() : saved_(get_precision()) {}
  // Restores the saved precision on scope exit, also when a failed ASSERT leaves the test early,
  // so later tests start from the same state.
  ~PrecisionGuard() { set_precision(saved_); }

 private:
  std::uint64_t saved_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decimal parsing

TEST(ParseDecimal, ReadsExactFractions) {
  struct Case {
    const char* text;
    const char* numerator;
    const char* denominator;
  };
  // The fraction is kept unreduced: the numerator is the digits as written with their sign, and
  // the denominator is ten to the number of fraction digits minus the exponent, or 1 with any
  // excess moved into the numerator; 1.5e-3 gives 15/10^4, and 1.25e2 gives 125/1.
  const Case cases[] = {
      {"1.5e-3", "15", "10000"},
      {"-2.50", "-250", "100"},
      {"12e2", "1200", "1"},
      {"  7 ", "7", "1"},
      {"+0.125", "125", "1000"},
      {"3.", "3", "1"},
      {".5", "5", "10"},
      {"1E+2", "100", "1"},
      {"2e", "2", "1"},
      {"-0", "0", "1"},
      {"1.25e2", "125", "1"},
      {"\xe2\x80\x83"
       "4\xc2\xa0",
       "4", "1"},
      {"0.0000001", "1", "10000000"},
      {"4.5e-20", "45", "1000000000000000000000"},
      {"-0.75e-0", "-75", "100"},
  };
  for (const Case& c : cases) {
    const auto d = parse_decimal(c.text);
    // ASSERT rather than EXPECT, so an empty optional is never dereferenced below.
    ASSERT_TRUE(d.has_value()) << c.text;
    // Expected values are built from strings because a denominator such as 10^21 exceeds any
    // machine integer.
    EXPECT_EQ(d->numerator, mpz_class(c.numerator)) << c.text;
    EXPECT_EQ(d->denominator, mpz_class(c.denominator)) << c.text;
  }
}

TEST(ParseDecimal, RejectsMalformedText) {
  for (const char* text : {"1.2.3", "e5", ".e1", "1e-", "1e+", "", "  ", "-", "1e5x", "abc", "1e2147483648", "NaN",
                           "inf", "-inf", "1_000", "+-1", "0x10", "1e1.5"})
    EXPECT_FALSE(parse_decimal(text).has_value()) << '"' << text << '"';
  // The exponent is a signed 32-bit integer: one past either end is malformed.
  EXPECT_FALSE(parse_decimal("1e-2147483649").has_value());
  // This exponent lies far outside the 32-bit range, not just one past its end.
  EXPECT_FALSE(parse_decimal("1e99999999999").has_value());
}

// ---------------------------------------------------------------------------------------------
// The configuration

TEST(GridsynthConfigNew, PrecisionFollowsTheDecimalSizeOfEpsilon) {
  // Each call to gridsynth_config_new overwrites the global precision, which the guard puts back.
  PrecisionGuard guard;
  struct Case {
    double epsilon;
    std::uint64_t precision;
    const char* numerator;
    const char* denominator;
  };
  // The precision depends only on ε: 0.001 gives 36 bits, 1e-10 gives 120, and every case of 0.5
  // or more gives 16.
  const Case cases[] = {
      {0.001, 36, "1", "1000"},         {0.0123, 24, "123", "10000"}, {0.5, 16, "1", "2"},    {2.0, 16, "2", "1"},
      {1e-10, 120, "1", "10000000000"}, {150.0, 16, "150", "1"},      {0.09, 24, "9", "100"},
  };
  for (const Case& c : cases) {
    // The angle stays fixed at 0.25 so that only ε varies between cases.
    const GridsynthConfig config = gridsynth_config_new(1, false, false, 0.25, c.epsilon);
    EXPECT_EQ(get_precision(), c.precision) << c.epsilon;
    EXPECT_EQ(config.epsilon.precision(), c.precision) << c.epsilon;
    // ε is the decimal value rounded to the new precision, not the binary64 that was passed.
    EXPECT_EQ(config.epsilon, Real::from_ratio(mpz_class(c.numerator), mpz_class(c.denominator), c.precision))
        << c.epsilon;
  }
}

TEST(GridsynthConfigNew, ThetaIsTheDecimalAngleAtThousandBits) {
  PrecisionGuard guard;
  const GridsynthConfig config = gridsynth_config_new(3, true, true, -0.1, 0.001);
  EXPECT_EQ(config.theta.precision(), 1000u);
  // The exact decimal −1/10 differs from the binary64 −0.1 rounded to 1000 bits, so θ must come
  // from the decimal reading.
  EXPECT_EQ(config.theta, Real::from_ratio(-1, 10, 1000));
  EXPECT_NE(config.theta, Real::from_double(-0.1, 1000));
  // θ's 1000 bits leave the global precision at what ε = 0.001 selects.
  EXPECT_EQ(get_precision(), 36u);

  const GridsynthConfig big = gridsynth_config_new(3, true, true, 1e22, 0.001);
  // A large angle becomes the exact integer 10^22, with the exponent folded into the numerator.
  EXPECT_EQ(big.theta, Real::from_int(mpz_class("10000000000000000000000"), 1000));
}

TEST(GridsynthConfigNew, FillsBudgetsFlagsAndGenerator) {
  PrecisionGuard guard;
  struct Case {
    bool verbose, up_to_phase;
  };
  // All four combinations of the two flags, since each must land in its own field.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    GridsynthConfig config = gridsynth_config_new(42, c.verbose, c.up_to_phase, 0.3, 1e-5);
    // The casts compare the budgets as plain integers: they are fixed at 200 and 50 ms whatever
    // the inputs.
    EXPECT_EQ(static_cast<std::uint64_t>(config.dio_budget_ms), 200u);
    EXPECT_EQ(static_cast<std::uint64_t>(config.factor_budget_ms), 50u);
    EXPECT_EQ(config.verbose, c.verbose ? 1 : 0);
    EXPECT_EQ(config.up_to_phase, c.up_to_phase ? 1 : 0);
    EXPECT_EQ(config.measure_time, 0);
    EXPECT_EQ(config.compute_error, 0);
    // The generator is seeded from the first argument alone.
    EXPECT_TRUE(config.rng == ChaCha12Rng::seed_from_u64(42));
  }
  GridsynthConfig a = gridsynth_config_new(9, false, false, 0.3, 1e-5);
  GridsynthConfig b = gridsynth_config_new(9, false, false, 0.3, 1e-5);
  GridsynthConfig c = gridsynth_config_new(10, false, false, 0.3, 1e-5);
  // Each configuration draws only once, so these compare the first outputs: equal seeds agree, and
  // seeds 9 and 10 differ.
  EXPECT_EQ(a.rng.next_u64(), b.rng.next_u64());
  EXPECT_NE(a.rng.next_u64(), c.rng.next_u64());
}

TEST(GridsynthConfigNew, NonFiniteOrZeroInputsAreInternalErrors) {
  PrecisionGuard guard;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double theta, epsilon;
  };
  // A NaN or infinite value in either position, or a zero ε, must raise InternalError.
  for (const Case c : {Case{nan, 0.1}, Case{inf, 0.1}, Case{0.5, nan}, Case{0.5, -inf}, Case{0.5, 0.0}})
    EXPECT_THROW(gridsynth_config_new(0, false, false, c.theta, c.epsilon), InternalError)
        << c.theta << " " << c.epsilon;
}
