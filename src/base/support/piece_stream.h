#pragma once
// A file read front to back in pieces, its checksum folded beside the reads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "support/file_io.h"
#include "support/result.h"

namespace vorn {

// The FNV-1a 64 fold of bytes [begin, end) of a file, as far as it got.
struct PartialChecksum {
  std::size_t begin = 0;
  std::size_t end = 0;
  uint64_t state = kFnv64OffsetBasis;
};

// Reads a file front to back in pieces through a small ring of buffers, while a thread of its own
// (or the reader, when no thread is granted) folds the bytes of a given range into an FNV-1a 64
// checksum right behind the reads. Only the ring is held as file bytes: what the reader keeps it
// copies out, so the file may change or shrink afterwards without harm.
class PieceStream {
 public:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotSize = std::size_t{1} << 20;

  explicit PieceStream(int fd);
  PieceStream(const PieceStream&) = delete;
  PieceStream& operator=(const PieceStream&) = delete;
  ~PieceStream();

  // Folds bytes [begin, end) of the file from now on, those already read included when still in
  // the ring. Called once.
  void start_folding(std::size_t begin, std::size_t end);
  // What was folded; no more is folded afterwards.
  PartialChecksum folded();

  // Exactly `length` bytes; a short file is IoError::unexpected_eof().
  Result<void, IoError> read_exact(uint8_t* out, std::size_t length);
  // The bytes of the current piece not yet consumed, in place.
  const unsigned char* here() const { return at_; }
  std::size_t here_size() const { return static_cast<std::size_t>(end_ - at_); }
  void skip_here(std::size_t length) { at_ += length; }
  // The file offset of the next byte.
  std::size_t position() const { return piece_offset_ + static_cast<std::size_t>(at_ - piece_begin_); }
  // Whether the file ends here.
  Result<bool, IoError> at_end();

 private:
  // The ring and what the folding thread shares with the reader.
  struct Shared;

  // Reads the next piece into the ring; false at the end of the file. Pieces start small, so that
  // folding starts early.
  Result<bool, IoError> next_piece();

  int fd_;
  std::shared_ptr<Shared> shared_;
  std::thread folder_;
  bool folding_ = false;
  bool fold_inline_ = false;
  bool stopped_ = false;
  std::size_t piece_offset_ = 0;
  const unsigned char* piece_begin_ = nullptr;
  const unsigned char* at_ = nullptr;
  const unsigned char* end_ = nullptr;
};

}  // namespace vorn
