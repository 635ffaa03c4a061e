// The MURM disk cache (file format, directory rules, store) and the library acquisition with its
// process-wide cache. Every test points the cache at its own temporary directory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "murm_table/cache_dir.h"
#include "murm_table/cache_file.h"
#include "murm_table/library.h"
#include "murm_table/matrix.h"
#include "murm_table/murm.h"
#include "pass/options.h"
#include "pass/pass_observer.h"
#include "super_opt/service.h"
#include "super_opt/state.h"
#include "support/threads.h"

namespace vorn {

static void PrintTo(const IoError& error, std::ostream* out) {
  *out << "kind " << static_cast<int>(error.kind) << " \"" << error.message << "\"";
}

namespace {

namespace fs = std::filesystem;
using K = GateKind;
using Bytes = std::vector<uint8_t>;

const char* const kCacheVariables[] = {"VORN_CACHE_DIR", "XDG_CACHE_HOME", "HOME", "LOCALAPPDATA", "USERPROFILE"};

// Each configuration is remembered by the process for good, so every test that goes through the
// process-wide cache uses configurations no other test uses.
uint64_t fresh_entries() {
  static std::atomic<uint64_t> next{7000};
  return next.fetch_add(1);
}

MurmConfig small_config(uint64_t entries = 1000) {
  return MurmConfig{2, 3, entries, GateKindSet::of({K::H, K::S, K::Cx})};
}

MurmLibrary build(const MurmConfig& config) {
  Result<MurmLibrary, SuperOptError> library =
      build_murm_library(config.max_qubits, config.max_gates, config.max_entries_per_qubit, config.basis);
  EXPECT_TRUE(library.ok());
  return std::move(library).value();
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_library(const fs::path& path, const MurmConfig& config, const MurmLibrary& library) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  BufferedFileWriter writer(fd.get());
  ASSERT_TRUE(write_murm_file(writer, config, library).ok());
  ASSERT_TRUE(writer.flush().ok());
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A private cache directory in VORN_CACHE_DIR with the other cache variables cleared; everything
// is put back afterwards.
class CacheDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kCacheVariables) saved_[name] = process_environment(name);
    for (const char* name : kCacheVariables) ::unsetenv(name);
    std::string pattern = (fs::temp_directory_path() / "vorn-murm-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("VORN_CACHE_DIR", root_.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path murm_dir() const { return root_ / "murm"; }
  fs::path path_of(const MurmConfig& config) const { return murm_dir() / murm_cache_file_name(config); }

  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// ---------------------------------------------------------------- file format

// Makes this process refuse itself new threads while it lives, as a thread cap does.
struct ThreadsRefused {
  explicit ThreadsRefused(bool refused) { refuse_threads_for_testing(refused); }
  ~ThreadsRefused() { refuse_threads_for_testing(false); }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;
};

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

void put_u32(Bytes& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u64(Bytes& bytes, std::size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_u64(const Bytes& bytes, std::size_t at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

// Recomputes the checksum over the body, so that a structural check rather than the checksum
// meets an edited body.
void reseal(Bytes& bytes) {
  const std::size_t body_end = bytes.size() - 8;
  put_u64(bytes, body_end,
          fnv1a64_update(kFnv64OffsetBasis, bytes.data() + kMurmCacheHeaderSize, body_end - kMurmCacheHeaderSize));
}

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
  const Bytes expected_header = {'M', 'U', 'R', 'M', 7, 0, 0, 0, 5, '0', '.', '8', '.', '0', 2, 0, 0,
                                 0, 3, 0, 0, 0, 0xe8, 3, 0, 0, 0, 0, 0, 0, 0x09, 0x01, 0, 0};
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
      {"basis", [](Bytes&, MurmConfig& c) { c.basis = GateKindSet::of({K::H, K::Cx}); }, "cache config mismatch"},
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
      {0x01000209, "non-canonical MURM library gate encoding"},         // ccx controls 2, 0
      {0x0201020A, "non-canonical MURM library gate encoding"},         // ccz 2, 1, 2 (unsorted)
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
    const ThreadsRefused refusal(refused);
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

// ---------------------------------------------------------------- directory and names

TEST(MurmCacheDir, FirstApplicableVariableDecides) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> dir;
  };
  const std::vector<Case> cases = {
      {{{"VORN_CACHE_DIR", "/v"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}, {"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}},
       "/v"},
      {{{"VORN_CACHE_DIR", "relative/dir"}, {"HOME", "/h"}}, "relative/dir"},
      {{{"VORN_CACHE_DIR", ""}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, "/x/vorn"},
      {{{"XDG_CACHE_HOME", "cache"}, {"HOME", "/h"}}, "/h/.cache/vorn"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", ""}, {"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}}, "/l/vorn"},
      {{{"USERPROFILE", "/u"}}, "/u/.cache/vorn"},
      {{{"XDG_CACHE_HOME", "relative"}}, std::nullopt},
      {{{"VORN_CACHE_DIR", ""}, {"HOME", ""}, {"USERPROFILE", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const EnvironmentLookup env = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.env.find(std::string(name));
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    const std::optional<fs::path> dir = cache_directory(env);
    ASSERT_EQ(dir.has_value(), c.dir.has_value()) << (c.dir ? *c.dir : "none");
    if (c.dir) {
      EXPECT_EQ(dir->string(), *c.dir);
    }
  }
}

TEST(MurmCacheDir, FileNamesAndPaths) {
  OptimizerConfig options;
  const EnvironmentLookup home_only = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/h";
    return std::nullopt;
  };
  const MurmConfig o3 = murm_config_for(options, OptimizationLevel::O3, kBaseSuperOptBasis);
  EXPECT_EQ(murm_cache_dir(o3, home_only)->string(), "/h/.cache/vorn/murm/q3_g24_e200000_b017f.v7.vorn0.8.0.bin");
  const MurmConfig osuper = murm_config_for(options, OptimizationLevel::Osuper, kBaseSuperOptBasis);
  EXPECT_EQ(murm_cache_file_name(osuper), "q5_g39_e5000000_b017f.v7.vorn0.8.0.bin");
  EXPECT_EQ(murm_cache_file_name(MurmConfig{1, 0, 1, GateKindSet::of({K::H})}), "q1_g0_e1_b0001.v7.vorn0.8.0.bin");
  EXPECT_EQ(murm_cache_file_name(MurmConfig{2, 7, 9, MURM_BASIS_ALLOWED}), "q2_g7_e9_b0f7f.v7.vorn0.8.0.bin");
  EXPECT_EQ(murm_temporary_file_name("q1.bin", 4242, 17), ".q1.bin.tmp.4242.17");
  EXPECT_FALSE(murm_cache_dir(o3, [](std::string_view) { return std::optional<std::string>(); }));
}

// ---------------------------------------------------------------- store

using MurmStore = CacheDirFixture;

TEST_F(MurmStore, StoreLeavesOnlyTheFinalFile) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  Result<MurmLibrary, IoError> read = read_murm_body(path_of(config), config);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), library);
}

TEST_F(MurmStore, CorruptFinalFileIsReplaced) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);
  fs::create_directories(murm_dir());
  write_bytes(path_of(config), Bytes{'j', 'u', 'n', 'k'});
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
}

TEST_F(MurmStore, FailuresAreDroppedAndLeaveNoTemporaryFile) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);

  // The cache directory cannot be created: a file stands where "murm" should be.
  write_bytes(murm_dir(), Bytes{1});
  EXPECT_NO_THROW(store_murm_library(config, library));
  EXPECT_EQ(names_in(root_), std::set<std::string>{"murm"});
  fs::remove(murm_dir());

  // The final name is taken by a directory: the file is written, the rename and the replacement
  // fail, and the temporary file is removed again.
  fs::create_directories(path_of(config));
  EXPECT_NO_THROW(store_murm_library(config, library));
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  EXPECT_TRUE(fs::is_directory(path_of(config)));
  fs::remove(path_of(config));

  // A read-only directory (only effective when not running as root).
  fs::permissions(murm_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_NO_THROW(store_murm_library(config, library));
  fs::permissions(murm_dir(), fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_TRUE(names_in(murm_dir()).empty());
  }
}

// A killed writer's temporary file goes when the table is next stored, and when it is next loaded.
TEST_F(MurmStore, TemporariesOfDeadWritersGoAndNothingElse) {
  // A writer killed between creating its temporary file and the rename.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);

  struct Case {
    const char* name;
    // Stores or loads the table of `config` (built as `library`).
    std::function<void(const MurmConfig& config, const MurmLibrary& library)> use;
  };
  const Case cases[] = {
      {"store", [](const MurmConfig& config, const MurmLibrary& library) { store_murm_library(config, library); }},
      {"load",
       [this](const MurmConfig& config, const MurmLibrary& library) {
         write_library(path_of(config), config, library);
         Result<std::shared_ptr<const SuperOptState>, SuperOptError> state = load_or_build_murm(2, 4, config);
         ASSERT_TRUE(state.ok());
         EXPECT_EQ(*state.value()->library, library);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(murm_dir());
    fs::create_directories(murm_dir());
    // A configuration of its own: loading goes through the process-wide cache.
    const MurmConfig config = small_config(fresh_entries());
    const MurmLibrary library = build(config);
    const std::string final_name = murm_cache_file_name(config);
    const std::string dead_file = murm_temporary_file_name(final_name, static_cast<uint64_t>(dead), 3);
    write_bytes(murm_dir() / dead_file, Bytes(4096, 0xAB));
    // Names that are not a dead writer's temporary file: a running writer's, this process's own, a
    // directory, other tables' and other names.
    const std::string live_file = murm_temporary_file_name(final_name, static_cast<uint64_t>(::getppid()), 0);
    const std::string own_file = murm_temporary_file_name(final_name, static_cast<uint64_t>(::getpid()), 999999);
    const std::string dead_dir = murm_temporary_file_name(final_name, static_cast<uint64_t>(dead), 4);
    const std::string other_table = murm_temporary_file_name("q1_other.bin", static_cast<uint64_t>(dead), 0);
    const std::string not_a_pid = "." + final_name + ".tmp.x1.0";
    for (const std::string& name : {live_file, own_file, other_table, not_a_pid}) {
      write_bytes(murm_dir() / name, Bytes{1});
    }
    fs::create_directories(murm_dir() / dead_dir);

    c.use(config, library);
    EXPECT_EQ(names_in(murm_dir()),
              (std::set<std::string>{final_name, live_file, own_file, dead_dir, other_table, not_a_pid}));
    EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
  }
}

TEST_F(MurmStore, DirectoryPlantedAtTheTemporaryNameStays) {
  const MurmConfig config = small_config();
  const MurmLibrary library = build(config);
  const std::string planted = murm_temporary_file_name(murm_cache_file_name(config),
                                                       static_cast<uint64_t>(::getpid()), next_temporary_file_counter());
  fs::create_directories(murm_dir() / planted);
  // The store cannot create its temporary file and gives up; what it did not create stays.
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{planted});
  EXPECT_TRUE(fs::is_directory(murm_dir() / planted));
  // The next store takes the next name and succeeds.
  store_murm_library(config, library);
  EXPECT_EQ(names_in(murm_dir()), (std::set<std::string>{planted, murm_cache_file_name(config)}));
}

// ---------------------------------------------------------------- acquisition

struct RecordingObserver : PassObserver {
  struct Call {
    bool done;
    bool cache_usable;
    uint32_t basis;
  };
  void on_murm_load_start(bool cache_usable, GateKindSet basis) override {
    calls.push_back({false, cache_usable, basis.bits()});
  }
  void on_murm_load_done(bool cache_usable, GateKindSet basis, std::chrono::nanoseconds) override {
    calls.push_back({true, cache_usable, basis.bits()});
  }
  std::vector<Call> calls;
};

bool operator==(const RecordingObserver::Call& a, const RecordingObserver::Call& b) {
  return a.done == b.done && a.cache_usable == b.cache_usable && a.basis == b.basis;
}

using MurmAcquisition = CacheDirFixture;

OptimizerConfig small_options(uint64_t entries) {
  OptimizerConfig options;
  options.superopt_qubits = 2;
  options.superopt_window_gates = 4;
  options.superopt_murm_entries = entries;
  return options;
}

const GateKindSet kSmallBasis = GateKindSet::of({K::H, K::S, K::Cx});

TEST(MurmConfigFor, LevelDefaultsAndWindowGates) {
  OptimizerConfig options;
  const MurmConfig o3 = murm_config_for(options, OptimizationLevel::O3, kBaseSuperOptBasis);
  EXPECT_EQ(o3, (MurmConfig{3, 24, 200000, kBaseSuperOptBasis}));
  EXPECT_EQ(murm_config_for(options, OptimizationLevel::O1, kBaseSuperOptBasis), o3);
  EXPECT_EQ(murm_config_for(options, OptimizationLevel::Osuper, kSmallBasis), (MurmConfig{5, 39, 5000000, kSmallBasis}));
  EXPECT_EQ(murm_window_gates_for(options, OptimizationLevel::Osuper), 40u);

  options.superopt_window_gates = 1;
  options.superopt_qubits = 4;
  options.superopt_murm_entries = 77;
  EXPECT_EQ(murm_config_for(options, OptimizationLevel::Osuper, kSmallBasis), (MurmConfig{4, 0, 77, kSmallBasis}));
  EXPECT_EQ(murm_window_gates_for(options, OptimizationLevel::Osuper), 1u);
}

TEST_F(MurmAcquisition, BuildsStoresAndThenServesFromMemory) {
  const OptimizerConfig options = small_options(fresh_entries());
  const MurmConfig config = murm_config_for(options, OptimizationLevel::O3, kSmallBasis);
  RecordingObserver observer;

  Result<SuperOptSetup, SuperOptError> first = acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_TRUE(first.ok());
  const SuperOptState& state = *first.value().state;
  EXPECT_EQ(state.max_qubits, 2u);
  EXPECT_EQ(state.window_gates, 4u);
  EXPECT_EQ(state.config, config);
  EXPECT_EQ(*state.library, build(config));
  ASSERT_TRUE(fs::exists(path_of(config)));

  // Without the file, the second acquisition is still served: from memory, with the same library,
  // and nothing is built or stored again.
  fs::remove(path_of(config));
  Result<SuperOptSetup, SuperOptError> second = acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().state->library, state.library);
  EXPECT_FALSE(fs::exists(path_of(config)));

  const std::vector<RecordingObserver::Call> expected = {
      {false, false, kSmallBasis.bits()}, {true, false, kSmallBasis.bits()},
      {false, false, kSmallBasis.bits()}, {true, false, kSmallBasis.bits()}};
  EXPECT_EQ(observer.calls, expected);
}

TEST_F(MurmAcquisition, FileOfAnotherProcessIsLoadedInsteadOfBuilt) {
  const OptimizerConfig options = small_options(fresh_entries());
  const MurmConfig config = murm_config_for(options, OptimizationLevel::O2, kSmallBasis);
  // A smaller table than this configuration builds, but valid for it: only loading can give it.
  MurmConfig smaller = config;
  smaller.max_entries_per_qubit = 5;
  const MurmLibrary stored = build(smaller);
  fs::create_directories(murm_dir());
  write_library(path_of(config), config, stored);

  RecordingObserver observer;
  Result<SuperOptSetup, SuperOptError> setup = acquire_murm_library(options, OptimizationLevel::O2, kSmallBasis, observer);
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(*setup.value().state->library, stored);
  EXPECT_NE(*setup.value().state->library, build(config));
  const std::vector<RecordingObserver::Call> expected = {{false, true, kSmallBasis.bits()},
                                                         {true, true, kSmallBasis.bits()}};
  EXPECT_EQ(observer.calls, expected);
}

TEST_F(MurmAcquisition, DefectiveFilesFallBackToBuilding) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
  };
  const std::vector<Case> cases = {
      {"bad magic", [](Bytes& b) { b[1] = 'X'; }},
      {"other format version", [](Bytes& b) { b[4] = 8; }},
      {"other configuration", [](Bytes& b) { b[30] ^= 0x02; }},
      {"checksum", [](Bytes& b) { b[b.size() - 3] ^= 0x10; }},
      {"truncated", [](Bytes& b) { b.resize(b.size() / 2); }},
      {"empty", [](Bytes& b) { b.clear(); }},
  };
  fs::create_directories(murm_dir());
  for (const Case& c : cases) {
    const MurmConfig config = small_config(fresh_entries());
    const MurmLibrary expected = build(config);
    write_library(path_of(config), config, expected);
    Bytes bytes = read_file(path_of(config));
    c.edit(bytes);
    write_bytes(path_of(config), bytes);
    EXPECT_FALSE(murm_cache_usable(config) && read_murm_body(path_of(config), config).ok()) << c.name;

    Result<std::shared_ptr<const SuperOptState>, SuperOptError> state = load_or_build_murm(2, 4, config);
    ASSERT_TRUE(state.ok()) << c.name;
    EXPECT_EQ(*state.value()->library, expected) << c.name;
    // The fresh build replaced the defective file.
    Result<MurmLibrary, IoError> reread = read_murm_body(path_of(config), config);
    ASSERT_TRUE(reread.ok()) << c.name;
    EXPECT_EQ(reread.value(), expected) << c.name;
  }
}

TEST_F(MurmAcquisition, InvalidConfigurationsFailAndStayFailed) {
  struct Case {
    MurmConfig config;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{6, 3, fresh_entries(), kSmallBasis}, "max_qubits must be in 1..=5, got 6"},
      {{0, 3, fresh_entries(), kSmallBasis}, "max_qubits must be in 1..=5, got 0"},
      {{2, 3, 0, kSmallBasis}, "max_entries_per_qubit must be greater than zero"},
      {{2, 3, fresh_entries(), GateKindSet::of({K::H, K::Rz})},
       "basis must be a non-empty subset of {h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}"},
      {{2, 3, fresh_entries(), GateKindSet()}, "basis must be a non-empty subset of {h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}"},
  };
  for (const Case& c : cases) {
    const SuperOptError expected = SuperOptError::invalid_murm_config(c.message);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Result<std::shared_ptr<const SuperOptState>, SuperOptError> state = load_or_build_murm(2, 4, c.config);
      ASSERT_FALSE(state.ok()) << c.message;
      EXPECT_EQ(state.error(), expected);
    }
    EXPECT_FALSE(fs::exists(path_of(c.config))) << c.message;
  }

  // Through the driver's entry point: no finish notification, and the message the caller sees.
  OptimizerConfig options = small_options(fresh_entries());
  options.superopt_qubits = 6;
  RecordingObserver observer;
  Result<SuperOptSetup, SuperOptError> setup = acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.error().message(), "invalid SuperOpt MURM config: max_qubits must be in 1..=5, got 6");
  const std::vector<RecordingObserver::Call> expected = {{false, false, kSmallBasis.bits()}};
  EXPECT_EQ(observer.calls, expected);
}

TEST_F(MurmAcquisition, NoCacheDirectoryMeansNoFile) {
  ::unsetenv("VORN_CACHE_DIR");
  const MurmConfig config = small_config(fresh_entries());
  EXPECT_FALSE(murm_cache_dir(config));
  EXPECT_FALSE(murm_cache_usable(config));
  Result<std::shared_ptr<const SuperOptState>, SuperOptError> state = load_or_build_murm(2, 4, config);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state.value()->library, build(config));
  EXPECT_TRUE(names_in(root_).empty());
}

TEST_F(MurmAcquisition, ConcurrentAcquisitionsShareOneLibrary) {
  const MurmConfig config = small_config(fresh_entries());
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<const MurmLibrary>> libraries(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Result<std::shared_ptr<const SuperOptState>, SuperOptError> state = load_or_build_murm(2, 4, config);
      if (state.ok()) libraries[i] = state.value()->library;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(libraries[i]);
    EXPECT_EQ(libraries[i], libraries[0]);
  }
  // However many of them built and stored, one complete file and no temporary file remain.
  EXPECT_EQ(names_in(murm_dir()), std::set<std::string>{murm_cache_file_name(config)});
  EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
}

TEST_F(MurmAcquisition, FifoAtTheCachePathIsReplaced) {
  const OptimizerConfig options = small_options(fresh_entries());
  const MurmConfig config = murm_config_for(options, OptimizationLevel::O3, kSmallBasis);
  fs::create_directories(murm_dir());
  ASSERT_EQ(::mkfifo(path_of(config).c_str(), 0644), 0);
  // Opening a FIFO for reading waits for a writer; should that come back, the alarm ends the test.
  ::alarm(120);
  EXPECT_FALSE(murm_cache_usable(config));
  Result<MurmLibrary, IoError> read = read_murm_body(path_of(config), config);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), IoError::invalid_data("MURM cache path is not a regular file"));
  RecordingObserver observer;
  Result<SuperOptSetup, SuperOptError> setup = acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ::alarm(0);
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(*setup.value().state->library, build(config));
  EXPECT_TRUE(fs::is_regular_file(path_of(config)));
  EXPECT_TRUE(read_murm_body(path_of(config), config).ok());
}

// The multiplicative inverse of an odd number modulo 2^64 (Newton's iteration).
uint64_t inverse_mod_2_64(uint64_t a) {
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

// A checksum-valid file of one width whose non-root fingerprints all share one slot of a hash
// index that multiplies by the Fx constant and rotates left by 26 without a seed: their products
// differ only in bits 6..37, which the rotation moves out of the low 32 bits that pick the slot.
Bytes colliding_file(const MurmConfig& config, uint32_t nodes) {
  Bytes bytes;
  const auto put = [&](uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (char c : std::string("MURM")) bytes.push_back(static_cast<uint8_t>(c));
  put(kMurmCacheFormatVersion, 4);
  put(kMurmCacheVersionString.size(), 1);
  for (char c : kMurmCacheVersionString) bytes.push_back(static_cast<uint8_t>(c));
  put(config.max_qubits, 4);
  put(config.max_gates, 4);
  put(config.max_entries_per_qubit, 8);
  put(config.basis.bits(), 4);
  put(2, 4);  // widths 0 and 1
  put(0, 8);
  put(nodes, 8);
  put(murm_fingerprint(identity_unitary(1).value()), 8);
  put(0xFFFFFFFF, 4);
  put(0xFF, 4);
  const uint64_t inverse = inverse_mod_2_64(0xf1357aea2e62a9c5ULL);
  for (uint64_t i = 1; i < nodes; ++i) {
    put((i << 6) * inverse, 8);
    put(0, 4);  // parent: the root
    put(0, 4);  // h on qubit 0
  }
  put(0, 2);  // saturation markers
  put(0, 4);  // completed depths
  put(1, 4);
  put(fnv1a64_update(kFnv64OffsetBasis, bytes.data() + kMurmCacheHeaderSize, bytes.size() - kMurmCacheHeaderSize), 8);
  return bytes;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(MurmAcquisition, CollidingFingerprintsLoadInLinearTime) {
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
TEST_F(MurmAcquisition, WideTableGrowsItsColumnsAsItIsRead) {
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
    const ThreadsRefused refusal(refused);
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

// Limits the process's address space to what it has plus `more` bytes.
void cap_address_space(uint64_t more) {
  const uint64_t bytes = address_space_bytes() + more;
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
}

// A sparse file declares far more records than it holds: a root, one node, then nothing (which
// reads as zeros). The reader makes room for what it reads, not for what the file declares, so each
// file is rejected in a process with 256 MiB of room. A table that does not fit at all counts as
// invalid too. Each case runs in a fresh process with the cap; exit code 0: the expected error.
TEST_F(MurmAcquisition, SparseFilesAndTablesBeyondMemoryAreInvalid) {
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
      if (!read.ok()) std::fprintf(stderr, "read: %s\n", read.error().message.c_str());
      std::exit(!read.ok() && read.error() == IoError::invalid_data(c.message) ? 0 : 1);
    };
    EXPECT_EXIT(read_capped(), ::testing::ExitedWithCode(0), "");
    fs::remove(path_of(config));
  }
}

TEST_F(MurmAcquisition, TableBeyondPhysicalMemoryIsRefusedBeforeBuilding) {
  OptimizerConfig options = small_options(1000000000000ull);
  options.superopt_window_gates = 25;
  const MurmConfig config = murm_config_for(options, OptimizationLevel::O3, kSmallBasis);
  RecordingObserver observer;
  Result<SuperOptSetup, SuperOptError> setup = acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.error().kind, SuperOptError::Kind::TableTooLarge);
  const std::string estimate = std::to_string(murm_table_bytes_estimate(config));
  EXPECT_EQ(setup.error().message().rfind("superopt_murm_entries 1000000000000 needs an estimated " + estimate +
                                              " bytes for the MURM table, more than the ",
                                          0),
            0u)
      << setup.error().message();
  EXPECT_FALSE(fs::exists(path_of(config)));

  // The memory check comes before the file is read: a valid file of a small table for such a
  // configuration (one not tried yet in this process) is not loaded.
  options.superopt_murm_entries = 1000000000001ull;
  const MurmConfig planted = murm_config_for(options, OptimizationLevel::O3, kSmallBasis);
  MurmConfig small = planted;
  small.max_entries_per_qubit = 5;
  fs::create_directories(murm_dir());
  write_library(path_of(planted), planted, build(small));
  ASSERT_TRUE(read_murm_body(path_of(planted), planted).ok());
  Result<SuperOptSetup, SuperOptError> refused =
      acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SuperOptError::Kind::TableTooLarge);

  // The estimate counts what the depth bound lets a width reach: the same cap with windows of two
  // gates (one layer) is a small table and builds.
  EXPECT_EQ(murm_table_bytes_estimate(MurmConfig{2, 1, 1000000000000ull, kSmallBasis}), 24u * ((1 + 2) + (1 + 6)));
  EXPECT_EQ(murm_table_bytes_estimate(MurmConfig{3, 24, 200000, kBaseSuperOptBasis}), 24u * 3 * 200000);
  options.superopt_window_gates = 2;
  EXPECT_TRUE(acquire_murm_library(options, OptimizationLevel::O3, kSmallBasis, observer).ok());
}

}  // namespace
}  // namespace vorn
