#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "gridsynth/common/siphash.h"
#include "support/random_keys.h"
#include "support/text.h"
#include "support/threads.h"

namespace vorn {
namespace {

TEST(DisplayF64, MatchesShortestFixedNotation) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1180591620717411303424.0, "1180591620717411300000"},
      {1.5e-10, "0.00000000015"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_f64(c.value), c.text) << c.text;
}

TEST(DebugQuote, EscapesLikeTheDebugForm) {
  EXPECT_EQ(debug_quote("O4"), "\"O4\"");
  EXPECT_EQ(debug_quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(debug_quote(std::string_view("\x01", 1)), "\"\\u{1}\"");
  EXPECT_EQ(debug_quote("π'"), "\"π'\"");
  // Invisible characters are spelled out so that a message shows what was really passed.
  EXPECT_EQ(debug_quote("O\u00a03"), "\"O\\u{a0}3\"");
  EXPECT_EQ(debug_quote("\u200bO3\ufeff"), "\"\\u{200b}O3\\u{feff}\"");
}

TEST(TrimUnicode, RemovesWhiteSpaceOfEveryWidth) {
  EXPECT_EQ(trim_unicode("  \t x y \n"), "x y");
  EXPECT_EQ(trim_unicode("\u00a0\u3000q\u2028"), "q");
  EXPECT_EQ(trim_unicode(""), "");
  EXPECT_EQ(trim_unicode("\u00e9"), "\u00e9");  // a non-space two-byte character survives
}

// Each case once with threads granted and once refused, as a thread cap refuses them.
class ThreadsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { limit_threads_for_testing(GetParam() ? std::optional<std::size_t>(0) : std::nullopt); }
  void TearDown() override { limit_threads_for_testing(std::nullopt); }
  bool refused() const { return GetParam(); }
};

TEST_P(ThreadsTest, RefusedThreadLeavesTheBodyToTheCaller) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  const auto body = [runs] { runs->fetch_add(1); };
  std::thread thread = start_thread_or_keep(body);
  EXPECT_EQ(thread.joinable(), !refused());
  if (thread.joinable()) {
    thread.join();
  } else {
    // The body was not consumed by the refused start: running it inline works.
    body();
  }
  EXPECT_EQ(runs->load(), 1);
}

TEST_P(ThreadsTest, AsideWorkRunsOnceAndHandsBackItsResultOrException) {
  struct Case {
    bool own_thread;
    bool throws;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.own_thread ? "own thread" : "inline") + (c.throws ? ", throwing" : ""));
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Shared state the work holds, as the table loader's work does: a refused start must not
    // leave get() with a moved-from copy.
    auto state = std::make_shared<int>(41);
    AsideResult<int> aside = run_aside(
        [calls, state, throws = c.throws] {
          calls->fetch_add(1);
          if (throws) throw std::runtime_error("work failed");
          return *state + 1;
        },
        c.own_thread);
    EXPECT_EQ(aside.on_own_thread(), c.own_thread && !refused());
    if (c.throws) {
      EXPECT_THROW(aside.get(), std::runtime_error);
    } else {
      EXPECT_EQ(aside.get(), 42);
    }
    EXPECT_EQ(calls->load(), 1);
  }
  // Work never asked for: a started thread is waited for, unstarted work is dropped.
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    AsideResult<int> dropped = run_aside([calls] { return calls->fetch_add(1); });
  }
  EXPECT_EQ(calls->load(), refused() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(GrantedOrRefused, ThreadsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Refused" : "Granted"; });

// ---- Per-thread random keys ---------------------------------------------------------------------

constexpr HashKeys kKeysA{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
constexpr HashKeys kKeysB{0x5555aaaa5555aaaaULL, 0x0f0f0f0f0f0f0f0fULL};

TEST(RandomKeys, FixedKeysMakeDrawsReproducible) {
  fix_thread_hash_keys(kKeysA);
  HashKeys& keys = thread_hash_keys();
  const Random128 first = take_random128(keys);
  // The high word comes from (k0, k1), the low word from (k0 + 1, k1); k0 then stands 2 further.
  EXPECT_EQ(first.hi, siphash13_empty(kKeysA));
  EXPECT_EQ(first.lo, siphash13_empty(HashKeys{kKeysA.k0 + 1, kKeysA.k1}));
  EXPECT_EQ(thread_hash_keys(), (HashKeys{kKeysA.k0 + 2, kKeysA.k1}));
}

// The grid-synthesis library carries its own SipHash-1-3, written separately; the two must agree
// on every length class (empty, partial last word, whole words, both).
TEST(RandomKeys, SipHashAgreesWithAnIndependentImplementation) {
  unsigned char bytes[40];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 23u, 40u}) {
    EXPECT_EQ(siphash13(kKeysA, bytes, len), gridsynth::siphash13(gridsynth::SipKeys{kKeysA.k0, kKeysA.k1}, bytes, len))
        << "length " << len;
  }
  EXPECT_EQ(siphash13_empty(kKeysA), siphash13(kKeysA, nullptr, 0));
}

TEST(RandomKeys, EachThreadDrawsItsOwnKeys) {
  fix_thread_hash_keys(kKeysA);
  HashKeys other_a, other_b;
  std::thread([&] { other_a = thread_hash_keys(); }).join();
  std::thread([&] { other_b = thread_hash_keys(); }).join();
  EXPECT_EQ(thread_hash_keys(), kKeysA) << "another thread's draw changed this thread's keys";
  // Two OS draws of 128 bits agree, or hit the fixed keys, with negligible probability.
  EXPECT_NE(other_a, other_b);
  EXPECT_NE(other_a, kKeysA);
}

TEST(RandomKeys, InlineEmptyHashMatchesGeneralHash) {
  for (const HashKeys keys : {kKeysA, kKeysB, HashKeys{}}) {
    EXPECT_EQ(siphash13(keys, nullptr, 0), siphash13_empty(keys));
  }
  const unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The length enters the last block, so a prefix never hashes like the whole.
  EXPECT_NE(siphash13(kKeysA, bytes, 8), siphash13(kKeysA, bytes, 9));
  EXPECT_NE(siphash13(kKeysA, bytes, 8), siphash13(kKeysB, bytes, 8));
}

}  // namespace
}  // namespace vorn
