#pragma once
// What the tests of the MURM table and of its set-up by SuperOpt share: a private cache directory
// for each test, table files written and edited as bytes, and a file of colliding fingerprints.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "murm_table/cache_dir.h"
#include "murm_table/cache_file.h"
#include "murm_table/matrix.h"
#include "murm_table/murm.h"
#include "support/file_io.h"

namespace vorn {

inline void PrintTo(const IoError& error, std::ostream* out) {
  *out << "kind " << static_cast<int>(error.kind) << " \"" << error.message << "\"";
}

namespace murm_testing {

namespace fs = std::filesystem;
using K = GateKind;
using Bytes = std::vector<uint8_t>;

inline const char* const kCacheVariables[] = {"VORN_CACHE_DIR", "XDG_CACHE_HOME", "HOME", "LOCALAPPDATA",
                                              "USERPROFILE"};

// Each configuration is remembered by the process for good, so every test that goes through the
// process-wide cache uses configurations no other test uses.
inline uint64_t fresh_entries() {
  static std::atomic<uint64_t> next{7000};
  return next.fetch_add(1);
}

inline const GateKindSet kSmallBasis = GateKindSet::of({K::H, K::S, K::Cx});

inline MurmConfig small_config(uint64_t entries = 1000) { return MurmConfig{2, 3, entries, kSmallBasis}; }

inline MurmLibrary build(const MurmConfig& config) {
  Result<MurmLibrary, SuperOptError> library =
      build_murm_library(config.max_qubits, config.max_gates, config.max_entries_per_qubit, config.basis);
  EXPECT_TRUE(library.ok());
  return std::move(library).value();
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_library(const fs::path& path, const MurmConfig& config, const MurmLibrary& library) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  BufferedFileWriter writer(fd.get());
  ASSERT_TRUE(write_murm_file(writer, config, library).ok());
  ASSERT_TRUE(writer.flush().ok());
}

inline std::set<std::string> names_in(const fs::path& dir) {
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
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path murm_dir() const { return root_ / "murm"; }
  fs::path path_of(const MurmConfig& config) const { return murm_dir() / murm_cache_file_name(config); }

  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void put_u32(Bytes& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void put_u64(Bytes& bytes, std::size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t get_u64(const Bytes& bytes, std::size_t at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

// Recomputes the checksum over the body, so that a structural check rather than the checksum
// meets an edited body.
inline void reseal(Bytes& bytes) {
  const std::size_t body_end = bytes.size() - 8;
  put_u64(bytes, body_end,
          fnv1a64_update(kFnv64OffsetBasis, bytes.data() + kMurmCacheHeaderSize, body_end - kMurmCacheHeaderSize));
}

// The multiplicative inverse of an odd number modulo 2^64 (Newton's iteration).
inline uint64_t inverse_mod_2_64(uint64_t a) {
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

// A checksum-valid file of one width whose non-root fingerprints all share one slot of a hash
// index that multiplies by the Fx constant and rotates left by 26 without a seed: their products
// differ only in bits 6..37, which the rotation moves out of the low 32 bits that pick the slot.
inline Bytes colliding_file(const MurmConfig& config, uint32_t nodes) {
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

}  // namespace murm_testing
}  // namespace vorn
