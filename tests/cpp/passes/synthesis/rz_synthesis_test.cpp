// Gate words, certified z-rotation synthesis, its result cache and the certification of
// controlled-rotation expansions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "forked_child.h"
#include "optimize_test_util.h"
#include "rotation_test_util.h"
#include "sanitizer_build.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"
#include "synthesis/controlled_rotation.h"
#include "synthesis/gate_words.h"
#include "synthesis/rotation_cache.h"
#include "synthesis/rz_synthesis.h"

namespace vorn {
namespace {

// Rotation synthesis leaves the process-wide grid-synthesis working precision at the value of its
// last attempt. Tests elsewhere in this binary read grid-synthesis state that they expect at its
// initial value, so every test gives the precision back when it ends.
class GridPrecisionKeeper : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { saved_ = gridsynth::get_precision(); }
  void OnTestEnd(const ::testing::TestInfo&) override { gridsynth::set_precision(saved_); }
  std::uint64_t saved_ = 0;
};
[[maybe_unused]] const bool kGridPrecisionKept = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new GridPrecisionKeeper);
  return true;
}();

using testing::describe;
using testing::g1;
using testing::g2;

GateWord word(std::u32string_view letters) { return GateWord(letters.begin(), letters.end()); }

Angle parsed(const std::string& text, ResourceLimits limits = {}) {
  AngleContext ctx(limits);
  AngleResult<Angle> a = parse_angle(ctx, text);
  if (!a.ok()) ADD_FAILURE() << text << ": " << to_string(a.error());
  return a.ok() ? a.value() : Angle();
}

double next_below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// ---- Gate words ---------------------------------------------------------------------------------

TEST(GateWords, LettersBecomeGatesInOrder) {
  Result<std::vector<Gate>, std::string> gates = gridsynth_word_to_gates(word(U"HSWTIX"), 3);
  ASSERT_TRUE(gates.ok());
  Circuit c = testing::make_circuit(4, gates.value());
  EXPECT_EQ(describe(c), (std::vector<std::string>{"h 3", "s 3", "t 3", "x 3"}));

  for (const auto& [letters, message] :
       {std::pair{U"HTQ", "unknown gridsynth gate Q"}, std::pair{U"H\u00e9", "unknown gridsynth gate \u00e9"}}) {
    Result<std::vector<Gate>, std::string> bad = gridsynth_word_to_gates(word(letters), 0);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), message);
  }
  EXPECT_EQ(decode_gate_word("HT\xc3\xa9"), word(U"HT\u00e9"));
}

TEST(GateWords, ExactOperatorsAndPhaseCounters) {
  const auto coeffs = [](const ZOmegaValue& v) {
    return std::vector<long>{v.coeffs[0].get_si(), v.coeffs[1].get_si(), v.coeffs[2].get_si(), v.coeffs[3].get_si()};
  };
  struct Case {
    std::u32string_view letters;
    std::vector<long> diagonal;  // the coefficients of both diagonal entries (off-diagonal zero)
    std::uint64_t exponent;
    unsigned phase;
  };
  const Case cases[] = {
      {U"", {1, 0, 0, 0}, 0, 0},   {U"W", {0, 1, 0, 0}, 0, 2},  {U"IIWI", {0, 1, 0, 0}, 0, 2},
      {U"HH", {2, 0, 0, 0}, 2, 0}, {U"XX", {1, 0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.letters.begin(), c.letters.end()));
    Certified<WordOperator> op = gridsynth_word_operator(word(c.letters));
    ASSERT_TRUE(op.ok());
    EXPECT_EQ(coeffs(op.value().op.entry(0, 0)), c.diagonal);
    EXPECT_EQ(coeffs(op.value().op.entry(1, 1)), c.diagonal);
    EXPECT_EQ(op.value().op.entry(0, 1), ZOmegaValue::zero());
    EXPECT_EQ(op.value().op.exponent(), c.exponent);
    EXPECT_EQ(op.value().phase, c.phase);
  }
  // T multiplies the second row by w, S by w^2; the phase counter is taken modulo 8.
  Certified<WordOperator> ts = gridsynth_word_operator(word(U"SSTTT"));
  ASSERT_TRUE(ts.ok());
  EXPECT_EQ(coeffs(ts.value().op.entry(0, 0)), (std::vector<long>{1, 0, 0, 0}));
  EXPECT_EQ(coeffs(ts.value().op.entry(1, 1)), (std::vector<long>{0, 0, 0, -1}));  // w^7 = -w^3
  EXPECT_EQ(ts.value().phase, 7u);
  Certified<WordOperator> full_turn = gridsynth_word_operator(word(U"TSTTTTT"));
  ASSERT_TRUE(full_turn.ok());
  EXPECT_EQ(full_turn.value().phase, 0u);

  Certified<WordOperator> bad = gridsynth_word_operator(word(U"HZ"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown gridsynth instruction");
}

TEST(GateWords, CertificationTriesBothPhases) {
  struct Case {
    std::u32string_view letters;
    Angle angle;
    bool certified;
  };
  const Case cases[] = {
      // T = e^(i pi/8) rz(pi/4): the first phase candidate.
      {U"T", Angle::pi_multiple(1, 4), true},
      // Tdg = e^(-i pi/8) rz(-pi/4) = -e^(7i pi/8) rz(-pi/4): the second candidate only.
      {U"TTTTTTT", Angle::pi_multiple(-1, 4), true},
      // rz(pi) is reduced to rz(-pi) = diag(i, -i); Z matches it with -e^(i pi/2) only.
      {U"SS", Angle::pi_multiple(1), true},
      {U"T", Angle::pi_multiple(1, 2), false},
      {U"", Angle::from_f64(1e-6), true},
      {U"", Angle::from_f64(0.1), false},
      // Near 2 pi the rotation is -I, within reach of the identity word.
      {U"", parsed("2*pi - 0.000001"), true},
      {U"HH", Angle::from_f64(1e-6), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.letters.begin(), c.letters.end()) + " " + to_string(c.angle));
    Certified<TargetEnclosure> target = enclose_target(c.angle, 256, 2, TargetForm::Angle);
    ASSERT_TRUE(target.ok());
    Certified<bool> ok = gridsynth_word_to_operator(word(c.letters), target.value(), Interval::from_f64(256, 1e-3));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), c.certified);
  }
  Certified<TargetEnclosure> target = enclose_target(Angle::from_f64(0.1), 256, 2, TargetForm::Angle);
  ASSERT_TRUE(target.ok());
  Certified<bool> bad = gridsynth_word_to_operator(word(U"HQ"), target.value(), Interval::from_f64(256, 1e-3));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown gridsynth instruction");
}

// ---- Target enclosures ----------------------------------------------------------------------------

TEST(TargetEnclosure, FormsAndReductionByWholePeriods) {
  struct Case {
    Angle angle;
    TargetForm form;
    std::uint64_t period_multiple;
    double reduced;
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {Angle::from_f64(1.0), TargetForm::Angle, 2, 1.0},
      {Angle::from_f64(1.0), TargetForm::Half, 2, 0.5},
      {Angle::from_f64(1.0), TargetForm::NegatedHalf, 2, -0.5},
      {Angle::rational(7), TargetForm::Angle, 2, 7 - 2 * pi},
      {Angle::rational(7), TargetForm::Angle, 4, 7 - 4 * pi},
      {Angle::rational(5), TargetForm::Angle, 4, 5.0},
      {Angle::rational(-20), TargetForm::Angle, 4, -20 + 8 * pi},
      {Angle::pi_multiple(3, 2), TargetForm::Angle, 2, -pi / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.angle));
    Certified<TargetEnclosure> t = enclose_target(c.angle, 128, c.period_multiple, c.form);
    ASSERT_TRUE(t.ok());
    const double lo = std::ldexp(t.value().angle.lower.get_d(), -128);
    const double hi = std::ldexp(t.value().angle.upper.get_d(), -128);
    EXPECT_NEAR(lo, c.reduced, 1e-14);
    EXPECT_NEAR(hi, c.reduced, 1e-14);
    const double cos_half = std::ldexp(t.value().matrix[0].re.lower.get_d(), -128);
    EXPECT_NEAR(cos_half, std::cos(c.reduced / 2), 1e-15);
  }
}

TEST(TargetEnclosure, ResourceLimits) {
  EXPECT_EQ(enclose_target(Angle::from_f64(0.5), 2049, 2, TargetForm::Angle).error(),
            "symbolic evaluation resource limit");
  EXPECT_TRUE(enclose_target(Angle::from_f64(0.5), 2048, 2, TargetForm::Angle).ok());
  ResourceLimits deep;
  deep.max_depth = 200;
  std::string text = "1";
  for (int i = 0; i < 70; ++i) text = "sin(" + text + ")";
  const Angle nested = parsed(text, deep);
  ASSERT_TRUE(nested.is_expr());
  EXPECT_EQ(enclose_target(nested, 256, 2, TargetForm::Angle).error(), "symbolic evaluation resource limit");
}

// ---- Certified z-rotation synthesis -------------------------------------------------------------

// The operator of a word within epsilon of rz of the form of theta, checked in floating point.
void expect_word_within(const GateWord& w, double theta, double epsilon) {
  Result<std::vector<Gate>, std::string> gates = gridsynth_word_to_gates(w, 0);
  ASSERT_TRUE(gates.ok());
  const testing::Dense u = testing::circuit_matrix(gates.value(), 1);
  EXPECT_LE(testing::distance_up_to_phase(u, testing::one_qubit_matrix(GateKind::Rz, theta)), epsilon + 1e-12);
}

TEST(RzSynthesis, WordsAreWithinEpsilon) {
  struct Case {
    Angle angle;
    TargetForm form;
    double epsilon;
    double theta;
  };
  const Case cases[] = {
      {Angle::from_f64(0.1), TargetForm::Angle, 1e-3, 0.1},
      {Angle::rational(1, 3), TargetForm::Half, 1e-4, 1.0 / 6},
      {Angle::pi_multiple(2, 7), TargetForm::NegatedHalf, 1e-5, -std::numbers::pi / 7},
      {parsed("sin(1)*pi + 2"), TargetForm::Angle, 1e-6, std::sin(1.0) * std::numbers::pi + 2},
      {Angle::from_f64(-40.0), TargetForm::Angle, 1e-4, -40.0},
      {Angle::rational(5, 7), TargetForm::Angle, 1e-10, 5.0 / 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.angle));
    Certified<GateWord> w = synthesize_rz_certified(c.angle, c.form, c.epsilon);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_FALSE(w.value().empty());
    expect_word_within(w.value(), c.theta, c.epsilon);
  }
}

TEST(RzSynthesis, EpsilonAndPrecisionLimits) {
  // 1e-80 is the smallest epsilon; near the identity it needs no grid synthesis.
  Certified<GateWord> smallest = synthesize_rz_certified(Angle(), TargetForm::Angle, 1e-80);
  ASSERT_TRUE(smallest.ok());
  EXPECT_TRUE(smallest.value().empty());
  for (double eps : {next_below(1e-80), 0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(synthesize_rz_certified(Angle::from_f64(0.1), TargetForm::Angle, eps).error(),
              "certification precision limit: epsilon must be at least 1e-80");
  }
  // A pi multiple with a coefficient of about 2300 bits starts above 2048 bits of precision.
  const Angle huge = parsed("pi*" + std::string(700, '7'));
  ASSERT_TRUE(huge.is_expr());
  EXPECT_EQ(synthesize_rz_certified(huge, TargetForm::Angle, 1e-3).error(), "certification precision limit reached");
  // An expression too deep to evaluate cannot be enclosed at any precision.
  ResourceLimits deep;
  deep.max_depth = 200;
  std::string text = "1";
  for (int i = 0; i < 70; ++i) text = "sin(" + text + ")";
  EXPECT_EQ(synthesize_rz_certified(parsed(text, deep), TargetForm::Angle, 1e-3).error(),
            "symbolic target could not be enclosed within the precision budget");
  // epsilon >= 1 leaves the precision at its floor; any small rotation is the identity then.
  Certified<GateWord> loose = synthesize_rz_certified(Angle::from_f64(0.5), TargetForm::Angle, 4.0);
  ASSERT_TRUE(loose.ok());
  EXPECT_TRUE(loose.value().empty());
}

TEST(RzSynthesis, StartingPrecisionFollowsBitSizeAndEpsilon) {
  struct Case {
    Angle angle;
    double epsilon;
    std::uint64_t precision;
  };
  const Case cases[] = {
      {Angle::from_f64(0.1), 1e-3, 64 + 10 + 128},
      {Angle::from_f64(0.1), 1.0, 64 + 128},
      {Angle::from_f64(0.1), 8.0, 64 + 128},
      {Angle::from_f64(std::ldexp(1.0, -1000)), 0.5, 1001 + 1 + 128},
      {Angle::from_f64(std::numeric_limits<double>::denorm_min()), 1e-80, 1075 + 266 + 128},
      {Angle::pi_multiple(1, 3), std::numeric_limits<double>::denorm_min(), 64 + 1074 + 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.angle));
    EXPECT_EQ(starting_certification_precision(c.angle, c.epsilon), c.precision);
  }
}

TEST(RzSynthesis, CacheServesRepeatsAndKeepsOnlySuccesses) {
  RotationResultCache& cache = rotation_result_cache();
  // The cache outlives the test, so a repeated run takes a fresh angle.
  static int run = 0;
  const int shift = run++;
  const Angle a = Angle::rational(37 + 8 * shift, 8);
  ASSERT_FALSE(cache.lookup(a, TargetForm::Angle, 1e-3));
  Certified<GateWord> first = synthesize_rz_certified(a, TargetForm::Angle, 1e-3);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(cache.lookup(a, TargetForm::Angle, 1e-3), first.value());
  // The same value in another form of angle is the same key.
  Certified<GateWord> again = synthesize_rz_certified(Angle::from_f64(4.625 + shift), TargetForm::Angle, 1e-3);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first.value());
  // Another form byte or another epsilon is another key.
  EXPECT_FALSE(cache.lookup(a, TargetForm::Half, 1e-3));
  EXPECT_FALSE(cache.lookup(a, TargetForm::Angle, next_below(1e-3)));
  ASSERT_TRUE(synthesize_rz_certified(a, TargetForm::Half, 1e-3).ok());
  EXPECT_TRUE(cache.lookup(a, TargetForm::Half, 1e-3));

  // The empty word of a near-identity rotation and failures are not remembered.
  const Angle tiny = Angle::from_f64(1.25e-9);
  Certified<GateWord> empty = synthesize_rz_certified(tiny, TargetForm::Angle, 1e-3);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  EXPECT_FALSE(cache.lookup(tiny, TargetForm::Angle, 1e-3));
}

// The process-wide cache's mutex is held only for a lookup or an insertion, and a fork waits for it:
// the child finds it free, and the parent's word in its copy of the cache.
TEST(RotationResultCache, AForkWaitsForAHolderOfTheProcessCacheMutex) {
  if (testing::kBuiltWithThreadSanitizer) GTEST_SKIP() << "a multi-threaded fork";
  // The cache outlives the test, so a repeated run takes a fresh angle.
  static int run = 0;
  const Angle a = Angle::rational(2 * run++ + 1, 7);
  Certified<GateWord> parents = synthesize_rz_certified(a, TargetForm::Angle, 1e-3);
  ASSERT_TRUE(parents.ok());
  ASSERT_FALSE(parents.value().empty());
  const testing::ForkedChild child = testing::fork_while_held(RotationResultCache::process_cache_mutex(), [&] {
    const std::optional<GateWord> found = rotation_result_cache().lookup(a, TargetForm::Angle, 1e-3);
    return std::string(!found ? "no word" : *found == parents.value() ? "the parent's word" : "another word");
  });
  EXPECT_EQ(testing::outcome(child), "free, the parent's word");
}

TEST(RotationResultCache, FirstInFirstOut) {
  RotationResultCache cache;
  const GateWord w = word(U"HT");
  for (int i = 0; i < 65; ++i) cache.insert(Angle::rational(i + 1, 100), TargetForm::Angle, 1e-3, w);
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.lookup(Angle::rational(1, 100), TargetForm::Angle, 1e-3));
  EXPECT_TRUE(cache.lookup(Angle::rational(2, 100), TargetForm::Angle, 1e-3));
  EXPECT_TRUE(cache.lookup(Angle::rational(65, 100), TargetForm::Angle, 1e-3));
  // The oldest matching entry answers (the insertion pushes 2/100 out).
  cache.insert(Angle::rational(3, 100), TargetForm::Angle, 1e-3, word(U"S"));
  EXPECT_FALSE(cache.lookup(Angle::rational(2, 100), TargetForm::Angle, 1e-3));
  EXPECT_EQ(cache.lookup(Angle::rational(3, 100), TargetForm::Angle, 1e-3), w);
  // Angles compare by value across forms: the Float 0.5 is 50/100, the Float 0.02 is not 2/100.
  EXPECT_EQ(cache.lookup(Angle::from_f64(0.5), TargetForm::Angle, 1e-3), w);
  EXPECT_FALSE(cache.lookup(Angle::from_f64(0.02), TargetForm::Angle, 1e-3));
}

TEST(RzSynthesis, ExactNumbersForGridSynthesis) {
  const gridsynth::Real a = to_exact_number(mpz_class(5), 2, 64);
  EXPECT_EQ(a.to_double(), 1.25);
  EXPECT_EQ(a.precision(), 3u);
  // 2^70 + 1 does not fit 64 bits: rounded half to even.
  const gridsynth::Real b = to_exact_number((mpz_class(1) << 70) + 1, 70, 64);
  EXPECT_EQ(b.to_double(), 1.0);
  EXPECT_EQ(b.precision(), 64u);
  EXPECT_EQ(to_exact_number(mpz_class(-3), 0, 64).to_double(), -3.0);
  EXPECT_TRUE(to_exact_number(mpz_class(0), 10, 64).is_zero());
}

// ---- Controlled rotations -----------------------------------------------------------------------

Gate controlled(GateKind kind, Angle angle) { return Gate::controlled_rotation(kind, 0, 1, std::move(angle)); }

// crz(pi/2) from exact pieces: rz(pi/4) on the target, cx, rz(-pi/4), cx.
std::vector<Gate> crz_quarter_expansion() {
  return {g1(GateKind::T, 1), g2(GateKind::Cx, 0, 1), g1(GateKind::Tdg, 1), g2(GateKind::Cx, 0, 1)};
}

TEST(ControlledRotation, IdentityAndExpansionCertification) {
  const std::vector<Gate> none;
  const std::vector<Gate> crz = crz_quarter_expansion();
  std::vector<Gate> cry = {g1(GateKind::Sdg, 1), g1(GateKind::H, 1)};
  cry.insert(cry.end(), crz.begin(), crz.end());
  cry.push_back(g1(GateKind::H, 1));
  cry.push_back(g1(GateKind::S, 1));
  const std::vector<Gate> reversed_cx = {g1(GateKind::T, 1), g2(GateKind::Cx, 1, 0), g1(GateKind::Tdg, 1),
                                         g2(GateKind::Cx, 1, 0)};
  struct Case {
    const char* name;
    Gate gate;
    const std::vector<Gate>& expansion;
    bool certified;
  };
  const Case cases[] = {
      {"crz near 0 is the identity", controlled(GateKind::Crz, Angle::from_f64(1e-6)), none, true},
      {"crz near 4 pi is the identity", controlled(GateKind::Crz, parsed("4*pi + 0.000001")), none, true},
      {"crz near 2 pi is not", controlled(GateKind::Crz, parsed("2*pi + 0.000001")), none, false},
      {"cp near 2 pi is the identity", controlled(GateKind::Cp, parsed("2*pi + 0.000001")), none, true},
      {"crz(pi/2) is not", controlled(GateKind::Crz, Angle::pi_multiple(1, 2)), none, false},
      {"crz(pi/2) expansion", controlled(GateKind::Crz, Angle::pi_multiple(1, 2)), crz, true},
      {"crz(pi/2 + 4 pi) same answer", controlled(GateKind::Crz, Angle::pi_multiple(9, 2)), crz, true},
      {"crz(pi/2 + 2 pi) other answer", controlled(GateKind::Crz, Angle::pi_multiple(5, 2)), crz, false},
      {"cry(pi/2) with basis changes", controlled(GateKind::Cry, Angle::pi_multiple(1, 2)), cry, true},
      {"cry(pi/2) without them", controlled(GateKind::Cry, Angle::pi_multiple(1, 2)), crz, false},
      {"cx reversed is another operator", controlled(GateKind::Crz, Angle::pi_multiple(1, 2)), reversed_cx, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void, ControlledFailure> r = synthesize_controlled_rotation(c.gate, c.expansion, 1e-3);
    EXPECT_EQ(r.ok(), c.certified);
    if (!r.ok()) {
      EXPECT_EQ(r.error(), (ControlledFailure{ControlledFailureKind::Refused,
                                              "complete controlled operator failed certification"}));
    }
  }
}

TEST(ControlledRotation, InputFailuresComeBeforeIntervalWork) {
  const Gate crz = controlled(GateKind::Crz, Angle::from_f64(0.3));
  struct Case {
    Gate gate;
    std::vector<Gate> expansion;
    const char* text;
  };
  const Case cases[] = {
      {g2(GateKind::Cx, 0, 1), {}, "expected a controlled rotation"},
      {Gate::rotation(GateKind::Rz, 0, Angle::from_f64(0.3)), {}, "expected a controlled rotation"},
      {crz, {g1(GateKind::H, 1), g1(GateKind::Y, 1)}, "unsupported expanded synthesis instruction"},
      {crz, {Gate::rotation(GateKind::Rz, 1, Angle::from_f64(0.3))}, "unsupported expanded synthesis instruction"},
      {crz, {g1(GateKind::T, 2)}, "invalid expanded qubit"},
      {crz, {g2(GateKind::Cx, 2, 1)}, "invalid expanded control"},
      {crz, {g2(GateKind::Cx, 0, 2)}, "invalid expanded target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<void, ControlledFailure> r = synthesize_controlled_rotation(c.gate, c.expansion, 1e-3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (ControlledFailure{ControlledFailureKind::Input, c.text}));
  }
  // An angle that cannot be enclosed fails at once with the enclosure's text.
  ResourceLimits deep;
  deep.max_depth = 200;
  std::string text = "1";
  for (int i = 0; i < 70; ++i) text = "sin(" + text + ")";
  Result<void, ControlledFailure> r =
      synthesize_controlled_rotation(controlled(GateKind::Crx, parsed(text, deep)), {}, 1e-3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (ControlledFailure{ControlledFailureKind::Enclosure, "symbolic evaluation resource limit"}));
}

TEST(ControlledRotation, VerdictsAtOnePrecision) {
  Result<ExactOperator, ControlledFailure> op = expansion_operator(0, 1, crz_quarter_expansion());
  ASSERT_TRUE(op.ok());
  struct Case {
    Angle angle;
    double epsilon;
    ControlledVerdict verdict;
  };
  const Case cases[] = {
      {Angle::pi_multiple(1, 2), 1e-30, ControlledVerdict::Certified},
      {Angle::pi_multiple(1, 3), 1e-3, ControlledVerdict::Refuted},
      // The expansion is exact, so a zero bound is met but never provably.
      {Angle::pi_multiple(1, 2), 0.0, ControlledVerdict::Undecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.angle));
    auto v = certify_controlled_operator(GateKind::Crz, c.angle, op.value(), 128, c.epsilon);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value(), c.verdict);
  }
  // The phase is read from the |00> entry, which an operator may leave at zero.
  const std::vector<Gate> x_only = {g1(GateKind::X, 1)};
  Result<ExactOperator, ControlledFailure> flipped = expansion_operator(0, 1, x_only);
  ASSERT_TRUE(flipped.ok());
  auto v = certify_controlled_operator(GateKind::Crz, Angle::from_f64(0.3), flipped.value(), 128, 1e-3);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), (ControlledFailure{ControlledFailureKind::Precision, "global phase cannot be enclosed"}));
  Result<void, ControlledFailure> whole =
      synthesize_controlled_rotation(controlled(GateKind::Crz, Angle::from_f64(0.3)), x_only, 1e-3);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().text, "global phase cannot be enclosed");
}

}  // namespace
}  // namespace vorn
