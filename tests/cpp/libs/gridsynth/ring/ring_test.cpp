// Exact rings of grid synthesis: Z[√2], Z[ω] and their dyadic extensions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"
#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/d_root_two.h"
#include "gridsynth/ring/once_cell.h"
#include "gridsynth/ring/z_omega.h"
#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {
namespace {

// Runs the action and passes only if it throws an InternalError whose what() text equals message
// exactly; a normal return is recorded as a failure, and an exception of any other type is not
// caught here, so it escapes to the test framework.
void expect_fault(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    // Reached only when the action returned without throwing.
    ADD_FAILURE() << "expected the fault \"" << message << "\"";
  } catch (const InternalError& fault) {
    EXPECT_EQ(fault.what(), message);
  }
}

// Random ring values: mostly small coefficients (so that units, zeros and shared factors turn
// up), some of a few hundred bits.
class Draw {
 public:
  // A fixed seed makes every test's draws repeat from run to run, so a failing value can be
  // reproduced.
  explicit Draw(std::uint64_t seed) : rng_(seed) {}

  // One draw in five (the 0 of 0..4) builds a big integer from 1 to 5 random 64-bit words, each
  // shifted in above the previous ones and passed through its decimal text; the rest are uniform
  // in −9..9, where zeros, ±1 and shared factors are frequent.
  mpz_class integer() {
    if (std::uniform_int_distribution<int>(0, 4)(rng_) == 0) {
      mpz_class n = 0;
      const int words = std::uniform_int_distribution<int>(1, 5)(rng_);
      for (int i = 0; i < words; ++i) {
        n <<= 64;
        n += mpz_class(std::to_string(rng_()));
      }
      // The sign comes from the low bit of one more draw.
      return (rng_() & 1) ? mpz_class(-n) : n;
    }
    return std::uniform_int_distribution<long>(-9, 9)(rng_);
  }
  ZRootTwo zroottwo() { return ZRootTwo(integer(), integer()); }
  // Rejection loop: a zero needs both coefficients to be zero, and each small-path coefficient is
  // zero with probability 4/5 · 1/19, so only about one draw in 560 is retried.
  ZRootTwo nonzero_zroottwo() {
    for (;;) {
      ZRootTwo x = zroottwo();
      if (!x.is_zero()) return x;
    }
  }
  ZOmega zomega() { return ZOmega(integer(), integer(), integer(), integer()); }
  // Same rejection loop over four coefficients, so a zero is rarer still.
  ZOmega nonzero_zomega() {
    for (;;) {
      ZOmega x = zomega();
      if (!x.is_zero()) return x;
    }
  }
  // The range −4..12 includes negative exponents, so representations with k < 0 are exercised too.
  std::int64_t exponent() { return std::uniform_int_distribution<std::int64_t>(-4, 12)(rng_); }

 private:
  std::mt19937_64 rng_;
};

// Iteration count shared by the randomised property loops.
constexpr int kRounds = 300;

ZOmega w(long a, long b, long c, long d) { return ZOmega(a, b, c, d); }
ZRootTwo r2(long a, long b) { return ZRootTwo(a, b); }

// Streams x on failure, so the actual coefficients show next to the mismatch.
void expect_coefficients(const ZOmega& x, long a, long b, long c, long d) { EXPECT_EQ(x, w(a, b, c, d)) << x; }

// ---------------------------------------------------------------- Z[√2]

TEST(GridsynthZRootTwo, UnitInverseAndPowers) {
  // r2(a, b) is a + b√2: (1 + √2)(−1 + √2) = 2 − 1 = 1 and (3 + 2√2)(3 − 2√2) = 9 − 8 = 1, so both
  // inverses exist in the ring.
  EXPECT_EQ(r2(1, 1).inv(), r2(-1, 1));
  EXPECT_EQ(r2(3, 2).inv(), r2(3, -2));
  // The zeroth power is one even for zero, so pow(0) must not go through inversion.
  EXPECT_EQ(r2(0, 0).pow(0), r2(1, 0));
  EXPECT_EQ(r2(7, -3).pow(0), r2(1, 0));
  EXPECT_EQ(r2(1, 1).pow(-1), r2(-1, 1));
  EXPECT_EQ(r2(1, 1).pow(2), r2(3, 2));
  EXPECT_EQ(r2(1, 1).pow(-3), r2(-1, 1).pow(3));
  // 2 has norm 2² − 2·0² = 4, not ±1, so it has no inverse in Z[√2]; a negative power must fail
  // the same way inv() does, with the norm in the message.
  expect_fault([] { (void)r2(2, 0).pow(-1); }, "ZeroDivisionError: cannot invert ZRootTwo with norm 4");
  expect_fault([] { (void)r2(0, 0).inv(); }, "ZeroDivisionError: cannot invert ZRootTwo with norm 0");

  // λ = 1 + √2 is a unit, so every power, positive or negative, stays in the ring and
  // pow(n)·pow(−n) must be exactly one.
  const ZRootTwo lambda(1, 1);
  ZRootTwo product(1, 0);
  for (int n = 1; n <= 40; ++n) {
    product = product * lambda;
    EXPECT_EQ(lambda.pow(n), product) << n;
    EXPECT_EQ(lambda.pow(n) * lambda.pow(-n), r2(1, 0)) << n;
  }
  // Big exponents take the square-and-multiply path over many bits.
  EXPECT_EQ(lambda.pow(1000) * lambda.pow(-999), lambda);
}

// cmp orders by real value, not by coefficients: 1 + √2 ≈ 2.414 is less than 3 even though its b
// is larger.
TEST(GridsynthZRootTwo, OrderIsTheRealOrder) {
  struct Case {
    ZRootTwo x, y;
    std::strong_ordering expected;
  };
  const std::vector<Case> cases = {
      {r2(1, 1), r2(3, 0), std::strong_ordering::less},    {r2(3, -2), r2(0, 0), std::strong_ordering::greater},
      {r2(5, -7), r2(5, -7), std::strong_ordering::equal}, {r2(0, 1), r2(1, 0), std::strong_ordering::greater},
      {r2(-3, 2), r2(0, 0), std::strong_ordering::less},  // −3 + 2.83
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRootTwo::cmp(c.x, c.y), c.expected) << c.x << " vs " << c.y;
  }
  // Brute force against floating point, where the gaps are far wider than the rounding.
  for (long a1 = -6; a1 <= 6; ++a1)
    for (long b1 = -6; b1 <= 6; ++b1)
      for (long a2 = -6; a2 <= 6; a2 += 3)
        for (long b2 = -6; b2 <= 6; b2 += 2) {
          // The operands span 13·13·5·7 = 5915 pairs; the second operand takes every third a and
          // every second b.
          const double diff = (a1 - a2) + (b1 - b2) * std::sqrt(2.0);
          // Since √2 is irrational, a true difference of zero occurs only when both coefficient
          // pairs match, so the 1e-9 band separates exact equality from everything else.
          const auto expected = diff < -1e-9  ? std::strong_ordering::less
                                : diff > 1e-9 ? std::strong_ordering::greater
                                              : std::strong_ordering::equal;
          ASSERT_EQ(ZRootTwo::cmp(r2(a1, b1), r2(a2, b2)), expected) << a1 << " " << b1 << " " << a2 << " " << b2;
        }
}

// sqrt returns nullopt when no element of Z[√2] squares to x; the cases also fix which sign is
// returned, e.g. 1 − √2 rather than √2 − 1 for 3 − 2√2, and 2 + √2 fails because its norm 2 is not
// a perfect square.
TEST(GridsynthZRootTwo, SquareRoots) {
  struct Case {
    ZRootTwo x;
    std::optional<ZRootTwo> root;
  };
  const std::vector<Case> cases = {
      {r2(3, 2), r2(1, 1)},     {r2(3, -2), r2(1, -1)}, {r2(2, 0), r2(0, 1)}, {r2(-1, 0), std::nullopt},
      {r2(1, 2), std::nullopt}, {r2(0, 0), r2(0, 0)},   {r2(4, 0), r2(2, 0)}, {r2(2, 1), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.x.sqrt(), c.root) << c.x;

  // Every value with small coefficients: a root exists exactly when some small c + d√2 squares
  // to it, and the root found squares back.
  for (long a = -40; a <= 40; ++a)
    for (long b = -40; b <= 40; ++b) {
      // The search bounds suffice: if (c + d√2)² = a + b√2 then a = c² + 2d² ≤ 40, so |c| ≤ 6 and
      // |d| ≤ 4, inside the ±7 scanned.
      const ZRootTwo x(a, b);
      bool square = false;
      for (long c = -7; c <= 7 && !square; ++c)
        for (long d = -7; d <= 7 && !square; ++d) square = r2(c, d) * r2(c, d) == x;
      // This covers 81·81 = 6561 values of x.
      const std::optional<ZRootTwo> root = x.sqrt();
      ASSERT_EQ(root.has_value(), square) << x;
      if (root) {
        // Only the square is checked here, since either sign of the root is acceptable.
        ASSERT_EQ(*root * *root, x);
      }
    }

  // Squares far wider than the working precision still have their root found.
  Draw draw(11);
  for (int i = 0; i < kRounds; ++i) {
    const ZRootTwo x = draw.zroottwo();
    // Random coefficients reach a few hundred bits, so squares have about twice that; either sign
    // of x is accepted back.
    const std::optional<ZRootTwo> root = (x * x).sqrt();
    ASSERT_TRUE(root.has_value()) << x;
    EXPECT_TRUE(*root == x || *root == -x) << x << " gave " << *root;
  }
  // Both coefficients have about 3000 bits, so the square's coefficients have about 6000.
  const ZRootTwo huge(mpz_class(1) << 3000, (mpz_class(1) << 2999) + 1);
  const std::optional<ZRootTwo> root = (huge * huge).sqrt();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root * *root, huge * huge);
}

// norm is a² − 2b², which can be negative, and conj_sq2 sends a + b√2 to a − b√2; both must
// respect products, and the conjugate also sums.
TEST(GridsynthZRootTwo, NormAndConjugateAreMultiplicative) {
  Draw draw(1);
  for (int i = 0; i < kRounds; ++i) {
    const ZRootTwo x = draw.zroottwo(), y = draw.zroottwo();
    EXPECT_EQ((x * y).norm(), x.norm() * y.norm());
    EXPECT_EQ((x * y).conj_sq2(), x.conj_sq2() * y.conj_sq2());
    EXPECT_EQ((x + y).conj_sq2(), x.conj_sq2() + y.conj_sq2());
    // x times its conjugate is exactly the integer norm seen as a ring element.
    EXPECT_EQ(x * x.conj_sq2(), ZRootTwo::from_int(x.norm()));
  }
}

TEST(GridsynthZRootTwo, EuclideanDivisionAndGcd) {
  // With a zero second argument the extended gcd is x itself with Bézout coefficients 1 and 0.
  const ExtGcd<ZRootTwo> with_zero = ZRootTwo::ext_gcd(r2(5, -3), r2(0, 0));
  EXPECT_EQ(with_zero.s, r2(1, 0));
  EXPECT_EQ(with_zero.t, r2(0, 0));
  EXPECT_EQ(with_zero.g, r2(5, -3));
  EXPECT_EQ(ZRootTwo::div_int(r2(7, -5), 2), r2(4, -3));  // 3.5 and −2.5 round away from zero

  Draw draw(2);
  for (int i = 0; i < kRounds; ++i) {
    const ZRootTwo x = draw.zroottwo(), y = draw.nonzero_zroottwo(), z = draw.nonzero_zroottwo();
    // divmod must return q and r with x = q·y + r and |N(r)| < |N(y)|; absolute values are needed
    // because norms in Z[√2] can be negative.
    const auto [q, r] = ZRootTwo::divmod(x, y);
    ASSERT_EQ(q * y + r, x);
    ASSERT_LT(abs(r.norm()), abs(y.norm())) << x << " / " << y;
    EXPECT_EQ(ZRootTwo::rem(x, y), r);

    // g must satisfy Bézout's identity, divide both inputs, and equal what gcd returns exactly,
    // not merely up to a unit.
    const auto [s, t, g] = ZRootTwo::ext_gcd(x, y);
    ASSERT_EQ(s * x + t * y, g);
    EXPECT_TRUE(ZRootTwo::rem(x, g).is_zero()) << x << ", " << y << " -> " << g;
    EXPECT_TRUE(ZRootTwo::rem(y, g).is_zero()) << x << ", " << y << " -> " << g;
    EXPECT_EQ(ZRootTwo::gcd(x, y), g);
    // A common factor is kept: z divides gcd(xz, yz).
    EXPECT_TRUE(ZRootTwo::rem(ZRootTwo::gcd(x * z, y * z), z).is_zero()) << x << ", " << y << ", " << z;
  }
}

// Two values are associates when they differ by a unit factor; here the units are ±λⁿ with n = i %
// 7 − 3, running from −3 to 3.
TEST(GridsynthZRootTwo, Associates) {
  Draw draw(3);
  const ZRootTwo lambda(1, 1);
  for (int i = 0; i < 50; ++i) {
    const ZRootTwo x = draw.nonzero_zroottwo();
    EXPECT_TRUE(ZRootTwo::is_associate(x, -(x * lambda.pow(i % 7 - 3))));
    // A unit x (|N(x)| = 1) would make x·x an associate of x, so only non-units are checked.
    if (abs(x.norm()) != 1) {
      EXPECT_FALSE(ZRootTwo::is_associate(x, x * x)) << x;
    }
    // Multiplying by √2, whose norm is −2, doubles the absolute norm of a nonzero x, so x and x√2
    // are never associates.
    EXPECT_FALSE(ZRootTwo::is_associate(x, x * r2(0, 1))) << x;  // √2 is not a unit
  }
}

// ZOmega(a, b, c, d) stands for aω³ + bω² + cω + d, so w(−1, 0, 1, 0) = ω − ω³ = √2; the two
// failing inputs are i = ω² and ω³ + ω = i√2, neither of them real, and each shows up in the
// message.
TEST(GridsynthZRootTwo, ConversionsWithZOmega) {
  EXPECT_EQ(ZRootTwo::try_from_zomega(w(-1, 0, 1, 0)), r2(0, 1));
  expect_fault([] { (void)ZRootTwo::try_from_zomega(w(0, 1, 0, 0)); },
               "Cannot convert ZOmega to ZRootTwo: ZOmega(0, 1, 0, 0)");
  expect_fault([] { (void)ZRootTwo::try_from_zomega(w(1, 0, 1, 0)); },
               "Cannot convert ZOmega to ZRootTwo: ZOmega(1, 0, 1, 0)");
  Draw draw(4);
  for (int i = 0; i < kRounds; ++i) {
    const ZRootTwo x = draw.zroottwo(), y = draw.zroottwo();
    // Embedding then extracting must give back x, and the embedding must preserve sums and
    // products.
    EXPECT_EQ(ZRootTwo::try_from_zomega(ZOmega::from_zroottwo(x)), x);
    // The embedding is a ring homomorphism.
    EXPECT_EQ(ZOmega::from_zroottwo(x * y), ZOmega::from_zroottwo(x) * ZOmega::from_zroottwo(y));
    EXPECT_EQ(ZOmega::from_zroottwo(x + y), ZOmega::from_zroottwo(x) + ZOmega::from_zroottwo(y));
  }
}

// |value − reference| within a few units in the last place of `scale`, at the working precision.
void expect_close(const Real& value, const Real& reference, const Real& scale) {
  // The bound is |scale|·2^(3 − p), eight times 2^−p relative to scale at working precision p.
  const std::uint64_t p = get_precision();
  const Real bound = scale.abs().mul_2exp(-static_cast<long>(p) + 3);
  EXPECT_LE((value - reference).abs(), bound) << value.to_string() << " vs " << reference.to_string();
}

// Reference values are computed at 6000 bits, so their own rounding stays far below that bound
// while the working precision is much smaller.
constexpr std::uint64_t kReferenceBits = 6000;

Real reference_sqrt2() { return Real::from_int(2, kReferenceBits).sqrt_at(kReferenceBits); }
Real reference_int(const mpz_class& n) { return Real::from_int(n, kReferenceBits); }

TEST(GridsynthZRootTwo, ToRealAgainstHigherPrecision) {
  Draw draw(5);
  for (int i = 0; i < 100; ++i) {
    const ZRootTwo x = draw.zroottwo();
    const Real value = x.to_real();
    // to_real must produce a value at the current working precision.
    EXPECT_EQ(value.precision(), get_precision());
    const Real reference = reference_int(x.a) + reference_int(x.b) * reference_sqrt2();
    // Scaling by |a| + |b|√2 rather than by the value allows for cancellation: when a and b√2
    // nearly cancel, the rounding of each term can still be as large as the terms themselves.
    const Real scale = reference_int(abs(x.a)) + reference_int(abs(x.b)) * reference_sqrt2();
    expect_close(value, reference, scale);
  }
}

// ---------------------------------------------------------------- Z[ω]

TEST(GridsynthZOmega, Products) {
  // ω·ω = ω², so the coefficient moves one place toward a.
  expect_coefficients(w(0, 0, 1, 0) * w(0, 0, 1, 0), 0, 1, 0, 0);
  // ω³·ω = ω⁴ = −1.
  expect_coefficients(w(1, 0, 0, 0) * w(0, 0, 1, 0), 0, 0, 0, -1);
  expect_coefficients(w(-1, 0, 1, 0) * w(-1, 0, 1, 0), 0, 0, 0, 2);  // √2·√2
  // Multiplying by ω moves each coefficient one power up, and the ω³ coefficient wraps to the
  // constant with its sign flipped, since ω⁴ = −1.
  expect_coefficients(w(1, 2, 3, 4).mul_omega(), 2, 3, 4, -1);
  expect_coefficients(w(2, 3, 4, -1).mul_omega_inv(), 1, 2, 3, 4);
  // ω⁴ = −1 negates; ω⁻¹ shifts the other way with the constant wrapping to ω³ negated; ω⁸ = 1
  // changes nothing.
  expect_coefficients(w(1, 2, 3, 4).mul_omega_pow(4), -1, -2, -3, -4);
  expect_coefficients(w(1, 2, 3, 4).mul_omega_pow(-1), -4, 1, 2, 3);
  expect_coefficients(w(1, 2, 3, 4).mul_omega_pow(8), 1, 2, 3, 4);
  expect_coefficients(w(1, 2, 3, 4).mul_int(-3), -3, -6, -9, -12);
  // Zero to the power zero gives one.
  expect_coefficients(w(0, 0, 0, 0).pow(0), 0, 0, 0, 1);
  expect_coefficients(w(0, 0, 1, 0).pow(8), 0, 0, 0, 1);
  EXPECT_EQ(w(1, 0, -2, 3).debug_text(), "ZOmega(1, 0, -2, 3)");

  const ZOmega omega(0, 0, 1, 0);
  Draw draw(6);
  for (int i = 0; i < 40; ++i) {
    const ZOmega x = draw.zomega();
    ZOmega repeated = x;
    // n runs over more than two full periods of 8, and n − 16 reaches the same residues mod 8 from
    // negative exponents.
    for (std::int64_t n = 0; n <= 17; ++n) {
      EXPECT_EQ(x.mul_omega_pow(n), repeated) << n;
      EXPECT_EQ(x.mul_omega_pow(n - 16), repeated) << n - 16;
      repeated = repeated * omega;
    }
    // −2⁶³ is divisible by 8 and its negation does not fit in int64, so this exponent must still
    // act as the identity.
    EXPECT_EQ(x.mul_omega_pow(std::numeric_limits<std::int64_t>::min()), x);  // ≡ 0 mod 8
    ZOmega power = ZOmega::from_int(1);
    // pow takes an unsigned exponent; powers up to 9 are compared with repeated products.
    for (std::uint32_t e = 0; e <= 9; ++e) {
      EXPECT_EQ(x.pow(e), power) << e;
      power = power * x;
    }
  }
}

// An integer n has norm n⁴, so −3 gives 81; the unit ω gives 1, and √2 gives √2·√2·(−√2)·(−√2) =
// 4.
TEST(GridsynthZOmega, DerivedValues) {
  struct Case {
    ZOmega x;
    long norm;
    unsigned residue;
  };
  const std::vector<Case> cases = {
      {w(0, 0, 1, 1), 2, 3},                                                     // 1 + ω
      {w(-1, 0, 1, 0), 4, 10},                                                   // √2
      {w(-1, 2, -3, 5), 873, 11}, {w(0, 0, 0, 0), 0, 0}, {w(0, 0, 1, 0), 1, 2},  // a unit
      {w(0, 0, 0, -3), 81, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.x.norm(), c.norm) << c.x;
    EXPECT_EQ(c.x.residue(), c.residue) << c.x;
  }
  // conj is complex conjugation: ω̄ = ω⁷ = −ω³, and in general (a, b, c, d) becomes (−c, −b, −a,
  // d).
  expect_coefficients(w(0, 0, 1, 0).conj(), -1, 0, 0, 0);
  // conj_sq2 sends ω to −ω, negating the odd-power coefficients a and c, which maps √2 to −√2.
  expect_coefficients(w(-1, 0, 1, 0).conj_sq2(), 1, 0, -1, 0);
  expect_coefficients(w(1, 2, 3, 4).conj(), -3, -2, -1, 4);
  expect_coefficients(w(1, 2, 3, 4).conj_sq2(), -1, 2, -3, 4);
}

// The table behind squared_modulus_residue must agree with the product it stands for.
TEST(GridsynthZOmega, SquaredModulusResidueIsTheResidueOfTheProduct) {
  // A separate generator, so the sizes drawn here do not depend on Draw's mix.
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<long> small(-1000000, 1000000);
  for (int i = 0; i < 400; ++i) {
    // Big coefficients as well as small ones.
    const mpz_class big = (mpz_class(small(rng)) << 100) + small(rng);
    // Odd i puts the big value in a, and i not divisible by 3 puts it in d; every six consecutive
    // i cover all four big/small combinations of those two places.
    const ZOmega x(i % 2 ? big : mpz_class(small(rng)), small(rng), small(rng), i % 3 ? mpz_class(small(rng)) : big);
    // squared_modulus_residue must match the residue of the full product x·x̄, for big and small
    // coefficients alike.
    EXPECT_EQ(x.squared_modulus_residue(), ZOmega::mul(x, x.conj()).residue()) << x;
  }
}

TEST(GridsynthZOmega, ConjugatesAreAutomorphismsAndNormMultiplies) {
  Draw draw(7);
  for (int i = 0; i < kRounds; ++i) {
    const ZOmega x = draw.zomega(), y = draw.zomega();
    EXPECT_EQ((x * y).conj(), x.conj() * y.conj());
    EXPECT_EQ((x + y).conj(), x.conj() + y.conj());
    EXPECT_EQ((x * y).conj_sq2(), x.conj_sq2() * y.conj_sq2());
    EXPECT_EQ((x - y).conj_sq2(), x.conj_sq2() - y.conj_sq2());
    EXPECT_EQ(x.conj().conj(), x);
    EXPECT_EQ(x.conj_sq2().conj_sq2(), x);
    EXPECT_EQ((x * y).norm(), x.norm() * y.norm());
    // The norm is the product of the four Galois conjugates.
    EXPECT_EQ(x * x.conj() * x.conj_sq2() * x.conj_sq2().conj(), ZOmega::from_int(x.norm()));
    // z·z̄ is real, and its Z[√2] norm is the integer norm.
    EXPECT_EQ(ZRootTwo::try_from_zomega(x * x.conj()).norm(), x.norm());
    // Adding a vector of even coefficients must leave residue unchanged.
    EXPECT_EQ(x.residue(), (x + w(2, -4, 6, 8)).residue());
  }
}

// round_quotient(p, n) rounds p/n to the nearest integer, with halves going away from zero, for
// either sign of n: −3/2 gives −2, 5/2 gives 3, −5/−2 gives 3 and −4/3 gives −1.
TEST(GridsynthZOmega, RoundedQuotient) {
  struct Case {
    long p, n, q;
  };
  const std::vector<Case> cases = {{-3, 2, -2}, {3, -2, -2}, {5, 2, 3},   {-5, 2, -3}, {1, 3, 0},
                                   {0, 7, 0},   {0, -7, 0},  {-5, -2, 3}, {2, 3, 1},   {-4, 3, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZOmega::round_quotient(c.p, c.n), c.q) << c.p << "/" << c.n;
  }
}

TEST(GridsynthZOmega, EuclideanDivisionAndGcd) {
  const ZOmega x(3, -1, 4, 1);
  const ZOmega lambda = ZOmega::from_zroottwo(r2(1, 1));
  // Each listed unit (1, ω, −ω³, λ, λω⁵ and the √2-conjugate of λ³) has norm 1, so dividing by it
  // must leave no remainder.
  for (const ZOmega& unit :
       {w(0, 0, 0, 1), w(0, 0, 1, 0), w(-1, 0, 0, 0), lambda, lambda.mul_omega_pow(5), lambda.pow(3).conj_sq2()}) {
    ASSERT_EQ(unit.norm(), 1) << unit;
    EXPECT_TRUE(ZOmega::divmod(x, unit).r.is_zero()) << unit;
  }
  // ZOmega() is zero; with it as the second argument the result is (1, 0, x).
  const ExtGcd<ZOmega> with_zero = ZOmega::ext_gcd(x, ZOmega());
  EXPECT_EQ(with_zero.s, ZOmega::from_int(1));
  EXPECT_EQ(with_zero.t, ZOmega());
  EXPECT_EQ(with_zero.g, x);

  Draw draw(8);
  for (int i = 0; i < kRounds; ++i) {
    const ZOmega a = draw.zomega(), b = draw.nonzero_zomega(), c = draw.nonzero_zomega();
    const auto [q, r] = ZOmega::divmod(a, b);
    ASSERT_EQ(q * b + r, a);
    // The Z[ω] norm is a product of two squared moduli, |z|²·|z'|², so it is never negative and
    // needs no abs here.
    ASSERT_LT(r.norm(), b.norm()) << a << " / " << b;

    const auto [s, t, g] = ZOmega::ext_gcd(a, b);
    EXPECT_EQ(ZOmega::gcd(a, b), g);
    ASSERT_EQ(s * a + t * b, g);
    EXPECT_TRUE(ZOmega::divmod(a, g).r.is_zero()) << a << ", " << b << " -> " << g;
    EXPECT_TRUE(ZOmega::divmod(b, g).r.is_zero()) << a << ", " << b << " -> " << g;
    // A common factor c must survive: c divides gcd(ac, bc).
    EXPECT_TRUE(ZOmega::divmod(ZOmega::ext_gcd(a * c, b * c).g, c).r.is_zero()) << a << ", " << b << ", " << c;
  }
}

TEST(GridsynthZOmega, RealAndImaginaryParts) {
  Draw draw(9);
  for (int i = 0; i < 100; ++i) {
    const ZOmega x = draw.zomega();
    const Real root = reference_sqrt2();
    // ω = (1 + i)/√2 and ω³ = (−1 + i)/√2, so aω³ + bω² + cω + d has real part d + (c − a)/√2 and
    // imaginary part b + (c + a)/√2.
    const Real re = reference_int(x.d()) + reference_int(x.c() - x.a()) / root;
    const Real im = reference_int(x.b()) + reference_int(x.c() + x.a()) / root;
    // The sum of the absolute coefficients bounds both parts before any cancellation.
    const Real scale = reference_int(abs(x.a()) + abs(x.b()) + abs(x.c()) + abs(x.d()));
    EXPECT_EQ(x.real_part().precision(), get_precision());
    expect_close(x.real_part(), re, scale);
    expect_close(x.imag_part(), im, scale);
  }
  // Integer values must come out exact, and a purely imaginary value must have an exactly zero
  // real part.
  EXPECT_EQ(w(0, 0, 0, 5).real_part(), Real::from_int(5));
  EXPECT_TRUE(w(0, 0, 0, 5).imag_part().is_zero());
  EXPECT_TRUE(w(1, 0, 1, 0).real_part().is_zero());  // ω + ω³ = i√2
}

// conj, conj_sq2 and norm hand back references to values cached in x, so repeated calls give the
// same address.
TEST(GridsynthZOmega, DerivedValuesAreComputedOnce) {
  const ZOmega x(1, 2, 3, 4);
  const ZOmega& first = x.conj();
  EXPECT_EQ(&x.conj(), &first);
  EXPECT_EQ(&x.conj_sq2(), &x.conj_sq2());
  EXPECT_EQ(&x.norm(), &x.norm());
  // A copy is the same value: equal derived values, whether computed before or after copying.
  const ZOmega copy = x;
  EXPECT_EQ(copy.conj(), first);
  EXPECT_EQ(copy.norm(), x.norm());
  // New values carry nothing of their operands.
  const ZOmega sum = x + ZOmega();
  EXPECT_EQ(sum.conj(), first);
  EXPECT_NE(&sum.conj(), &first);
}

// get returns null until the cell is filled; get_or_init runs the initializer only the first time
// and afterwards returns the stored value.
TEST(GridsynthOnceCell, FillsOnceAndRefusesReentry) {
  OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  int calls = 0;
  EXPECT_EQ(cell.get_or_init([&] { return ++calls; }), 1);
  EXPECT_EQ(cell.get_or_init([&] { return ++calls; }), 1);
  EXPECT_EQ(calls, 1);

  OnceCell<int> nested;
  // The initializer calls get_or_init on the same cell while its own fill is running, which must
  // throw "reentrant init" rather than recurse.
  expect_fault([&] { (void)nested.get_or_init([&] { return nested.get_or_init([] { return 1; }) + 1; }); },
               "reentrant init");
  // A failed fill leaves the cell usable.
  EXPECT_EQ(nested.get(), nullptr);
  EXPECT_EQ(nested.get_or_init([] { return 7; }), 7);

  // Copying a filled cell copies the stored value.
  OnceCell<int> copy = cell;
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(*copy.get(), 1);
}

// ---------------------------------------------------------------- D[√2]

DRootTwo d2(std::int64_t k, long a, long b) { return DRootTwo(k, r2(a, b)); }

// DRootTwo(k, x) is x/√2^k; mul_inv_sqrt2 divides only the numerator and keeps k: (2 + 3√2)/√2 = 3
// + √2, while 1/√2 has no integer coefficients and raises ValueError.
TEST(GridsynthDRootTwo, Rewriting) {
  EXPECT_EQ(d2(4, 2, 3).mul_inv_sqrt2(), d2(4, 3, 1));
  expect_fault([] { (void)d2(4, 1, 0).mul_inv_sqrt2(); }, "ValueError");
  struct Case {
    DRootTwo x;
    std::int64_t d;
    DRootTwo expected;
  };
  const std::vector<Case> cases = {
      {d2(0, 1, 1), 0, d2(0, 1, 1)},    {d2(0, 1, 1), 1, d2(0, 2, 1)},  {d2(0, 1, 1), 4, d2(0, 4, 4)},
      {d2(0, 1, 1), 5, d2(0, 8, 4)},    {d2(3, 4, 8), -2, d2(3, 2, 4)}, {d2(3, 4, 8), -3, d2(3, 4, 1)},
      {d2(-2, 8, 0), -4, d2(-2, 2, 0)}, {d2(0, 0, 0), -7, d2(0, 0, 0)},
  };
  // mul_sqrt2_pow(d) multiplies the numerator by √2^d and leaves k alone: for d = −3, (4 +
  // 8√2)/(2√2) = 4 + √2.
  for (const Case& c : cases) EXPECT_EQ(c.x.mul_sqrt2_pow(c.d), c.expected) << c.x << " d=" << c.d;
  // (2 + 3√2)/2 needs even coefficients and 3 is odd; (2 + 2√2)/(2√2) = 1 + 1/√2 is not in Z[√2].
  expect_fault([] { (void)d2(0, 2, 3).mul_sqrt2_pow(-2); }, "ValueError");
  expect_fault([] { (void)d2(0, 2, 2).mul_sqrt2_pow(-3); }, "ValueError");
  // The smallest shift is an ordinary (impossible) division, not a broken invariant.
  expect_fault([] { (void)d2(0, 1, 0).mul_sqrt2_pow(std::numeric_limits<std::int64_t>::min()); }, "ValueError");
  // Zero divides by any power, even by the most negative shift.
  EXPECT_EQ(d2(0, 0, 0).mul_sqrt2_pow(std::numeric_limits<std::int64_t>::min()), d2(0, 0, 0));

  Draw draw(10);
  for (int i = 0; i < kRounds; ++i) {
    const DRootTwo x(draw.exponent(), draw.zroottwo());
    // d runs from 0 to 12, so numerators grow by up to √2¹² = 64 before being divided back.
    const std::int64_t d = std::abs(draw.exponent());
    EXPECT_EQ(x.mul_sqrt2_pow(d).mul_sqrt2_pow(-d), x) << x << " d=" << d;
  }
}

// Values are x/√2^k, so sums and differences bring both operands to the larger exponent, 1/√2 + 1
// = (1 + √2)/√2, and products add exponents, (1/√2)·(1 + √2)/2 = (1 + √2)/(2√2).
TEST(GridsynthDRootTwo, ArithmeticAndOrder) {
  EXPECT_EQ(d2(1, 1, 0) + d2(0, 1, 0), d2(1, 1, 1));
  EXPECT_EQ(d2(0, 1, 0) - d2(1, 1, 0), d2(1, -1, 1));
  EXPECT_EQ(d2(1, 1, 0) * d2(2, 1, 1), d2(3, 1, 1));
  // compare orders by value across exponents: 1/√2 < 1, 1 equals 2/2, and √2/(2√2) = 1/2 > 0.
  EXPECT_EQ(DRootTwo::compare(d2(1, 1, 0), d2(0, 1, 0)), std::strong_ordering::less);
  EXPECT_EQ(DRootTwo::compare(d2(0, 1, 0), d2(2, 2, 0)), std::strong_ordering::equal);
  EXPECT_EQ(DRootTwo::compare(d2(3, 0, 1), d2(0, 0, 0)), std::strong_ordering::greater);
  // For odd k the numerator is conjugated and also negated, because √2^k itself changes sign under
  // the conjugation: 1/√2 goes to −1/√2; for even k the numerator is only conjugated.
  EXPECT_EQ(d2(1, 1, 0).conj_sq2(), d2(1, -1, 0));
  EXPECT_EQ(d2(2, 1, 3).conj_sq2(), d2(2, 1, -3));
  EXPECT_EQ(d2(-1, 1, 3).conj_sq2(), d2(-1, -1, 3));
  // Products add exponents, and INT64_MAX + 1 does not fit.
  expect_fault([] { (void)(d2(std::numeric_limits<std::int64_t>::max(), 1, 0) * d2(1, 1, 0)); }, "exponent overflow");

  Draw draw(12);
  for (int i = 0; i < kRounds; ++i) {
    const DRootTwo x(draw.exponent(), draw.zroottwo()), y(draw.exponent(), draw.zroottwo());
    const DRootTwo z(draw.exponent(), draw.zroottwo());
    // Order and sum agree: x < y exactly when y − x > 0.
    EXPECT_EQ(DRootTwo::compare(x, y), DRootTwo::compare(DRootTwo(), y - x));
    EXPECT_EQ(DRootTwo::compare(x + y, y + x), std::strong_ordering::equal);
    EXPECT_EQ(DRootTwo::compare((x + y) * z, x * z + y * z), std::strong_ordering::equal);
    // The √2-conjugate is a ring automorphism of D[√2], whatever the exponents.
    EXPECT_EQ(DRootTwo::compare((x * y).conj_sq2(), x.conj_sq2() * y.conj_sq2()), std::strong_ordering::equal);
    EXPECT_EQ(DRootTwo::compare((x + y).conj_sq2(), x.conj_sq2() + y.conj_sq2()), std::strong_ordering::equal);
  }
}

// ---------------------------------------------------------------- D[ω]

DOmega dw(std::int64_t k, long a, long b, long c, long d) { return DOmega(k, w(a, b, c, d)); }

// Checks the exact representation, both exponent and numerator, not just the value.
void expect_representation(const DOmega& x, std::int64_t k, const ZOmega& u) {
  EXPECT_EQ(x.k(), k) << x;
  EXPECT_TRUE(ZOmega::eq(x.u(), u)) << x;
}

// reduce_exponent gives the smallest k ≥ 0 for the same value: 2/(2√2) becomes 1/√2, zero goes to
// k = 0, 3ω³ at k = 5 stays because 3ω³ is not divisible by √2, and negative exponents are raised
// to 0 by multiplying the numerator.
TEST(GridsynthDOmega, ReduceExponent) {
  struct Case {
    DOmega x;
    std::int64_t k;
    ZOmega u;
  };
  const std::vector<Case> cases = {
      {dw(3, 0, 0, 0, 2), 1, w(0, 0, 0, 1)},
      {dw(0, 0, 0, 0, 0), 0, w(0, 0, 0, 0)},
      {dw(9, 0, 0, 0, 0), 0, w(0, 0, 0, 0)},
      {dw(1, -1, 0, 1, 0), 0, w(0, 0, 0, 1)},
      {dw(0, 0, 0, 0, 4), 0, w(0, 0, 0, 4)},
      {dw(1, 0, 0, 0, 4), 0, w(-2, 0, 2, 0)},  // 4/√2 = 2√2
      {dw(6, 0, 0, 8, 8), 0, w(0, 0, 1, 1)},
      {dw(5, 3, 0, 0, 0), 5, w(3, 0, 0, 0)},
      // A negative exponent is a valid representation: √2·1/√2^(−1) = 2, 1/√2^(−1) = √2.
      {dw(-1, 0, 0, 0, 1), 0, w(-1, 0, 1, 0)},
      {dw(-2, 0, 0, 0, 1), 0, w(0, 0, 0, 2)},
  };
  for (const Case& c : cases) expect_representation(c.x.reduce_exponent(), c.k, c.u);

  Draw draw(13);
  for (int i = 0; i < kRounds; ++i) {
    const DOmega x(draw.exponent(), draw.zomega());
    const DOmega reduced = x.reduce_exponent();
    // The reduced form must still be equal in value.
    ASSERT_TRUE(DOmega::eq(reduced, x)) << x << " -> " << reduced;
    ASSERT_GE(reduced.k(), 0);
    // Smallest: one more division by √2 is impossible.
    if (reduced.k() > 0) {
      // The minimality check relies on mul_inv_sqrt2 failing with exactly this message.
      expect_fault([&] { (void)reduced.mul_inv_sqrt2(); }, "Invalid coefficients for inverse sqrt2 multiplication");
    }
  }
}

TEST(GridsynthDOmega, Rewriting) {
  // mul_sqrt2_pow changes only the numerator: multiplying by √2² doubles it at the same k, and
  // 4/(2√2) = √2.
  expect_representation(dw(2, 1, 2, 3, 4).mul_sqrt2_pow(2), 2, w(2, 4, 6, 8));
  expect_representation(dw(2, 2, 4, 6, 8).mul_sqrt2_pow(-2), 2, w(1, 2, 3, 4));
  expect_representation(dw(0, 0, 0, 0, 1).mul_sqrt2_pow(1), 0, w(-1, 0, 1, 0));
  expect_representation(dw(0, 0, 0, 0, 4).mul_sqrt2_pow(-3), 0, w(-1, 0, 1, 0));
  expect_representation(dw(0, -1, 0, 1, 0).mul_inv_sqrt2(), 0, w(0, 0, 0, 1));
  // Division by 2 needs every coefficient even, and 2/(2√2) = 1/√2 has no integer form; both
  // report the sqrt2^-d message, while a single division reports the inverse-sqrt2 one.
  expect_fault([] { (void)dw(0, 2, 4, 6, 7).mul_sqrt2_pow(-2); }, "Invalid coefficients for sqrt2^-d");
  expect_fault([] { (void)dw(0, 0, 0, 0, 2).mul_sqrt2_pow(-3); }, "Invalid coefficients for sqrt2^-d");
  expect_fault([] { (void)dw(0, 1, 0, 0, 0).mul_inv_sqrt2(); },
               "Invalid coefficients for inverse sqrt2 multiplication");
  // Lowering the exponent from 3 to 2 divides the numerator by √2, and 1 is not divisible.
  expect_fault([] { (void)dw(3, 0, 0, 0, 1).with_exponent(2); },
               "Invalid coefficients for inverse sqrt2 multiplication");
  expect_fault([] { (void)dw(0, 0, 0, 0, 1).mul_sqrt2_pow(std::numeric_limits<std::int64_t>::min()); },
               "Invalid coefficients for sqrt2^-d");
  // The default DOmega is zero, which survives the most negative shift.
  expect_representation(DOmega().mul_sqrt2_pow(std::numeric_limits<std::int64_t>::min()), 0, ZOmega());

  Draw draw(14);
  for (int i = 0; i < kRounds; ++i) {
    const DOmega x(draw.exponent(), draw.zomega());
    const std::int64_t s = std::abs(draw.exponent());
    expect_representation(x.mul_sqrt2_pow(s).mul_sqrt2_pow(-s), x.k(), x.u());
    // with_exponent raises k by multiplying the numerator, keeping the value, and lowering it back
    // must divide exactly.
    const DOmega moved = x.with_exponent(x.k() + s);
    EXPECT_EQ(moved.k(), x.k() + s);
    EXPECT_TRUE(DOmega::eq(moved.with_exponent(x.k()), x));
    // Multiplying the numerator by √2 twice is multiplying by 2.
    EXPECT_TRUE(ZOmega::eq(x.mul_sqrt2_pow(1).mul_sqrt2_pow(1).u(), x.u().mul_int(2)));
  }
}

TEST(GridsynthDOmega, RingOperationsAndEquality) {
  // eq compares values: 1 and 2/2 are equal, 1 and 4/2 are not.
  EXPECT_TRUE(DOmega::eq(dw(0, 0, 0, 0, 1), dw(2, 0, 0, 0, 2)));
  EXPECT_FALSE(DOmega::eq(dw(0, 0, 0, 0, 1), dw(2, 0, 0, 0, 4)));
  // 1 is rescaled to 2/2, so the sum is 4/2 at exponent 2, left unreduced.
  expect_representation(dw(0, 0, 0, 0, 1) + dw(2, 0, 0, 0, 2), 2, w(0, 0, 0, 4));
  // Exponents add: (1/√2)·(ω/2) = ω/(2√2).
  expect_representation(dw(1, 0, 0, 0, 1) * dw(2, 0, 0, 1, 0), 3, w(0, 0, 1, 0));
  expect_representation(dw(1, 1, 2, 3, 4).mul_int(-2), 1, w(-2, -4, -6, -8));
  expect_representation(-dw(1, 1, 2, 3, 4), 1, w(-1, -2, -3, -4));
  EXPECT_FALSE(dw(2, -2, 0, 2, 0).eq_zomega(w(0, 0, 0, 2)));  // 2√2/2
  EXPECT_TRUE(dw(1, -2, 0, 2, 0).eq_zomega(w(0, 0, 0, 2)));   // 2√2/√2
  // debug_text shows the numerator first, then k.
  EXPECT_EQ(dw(2, 0, 0, 0, 1).debug_text(), "DOmega(ZOmega(0, 0, 0, 1), k=2)");
  // The same exponent overflow as in D[√2].
  expect_fault([] { (void)(dw(std::numeric_limits<std::int64_t>::max(), 0, 0, 0, 1) * dw(1, 0, 0, 0, 1)); },
               "exponent overflow");

  Draw draw(15);
  for (int i = 0; i < kRounds; ++i) {
    const DOmega x(draw.exponent(), draw.zomega()), y(draw.exponent(), draw.zomega());
    const DOmega z(draw.exponent(), draw.zomega());
    EXPECT_TRUE(DOmega::eq((x + y) * z, x * z + y * z));
    EXPECT_TRUE(DOmega::eq(x + y, y + x));
    EXPECT_TRUE(DOmega::eq(x - x, DOmega()));
    // eq holds exactly when the reduced difference has a zero numerator.
    EXPECT_EQ(DOmega::eq(x, y), (x - y).reduce_exponent().u().is_zero());
  }
}

TEST(GridsynthDOmega, ConjugatesAndConversions) {
  // Odd k negates after conjugating, as in D[√2], so 1/√2 goes to −1/√2; conj at even k is plain
  // complex conjugation, ω ↦ −ω³.
  expect_representation(dw(1, 0, 0, 0, 1).conj_sq2(), 1, w(0, 0, 0, -1));
  expect_representation(dw(2, 0, 0, 1, 0).conj(), 2, w(-1, 0, 0, 0));
  expect_representation(dw(3, 1, 2, 3, 4).conj_sq2(), 3, w(1, -2, 3, -4));
  expect_representation(dw(-1, 1, 2, 3, 4).conj_sq2(), -1, w(1, -2, 3, -4));

  // The point (x, y) is x + i·y at exponent k.
  const DOmega pair = DOmega::from_droottwo_pair(d2(1, 1, 0), d2(0, 0, 1), 1);
  expect_representation(pair, 1, w(0, 2, 0, 1));  // 1/√2 + i√2 = (1 + 2i)/√2
  // The numerator is i = ω², which is not real, so conversion fails with its ZOmega text.
  expect_fault([] { (void)dw(0, 0, 1, 0, 0).to_droottwo(); }, "Cannot convert ZOmega to ZRootTwo: ZOmega(0, 1, 0, 0)");

  Draw draw(16);
  for (int i = 0; i < kRounds; ++i) {
    const DOmega x(draw.exponent(), draw.zomega()), y(draw.exponent(), draw.zomega());
    EXPECT_TRUE(DOmega::eq((x * y).conj(), x.conj() * y.conj()));
    EXPECT_TRUE(DOmega::eq((x + y).conj(), x.conj() + y.conj()));
    // The sign rule for odd exponents is what keeps the √2-conjugate multiplicative and additive.
    EXPECT_TRUE(DOmega::eq((x * y).conj_sq2(), x.conj_sq2() * y.conj_sq2()));
    EXPECT_TRUE(DOmega::eq((x + y).conj_sq2(), x.conj_sq2() + y.conj_sq2()));
    // |x|² is a non-negative element of D[√2].
    const DRootTwo modulus = (x.conj() * x).to_droottwo();
    EXPECT_NE(DRootTwo::compare(modulus, DRootTwo()), std::strong_ordering::less);

    const DRootTwo a(draw.exponent(), draw.zroottwo()), b(draw.exponent(), draw.zroottwo());
    // The larger exponent lets both parts be rescaled upward by multiplication.
    const std::int64_t k = std::max(a.k, b.k);
    const DOmega joined = DOmega::from_droottwo_pair(a, b, k);
    EXPECT_EQ(joined.k(), k);
    // i = ω² at k = 0.
    const DOmega i_unit(0, w(0, 1, 0, 0));
    EXPECT_TRUE(
        DOmega::eq(joined, DOmega(a.k, ZOmega::from_zroottwo(a.x)) + i_unit * DOmega(b.k, ZOmega::from_zroottwo(b.x))));
    // D[√2] → D[ω] → D[√2] round trip.
    EXPECT_EQ(DOmega::from_droottwo_pair(a, DRootTwo(), a.k).to_droottwo(), a);
  }
}

TEST(GridsynthDOmega, RealAndImaginaryParts) {
  Draw draw(17);
  for (int i = 0; i < 100; ++i) {
    const DOmega x(draw.exponent(), draw.zomega());
    const Real root = reference_sqrt2();
    Real power = Real::from_int(1, kReferenceBits);
    // √2^|k| is built by repeated multiplication at reference precision and inverted when k is
    // negative, so each part is divided by √2^k.
    for (std::int64_t j = 0; j < std::abs(x.k()); ++j) power = power * root;
    if (x.k() < 0) power = Real::from_int(1, kReferenceBits) / power;
    const ZOmega& u = x.u();
    const Real re = (reference_int(u.d()) + reference_int(u.c() - u.a()) / root) / power;
    const Real im = (reference_int(u.b()) + reference_int(u.c() + u.a()) / root) / power;
    const Real scale = reference_int(abs(u.a()) + abs(u.b()) + abs(u.c()) + abs(u.d())) / power;
    expect_close(x.real_part(), re, scale);
    expect_close(x.imag_part(), im, scale);
    // real_part returns a reference to a cached value.
    EXPECT_EQ(&x.real_part(), &x.real_part());
    // sqrt2_power must match sqrt2_pow_real(k) exactly.
    EXPECT_EQ(x.sqrt2_power(), sqrt2_pow_real(x.k()));
  }
}

}  // namespace
}  // namespace gridsynth
