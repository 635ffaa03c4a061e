// The MURM cache file: its bytes, every defect the reader finds and in which order, reading in
// pieces with and without threads, and what loading costs (colliding fingerprints, wide tables,
// sparse files). Every test points the cache at its own temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "murm_cache_fixture.h"
#include "murm_table/cache_file.h"
#include "murm_table/matrix.h"
#include "murm_table/murm.h"
#include "sanitizer_build.h"
#include "thread_testing.h"

namespace vorn {
namespace {

using namespace murm_testing;

class MurmCacheFile : public CacheDirFixture {
 protected:
  void SetUp() override {
    CacheDirFixture::SetUp();
    fs::create_directories(murm_dir());
    config_ = small_config();
    library_ = build(config_);
    file_ = murm_dir() / "table.bin";
    write_library(file_, config_, library_);
    bytes_ = read_file(file_);
  }

  // One defect of a file's body: an edit of good bytes, whether the checksum is then recomputed so
  // that a later rule is reached, and the error the reader must give.
  struct BodyDefect {
    const char* name;
    std::function<void(Bytes&)> edit;
    bool reseal;
    IoError error;
  };

  // Each defect, applied alone to `good`, makes the reader fail with its error.
  void expect_body_defects(const Bytes& good, const MurmConfig& config, const std::vector<BodyDefect>& defects);

  // Offset of node `node` of width `width` in the file.
  std::size_t node_offset(std::size_t width, std::size_t node) const {
    std::size_t offset = kMurmCacheHeaderSize + 4;
    for (std::size_t w = 0; w < width; ++w) offset += 8 + 16 * library_.widths[w].size();
    return offset + 8 + 16 * node;
  }
  std::size_t count_offset(std::size_t width) const { return node_offset(width, 0) - 8; }
  std::size_t markers_offset() const { return node_offset(library_.widths.size(), 0) - 8; }

  MurmConfig config_;
  MurmLibrary library_;
  fs::path file_;
  Bytes bytes_;
};

void MurmCacheFile::expect_body_defects(const Bytes& good, const MurmConfig& config,
                                        const std::vector<BodyDefect>& defects) {
  for (const BodyDefect& d : defects) {
    Bytes edited = good;
    d.edit(edited);
    if (d.reseal) reseal(edited);
    write_bytes(file_, edited);
    Result<MurmLibrary, IoError> read = read_murm_body(file_, config);
    ASSERT_FALSE(read.ok()) << d.name;
    EXPECT_EQ(read.error(), d.error) << d.name;
  }
}

TEST_F(MurmCacheFile, RoundTripKeepsNodesFlagsAndDepths) {
  Result<MurmLibrary, IoError> read = read_murm_body(file_, config_);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value(), library_);
  ASSERT_EQ(library_.widths.size(), 3u);
  EXPECT_GT(library_.widths[2].size(), 10u);

  std::size_t nodes = 0;
  for (const SynthesisArena& arena : library_.widths) nodes += arena.size();
  EXPECT_EQ(bytes_.size(), 34 + 4 + 3 * 8 + 16 * nodes + 3 + 3 * 4 + 8);

  // The header as laid down, then the checksum over exactly the body.
  const Bytes header(bytes_.begin(), bytes_.begin() + 34);
  const Bytes expected_header = {'M', 'U', 'R', 'M', 7, 0,    0, 0, 5, '0', '.', '8', '.', '0',  2,    0, 0,
                                 0,   3,   0,   0,   0, 0xe8, 3, 0, 0, 0,   0,   0,   0,   0x09, 0x01, 0, 0};
  EXPECT_EQ(header, expected_header);
  EXPECT_EQ(get_u64(bytes_, bytes_.size() - 8),
            fnv1a64_update(kFnv64OffsetBasis, bytes_.data() + 34, bytes_.size() - 42));
  // The root of width 1: identity fingerprint, no parent, code 0xFF.
  EXPECT_EQ(get_u64(bytes_, node_offset(1, 0)), murm_fingerprint(identity_unitary(1).value()));
  EXPECT_EQ(Bytes(bytes_.begin() + node_offset(1, 0) + 8, bytes_.begin() + node_offset(1, 0) + 16),
            (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0}));

  EXPECT_TRUE(probe_murm_header(file_, config_).ok());
}

TEST_F(MurmCacheFile, HeaderMismatchesAreDetected) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, MurmConfig&)> edit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"magic", [](Bytes& b, MurmConfig&) { b[0] = 'W'; }, "not a SuperOpt MURM cache file"},
      {"format version", [](Bytes& b, MurmConfig&) { put_u32(b, 4, 6); }, "cache format version mismatch"},
      {"version characters", [](Bytes& b, MurmConfig&) { b[13] = '1'; }, "cache crate version mismatch"},
      {"version length", [](Bytes& b, MurmConfig&) { b[8] = 4; }, "cache crate version mismatch"},
      {"max_qubits", [](Bytes&, MurmConfig& c) { c.max_qubits = 3; }, "cache config mismatch"},
      {"max_gates", [](Bytes&, MurmConfig& c) { c.max_gates = 4; }, "cache config mismatch"},
      {"max_gates past 32 bits", [](Bytes&, MurmConfig& c) { c.max_gates += uint64_t{1} << 32; },
       "cache config mismatch"},
      {"entries", [](Bytes&, MurmConfig& c) { c.max_entries_per_qubit = 999; }, "cache config mismatch"},
      {"basis",
       [](Bytes&, MurmConfig& c) {
         c.basis = GateKindSet::of({K::H, K::Cx});
       },
       "cache config mismatch"},
  };
  for (const Case& c : cases) {
    Bytes bytes = bytes_;
    MurmConfig config = config_;
    c.edit(bytes, config);
    write_bytes(file_, bytes);
    const IoError expected = IoError::invalid_data(c.message);
    Result<void, IoError> probe = probe_murm_header(file_, config);
    ASSERT_FALSE(probe.ok()) << c.name;
    EXPECT_EQ(probe.error(), expected) << c.name;
    Result<MurmLibrary, IoError> read = read_murm_body(file_, config);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), expected) << c.name;
  }
}

TEST_F(MurmCacheFile, BodyDefectsAreDetected) {
  const std::size_t w1 = 1;
  const std::size_t w2 = 2;
  auto invalid = [](const char* message) { return IoError::invalid_data(message); };
  auto code_at = [&](std::size_t w, std::size_t i) { return node_offset(w, i) + 12; };
  auto parent_at = [&](std::size_t w, std::size_t i) { return node_offset(w, i) + 8; };
  // Node 1 of width 2 is h on qubit 0, node 2 is h on qubit 1 (alphabet order).
  ASSERT_EQ(library_.widths[w2].node(1).gate, MurmGateCode::make(MurmTag::H, 0));
  ASSERT_EQ(library_.widths[w2].node(2).gate, MurmGateCode::make(MurmTag::H, 1));
  const std::vector<BodyDefect> cases = {
      {"fingerprint bit", [&](Bytes& b) { b[node_offset(w2, 3)] ^= 1; }, false, invalid("MURM body checksum mismatch")},
      {"checksum bit", [&](Bytes& b) { b[b.size() - 1] ^= 0x80; }, false, invalid("MURM body checksum mismatch")},
      {"trailing byte", [&](Bytes& b) { b.push_back(0); }, false, invalid("trailing bytes after MURM cache body")},
      {"missing last byte", [&](Bytes& b) { b.pop_back(); }, false, IoError::unexpected_eof()},
      {"cut inside width 1", [&](Bytes& b) { b.resize(node_offset(w1, library_.widths[w1].size() - 1) + 5); }, false,
       IoError::unexpected_eof()},
      // Width 2's node count no longer fits in what is left of the file.
      {"cut inside width 2", [&](Bytes& b) { b.resize(node_offset(w2, 2)); }, false,
       invalid("MURM width table exceeds its configured or file-size bound")},
      {"width count", [&](Bytes& b) { put_u32(b, 34, 4); }, true,
       invalid("MURM width count does not match max_qubits")},
      {"width 0 with a node", [&](Bytes& b) { put_u64(b, count_offset(0), 1); }, true,
       invalid("MURM width table exceeds its configured or file-size bound")},
      {"width 1 without root", [&](Bytes& b) { put_u64(b, count_offset(w1), 0); }, true,
       invalid("MURM width table has an invalid root count")},
      {"count beyond the file", [&](Bytes& b) { put_u64(b, count_offset(w1), b.size() / 16 + 1); }, true,
       invalid("MURM width table exceeds its configured or file-size bound")},
      {"root fingerprint", [&](Bytes& b) { b[node_offset(w1, 0)] ^= 1; }, true,
       invalid("MURM width table has an invalid identity root")},
      {"root with a parent", [&](Bytes& b) { put_u32(b, parent_at(w1, 0), 0); }, true,
       invalid("MURM width table has an invalid identity root")},
      {"gate at the root",
       [&](Bytes& b) {
         put_u32(b, code_at(w1, 0), 0);
         put_u32(b, parent_at(w1, 0), 0);
       },
       true, invalid("MURM width table has an invalid identity root")},
      {"root code with a parent", [&](Bytes& b) { put_u32(b, code_at(w2, 3), 0xFF); }, true,
       invalid("non-root MURM node has no gate")},
      {"root code without parent",
       [&](Bytes& b) {
         put_u32(b, code_at(w2, 3), 0xFF);
         put_u32(b, parent_at(w2, 3), ~0u);
       },
       true, invalid("non-root MURM node has no parent")},
      {"root tag with operands", [&](Bytes& b) { put_u32(b, code_at(w2, 3), 0x01FF); }, true,
       invalid("invalid MURM root-gate encoding")},
      {"unknown tag", [&](Bytes& b) { put_u32(b, code_at(w2, 3), 11); }, true, invalid("unknown library gate tag")},
      {"unused operand byte", [&](Bytes& b) { put_u32(b, code_at(w2, 1), 0x00010000); }, true,
       invalid("non-canonical MURM library gate encoding")},
      {"cz operands descending", [&](Bytes& b) { put_u32(b, code_at(w2, 1), 0x00000108); }, true,
       invalid("non-canonical MURM library gate encoding")},
      {"missing parent", [&](Bytes& b) { put_u32(b, parent_at(w2, 3), ~0u); }, true,
       invalid("non-root MURM node has no parent")},
      {"parent after child", [&](Bytes& b) { put_u32(b, parent_at(w2, 3), 3); }, true,
       invalid("MURM parent must precede its child")},
      {"gate outside basis", [&](Bytes& b) { put_u32(b, code_at(w2, 1), 0x0005); }, true,
       invalid("MURM gate is outside its width or synthesis basis")},
      {"qubit outside width", [&](Bytes& b) { put_u32(b, code_at(w2, 1), 0x0200); }, true,
       invalid("MURM gate is outside its width or synthesis basis")},
      {"cx on one qubit", [&](Bytes& b) { put_u32(b, code_at(w2, 1), 0x00010107); }, true,
       invalid("MURM gate is outside its width or synthesis basis")},
      {"duplicate fingerprint", [&](Bytes& b) { put_u64(b, node_offset(w2, 2), get_u64(b, node_offset(w2, 1))); }, true,
       invalid("duplicate MURM fingerprint")},
      {"width 0 saturated", [&](Bytes& b) { b[markers_offset()] = 1; }, true,
       invalid("invalid MURM saturation marker")},
      {"saturation 2", [&](Bytes& b) { b[markers_offset() + 2] = 2; }, true, invalid("invalid MURM saturation marker")},
      {"width 0 depth", [&](Bytes& b) { put_u32(b, markers_offset() + 3, 1); }, true,
       invalid("invalid MURM completed depth")},
      {"depth past max_gates", [&](Bytes& b) { put_u32(b, markers_offset() + 3 + 8, 4); }, true,
       invalid("invalid MURM completed depth")},
  };
  expect_body_defects(bytes_, config_, cases);
  // The edits above stay within the checks they aim at: the untouched, resealed file still reads.
  Bytes resealed = bytes_;
  reseal(resealed);
  write_bytes(file_, resealed);
  EXPECT_TRUE(read_murm_body(file_, config_).ok());
}

TEST_F(MurmCacheFile, NonCanonicalAndMisplacedMultiQubitGates) {
  const MurmConfig config{3, 1, 100, GateKindSet::of({K::Cz, K::Ccx, K::Ccz})};
  const MurmLibrary library = build(config);
  write_library(file_, config, library);
  const Bytes bytes = read_file(file_);
  ASSERT_TRUE(read_murm_body(file_, config).ok());
  // Width 3's first gate node: a cz; rewrite it with the codes below.
  std::size_t offset = kMurmCacheHeaderSize + 4;
  for (std::size_t w = 0; w < 3; ++w) offset += 8 + 16 * library.widths[w].size();
  const std::size_t code_at = offset + 8 + 16 + 12;
  struct Case {
    uint32_t code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0x01000209, "non-canonical MURM library gate encoding"},           // ccx controls 2, 0
      {0x0201020A, "non-canonical MURM library gate encoding"},           // ccz 2, 1, 2 (unsorted)
      {0x01010009, "MURM gate is outside its width or synthesis basis"},  // ccx target equals a control
      {0x0101000A, "MURM gate is outside its width or synthesis basis"},  // ccz 0, 1, 1
      {0x00000008, "MURM gate is outside its width or synthesis basis"},  // cz 0, 0
      {0x03010009, "MURM gate is outside its width or synthesis basis"},  // ccx target 3 in width 3
  };
  for (const Case& c : cases) {
    Bytes edited = bytes;
    put_u32(edited, code_at, c.code);
    reseal(edited);
    write_bytes(file_, edited);
    Result<MurmLibrary, IoError> read = read_murm_body(file_, config);
    ASSERT_FALSE(read.ok()) << std::hex << c.code;
    EXPECT_EQ(read.error().message, c.message) << std::hex << c.code;
  }
}

// The default table's file is read in several pieces, so records straddle their ends and the
// checksum is folded while later pieces are read; defects deep in the file are still found in
// order, and a loaded library owns its nodes once the file is gone.
TEST_F(MurmCacheFile, LargeFileIsReadInPiecesAndOwnedWhenLoaded) {
  const MurmConfig config{3, 24, 200000, kBaseSuperOptBasis};
  const MurmLibrary library = build(config);
  write_library(file_, config, library);
  const Bytes bytes = read_file(file_);
  ASSERT_GT(bytes.size(), std::size_t{8} << 20);
  const auto node_at = [&](std::size_t width, std::size_t node) {
    std::size_t offset = kMurmCacheHeaderSize + 4;
    for (std::size_t w = 0; w < width; ++w) offset += 8 + 16 * library.widths[w].size();
    return offset + 8 + 16 * node;
  };
  const std::size_t last = library.widths[3].size() - 1;
  // The record that holds the byte 3 MiB into the file, whichever width it belongs to.
  std::size_t straddle_width = 1;
  while (node_at(straddle_width + 1, 0) <= (std::size_t{3} << 20)) ++straddle_width;
  const std::size_t straddle = ((std::size_t{3} << 20) - node_at(straddle_width, 0)) / 16;
  ASSERT_GT(straddle, 0u);

  auto invalid = [](const char* message) { return IoError::invalid_data(message); };
  const std::vector<BodyDefect> cases = {
      {"fingerprint bit of the last node", [&](Bytes& b) { b[node_at(3, last)] ^= 1; }, false,
       invalid("MURM body checksum mismatch")},
      {"parent after child in the last node", [&](Bytes& b) { put_u32(b, node_at(3, last) + 8, last); }, true,
       invalid("MURM parent must precede its child")},
      {"parent after child 3 MiB in", [&](Bytes& b) { put_u32(b, node_at(straddle_width, straddle) + 8, ~0u - 1); },
       true, invalid("MURM parent must precede its child")},
      {"last node repeats an earlier fingerprint",
       [&](Bytes& b) { put_u64(b, node_at(3, last), get_u64(b, node_at(3, 1))); }, true,
       invalid("duplicate MURM fingerprint")},
      // A duplicate and a broken record: the earlier in file order is reported.
      {"duplicate after a broken record",
       [&](Bytes& b) {
         put_u64(b, node_at(3, last), get_u64(b, node_at(3, 1)));
         put_u32(b, node_at(3, last - 1) + 8, last);
       },
       true, invalid("MURM parent must precede its child")},
      {"trailing byte", [&](Bytes& b) { b.push_back(0); }, false, invalid("trailing bytes after MURM cache body")},
      {"cut inside the last node", [&](Bytes& b) { b.resize(node_at(3, last) + 9); }, false, IoError::unexpected_eof()},
  };
  // With threads, and as under a thread cap, where the reader folds and indexes on its own.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "threads refused" : "threads granted");
    const testing::ThreadLimit refusal(refused ? std::optional<std::size_t>(0) : std::nullopt);
    expect_body_defects(bytes, config, cases);
    write_bytes(file_, bytes);
    Result<MurmLibrary, IoError> read = read_murm_body(file_, config);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value(), library);
  }

  write_bytes(file_, bytes);
  Result<MurmLibrary, IoError> read = read_murm_body(file_, config);
  ASSERT_TRUE(read.ok()) << read.error().message;
  // Nothing of the loaded table lives in the file any more.
  ASSERT_EQ(::truncate(file_.c_str(), 0), 0);
  EXPECT_EQ(read.value(), library);
  EXPECT_EQ(read.value().widths[3].path_codes(static_cast<std::uint32_t>(last)),
            library.widths[3].path_codes(static_cast<std::uint32_t>(last)));
}

TEST_F(MurmCacheFile, HugeWidthCountOfAMatchingHeaderIsRejectedCheaply) {
  // A configuration with about four billion widths matches a file that says so in its header and
  // width count; the reader must fail on the first bad table, not try to make room for them all.
  const MurmConfig huge{0xFFFFFFFEu, 3, 1000, config_.basis};
  Bytes bytes(bytes_.begin(), bytes_.begin() + kMurmCacheHeaderSize);
  put_u32(bytes, 14, 0xFFFFFFFEu);
  Bytes body(4 + 8 + 8, 0);
  put_u32(body, 0, 0xFFFFFFFFu);  // W = max_qubits + 1; width 0 and width 1 hold no nodes
  bytes.insert(bytes.end(), body.begin(), body.end());
  bytes.resize(bytes.size() + 8, 0);
  reseal(bytes);
  write_bytes(file_, bytes);
  ASSERT_TRUE(probe_murm_header(file_, huge).ok());
  Result<MurmLibrary, IoError> read = read_murm_body(file_, huge);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), IoError::invalid_data("MURM width table has an invalid root count"));
}

// ---------------------------------------------------------------- loading costs

using MurmLoad = CacheDirFixture;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(MurmLoad, CollidingFingerprintsLoadInLinearTime) {
  const MurmConfig config{1, 3, 200000, GateKindSet::of({K::H})};
  constexpr uint32_t kNodes = 100000;
  fs::create_directories(murm_dir());
  write_bytes(path_of(config), colliding_file(config, kNodes));
  const double start = cpu_seconds();
  Result<MurmLibrary, IoError> read = read_murm_body(path_of(config), config);
  const double spent = cpu_seconds() - start;
  ASSERT_TRUE(read.ok()) << read.error().message;
  const SynthesisArena& arena = read.value().widths[1];
  ASSERT_EQ(arena.size(), kNodes);
  const uint64_t inverse = inverse_mod_2_64(0xf1357aea2e62a9c5ULL);
  for (uint64_t i = 1; i < kNodes; i += 997) EXPECT_EQ(arena.find((i << 6) * inverse), i);
  EXPECT_EQ(arena.find((uint64_t{kNodes} << 6) * inverse), std::nullopt);
  // A quadratic index takes tens of seconds on this file; a few hundredths are enough.
  EXPECT_LT(spent, 3.0);
}

// A width of more records than its columns hold at first (the file taken to hold nothing on disk,
// as a compressing file system may show it): they and the index grow as the records come in,
// with an index thread and without one.
TEST_F(MurmLoad, WideTableGrowsItsColumnsAsItIsRead) {
  const MurmConfig config{1, 3, 1000000, GateKindSet::of({K::H})};
  constexpr uint32_t kNodes = 600000;
  const Bytes good = colliding_file(config, kNodes);
  const std::size_t last = kMurmCacheHeaderSize + 4 + 8 + 8 + 16 * (kNodes - 1);
  const std::size_t first = kMurmCacheHeaderSize + 4 + 8 + 8 + 16;
  Bytes duplicate_last = good;
  put_u64(duplicate_last, last, get_u64(good, first));
  reseal(duplicate_last);
  fs::create_directories(murm_dir());
  const uint64_t inverse = inverse_mod_2_64(0xf1357aea2e62a9c5ULL);
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "threads refused" : "threads granted");
    const testing::ThreadLimit refusal(refused ? std::optional<std::size_t>(0) : std::nullopt);
    write_bytes(path_of(config), good);
    Result<MurmLibrary, IoError> read = read_murm_body_as_stored(path_of(config), config, 0);
    ASSERT_TRUE(read.ok()) << read.error().message;
    const SynthesisArena& arena = read.value().widths[1];
    ASSERT_EQ(arena.size(), kNodes);
    for (uint64_t i = 1; i < kNodes; i += 4999) EXPECT_EQ(arena.find((i << 6) * inverse), i);
    EXPECT_EQ(arena.find(get_u64(good, last)), kNodes - 1);

    write_bytes(path_of(config), duplicate_last);
    read = read_murm_body_as_stored(path_of(config), config, 0);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), IoError::invalid_data("duplicate MURM fingerprint"));
  }
}

// The pages of the process, in bytes.
uint64_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGE_SIZE));
}

// Limits the process's address space to what it has plus `more` bytes, or (`more` absent) lifts
// the limit again: only the soft limit is set.
void cap_address_space(std::optional<uint64_t> more) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  limit.rlim_cur = more ? address_space_bytes() + *more : limit.rlim_max;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
}

// The allocators of AddressSanitizer and ThreadSanitizer end the process when the system refuses
// memory instead of throwing, and map memory of their own as the process runs: an address-space
// cap means nothing under them.
constexpr bool kAddressSpaceCapIsMeaningful = !vorn::testing::kBuiltWithMemorySanitizer;

// A sparse file declares far more records than it holds: a root, one node, then nothing (which
// reads as zeros). The reader makes room for what it reads, not for what the file declares, so each
// file is rejected in a process with 256 MiB of room. A table that does not fit at all counts as
// invalid too. Each case runs in a fresh process with the cap; exit code 0: the expected error.
TEST_F(MurmLoad, SparseFilesAndTablesBeyondMemoryAreInvalid) {
  if (!kAddressSpaceCapIsMeaningful) GTEST_SKIP() << "an address-space cap means nothing under a sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    uint64_t declared;
    uint64_t room;
    const char* message;
  };
  const Case cases[] = {
      {"two hundred million", 200000000, uint64_t{256} << 20, "duplicate MURM fingerprint"},
      {"just below 32-bit node numbers", 0xFFFFFFFEu, uint64_t{256} << 20, "duplicate MURM fingerprint"},
      {"2^32", uint64_t{1} << 32, uint64_t{256} << 20, "MURM width table exceeds its configured or file-size bound"},
      {"no room for the reader", 200000000, uint64_t{1} << 20, "MURM cache file does not fit in memory"},
  };
  fs::create_directories(murm_dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MurmConfig config{1, 24, c.declared, GateKindSet::of({K::H})};
    Bytes bytes = colliding_file(config, 2);
    bytes.resize(kMurmCacheHeaderSize + 4 + 8 + 8 + 2 * 16);
    put_u64(bytes, kMurmCacheHeaderSize + 4 + 8, c.declared);
    write_bytes(path_of(config), bytes);
    ASSERT_EQ(::truncate(path_of(config).c_str(), static_cast<off_t>(bytes.size() + 16 * c.declared)), 0);
    const auto read_capped = [&] {
      cap_address_space(c.room);
      const Result<MurmLibrary, IoError> read = read_murm_body(path_of(config), config);
      cap_address_space(std::nullopt);
      if (!read.ok()) std::fprintf(stderr, "read: %s\n", read.error().message.c_str());
      // The fresh process made a cache directory of its own, and leaves without its TearDown.
      std::error_code ignored;
      fs::remove_all(root_, ignored);
      std::exit(!read.ok() && read.error() == IoError::invalid_data(c.message) ? 0 : 1);
    };
    EXPECT_EXIT(read_capped(), ::testing::ExitedWithCode(0), "");
    fs::remove(path_of(config));
  }
}

}  // namespace
}  // namespace vorn
