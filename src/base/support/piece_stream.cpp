/*
 * Reads a descriptor in growing pieces into a ring of slots, while an optional folder thread
 * computes the FNV-1a 64 checksum of one byte range from those same pieces. The reader stores each
 * piece's offset and size, advances published and signals news. The folder folds the pieces in
 * order and advances consumed, which lets the reader reuse that slot. start_folding comes before
 * the reads to be folded, and folded() stops the folder and returns what it reached. If no thread
 * starts, the reader folds each piece inline.
 */
#include "support/piece_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "support/threads.h"

namespace vorn {

struct PieceStream::Shared {
  // Piece n lives in slot n % kSlots, at n % kSlots times kSlotSize bytes into the ring.
  std::unique_ptr<unsigned char[]> ring{new unsigned char[kSlots * kSlotSize]};
  std::size_t offsets[kSlots] = {};
  std::size_t sizes[kSlots] = {};
  std::atomic<std::size_t> published{0};  // pieces read
  std::atomic<std::size_t> consumed{0};   // pieces folded, whose slots may be read into again
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> news{0};  // changes with every piece read and with the stop

  // Changing the counter before notifying makes a wait on the old value return, so a signal sent
  // between the folder's load and its wait is not lost.
  void tell() {
    news.fetch_add(1, std::memory_order_release);
    news.notify_one();
  }
  PartialChecksum fold;
  std::size_t fold_end = 0;

  // Folds the published pieces not yet folded.
  void fold_published() {
    const std::size_t ready = published.load(std::memory_order_acquire);
    for (std::size_t piece = consumed.load(std::memory_order_relaxed); piece < ready; ++piece) {
      const std::size_t slot = piece % kSlots;
      // A piece is folded only if it starts at or before fold.end and reaches into the range;
      // others are still counted consumed. Example: with range [100, 300), a piece at offset 0
      // with 256 bytes folds bytes 100 to 256, and fold.end becomes 256.
      const std::size_t from = std::max(offsets[slot], fold.end);
      const std::size_t to = std::min(offsets[slot] + sizes[slot], fold_end);
      if (from == fold.end && to > from) {
        fold.state = fnv1a64_update(fold.state, ring.get() + slot * kSlotSize + (from - offsets[slot]), to - from);
        fold.end = to;
      }
      consumed.store(piece + 1, std::memory_order_release);
      consumed.notify_one();
    }
  }
  void fold_until_stopped() {
    for (;;) {
      // These are loaded before folding, so a piece or stop announced while folding changes news
      // and the wait returns at once.
      const uint32_t seen = news.load(std::memory_order_acquire);
      const bool last = stopping.load(std::memory_order_acquire);
      const std::size_t before = consumed.load(std::memory_order_relaxed);
      fold_published();
      if (last) return;
      // Waiting for the disk or for the reader.
      if (consumed.load(std::memory_order_relaxed) == before) news.wait(seen, std::memory_order_acquire);
    }
  }
};

PieceStream::PieceStream(int fd) : fd_(fd), shared_(std::make_shared<Shared>()) {}

PieceStream::~PieceStream() {
  shared_->stopping.store(true, std::memory_order_release);
  shared_->tell();
  if (folder_.joinable()) folder_.join();
}

void PieceStream::start_folding(std::size_t begin, std::size_t end) {
  shared_->fold = PartialChecksum{begin, begin, kFnv64OffsetBasis};
  shared_->fold_end = end;
  // The lambda holds its own shared_ptr, so Shared stays alive for as long as the thread runs.
  folder_ = start_thread_or_keep([shared = shared_] { shared->fold_until_stopped(); });
  if (!folder_.joinable()) {
    // No thread: the reader folds each piece as it reads it.
    fold_inline_ = true;
    // Folds the pieces published before folding started.
    shared_->fold_published();
  }
  folding_ = true;
}

PartialChecksum PieceStream::folded() {
  shared_->stopping.store(true, std::memory_order_release);
  shared_->tell();
  if (folder_.joinable()) folder_.join();
  fold_inline_ = false;
  stopped_ = true;
  // Without start_folding the result is a default PartialChecksum.
  return folding_ ? shared_->fold : PartialChecksum{};
}

Result<void, IoError> PieceStream::read_exact(uint8_t* out, std::size_t length) {
  while (length > 0) {
    if (at_ == end_) {
      VORN_TRY(const bool more, next_piece());
      if (!more) return failure(IoError::unexpected_eof());
    }
    const std::size_t take = std::min(length, here_size());
    std::memcpy(out, at_, take);
    at_ += take;
    out += take;
    length -= take;
  }
  return {};
}

// An unread byte in the current piece answers at once; otherwise the next piece is read to find
// out.
Result<bool, IoError> PieceStream::at_end() {
  if (at_ != end_) return false;
  VORN_TRY(const bool more, next_piece());
  return !more;
}

Result<bool, IoError> PieceStream::next_piece() {
  const std::size_t piece = shared_->published.load(std::memory_order_relaxed);
  const std::size_t slot = piece % kSlots;
  // A slot is read into again once its piece is folded. Pieces read before folding starts are
  // not waited for (folding then falls short, and the checksum is taken by reading again).
  if (folding_ && !stopped_ && !fold_inline_) {
    // Piece n reuses the slot of piece n - kSlots. Example with kSlots 4: piece 6 waits until
    // consumed reaches 3.
    for (std::size_t consumed = shared_->consumed.load(std::memory_order_acquire); consumed + kSlots <= piece;
         consumed = shared_->consumed.load(std::memory_order_acquire)) {
      shared_->consumed.wait(consumed, std::memory_order_acquire);
    }
  }
  unsigned char* buffer = shared_->ring.get() + slot * kSlotSize;
  // Piece sizes grow: 64 KiB for piece 0, 256 KiB for piece 1, then 1 MiB from piece 2 on, each
  // capped at kSlotSize.
  const std::size_t want = std::min(kSlotSize, (std::size_t{64} << 10) << std::min<std::size_t>(2 * piece, 4));
  ssize_t got;
  do {
    got = ::read(fd_, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failure(IoError::system(errno));
  // At end of file nothing is published.
  if (got == 0) return false;
  piece_offset_ = position();
  piece_begin_ = buffer;
  at_ = buffer;
  end_ = buffer + got;
  // The offset and size are written before published's release store, so the folder's acquire load
  // sees them.
  shared_->offsets[slot] = piece_offset_;
  shared_->sizes[slot] = static_cast<std::size_t>(got);
  shared_->published.store(piece + 1, std::memory_order_release);
  if (fold_inline_) {
    shared_->fold_published();
  } else {
    shared_->tell();
  }
  return true;
}

}  // namespace vorn
