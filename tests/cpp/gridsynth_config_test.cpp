// Grid-synthesis configuration and its building blocks: the ChaCha generator, SipHash and the
// silent logging facade.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gridsynth/common/chacha.h"
#include "gridsynth/common/fault.h"
#include "gridsynth/common/log.h"
#include "gridsynth/common/siphash.h"
#include "gridsynth/config.h"

using namespace gridsynth;

namespace {

// The working precision is process-wide; each test puts back what it found.
class PrecisionGuard {
 public:
  // The constructor reads the process-wide working precision and the destructor writes it back.
  // gridsynth_config_new changes get_precision() as a side effect, and this guard keeps that
  // change from leaking into later tests that assume a particular precision.
  PrecisionGuard() : saved_(get_precision()) {}
  ~PrecisionGuard() { set_precision(saved_); }

 private:
  // Holds the precision read at construction; nothing modifies it before the destructor restores
  // it.
  std::uint64_t saved_;
};

// Flattens the state words into bytes, least significant byte of each word first, so the word
// 0x0a0b0c0d becomes 0d 0c 0b 0a. This order lets a whole block be compared with a keystream
// written as a plain hex byte string.
std::vector<std::uint8_t> serialize(const ChaChaState& s) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : s)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  return out;
}

// Reads two hex digits at a time into one byte, so "a0ff" gives {0xa0, 0xff}. The i + 1 < size
// bound drops a trailing odd digit instead of reading past the end.
std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ChaCha

TEST(ChaChaBlock, MatchesRfc8439Vectors) {
  // Key bytes 0, 1, …, 31, used as the key of the first case.
  std::array<std::uint8_t, 32> counting_key{};
  for (std::size_t i = 0; i < 32; ++i) counting_key[i] = static_cast<std::uint8_t>(i);
  struct Case {
    const char* name;
    std::array<std::uint8_t, 32> key;
    std::uint32_t counter;
    std::array<std::uint8_t, 12> nonce;
    const char* keystream;
  };
  // Each case builds a state from key, 32-bit counter and 12-byte nonce, runs 20 rounds and
  // expects the serialized block to equal the keystream text byte for byte.
  const Case cases[] = {
      {"block function test vector", counting_key, 1, {0, 0, 0, 0x09, 0, 0, 0, 0x4a, 0, 0, 0, 0},
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
      {"all-zero key and nonce, block 0", {}, 0, {},
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
  };
  for (const Case& c : cases) {
    // Comparing serialized bytes rather than words also checks the word order and the byte order
    // inside each word.
    const ChaChaState out = chacha_block(chacha_rfc_state(c.key, c.counter, c.nonce), 20);
    EXPECT_EQ(serialize(out), hex_bytes(c.keystream)) << c.name;
  }
}

TEST(ChaCha12Rng, StreamIsTwelveRoundBlocksWithA64BitCounter) {
  ChaCha12Rng::Seed seed{};
  // Seed bytes 3i + 1 (1, 4, 7, …, 94) are all distinct, so a misplaced or swapped key byte would
  // change the output.
  for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
  ChaCha12Rng rng(seed);
  std::array<std::uint8_t, 12> no_nonce{};
  for (std::uint32_t block = 0; block < 3; ++block) {
    // Counter words 12-13 hold the block number, words 14-15 the stream number 0: with a zero
    // nonce that is the RFC layout with the same counter.
    const ChaChaState expected = chacha_block(chacha_rfc_state(seed, block, no_nonce), 12);
    // Sixteen next_u32 calls use up exactly one block, so the first draw of the next pass must
    // come from counter block + 1. ASSERT stops at the first mismatch instead of reporting every
    // later word.
    for (std::size_t w = 0; w < 16; ++w) ASSERT_EQ(rng.next_u32(), expected[w]) << "block " << block << " word " << w;
  }
}

TEST(ChaCha12Rng, BytesAndWideWordsComeFromWholeWords) {
  // The reference stream of 40 single words from seed 7 covers two full 16-word blocks and half of
  // a third.
  ChaCha12Rng words = ChaCha12Rng::seed_from_u64(7);
  std::vector<std::uint32_t> w;
  for (int i = 0; i < 40; ++i) w.push_back(words.next_u32());

  ChaCha12Rng bytes = ChaCha12Rng::seed_from_u64(7);
  std::uint8_t three[3];
  // All three bytes come from word 0: byte 0 is its low byte and byte 2 holds bits 16–23.
  bytes.fill_bytes(three, 3);
  EXPECT_EQ(three[0], static_cast<std::uint8_t>(w[0]));
  EXPECT_EQ(three[2], static_cast<std::uint8_t>(w[0] >> 16));
  // The unused fourth byte of the first word is dropped.
  EXPECT_EQ(bytes.next_u32(), w[1]);
  // A 64-bit draw takes the next two words, the first as the low half, across block borders too.
  for (std::size_t i = 2; i + 1 < w.size(); i += 2)
    EXPECT_EQ(bytes.next_u64(), (static_cast<std::uint64_t>(w[i + 1]) << 32) | w[i]) << "word " << i;
}

// Seed expansion is a pure function of the u64: equal seeds give generators that compare equal and
// produce equal streams, and seeds 0 and 1 give different generators.
TEST(ChaCha12Rng, SeedsAreDeterministicAndDistinct) {
  ChaCha12Rng a = ChaCha12Rng::seed_from_u64(0), b = ChaCha12Rng::seed_from_u64(0), c = ChaCha12Rng::seed_from_u64(1);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next_u64(), b.next_u64());
  // a and b have already drawn 100 values, so a fresh seed-0 generator supplies the first value to
  // compare with c's first draw.
  EXPECT_NE(ChaCha12Rng::seed_from_u64(0).next_u64(), c.next_u64());
  // The all-zero seed still gives a lively stream (the seed expansion moves away from 0).
  ChaCha12Rng zero = ChaCha12Rng::seed_from_u64(0);
  // Only inequality is checked, so the unspecified evaluation order of the two draws does not
  // matter.
  EXPECT_NE(zero.next_u32(), zero.next_u32());
}

// ---------------------------------------------------------------------------------------------
// SipHash

TEST(SipHash, RoundFunctionMatchesThePublishedVectors) {
  // The SipHash paper's vectors for SipHash-2-4, key 00..0f: the same code runs with 1-3 rounds.
  const SipKeys keys{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  // The message is the bytes 0 through 14.
  std::uint8_t message[15];
  for (int i = 0; i < 15; ++i) message[i] = static_cast<std::uint8_t>(i);
  // The round counts are passed explicitly here as 2 and 4. With nothing written, finish hashes
  // only the final block, which carries the length 0.
  SipHasher empty(keys, 2, 4);
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
  SipHasher fifteen(keys, 2, 4);
  fifteen.write(message, 15);
  EXPECT_EQ(fifteen.finish(), 0xa129ca6149be45e5ULL);
  // The same 15 bytes hashed by siphash13 must give a different value, which shows that the round
  // counts reach the compression and finalization loops.
  EXPECT_NE(siphash13(keys, message, 15), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, IncrementalWritesEqualOneShot) {
  const SipKeys keys{0x1234, 0x5678};
  std::uint8_t bytes[37];
  for (int i = 0; i < 37; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The splits cover an empty first write (0) and an empty second write (37), writes inside the
  // first 8-byte word (1, 7), an exact word boundary (8), and writes that straddle a boundary (9,
  // 20). Together they exercise how the hasher buffers partial words across calls.
  for (std::size_t split : {0, 1, 7, 8, 9, 20, 37}) {
    SipHasher h(keys);
    h.write(bytes, split);
    h.write(bytes + split, 37 - split);
    EXPECT_EQ(h.finish(), siphash13(keys, bytes, 37)) << "split at " << split;
  }
  // The length enters the last block, and the keys matter.
  EXPECT_NE(siphash13(keys, bytes, 8), siphash13(keys, bytes, 9));
  // Keys that differ only in the lowest bit of k0 must change the hash.
  EXPECT_NE(siphash13(keys, bytes, 8), siphash13(SipKeys{0x1235, 0x5678}, bytes, 8));
  // This uses four separate random() calls. It fails only if one pair of draws shares k0 and the
  // other pair also shares k1.
  EXPECT_FALSE(SipKeys::random().k0 == SipKeys::random().k0 && SipKeys::random().k1 == SipKeys::random().k1);
}

// ---------------------------------------------------------------------------------------------
// Logging

TEST(GridsynthLog, SilentUntilASinkIsInstalled) {
  // The sink is global state, so the test first clears anything an earlier test installed.
  clear_log_sink();
  // With no sink, every level, even Error, reports as disabled.
  EXPECT_FALSE(log_enabled(LogLevel::Error));
  std::vector<std::string> seen;
  log_warn("t", "dropped");  // no sink: goes nowhere

  // The lambda captures seen by reference, which is why the sink is cleared below before seen goes
  // out of scope.
  set_log_sink([&](const LogRecord& r) { seen.push_back(std::string(r.target) + "|" + std::string(r.message)); },
               LogLevel::Warn);
  EXPECT_TRUE(log_enabled(LogLevel::Warn));
  // With the threshold at Warn, Debug is filtered out, so the log_debug call below is dropped.
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  log_warn("zarozavadod::diophantine", "kept");
  log_debug("t", "below the threshold");
  clear_log_sink();
  log_warn("t", "after clearing");
  // Only the Warn record sent while the sink was installed survives, formatted as target, '|' and
  // message.
  EXPECT_EQ(seen, (std::vector<std::string>{"zarozavadod::diophantine|kept"}));
}

// ---------------------------------------------------------------------------------------------
// Decimal parsing

TEST(ParseDecimal, ReadsExactFractions) {
  struct Case {
    const char* text;
    const char* numerator;
    const char* denominator;
  };
  // Fractions are kept as written, not reduced: "-2.50" stays -250/100. The exponent moves the
  // power of ten, so "1.5e-3" is 15 over 10^(1+3) = 10000, and "1.25e2" is 125/100 · 10^2 = 125/1.
  // An empty exponent as in "2e" is accepted, "-0" has numerator 0, and the bytes around '4' in
  // one case are accepted as padding.
  const Case cases[] = {
      {"1.5e-3", "15", "10000"}, {"-2.50", "-250", "100"},  {"12e2", "1200", "1"},
      {"  7 ", "7", "1"},        {"+0.125", "125", "1000"}, {"3.", "3", "1"},
      {".5", "5", "10"},         {"1E+2", "100", "1"},      {"2e", "2", "1"},
      {"-0", "0", "1"},          {"1.25e2", "125", "1"},    {"\xe2\x80\x83" "4\xc2\xa0", "4", "1"},
      {"0.0000001", "1", "10000000"}, {"4.5e-20", "45", "1000000000000000000000"},
      {"-0.75e-0", "-75", "100"},
  };
  for (const Case& c : cases) {
    const auto d = parse_decimal(c.text);
    // ASSERT stops the case on failure, so the dereferences below never touch an empty optional.
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->numerator, mpz_class(c.numerator)) << c.text;
    EXPECT_EQ(d->denominator, mpz_class(c.denominator)) << c.text;
  }
}

TEST(ParseDecimal, RejectsMalformedText) {
  // "1e2147483648" is one past the largest signed 32-bit exponent. A bare sign after 'e', a hex
  // prefix, underscores, named values and trailing text all make the parse fail.
  for (const char* text : {"1.2.3", "e5", ".e1", "1e-", "1e+", "", "  ", "-", "1e5x", "abc", "1e2147483648",
                           "NaN", "inf", "-inf", "1_000", "+-1", "0x10", "1e1.5"})
    EXPECT_FALSE(parse_decimal(text).has_value()) << '"' << text << '"';
  // The exponent is a signed 32-bit integer: one past either end is malformed.
  EXPECT_FALSE(parse_decimal("1e-2147483649").has_value());
  // An exponent far beyond 32 bits is rejected as well.
  EXPECT_FALSE(parse_decimal("1e99999999999").has_value());
}

// ---------------------------------------------------------------------------------------------
// The configuration

TEST(GridsynthConfigNew, PrecisionFollowsTheDecimalSizeOfEpsilon) {
  PrecisionGuard guard;
  struct Case {
    double epsilon;
    std::uint64_t precision;
    const char* numerator;
    const char* denominator;
  };
  // In this table 0.001 maps to 36 bits and 1e-10 to 120, which is 12 bits per decimal place.
  // 0.0123 and 0.09 both map to 24, and every ε of 0.5 or more maps to 16. The fraction columns
  // are the exact decimal values, for example 0.0123 = 123/10000.
  const Case cases[] = {
      {0.001, 36, "1", "1000"},  {0.0123, 24, "123", "10000"}, {0.5, 16, "1", "2"},
      {2.0, 16, "2", "1"},       {1e-10, 120, "1", "10000000000"}, {150.0, 16, "150", "1"},
      {0.09, 24, "9", "100"},
  };
  for (const Case& c : cases) {
    // The arguments are the seed, verbose, up_to_phase, θ and ε, in the order the later tests
    // confirm.
    const GridsynthConfig config = gridsynth_config_new(1, false, false, 0.25, c.epsilon);
    // Building a config resets the process-wide precision, which is why this test needs the guard.
    EXPECT_EQ(get_precision(), c.precision) << c.epsilon;
    EXPECT_EQ(config.epsilon.precision(), c.precision) << c.epsilon;
    // ε is the decimal value rounded to the new precision, not the binary64 that was passed.
    EXPECT_EQ(config.epsilon, Real::from_ratio(mpz_class(c.numerator), mpz_class(c.denominator), c.precision))
        << c.epsilon;
  }
}

TEST(GridsynthConfigNew, ThetaIsTheDecimalAngleAtThousandBits) {
  PrecisionGuard guard;
  // The precision is 36 bits for ε = 0.001, yet θ is held at 1000 bits independently of it.
  const GridsynthConfig config = gridsynth_config_new(3, true, true, -0.1, 0.001);
  EXPECT_EQ(config.theta.precision(), 1000u);
  EXPECT_EQ(config.theta, Real::from_ratio(-1, 10, 1000));
  // −1/10 has no binary64 form, so the double −0.1 differs from the exact decimal below its 53rd
  // bit. At 1000 bits that difference is visible.
  EXPECT_NE(config.theta, Real::from_double(-0.1, 1000));
  EXPECT_EQ(get_precision(), 36u);

  const GridsynthConfig big = gridsynth_config_new(3, true, true, 1e22, 0.001);
  // θ = 1e22 must become exactly the integer 10^22 at 1000 bits.
  EXPECT_EQ(big.theta, Real::from_int(mpz_class("10000000000000000000000"), 1000));
}

TEST(GridsynthConfigNew, FillsBudgetsFlagsAndGenerator) {
  PrecisionGuard guard;
  struct Case {
    bool verbose, up_to_phase;
  };
  // All four combinations of the two flags are tried. The budgets and the other fields must not
  // depend on either flag.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    GridsynthConfig config = gridsynth_config_new(42, c.verbose, c.up_to_phase, 0.3, 1e-5);
    EXPECT_EQ(static_cast<std::uint64_t>(config.dio_budget_ms), 200u);
    EXPECT_EQ(static_cast<std::uint64_t>(config.factor_budget_ms), 50u);
    // The flags are stored as integers 1 and 0, and measure_time and compute_error always start at
    // 0.
    EXPECT_EQ(config.verbose, c.verbose ? 1 : 0);
    EXPECT_EQ(config.up_to_phase, c.up_to_phase ? 1 : 0);
    EXPECT_EQ(config.measure_time, 0);
    EXPECT_EQ(config.compute_error, 0);
    // The seed argument goes straight into seed_from_u64.
    EXPECT_TRUE(config.rng == ChaCha12Rng::seed_from_u64(42));
  }
  GridsynthConfig a = gridsynth_config_new(9, false, false, 0.3, 1e-5);
  GridsynthConfig b = gridsynth_config_new(9, false, false, 0.3, 1e-5);
  GridsynthConfig c = gridsynth_config_new(10, false, false, 0.3, 1e-5);
  EXPECT_EQ(a.rng.next_u64(), b.rng.next_u64());
  // a has already drawn once, so this compares a's second value with c's first. The check only
  // needs the two to differ.
  EXPECT_NE(a.rng.next_u64(), c.rng.next_u64());
}

TEST(GridsynthConfigNew, NonFiniteOrZeroInputsAreInternalErrors) {
  PrecisionGuard guard;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double theta, epsilon;
  };
  // A NaN or infinite θ, a NaN or −∞ ε, and ε = 0 each throw InternalError instead of returning a
  // config.
  for (const Case c : {Case{nan, 0.1}, Case{inf, 0.1}, Case{0.5, nan}, Case{0.5, -inf}, Case{0.5, 0.0}})
    EXPECT_THROW(gridsynth_config_new(0, false, false, c.theta, c.epsilon), InternalError)
        << c.theta << " " << c.epsilon;
}
