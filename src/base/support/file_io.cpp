/*
 * Owns descriptors, reads and writes through fixed buffers over raw system calls, and computes
 * FNV-1a 64 checksums. ScopedFd closes what it holds when it is destroyed or move-assigned over,
 * and release hands the descriptor out without closing it. The reader refills only once its buffer
 * is used up. The writer copies small writes into its buffer and flushes first when they would not
 * fit. System-call failures become IoError::system with errno, and EINTR is retried.
 */
#include "support/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace vorn {

IoError IoError::system(int os_error) { return {Kind::System, std::system_category().message(os_error), os_error}; }

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number, to
  // be closed again later.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) ::close(fd_);
}

int ScopedFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void, IoError> ScopedFd::close() {
  const int fd = release();
  // The descriptor is gone even when close reports an error, so it is never closed twice.
  if (fd >= 0 && ::close(fd) != 0) return failure(IoError::system(errno));
  return {};
}

Result<bool, IoError> BufferedFileReader::fill() {
  ssize_t got;
  do {
    got = ::read(fd_, buffer_, sizeof buffer_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failure(IoError::system(errno));
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  // A read of zero bytes is end of file; the emptied buffer then still reads as used up.
  return got > 0;
}

Result<void, IoError> BufferedFileReader::read_exact(uint8_t* out, std::size_t length) {
  while (length > 0) {
    if (begin_ == end_) {
      VORN_TRY(const bool more, fill());
      if (!more) return failure(IoError::unexpected_eof());
    }
    const std::size_t take = std::min(length, end_ - begin_);
    std::memcpy(out, buffer_ + begin_, take);
    begin_ += take;
    out += take;
    length -= take;
  }
  return {};
}

Result<void, IoError> BufferedFileWriter::write_through(const uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd_, data, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return failure(IoError::system(errno));
    }
    // A write that accepts nothing while bytes remain would loop for ever, so it is reported as
    // EIO.
    if (put == 0) return failure(IoError::system(EIO));
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return {};
}

Result<void, IoError> BufferedFileWriter::write_all(const uint8_t* data, std::size_t length) {
  // Example with used_ 8000: a 500-byte write flushes and then buffers; after a flush, a write of
  // 8192 bytes or more bypasses the buffer.
  if (length > sizeof buffer_ - used_) {
    VORN_TRY(flush());
    if (length >= sizeof buffer_) return write_through(data, length);
  }
  std::memcpy(buffer_ + used_, data, length);
  used_ += length;
  return {};
}

Result<void, IoError> BufferedFileWriter::flush() {
  const std::size_t used = used_;
  // Whatever happens, the buffered bytes are not written twice.
  used_ = 0;
  return write_through(buffer_, used);
}

uint64_t fnv1a64_update(uint64_t state, const uint8_t* bytes, std::size_t length) {
  // Each byte is XORed in before the multiply, the FNV-1a order.
  for (std::size_t i = 0; i < length; ++i) state = (state ^ bytes[i]) * kFnv64Prime;
  return state;
}

Result<void, IoError> write_all_hashed(HashedWriter& writer, const uint8_t* bytes, std::size_t length) {
  VORN_TRY(writer.writer.write_all(bytes, length));
  // The state advances only after the write succeeded, so a failed write leaves the checksum
  // unchanged.
  writer.fnv = fnv1a64_update(writer.fnv, bytes, length);
  return {};
}

Result<uint64_t, IoError> fold_file_range(int fd, std::size_t begin, std::size_t end) {
  // pread leaves the descriptor's file offset untouched, so re-reading the range does not disturb
  // other reads of fd.
  std::vector<uint8_t> buffer(std::size_t{1} << 20);
  uint64_t state = kFnv64OffsetBasis;
  while (begin < end) {
    const ssize_t got = ::pread(fd, buffer.data(), std::min(buffer.size(), end - begin), static_cast<off_t>(begin));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(IoError::system(errno));
    }
    if (got == 0) break;
    state = fnv1a64_update(state, buffer.data(), static_cast<std::size_t>(got));
    begin += static_cast<std::size_t>(got);
  }
  return state;
}

}  // namespace vorn
