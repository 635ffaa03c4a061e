#pragma once
// The MURM cache file: one file per table configuration, so that later processes load a built
// table instead of building it again.
//
// All integers are little-endian. The file is a 34-byte header, a body, an 8-byte checksum and
// nothing after it.
//   header (not checksummed): "MURM", u32 format version 7, u8 length 5 and the version string
//     "0.8.0", u32 max_qubits, u32 max_gates (low 32 bits of each), u64 max_entries_per_qubit,
//     u32 basis.
//   body (checksummed): u32 width count W = max_qubits + 1; per width a u64 node count N and N
//     16-byte nodes (u64 fingerprint, u32 parent or 0xFFFFFFFF, u32 gate code, the root's 0xFF);
//     W saturation bytes; W u32 completed depths.
//   checksum: u64 FNV-1a 64 of the body bytes.
// The readers validate everything they read; a file that fails any check is treated as absent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "super_opt/murm.h"
#include "super_opt/murm_config.h"
#include "support/result.h"
#include "support/version.h"

namespace vorn {

inline constexpr uint32_t kMurmCacheFormatVersion = 7;
inline constexpr std::string_view kMurmCacheVersionString = kVersion;
inline constexpr std::size_t kMurmCacheHeaderSize = 34;
inline constexpr std::size_t kMurmCacheBufferSize = 8192;

inline constexpr uint64_t kFnv64OffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnv64Prime = 0x100000001b3ull;

// An input/output failure of the cache file. Validation failures are of the invalid-data kind and
// carry a fixed lower-case message; a short read is the unexpected-end kind.
struct CacheIoError {
  enum class Kind : uint8_t { InvalidData, UnexpectedEof, System };
  Kind kind = Kind::InvalidData;
  std::string message;
  int os_error = 0;  // errno for System

  static CacheIoError invalid_data(std::string message) { return {Kind::InvalidData, std::move(message), 0}; }
  static CacheIoError unexpected_eof() { return {Kind::UnexpectedEof, "failed to fill whole buffer", 0}; }
  // The failure of a system call, from its errno.
  static CacheIoError system(int os_error);

  bool operator==(const CacheIoError&) const = default;
};

// An open file descriptor, closed when the owner goes away.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept;
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now; the error of close, if any.
  Result<void, CacheIoError> close();

 private:
  int fd_ = -1;
};

// Opens `path` for reading without blocking; anything but a regular file is invalid data.
Result<ScopedFd, CacheIoError> open_for_reading(const std::filesystem::path& path);

// Reads a file descriptor through an 8192-byte buffer; interrupted reads are retried.
class BufferedFileReader {
 public:
  explicit BufferedFileReader(int fd) : fd_(fd) {}
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  // Exactly `length` bytes; a short read is CacheIoError::unexpected_eof().
  Result<void, CacheIoError> read_exact(uint8_t* out, std::size_t length);

 private:
  Result<bool, CacheIoError> fill();

  int fd_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  uint8_t buffer_[kMurmCacheBufferSize];
};

// Writes a file descriptor through an 8192-byte buffer; short and interrupted writes are retried.
class BufferedFileWriter {
 public:
  explicit BufferedFileWriter(int fd) : fd_(fd) {}
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

  Result<void, CacheIoError> write_all(const uint8_t* data, std::size_t length);
  // Writes out what the buffer holds.
  Result<void, CacheIoError> flush();

 private:
  Result<void, CacheIoError> write_through(const uint8_t* data, std::size_t length);

  int fd_;
  std::size_t used_ = 0;
  uint8_t buffer_[kMurmCacheBufferSize];
};

// A buffered writer whose writes are folded into an FNV-1a 64 state.
struct HashedWriter {
  BufferedFileWriter& writer;
  uint64_t fnv = kFnv64OffsetBasis;
};

// The FNV-1a 64 state after folding in `bytes`.
uint64_t fnv1a64_update(uint64_t state, const uint8_t* bytes, std::size_t length);

// Writes all bytes, then folds each into the writer's state; a write error returns at once.
Result<void, CacheIoError> write_all_hashed(HashedWriter& writer, const uint8_t* bytes, std::size_t length);

// Reads the 34 header bytes (not hashed) and checks them against `config`, stopping at the first
// failure: "not a SuperOpt MURM cache file", "cache format version mismatch", "cache crate version
// mismatch", "cache config mismatch".
Result<void, CacheIoError> read_murm_header(BufferedFileReader& reader, const MurmConfig& config);

// Whether the file at `path` opens and its header is accepted for `config`.
Result<void, CacheIoError> probe_murm_header(const std::filesystem::path& path, const MurmConfig& config);

// Reads and validates the whole file at `path` against `config` and rebuilds the library. The
// roots' fingerprints are recomputed; the other nodes' are taken as stored. Memory is taken for
// the records the file holds on disk, never for more than it declares; a table that does not fit
// in memory is invalid data, "MURM cache file does not fit in memory".
Result<MurmLibrary, CacheIoError> read_murm_body(const std::filesystem::path& path, const MurmConfig& config);
// The same, taking the file to hold `stored_size` bytes on disk when given (as a sparse file or a
// compressing file system may show): the tests take the paths of such files with it.
Result<MurmLibrary, CacheIoError> read_murm_body_as_stored(const std::filesystem::path& path, const MurmConfig& config,
                                                           std::optional<uint64_t> stored_size);

// Writes header, body and checksum of `library` (built for `config`) through `writer`; the caller
// flushes. A library whose shape does not match the config is an internal fault.
Result<void, CacheIoError> write_murm_file(BufferedFileWriter& writer, const MurmConfig& config,
                                           const MurmLibrary& library);

}  // namespace vorn
