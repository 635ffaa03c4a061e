// Clifford normal form, exact Clifford+T synthesis and the grid-synthesis search. Words are checked
// against independent models of their letters: exact 2×2 matrices over Z[ω] with a common
// denominator √2^k, and complex matrices in MPFR far above any working precision.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bounded_waits.h"
#include "gridsynth/common/deadline.h"
#include "gridsynth/common/fault.h"
#include "gridsynth/common/log.h"
#include "gridsynth/common/math.h"
#include "gridsynth/config.h"
#include "gridsynth/gridsynth.h"
#include "gridsynth/normal_form.h"
#include "gridsynth/regions.h"
#include "gridsynth/synthesis_of_clifford_t.h"
#include "gridsynth/tdgp.h"
#include "gridsynth/to_upright.h"
#include "gridsynth/unitary.h"

namespace gridsynth {
namespace {

// a·ω³ + b·ω² + c·ω + d as coefficients indexed by the power of ω.
struct Cyclo {
  std::array<std::int64_t, 4> k{0, 0, 0, 0};
  friend bool operator==(const Cyclo&, const Cyclo&) = default;
};

Cyclo cyclo_mul(const Cyclo& x, const Cyclo& y) {
  Cyclo r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const std::int64_t p = x.k[i] * y.k[j];
      if (i + j < 4)
        r.k[i + j] += p;
      else
        r.k[i + j - 4] -= p;
    }
  }
  return r;
}

Cyclo cyclo_add(const Cyclo& x, const Cyclo& y) {
  Cyclo r;
  for (int i = 0; i < 4; ++i) r.k[i] = x.k[i] + y.k[i];
  return r;
}

Cyclo omega_pow(int n) {
  Cyclo r;
  n = ((n % 8) + 8) % 8;
  r.k[n % 4] = n < 4 ? 1 : -1;
  return r;
}

// Entries over √2^k, row by row; kept with the smallest k so that equal operators compare equal.
struct ExactMat {
  std::array<Cyclo, 4> e;
  int k = 0;
  friend bool operator==(const ExactMat&, const ExactMat&) = default;
};

// x/√2 = x·(ω − ω³)/2 when the halving is exact.
bool cyclo_div_sqrt2(const Cyclo& x, Cyclo* out) {
  const std::int64_t d = x.k[0], c = x.k[1], b = x.k[2], a = x.k[3];
  if ((a + c) % 2 != 0 || (b + d) % 2 != 0) return false;
  out->k = {(c - a) / 2, (b + d) / 2, (a + c) / 2, (b - d) / 2};
  return true;
}

ExactMat reduced(ExactMat m) {
  while (m.k > 0) {
    ExactMat next = m;
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) ok = cyclo_div_sqrt2(m.e[i], &next.e[i]);
    if (!ok) break;
    next.k = m.k - 1;
    m = next;
  }
  return m;
}

ExactMat mat_mul(const ExactMat& x, const ExactMat& y) {
  ExactMat r;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      r.e[2 * i + j] = cyclo_add(cyclo_mul(x.e[2 * i], y.e[j]), cyclo_mul(x.e[2 * i + 1], y.e[2 + j]));
    }
  }
  r.k = x.k + y.k;
  return reduced(r);
}

ExactMat diag(const Cyclo& p, const Cyclo& q) { return ExactMat{{p, Cyclo{}, Cyclo{}, q}, 0}; }

ExactMat letter_matrix(char letter) {
  const Cyclo one = omega_pow(0);
  switch (letter) {
    case 'H': return ExactMat{{one, one, one, omega_pow(4)}, 1};
    case 'S': return diag(one, omega_pow(2));
    case 'T': return diag(one, omega_pow(1));
    case 'X': return ExactMat{{Cyclo{}, one, one, Cyclo{}}, 0};
    case 'W': return diag(omega_pow(1), omega_pow(1));
    case 'I': return diag(one, one);
    default: ADD_FAILURE() << "no matrix for " << letter; return diag(one, one);
  }
}

ExactMat word_matrix(const std::string& word) {
  ExactMat m = letter_matrix('I');
  for (char letter : word) m = mat_mul(m, letter_matrix(letter));
  return m;
}

// E^a·X^b·S^c·ω^d with E = ω³·H·S†, built from the matrices of its letters.
ExactMat clifford_matrix(const Clifford& c) {
  const ExactMat e = mat_mul(mat_mul(diag(omega_pow(3), omega_pow(3)), letter_matrix('H')), word_matrix("SSS"));
  ExactMat m = letter_matrix('I');
  for (int i = 0; i < c.a; ++i) m = mat_mul(m, e);
  for (int i = 0; i < c.b; ++i) m = mat_mul(m, letter_matrix('X'));
  for (int i = 0; i < c.c; ++i) m = mat_mul(m, letter_matrix('S'));
  for (int i = 0; i < c.d; ++i) m = mat_mul(m, letter_matrix('W'));
  return m;
}

std::vector<Clifford> all_cliffords() {
  std::vector<Clifford> out;
  for (std::uint8_t a = 0; a < 3; ++a)
    for (std::uint8_t b = 0; b < 2; ++b)
      for (std::uint8_t c = 0; c < 4; ++c)
        for (std::uint8_t d = 0; d < 8; ++d) out.push_back(Clifford{a, b, c, d});
  return out;
}

std::string random_word(std::mt19937_64& rng, std::size_t length, const std::string& letters) {
  std::string word;
  for (std::size_t i = 0; i < length; ++i) word += letters[rng() % letters.size()];
  return word;
}

std::size_t count_t(const std::string& word) {
  std::size_t n = 0;
  for (char ch : word) n += ch == 'T';
  return n;
}

// ---------------------------------------------------------------------------------------------
// Clifford normal form

TEST(GridsynthNormalForm, NamedLettersMatchTheirMatrices) {
  const std::vector<std::pair<Clifford, std::string>> cases = {
      {kCliffordH, "H"},   {kCliffordS, "S"},     {kCliffordX, "X"},       {kCliffordW, "W"},
      {kCliffordHS, "HS"}, {kCliffordSHS, "SHS"}, {kCliffordIdentity, "I"}};
  for (const auto& [clifford, word] : cases) EXPECT_EQ(clifford_matrix(clifford), word_matrix(word)) << word;
  EXPECT_EQ(clifford_matrix(kCliffordEW5), mat_mul(word_matrix("HSSS"), letter_matrix('I')));
}

TEST(GridsynthNormalForm, EveryCliffordIsDistinctAndRendersToItself) {
  const auto cliffords = all_cliffords();
  std::vector<ExactMat> seen;
  for (const Clifford& c : cliffords) {
    const ExactMat m = clifford_matrix(c);
    for (const ExactMat& other : seen) ASSERT_FALSE(m == other) << "two packings of one operator";
    seen.push_back(m);
    const std::string text = normal_form_render(c);
    EXPECT_EQ(word_matrix(text == "I" ? "" : text), m) << text;
    // The rendering is itself a normal form: it reduces back to the same Clifford.
    const NormalForm again = normal_form_reduce(text == "I" ? "" : text);
    EXPECT_TRUE(again.syllables.empty());
    EXPECT_EQ(again.clifford, c) << text;
    EXPECT_EQ(Clifford::from_packed(c.packed()), c);
  }
}

TEST(GridsynthNormalForm, ComposeIsTheMatrixProductForAllPairs) {
  const auto cliffords = all_cliffords();
  std::vector<ExactMat> mats;
  for (const Clifford& c : cliffords) mats.push_back(clifford_matrix(c));
  for (std::size_t i = 0; i < cliffords.size(); ++i) {
    for (std::size_t j = 0; j < cliffords.size(); ++j) {
      const Clifford product = clifford_compose(cliffords[i], cliffords[j]);
      ASSERT_LT(product.a, 3);
      ASSERT_LT(product.b, 2);
      ASSERT_LT(product.c, 4);
      ASSERT_LT(product.d, 8);
      ASSERT_EQ(clifford_matrix(product), mat_mul(mats[i], mats[j])) << i << " " << j;
    }
  }
}

TEST(GridsynthNormalForm, KnownWords) {
  struct Case {
    std::string word, joined;
    std::vector<std::uint8_t> syllables;
  };
  const std::vector<Case> cases = {
      {"", "I", {}},
      {"T", "TI", {kSyllableT}},
      {"TT", "S", {}},
      {"HH", "I", {}},
      {"SSSS", "I", {}},
      {"WWWWWWWW", "I", {}},
      {"H", "H", {}},
      {"SH", "SH", {}},
      {"X", "X", {}},
      {"HS", "HS", {}},
      {"HTT", "HS", {}},
      {"SHTT", "SHS", {}},
      {"THTH", "THTH", {kSyllableT, kSyllableHT}},
      {"TSHTH", "TSHTH", {kSyllableT, kSyllableSHT}},
  };
  for (const Case& c : cases) {
    const NormalForm form = normal_form_reduce(c.word);
    EXPECT_EQ(form.syllables, c.syllables) << c.word;
    EXPECT_EQ(normal_form_join(form), c.joined) << c.word;
  }
  EXPECT_EQ(normal_form_reduce("SHTT").clifford, (Clifford{2, 0, 1, 3}));
  EXPECT_EQ(normal_form_reduce("HTT").clifford, kCliffordHS);
}

TEST(GridsynthNormalForm, RejectsLettersOutsideTheAlphabet) {
  for (const std::string word : {"I", "HIH", "h", "Z", "T\xc3\xa9", "H T"}) {
    try {
      normal_form_reduce(word);
      ADD_FAILURE() << "accepted " << word;
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), "Unsupported gate");
    }
  }
}

TEST(GridsynthNormalForm, RandomWordsKeepTheirOperatorAndNeverGainT) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 400; ++round) {
    const std::string word = random_word(rng, rng() % 40, "HSTXWTT");
    const std::string joined = normal_form_join(normal_form_reduce(word));
    const std::string letters = joined.back() == 'I' ? joined.substr(0, joined.size() - 1) : joined;
    ASSERT_EQ(word_matrix(letters), word_matrix(word)) << word << " -> " << joined;
    EXPECT_LE(count_t(joined), count_t(word)) << word;
    // A normal form is a fixed point.
    EXPECT_EQ(normal_form_join(normal_form_reduce(letters)), joined) << word;
  }
}

TEST(GridsynthNormalForm, Names) {
  EXPECT_EQ(syllable_name(kSyllableI), "I");
  EXPECT_EQ(syllable_name(kSyllableT), "T");
  EXPECT_EQ(syllable_name(kSyllableHT), "HT");
  EXPECT_EQ(syllable_name(kSyllableSHT), "SHT");
  EXPECT_EQ(prefix_kind_name(0), "I");
  EXPECT_EQ(prefix_kind_name(1), "H");
  EXPECT_EQ(prefix_kind_name(2), "SH");
}

// ---------------------------------------------------------------------------------------------
// Exact unitaries and exact synthesis

DOmega domega_of(const Cyclo& x, int k) { return DOmega(k, ZOmega(x.k[3], x.k[2], x.k[1], x.k[0])); }

ZOmega zomega_int(long n) { return ZOmega::from_int(n); }

void expect_fault(const std::function<void()>& call, const std::string& prefix) {
  try {
    call();
    ADD_FAILURE() << "no fault, expected " << prefix;
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
  }
}

TEST(GridsynthUnitary, FromGatesOfSingleLetters) {
  struct Case {
    std::string word;
    ZOmega u, t;
    unsigned n;
  };
  const ZOmega omega(0, 0, 1, 0);
  const std::vector<Case> cases = {
      {"", zomega_int(1), zomega_int(0), 0},         {"I", zomega_int(1), zomega_int(0), 0},
      {"HH", zomega_int(1), zomega_int(0), 0},       {"IIHIH", zomega_int(1), zomega_int(0), 0},
      {"T", zomega_int(1), zomega_int(0), 1},        {"S", zomega_int(1), zomega_int(0), 2},
      {"X", zomega_int(0), zomega_int(1), 4},        {"W", omega, zomega_int(0), 2},
      {"WWWWWWWW", zomega_int(1), zomega_int(0), 0},
  };
  for (const Case& c : cases) {
    const DOmegaUnitary unitary = DOmegaUnitary::from_gates(c.word);
    EXPECT_EQ(unitary.k(), 0) << c.word;
    EXPECT_EQ(unitary.u().k(), 0) << c.word;
    EXPECT_TRUE(unitary.u().u() == c.u) << c.word << ": " << unitary;
    EXPECT_TRUE(unitary.t().u() == c.t) << c.word << ": " << unitary;
    EXPECT_EQ(unitary.n(), c.n) << c.word;
  }
  EXPECT_TRUE(DOmegaUnitary::from_gates("HH") == DOmegaUnitary::identity());
  // H alone needs one factor of √2: u = t = 1/√2, determinant −1 = ω⁴.
  const DOmegaUnitary h = DOmegaUnitary::from_gates("H");
  EXPECT_EQ(h.k(), 1);
  EXPECT_TRUE(h.u().u() == zomega_int(1) && h.t().u() == zomega_int(1)) << h;
  EXPECT_EQ(h.n(), 4);
}

TEST(GridsynthUnitary, RejectsUnsupportedLetters) {
  // The word is read from its last letter, so the last bad character is the one reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Z", "Z"}, {"h", "h"}, {"HTz", "z"}, {"aHb", "b"}, {"T\xc3\xa9H", "\xc3\xa9"}};
  for (const auto& c : cases) {
    const std::string& word = c.first;
    expect_fault([&] { DOmegaUnitary::from_gates(word); }, "Unsupported gate: " + c.second);
  }
}

TEST(GridsynthUnitary, MatrixOfAWordIsTheProductOfItsLetters) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    const std::string word = random_word(rng, rng() % 30, "HSTXWHT");
    const ExactMat expected = word_matrix(word);
    const DOmegaUnitary unitary = DOmegaUnitary::from_gates(word);
    // from_gates reduces to the smallest exponent, as the reference model does.
    EXPECT_EQ(unitary.k(), expected.k) << word;
    const auto& m = unitary.to_matrix();
    for (std::size_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(DOmega::eq(m[i], domega_of(expected.e[i], expected.k))) << word << " entry " << i << ": " << m[i];
    }
  }
}

TEST(GridsynthUnitary, ConstructionEqualityAndText) {
  const DOmega half(2, zomega_int(1));
  const DOmega one(0, zomega_int(1));
  // Without k the smaller exponent is raised; with k both are written at k.
  const DOmegaUnitary raised(one, half, 9);
  EXPECT_EQ(raised.u().k(), 2);
  EXPECT_TRUE(raised.u().u() == zomega_int(2));
  EXPECT_EQ(raised.n(), 1);
  const DOmegaUnitary at_four(one, half, -1, 4);
  EXPECT_EQ(at_four.u().k(), 4);
  EXPECT_EQ(at_four.t().k(), 4);
  EXPECT_EQ(at_four.n(), 7);
  // Equality is of values, not of representations; the matrices agree whenever both exist.
  const DOmegaUnitary lowered(DOmega(0, zomega_int(1)), DOmega(1, zomega_int(0)), 7, 0);
  const DOmegaUnitary also(DOmega(2, zomega_int(2)), DOmega(0, zomega_int(0)), 15);
  lowered.to_matrix();
  also.to_matrix();
  EXPECT_TRUE(lowered == also);
  EXPECT_FALSE(lowered == DOmegaUnitary(DOmega(0, zomega_int(1)), DOmega(0, zomega_int(0)), 6));
  EXPECT_EQ(DOmegaUnitary::from_gates("T").debug_text(),
            "DOmegaUnitary(DOmega(ZOmega(0, 0, 0, 1), k=0), DOmega(ZOmega(0, 0, 0, 0), k=0), n: 1)");
}

TEST(GridsynthUnitary, GeneratorsMultiplyOnTheLeft) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 50; ++round) {
    const std::string word = random_word(rng, 1 + rng() % 20, "HSTXW");
    const DOmegaUnitary unitary = DOmegaUnitary::from_gates(word);
    const std::int64_t k = unitary.k() + 1;
    const DOmegaUnitary wide(unitary.u(), unitary.t(), unitary.n(), k);
    EXPECT_TRUE(wide.mul_h() == DOmegaUnitary::from_gates("H" + word)) << word;
    EXPECT_TRUE(unitary.mul_w_pow(3) == DOmegaUnitary::from_gates("WWW" + word)) << word;
    EXPECT_TRUE(unitary.mul_w_pow(-1) == DOmegaUnitary::from_gates("WWWWWWW" + word)) << word;
    EXPECT_TRUE(wide.mul_h_t_pow(3) == DOmegaUnitary::from_gates("HTTT" + word)) << word;
    EXPECT_TRUE(wide.mul_h_t_pow(-2) == DOmegaUnitary::from_gates("HTTTTTT" + word)) << word;
  }
}

TEST(GridsynthExactSynthesis, KnownUnitaries) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "I"},   {"I", "I"}, {"T", "TI"}, {"X", "X"},       {"W", "W"},
      {"HH", "I"}, {"H", "H"}, {"TT", "S"}, {"THTH", "THTH"}, {"HTHTHT", "HTHTHTI"},
  };
  for (const auto& [word, expected] : cases) {
    EXPECT_EQ(exact_synthesis(DOmegaUnitary::from_gates(word)), expected) << word;
  }
}

TEST(GridsynthExactSynthesis, RoundTripsRandomWordsToTheirNormalForm) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 300; ++round) {
    const std::string word = random_word(rng, rng() % 60, "HTTHSXW");
    const DOmegaUnitary unitary = DOmegaUnitary::from_gates(word);
    const std::string synthesized = exact_synthesis(unitary);
    ASSERT_TRUE(DOmegaUnitary::from_gates(synthesized) == unitary) << word << " -> " << synthesized;
    EXPECT_LE(count_t(synthesized), count_t(word)) << word;
    // The normal form is unique, so synthesis finds the word's own normal form.
    EXPECT_EQ(synthesized, normal_form_join(normal_form_reduce(word))) << word;
    // Synthesis reads its argument only.
    EXPECT_TRUE(unitary == DOmegaUnitary::from_gates(word));
  }
}

TEST(GridsynthExactSynthesis, AcceptsUnitariesWrittenAtAHigherExponent) {
  const DOmegaUnitary unitary = DOmegaUnitary::from_gates("HTSHTHTX");
  const DOmegaUnitary wide(unitary.u(), unitary.t(), unitary.n(), unitary.k() + 3);
  EXPECT_EQ(exact_synthesis(wide), exact_synthesis(unitary));
}

TEST(GridsynthExactSynthesis, NonUnitaryInputIsAFault) {
  // k = 0 but not a Clifford: the tail cannot reach the identity.
  expect_fault([] { exact_synthesis(DOmegaUnitary(DOmega(0, zomega_int(2)), DOmega(0, zomega_int(0)), 0)); },
               "decomposition failed...");
  // A column of norm 1/2: the division by √2 is not exact.
  expect_fault([] { exact_synthesis(DOmegaUnitary(DOmega(1, zomega_int(1)), DOmega(1, zomega_int(0)), 0)); },
               "Invalid coefficients for inverse sqrt2 multiplication");
}

// ---------------------------------------------------------------------------------------------
// High-precision reference: complex 2×2 matrices in MPFR, far above any working precision.

class Mp {
 public:
  static constexpr mpfr_prec_t kBits = 2000;
  Mp() {
    mpfr_init2(v_, kBits);
    mpfr_set_zero(v_, 1);
  }
  explicit Mp(double x) : Mp() { mpfr_set_d(v_, x, MPFR_RNDN); }
  explicit Mp(mpfr_srcptr x) : Mp() { mpfr_set(v_, x, MPFR_RNDN); }
  Mp(const Mp& o) : Mp() { mpfr_set(v_, o.v_, MPFR_RNDN); }
  Mp& operator=(const Mp& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~Mp() { mpfr_clear(v_); }

  static Mp pi() {
    Mp r;
    mpfr_const_pi(r.v_, MPFR_RNDN);
    return r;
  }
  friend Mp operator+(const Mp& a, const Mp& b) {
    Mp r;
    mpfr_add(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  friend Mp operator-(const Mp& a, const Mp& b) {
    Mp r;
    mpfr_sub(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  friend Mp operator*(const Mp& a, const Mp& b) {
    Mp r;
    mpfr_mul(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  friend Mp operator/(const Mp& a, const Mp& b) {
    Mp r;
    mpfr_div(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  Mp operator-() const {
    Mp r;
    mpfr_neg(r.v_, v_, MPFR_RNDN);
    return r;
  }
  Mp sqrt() const {
    Mp r;
    mpfr_sqrt(r.v_, v_, MPFR_RNDN);
    return r;
  }
  Mp cos() const {
    Mp r;
    mpfr_cos(r.v_, v_, MPFR_RNDN);
    return r;
  }
  Mp sin() const {
    Mp r;
    mpfr_sin(r.v_, v_, MPFR_RNDN);
    return r;
  }
  Mp max0() const { return mpfr_sgn(v_) < 0 ? Mp() : *this; }
  double to_double() const { return mpfr_get_d(v_, MPFR_RNDN); }
  friend bool operator<(const Mp& a, const Mp& b) { return mpfr_less_p(a.v_, b.v_) != 0; }
  mpfr_srcptr raw() const { return v_; }

 private:
  mpfr_t v_;
};

struct Cx {
  Mp re, im;
  static Cx polar(const Mp& angle) { return Cx{angle.cos(), angle.sin()}; }
  friend Cx operator+(const Cx& a, const Cx& b) { return Cx{a.re + b.re, a.im + b.im}; }
  friend Cx operator-(const Cx& a, const Cx& b) { return Cx{a.re - b.re, a.im - b.im}; }
  friend Cx operator*(const Cx& a, const Cx& b) { return Cx{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
  Mp abs_sq() const { return re * re + im * im; }
};

using CxMat = std::array<Cx, 4>;

CxMat cx_mul(const CxMat& a, const CxMat& b) {
  CxMat r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r[2 * i + j] = a[2 * i] * b[j] + a[2 * i + 1] * b[2 + j];
  return r;
}

CxMat cx_letter(char letter) {
  const Cx one{Mp(1.0), Mp()}, zero{Mp(), Mp()};
  const Cx omega = Cx::polar(Mp::pi() / Mp(4.0));
  const Mp h = Mp(0.5).sqrt();
  switch (letter) {
    case 'H': return {Cx{h, Mp()}, Cx{h, Mp()}, Cx{h, Mp()}, Cx{-h, Mp()}};
    case 'T': return {one, zero, zero, omega};
    case 'S': return {one, zero, zero, Cx{Mp(), Mp(1.0)}};
    case 'X': return {zero, one, one, zero};
    case 'W': return {omega, zero, zero, omega};
    default: return {one, zero, zero, one};
  }
}

CxMat cx_word(std::string_view word) {
  CxMat m = cx_letter('I');
  for (char letter : word) m = cx_mul(m, cx_letter(letter));
  return m;
}

// Operator-norm distance of e^(i·phase)·U from Rz(θ) = diag(e^(−iθ/2), e^(iθ/2)).
Mp operator_distance(const CxMat& u, const Mp& theta, const Mp& phase) {
  const Cx scalar = Cx::polar(phase);
  const Cx z = Cx::polar(-(theta / Mp(2.0)));
  const Cx z_bar = Cx::polar(theta / Mp(2.0));
  const CxMat d = {scalar * u[0] - z, scalar * u[1], scalar * u[2], scalar * u[3] - z_bar};
  // Largest singular value from the trace and determinant of D†D.
  const Mp frob = d[0].abs_sq() + d[1].abs_sq() + d[2].abs_sq() + d[3].abs_sq();
  const Mp det = (d[0] * d[3] - d[1] * d[2]).abs_sq();
  const Mp largest = (frob + (frob * frob - Mp(4.0) * det).max0().sqrt()) / Mp(2.0);
  return largest.max0().sqrt();
}

Mp mp_of(const Real& x) { return Mp(x.raw()); }

// Working precision for one test; the previous value comes back afterwards.
class PrecisionScope {
 public:
  explicit PrecisionScope(std::uint64_t bits) : saved_(get_precision()) { set_precision(bits); }
  ~PrecisionScope() { set_precision(saved_); }

 private:
  std::uint64_t saved_;
};

// ---------------------------------------------------------------------------------------------
// Regions and the error of a word

TEST(GridsynthRegions, SecondRegionIsTheDiskOfItsScale) {
  PrecisionScope precision(80);
  for (const ZRootTwo& scale : {ZRootTwo(1, 0), ZRootTwo(2, -1)}) {
    const DiskRegion disk = second_region(scale);
    const Mp s = Mp(2.0).sqrt() * Mp(scale.b.get_d()) + Mp(scale.a.get_d());
    EXPECT_NEAR((mp_of(disk.ellipse.d[0]) * s).to_double(), 1.0, 1e-20);
    EXPECT_NEAR((mp_of(disk.ellipse.d[3]) * s).to_double(), 1.0, 1e-20);
    EXPECT_TRUE(disk.ellipse.d[1].is_zero() && disk.ellipse.d[2].is_zero());
    EXPECT_TRUE(disk.ellipse.p.x.is_zero() && disk.ellipse.p.y.is_zero());
    EXPECT_EQ(disk.ellipse.d[0].precision(), 80u);
    EXPECT_TRUE(disk.scale == scale);
  }
}

TEST(GridsynthRegions, EpsilonRegionEnclosesTheSliverAroundTheTarget) {
  PrecisionScope precision(120);
  struct Case {
    double theta, epsilon;
    ZRootTwo scale;
  };
  const std::vector<Case> cases = {{0.3, 1e-3, ZRootTwo(1, 0)},
                                   {-2.9, 1e-6, ZRootTwo(1, 0)},
                                   {1.25, 1e-2, ZRootTwo(2, 1)},
                                   {3.1, 1e-8, ZRootTwo(2, 1)}};
  for (const Case& c : cases) {
    const Real theta = Real::from_double(c.theta, 1000);
    const Real epsilon = Real::from_double(c.epsilon, 120);
    const EpsilonRegion region = epsilon_region(theta, epsilon, c.scale);
    const Mp s = Mp(2.0).sqrt() * Mp(c.scale.b.get_d()) + Mp(c.scale.a.get_d());
    const Mp eps(c.epsilon);
    const Mp phi = -(Mp(c.theta) / Mp(2.0));
    const double tol = 1e-30;
    EXPECT_NEAR((mp_of(region.z_x) - phi.cos()).to_double(), 0.0, tol) << c.theta;
    EXPECT_NEAR((mp_of(region.z_y) - phi.sin()).to_double(), 0.0, tol) << c.theta;
    const Mp centre = (Mp(1.0) - eps * eps / Mp(4.0)).sqrt() * s.sqrt();
    EXPECT_NEAR((mp_of(region.centre_distance) - centre).to_double(), 0.0, tol);
    EXPECT_NEAR((mp_of(region.ellipse.p.x) - centre * phi.cos()).to_double(), 0.0, tol);
    EXPECT_NEAR((mp_of(region.ellipse.p.y) - centre * phi.sin()).to_double(), 0.0, tol);
    // The ends of both semi-axes lie on the ellipse: (x − p)ᵀ d (x − p) = 1.
    const Mp d00 = mp_of(region.ellipse.d[0]), d01 = mp_of(region.ellipse.d[1]);
    const Mp d10 = mp_of(region.ellipse.d[2]), d11 = mp_of(region.ellipse.d[3]);
    // Symmetric up to rounding; the consumers read d10 only.
    EXPECT_NEAR(((d01 - d10) / d10).to_double(), 0.0, 1e-30);
    const auto form = [&](const Mp& x, const Mp& y) { return d00 * x * x + Mp(2.0) * d10 * x * y + d11 * y * y; };
    const Mp along = s.sqrt() * eps * eps / Mp(8.0), across = s.sqrt() * eps / Mp(2.0);
    EXPECT_NEAR(form(along * phi.cos(), along * phi.sin()).to_double(), 1.0, 1e-20) << c.theta;
    EXPECT_NEAR(form(-across * phi.sin(), across * phi.cos()).to_double(), 1.0, 1e-20) << c.theta;
    EXPECT_TRUE(region.scale == c.scale);
    EXPECT_TRUE(region.epsilon == epsilon);
    EXPECT_TRUE(region.theta == theta);
    EXPECT_EQ(region.centre_distance.precision(), 120u);
  }
}

TEST(GridsynthRegions, MatrixProduct) {
  PrecisionScope precision(64);
  const RealMat2 a{Real::from_int(1L), Real::from_int(2L), Real::from_int(3L), Real::from_int(4L)};
  const RealMat2 b{Real::from_int(5L), Real::from_int(-6L), Real::from_int(7L), Real::from_int(8L)};
  const RealMat2 c = fbig_mat2_mul(a, b);
  const std::array<long, 4> expected{19, 10, 43, 14};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(c[i] == Real::from_int(expected[i])) << i;
}

// Distance of the first column of e^(i·phase)·U from (e^(−iθ/2), 0): for a unitary of
// determinant 1 (what the search returns, after the phase) this is the operator-norm distance.
Mp column_distance(const CxMat& u, const Mp& theta, const Mp& phase) {
  const Cx scalar = Cx::polar(phase);
  return ((scalar * u[0] - Cx::polar(-(theta / Mp(2.0)))).abs_sq() + (scalar * u[2]).abs_sq()).sqrt();
}

TEST(GridsynthRegions, WordErrorIsTheDistanceOfTheFirstColumn) {
  PrecisionScope precision(200);
  struct Case {
    std::string word;
    double theta;
    std::uint32_t variant;
  };
  const std::vector<Case> cases = {{"I", 0.0, 0},          {"TI", -std::numbers::pi / 4, 0},
                                   {"HTHTSHTX", 0.7, 0},   {"SHTHTHTHTSHTW", -1.1, 1},
                                   {"THTSHTHTHI", 2.5, 1}, {"X", 0.2, 0}};
  for (const Case& c : cases) {
    const Real theta = Real::from_double(c.theta, 1000);
    const auto [error, below] = word_error(c.word, theta, Real::from_double(0.5), c.variant);
    const Mp phase = c.variant == 0 ? Mp() : Mp::pi() / Mp(8.0);
    const Mp expected = column_distance(cx_word(c.word), mp_of(theta), phase);
    EXPECT_NEAR(error, expected.to_double(), 1e-15) << c.word;
    EXPECT_EQ(below, expected < Mp(0.5)) << c.word;
  }
}

TEST(GridsynthRegions, WordErrorEqualToEpsilonIsNotBelow) {
  PrecisionScope precision(64);
  const Real zero = Real::from_int(0L);
  // The identity hits θ = 0 exactly: error 0, and 0 < 0 is false.
  EXPECT_EQ(word_error("I", zero, zero, 0), std::make_pair(0.0, false));
  EXPECT_EQ(word_error("I", zero, Real::from_double(1e-9), 0), std::make_pair(0.0, true));
  // X leaves the upper-left entry 0: error √2, compared against ε = √2 at the same precision.
  const auto [error, below] = word_error("X", zero, sqrt2_real(), 0);
  EXPECT_DOUBLE_EQ(error, std::sqrt(2.0));
  EXPECT_FALSE(below);
}

// ---------------------------------------------------------------------------------------------
// The search

// A configuration with budgets far above what any solve needs, so that no run depends on the
// machine's speed. Building it sets the working precision, which the scope restores.
GridsynthConfig generous_config(std::uint64_t seed, double theta, double epsilon, bool up_to_phase = false) {
  GridsynthConfig config = gridsynth_config_new(seed, false, up_to_phase, theta, epsilon);
  config.dio_budget_ms = 60'000;
  config.factor_budget_ms = 20'000;
  return config;
}

// The word's distance from Rz(θ) after the variant's phase, from the letters alone.
Mp reference_distance(const std::string& word, const GridsynthConfig& config, std::uint8_t variant) {
  const Mp phase = variant == 0 ? Mp() : Mp::pi() / Mp(8.0);
  return operator_distance(cx_word(word), mp_of(config.theta), phase);
}

struct SearchCase {
  double theta;
  double epsilon;
};

TEST(GridsynthSearch, WordsApproximateTheRotationWithinEpsilon) {
  PrecisionScope precision(get_precision());
  const std::vector<SearchCase> cases = {
      {0.1, 1e-3},
      {-1.3, 1e-3},
      {2.9, 1e-3},
      {std::numbers::pi / 3, 1e-3},
      {0.0, 1e-3},
      {0.7, 1e-6},
      {-2.2, 1e-6},
      {1e-4, 1e-6},
      {3.0, 1e-10},
      {-0.45, 1e-10},
      {0.25, 1e-2},
      {-3.1, 1e-4},
      {std::numbers::pi, 1e-4},
      {5.5, 1e-5},
      {-7.0, 1e-7},
      {1.0, 1e-8},
      {-0.01, 1e-12},
      {2.0, 1e-15},
  };
  for (const SearchCase& c : cases) {
    GridsynthConfig config = generous_config(42, c.theta, c.epsilon);
    config.compute_error = 1;
    const GridsynthResult result = gridsynth_run(config).value();
    SCOPED_TRACE(::testing::Message() << "theta " << c.theta << " epsilon " << c.epsilon << ": " << result.gates);
    EXPECT_EQ(result.variant, 0);
    EXPECT_EQ(result.within_epsilon, 1);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(std::regex_match(result.gates, std::regex("T?((HT)|(SHT))*(H|SH)?X?S*W*|T?((HT)|(SHT))*I")));

    const Mp distance = reference_distance(result.gates, config, 0);
    EXPECT_TRUE(distance < mp_of(config.epsilon)) << distance.to_double();
    // The reported error is computed at the working precision p: e² = 2 − 2·Re(…) carries an
    // absolute error of a few units of 2^-p; squaring the binary64 error adds a relative one.
    const double e_sq_tolerance = std::ldexp(64.0, -static_cast<int>(get_precision())) +
                                  4.0 * std::numeric_limits<double>::epsilon() * (distance * distance).to_double();
    EXPECT_NEAR(*result.error * *result.error, (distance * distance).to_double(), e_sq_tolerance);
    // Ross–Selinger words need about 3·log2(1/ε) T gates.
    const double expected_t = 3.0 * std::log2(1.0 / c.epsilon);
    EXPECT_LE(static_cast<double>(count_t(result.gates)), expected_t + 20.0);
    if (c.epsilon < 1e-5) {
      EXPECT_GE(static_cast<double>(count_t(result.gates)), expected_t - 20.0);
    }
  }
}

TEST(GridsynthSearch, CoreReturnsExactUnitariesOfTheRightDeterminant) {
  PrecisionScope precision(get_precision());
  for (std::uint32_t variant : {0u, 1u}) {
    // A tiny ε: the phase variant's error must still be measured to full relative accuracy.
    GridsynthConfig config = generous_config(7, 0.9, 1e-18);
    const DOmegaUnitary unitary = gridsynth_core(config, variant).value();
    // The plain search has determinant 1, the phase search ω⁷.
    EXPECT_EQ(unitary.n(), variant == 0 ? 0 : 7);
    // |u|² + |t|² = 1 exactly.
    const DOmega norm =
        DOmega::add(DOmega::mul(unitary.u().conj(), unitary.u()), DOmega::mul(unitary.t().conj(), unitary.t()));
    EXPECT_TRUE(norm.eq_zomega(ZOmega::from_int(1))) << unitary;
    const std::string word = exact_synthesis(unitary);
    EXPECT_TRUE(DOmegaUnitary::from_gates(word) == unitary);
    const Mp distance = reference_distance(word, config, static_cast<std::uint8_t>(variant));
    EXPECT_TRUE(distance < mp_of(config.epsilon));
    const auto [error, below] = word_error(word, config.theta, config.epsilon, variant);
    EXPECT_TRUE(below);
    EXPECT_NEAR(error / distance.to_double(), 1.0, 1e-9) << variant;
  }
}

TEST(GridsynthSearch, UpToPhaseKeepsTheWordWithFewerTGates) {
  PrecisionScope precision(get_precision());
  for (double theta : {0.3, -1.7, 2.4, 0.05}) {
    // The plain and phase searches run first on their own, so both words are known (and the memo
    // tables hold their answers, which makes the combined run repeat them).
    GridsynthConfig separate = generous_config(9, theta, 1e-5);
    const std::string plain = exact_synthesis(gridsynth_core(separate, 0).value());
    const std::string phased = exact_synthesis(gridsynth_core(separate, 1).value());

    GridsynthConfig config = generous_config(9, theta, 1e-5, true);
    config.compute_error = 1;
    const GridsynthResult result = gridsynth_run(config).value();
    // Determinant 1 needs an even number of T gates, determinant ω⁷ an odd one, so the two words
    // never tie.
    EXPECT_EQ(count_t(plain) % 2, 0u) << plain;
    EXPECT_EQ(count_t(phased) % 2, 1u) << phased;
    const bool phase_wins = count_t(phased) < count_t(plain);
    EXPECT_EQ(result.variant, phase_wins ? 1 : 0) << theta;
    EXPECT_EQ(result.gates, phase_wins ? phased : plain) << theta;
    EXPECT_EQ(result.within_epsilon, 1) << theta;
    EXPECT_TRUE(reference_distance(result.gates, config, result.variant) < mp_of(config.epsilon)) << theta;
  }
}

TEST(GridsynthSearch, ReproducibleForAFixedSeedAndErrorOnlyOnRequest) {
  PrecisionScope precision(get_precision());
  GridsynthConfig first = generous_config(1234, -0.8, 1e-6);
  GridsynthConfig second = generous_config(1234, -0.8, 1e-6);
  const GridsynthResult a = gridsynth_run(first).value();
  const GridsynthResult b = gridsynth_run(second).value();
  EXPECT_EQ(a.gates, b.gates);
  EXPECT_EQ(a.variant, 0);
  // Without compute_error nothing is measured.
  EXPECT_FALSE(a.error.has_value());
  EXPECT_EQ(a.within_epsilon, 2);
}

// A clock for deadlines on which time moves only as deadlines read it: each read returns the time
// and then moves it on by a millisecond. A budget of n ms then lasts exactly n reads on any
// machine, so a test can tell a search its deadline cut short from one that ended by itself (which
// on a fast enough machine takes no longer). A search that stopped reading the deadline would never
// see it pass; once kPatience of real time has gone by, the clock jumps to the end of time, so that
// such a search still ends and its test fails instead of hanging. Deadlines read it while the
// object lives.
class ReadCountingClock {
 public:
  using Clock = Deadline::Clock;
  // The time of the first read.
  static constexpr Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);
  static constexpr auto kPatience = std::chrono::seconds(6);

  ReadCountingClock() {
    installed_ = Clock::now();
    reads_ = 0;
    ticks_ = 0;
    Deadline::set_clock_for_testing(&read);
  }
  ~ReadCountingClock() { Deadline::set_clock_for_testing(nullptr); }
  ReadCountingClock(const ReadCountingClock&) = delete;
  ReadCountingClock& operator=(const ReadCountingClock&) = delete;

  // For a deadline `budget_ms` after kStart: the reads before the first that found it passed, the
  // whole budget when the reads alone spent it, and the reads that found it passed.
  std::uint64_t reads_before_it_passed(std::uint64_t budget_ms) const { return std::min(ticks_, budget_ms); }
  std::uint64_t reads_once_it_passed(std::uint64_t budget_ms) const {
    return reads_ - reads_before_it_passed(budget_ms);
  }

 private:
  static Clock::time_point read() {
    ++reads_;
    if (Clock::now() - installed_ > kPatience) return Clock::time_point::max();
    return kStart + std::chrono::milliseconds(ticks_++);
  }

  static inline Clock::time_point installed_;
  static inline std::uint64_t reads_ = 0;
  static inline std::uint64_t ticks_ = 0;
};

// Runs `search` on a ReadCountingClock, and checks that it saw its deadline, `budget_ms` after
// the first read, pass on its own reads and ended there.
void expect_cut_by_its_deadline(std::uint64_t budget_ms, const std::function<void()>& search) {
  // Once the deadline has passed, each grid problem still open reads it about once more on its
  // way out (a stream reads it at its first step), and the search once; a search that went on
  // walking would read it again and again.
  constexpr std::uint64_t kReadsOnTheWayOut = 32;
  const ReadCountingClock clock;
  const auto start = std::chrono::steady_clock::now();
  search();
  EXPECT_EQ(clock.reads_before_it_passed(budget_ms), budget_ms);
  EXPECT_GE(clock.reads_once_it_passed(budget_ms), 1u);
  EXPECT_LE(clock.reads_once_it_passed(budget_ms), kReadsOnTheWayOut);
  // A backstop only: a budget of reads takes milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, ReadCountingClock::kPatience);
}

// Searches that cannot finish give up instead of running for ever (rotation synthesis then moves
// on to its next attempt).
TEST(GridsynthSearch, SearchesThatCannotFinishGiveUp) {
  // The whole test takes well under a second. Deadlines that no longer read the ReadCountingClock
  // give a search the machine's time instead (a walk that may last minutes on a slow or loaded
  // machine), and nothing in the search can be stopped from outside.
  const vorn::testing::Watchdog watchdog(std::chrono::seconds(30), "GridsynthSearch.SearchesThatCannotFinishGiveUp");
  PrecisionScope precision(get_precision());

  // Every norm equation gives up at once: only the search's own budget ends the run.
  GridsynthConfig no_norm_equations = generous_config(0, 0.3, 1e-3, true);
  no_norm_equations.dio_budget_ms = 0;
  no_norm_equations.search_budget_ms = 300;
  expect_cut_by_its_deadline(300, [&] { EXPECT_FALSE(gridsynth_run(no_norm_equations).has_value()); });

  // With everything at 12 bits the upright reduction of this pair swaps the axes for ever.
  GridsynthConfig coarse = generous_config(0, -0.7, 1e-12);
  set_precision(12);
  coarse.epsilon = coarse.epsilon.with_precision(12);
  EXPECT_FALSE(gridsynth_core(coarse, 0).has_value());
  const EpsilonRegion a = epsilon_region(coarse.theta, coarse.epsilon, ZRootTwo(1, 0));
  const DiskRegion b = second_region(ZRootTwo(1, 0));
  EXPECT_FALSE(to_upright_set_pair(a, b, false).has_value());

  // Below the precision its configuration sets, one level's grid problems can outlast any budget:
  // for this pair at 12 bits the levels k = 27 and 28 walk without a candidate, for about 0.3 s and
  // 12 s in a Release build, and then end as a cut walk does, with nothing. The budget bounds those
  // walks too, both inside a search (the levels below 27 take a few reads each, so the deadline
  // passes in the walk of 27) and for one level on its own.
  GridsynthConfig low = gridsynth_config_new(0, false, false, 0.3, 1e-2);
  set_precision(12);
  low.epsilon = low.epsilon.with_precision(12);
  low.search_budget_ms = 300;
  expect_cut_by_its_deadline(300, [&] { EXPECT_FALSE(gridsynth_core(low, 0).has_value()); });

  const EpsilonRegion low_a = epsilon_region(low.theta, low.epsilon, ZRootTwo(1, 0));
  const DiskRegion low_b = second_region(ZRootTwo(1, 0));
  const UprightResult upright = to_upright_set_pair(low_a, low_b, false).value();
  expect_cut_by_its_deadline(100, [&] {
    std::optional<TdgpCandidateStream> level = solve_TDGP(low_a, low_b, upright.op, upright.bbox_a, upright.bbox_b, 28,
                                                          false, Deadline(ReadCountingClock::kStart, 100));
    while (level && level->next()) {
    }
  });

  // The default budget stays far above the few seconds the hardest real searches take.
  EXPECT_GE(gridsynth_config_new(0, false, true, 0.3, 1e-3).search_budget_ms, Millis{10000});
}

TEST(GridsynthSearch, LogsOnlyWhenAsked) {
  PrecisionScope precision(get_precision());
  std::vector<std::string> messages;
  struct SinkGuard {
    ~SinkGuard() { clear_log_sink(); }
  } guard;
  set_log_sink(
      [&](const LogRecord& record) {
        if (record.target == "zarozavadod::gridsynth") messages.emplace_back(record.message);
      },
      LogLevel::Trace);
  GridsynthConfig quiet = generous_config(5, 1.1, 1e-4);
  gridsynth_run(quiet);
  EXPECT_TRUE(messages.empty());

  GridsynthConfig loud = generous_config(5, 1.1, 1e-4);
  loud.verbose = 1;
  loud.measure_time = 1;
  gridsynth_run(loud);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_TRUE(std::regex_match(messages[0], std::regex("to_upright_set_pair: [0-9]+\\.[0-9]{3} s"))) << messages[0];
  EXPECT_EQ(messages[1], "------------------");
  EXPECT_TRUE(std::regex_match(messages[2], std::regex("time of diophantine_dyadic: [0-9]+\\.[0-9]{3} ms")))
      << messages[2];
  EXPECT_EQ(messages[3], "------------------");
  EXPECT_TRUE(std::regex_match(messages[4], std::regex("time of solve_TDGP: [0-9]+\\.[0-9]{3} ms"))) << messages[4];
}

}  // namespace
}  // namespace gridsynth
