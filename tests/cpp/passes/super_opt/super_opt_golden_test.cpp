// Pinned outputs of the MURM table and the SuperOpt pass: the default table's cache file, byte for
// byte (through its size, its body checksum and a hash of the whole file), and the pass's output
// on fixed circuits. Any change to how tables are built, stored, loaded or searched must leave
// these exactly as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "murm_table/cache_dir.h"
#include "murm_table/cache_file.h"
#include "super_opt/super_opt.h"
#include "super_opt_test_util.h"

namespace vorn {
namespace {

using namespace vorn::testing;
namespace fs = std::filesystem;

uint64_t fnv_of(const std::vector<uint8_t>& bytes) {
  return fnv1a64_update(kFnv64OffsetBasis, bytes.data(), bytes.size());
}

uint64_t fnv_of(const std::vector<std::string>& lines) {
  uint64_t state = kFnv64OffsetBasis;
  for (const std::string& line : lines) {
    state = fnv1a64_update(state, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    const uint8_t newline = '\n';
    state = fnv1a64_update(state, &newline, 1);
  }
  return state;
}

std::vector<uint8_t> file_bytes(const MurmConfig& config, const MurmLibrary& library) {
  std::string pattern = (fs::temp_directory_path() / "vorn-golden-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  EXPECT_GE(fd, 0);
  {
    ScopedFd file(fd);
    BufferedFileWriter writer(file.get());
    EXPECT_TRUE(write_murm_file(writer, config, library).ok());
    EXPECT_TRUE(writer.flush().ok());
  }
  std::ifstream in(pattern, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(pattern);
  return bytes;
}

uint64_t stored_checksum(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[bytes.size() - 8 + i]) << (8 * i);
  return value;
}

TEST(MurmGolden, DefaultTableFileBytes) {
  const MurmConfig config{3, 24, 200000, kBaseSuperOptBasis};
  const std::shared_ptr<const MurmLibrary> library = small_library(3, 24);
  const std::vector<uint8_t> bytes = file_bytes(config, *library);
  EXPECT_EQ(bytes.size(), 8791394u);
  EXPECT_EQ(stored_checksum(bytes), 0x0506228e5cf7a6dbull);
  EXPECT_EQ(fnv_of(bytes), 0xb3c8610676152d52ull);
}

TEST(MurmGolden, SmallTablesFileBytes) {
  struct Case {
    MurmConfig config;
    std::size_t size;
    uint64_t checksum;
  };
  const std::vector<Case> cases = {
      {MurmConfig{5, 5, 200000, kBaseSuperOptBasis}, 9926620, 0xf1f49ac7e11ea061},
      {MurmConfig{1, 69, 200000, kBaseSuperOptBasis}, 3200072, 0x10e001f2bc572c6b},
      {MurmConfig{4, 6, 20000, MURM_BASIS_ALLOWED}, 964015, 0xe3f4e7fd27c9a72a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(murm_cache_file_name(c.config));
    const std::shared_ptr<const MurmLibrary> library =
        small_library(c.config.max_qubits, c.config.max_gates, c.config.basis, c.config.max_entries_per_qubit);
    const std::vector<uint8_t> bytes = file_bytes(c.config, *library);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(stored_checksum(bytes), c.checksum);
  }
}

// The pass's output on seeded random circuits, as a hash of its gate lines, and its gate count.
TEST(SuperOptGolden, OutputsOnFixedCircuits) {
  struct Case {
    std::string name;
    std::uint64_t max_qubits;
    std::uint64_t window_gates;
    std::uint32_t seed;
    std::uint32_t num_qubits;
    std::size_t num_gates;
    bool all_kinds;
    std::size_t out_gates;
    uint64_t out_hash;
  };
  const std::vector<Case> cases = {
      {"default table, clifford+t", 3, 25, 1, 4, 3000, false, 2133, 0x88b96f504294de92},
      {"default table, every encodable kind", 3, 25, 2, 6, 3000, true, 2767, 0x2f04735231e008f4},
      {"five-qubit windows", 5, 6, 3, 7, 2000, false, 1465, 0x7b567d387f2f70bc},
      {"windows longer than 64 gates", 1, 70, 4, 1, 3000, false, 1518, 0xbc93d2ea9917aea2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Circuit in =
        random_circuit(c.seed, c.num_qubits, c.num_gates, c.all_kinds ? encodable_kinds() : clifford_t_kinds());
    const SuperOptSetup pass = small_pass(c.max_qubits, c.window_gates);
    const Circuit once = super_opt_pass_run(pass, in);
    // A second run with the same set-up on its own output goes through the incremental mask
    // and the matrix cache filled by the first.
    const Circuit twice = super_opt_pass_run(pass, once);
    std::vector<std::string> lines = describe(once);
    lines.push_back("--");
    for (const std::string& line : describe(twice)) lines.push_back(line);
    EXPECT_EQ(once.gates.size(), c.out_gates);
    EXPECT_EQ(fnv_of(lines), c.out_hash);
  }
}

}  // namespace
}  // namespace vorn
