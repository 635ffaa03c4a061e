#pragma once
// Reading and writing files through descriptors: the owned descriptor, buffered readers and
// writers whose system-call failures are returned values, and the FNV-1a 64 checksum that file
// formats fold their bytes into.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "support/result.h"

namespace vorn {

inline constexpr std::size_t kFileBufferSize = 8192;

inline constexpr uint64_t kFnv64OffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnv64Prime = 0x100000001b3ull;

// An input/output failure of a file. Validation failures of what is read are of the invalid-data
// kind and carry a fixed lower-case message; a short read is the unexpected-end kind.
struct IoError {
  enum class Kind : uint8_t { InvalidData, UnexpectedEof, System };
  Kind kind = Kind::InvalidData;
  std::string message;
  int os_error = 0;  // errno for System

  static IoError invalid_data(std::string message) { return {Kind::InvalidData, std::move(message), 0}; }
  static IoError unexpected_eof() { return {Kind::UnexpectedEof, "failed to fill whole buffer", 0}; }
  // The failure of a system call, from its errno.
  static IoError system(int os_error);

  bool operator==(const IoError&) const = default;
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
  Result<void, IoError> close();

 private:
  int fd_ = -1;
};

// Reads a file descriptor through an 8192-byte buffer; interrupted reads are retried.
class BufferedFileReader {
 public:
  explicit BufferedFileReader(int fd) : fd_(fd) {}
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  // Exactly `length` bytes; a short read is IoError::unexpected_eof().
  Result<void, IoError> read_exact(uint8_t* out, std::size_t length);

 private:
  Result<bool, IoError> fill();

  int fd_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  uint8_t buffer_[kFileBufferSize];
};

// Writes a file descriptor through an 8192-byte buffer; short and interrupted writes are retried.
class BufferedFileWriter {
 public:
  explicit BufferedFileWriter(int fd) : fd_(fd) {}
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

  Result<void, IoError> write_all(const uint8_t* data, std::size_t length);
  // Writes out what the buffer holds.
  Result<void, IoError> flush();

 private:
  Result<void, IoError> write_through(const uint8_t* data, std::size_t length);

  int fd_;
  std::size_t used_ = 0;
  uint8_t buffer_[kFileBufferSize];
};

// A buffered writer whose writes are folded into an FNV-1a 64 state.
struct HashedWriter {
  BufferedFileWriter& writer;
  uint64_t fnv = kFnv64OffsetBasis;
};

// The FNV-1a 64 state after folding in `bytes`.
uint64_t fnv1a64_update(uint64_t state, const uint8_t* bytes, std::size_t length);

// Writes all bytes, then folds each into the writer's state; a write error returns at once.
Result<void, IoError> write_all_hashed(HashedWriter& writer, const uint8_t* bytes, std::size_t length);

// The FNV-1a 64 fold of bytes [begin, end) of the file, read again; a file that no longer has
// them all folds what it has.
Result<uint64_t, IoError> fold_file_range(int fd, std::size_t begin, std::size_t end);

}  // namespace vorn
