#include "super_opt/cache_file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "super_opt/matrix.h"
#include "support/fault.h"

namespace vorn {

namespace {

constexpr uint32_t kNoParentWord = 0xFFFFFFFF;
constexpr uint32_t kRootCodeWord = 0x000000FF;

void put_u32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

uint64_t get_u64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

Failure<CacheIoError> invalid(const char* message) { return failure(CacheIoError::invalid_data(message)); }

// The header bytes of `config`.
std::array<uint8_t, kMurmCacheHeaderSize> header_bytes(const MurmConfig& config) {
  std::array<uint8_t, kMurmCacheHeaderSize> header{};
  std::memcpy(header.data(), "MURM", 4);
  put_u32(header.data() + 4, kMurmCacheFormatVersion);
  header[8] = static_cast<uint8_t>(kMurmCacheVersionString.size());
  std::memcpy(header.data() + 9, kMurmCacheVersionString.data(), kMurmCacheVersionString.size());
  put_u32(header.data() + 14, static_cast<uint32_t>(config.max_qubits));
  put_u32(header.data() + 18, static_cast<uint32_t>(config.max_gates));
  put_u64(header.data() + 22, config.max_entries_per_qubit);
  put_u32(header.data() + 30, config.basis.bits());
  return header;
}

// Whether a non-root node's gate may stand in a table of `width` qubits over `basis`. The code is
// already known to be canonical with a tag 0..10.
bool gate_fits(MurmGateCode code, uint64_t width, GateKindSet basis) {
  const std::optional<GateKind> kind = murm_tag_gate_kind(code.tag_byte());
  if (!kind || !basis.contains(*kind)) return false;
  const unsigned arity = murm_tag_arity(code.tag_byte());
  const uint8_t q[3] = {code.q0(), code.q1(), code.q2()};
  for (unsigned i = 0; i < arity; ++i) {
    if (q[i] >= width) return false;
  }
  switch (code.tag()) {
    case MurmTag::Cx: return q[0] != q[1];
    case MurmTag::Cz: return q[0] < q[1];
    case MurmTag::Ccx: return q[0] < q[1] && q[2] != q[0] && q[2] != q[1];
    case MurmTag::Ccz: return q[0] < q[1] && q[1] < q[2];
    default: return true;
  }
}

// The cache file's bytes in memory. The data starts two bytes into 8-byte aligned storage, so the
// node records (at offsets 6 modulo 8 in the file) are aligned; the tables of a loaded library
// point into this storage and keep it alive.
struct FileImage {
  std::shared_ptr<uint64_t[]> storage;
  std::size_t size = 0;  // bytes of file data
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(storage.get()) + 2; }
};

// The checksum state over the first bytes of a body: its fold of bytes [begin, end) of the file.
struct PartialChecksum {
  std::size_t begin = 0;
  std::size_t end = 0;
  uint64_t state = kFnv64OffsetBasis;
};

// Runs `work` on a thread of its own when one can be had, else when its result is asked for.
template <class F>
auto run_aside(F work) -> std::future<decltype(work())> {
  try {
    return std::async(std::launch::async, std::move(work));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

// Folds the bytes of a file's body into the checksum on a thread of its own, right behind the
// reads that bring them in, so that the checksum costs hardly any time of its own.
class BodyFolder {
 public:
  // Folds bytes [begin, end) of the buffer at `buffer` (which `keep` keeps alive) as they are
  // published.
  BodyFolder(std::shared_ptr<const void> keep, const unsigned char* buffer, std::size_t begin, std::size_t end)
      : shared_(std::make_shared<Shared>()) {
    shared_->keep = std::move(keep);
    std::shared_ptr<Shared> shared = shared_;
    folding_ = run_aside([shared, buffer, begin, end] {
      PartialChecksum partial{begin, begin, kFnv64OffsetBasis};
      while (partial.end < end) {
        const std::size_t available = std::min(shared->published.load(std::memory_order_acquire), end);
        if (available > partial.end) {
          partial.state = fnv1a64_update(partial.state, buffer + partial.end, available - partial.end);
          partial.end = available;
        } else if (shared->reading_done.load(std::memory_order_acquire)) {
          break;
        } else {
          // Waiting for the disk: the reads are far faster than the folding once data is cached.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      }
      return partial;
    });
  }
  BodyFolder(const BodyFolder&) = delete;
  BodyFolder& operator=(const BodyFolder&) = delete;
  // The thread ends once the reading is over, whatever happens to the result.
  ~BodyFolder() { stop(); }

  // The first `size` bytes of the buffer are in.
  void publish(std::size_t size) { shared_->published.store(size, std::memory_order_release); }
  // No more bytes come.
  void stop() { shared_->reading_done.store(true, std::memory_order_release); }
  // What was folded (waits for the thread; stops it first).
  PartialChecksum result() {
    stop();
    if (!folding_.valid()) return PartialChecksum{};
    return folding_.get();
  }

 private:
  struct Shared {
    std::atomic<std::size_t> published{0};
    std::atomic<bool> reading_done{false};
    std::shared_ptr<const void> keep;
  };
  std::shared_ptr<Shared> shared_;
  std::future<PartialChecksum> folding_;
};

// Reads the whole file (to its end, whatever its size said), handing each piece to `folder`
// while the buffer stays the one it folds.
Result<FileImage, CacheIoError> read_whole_file(int fd, uint64_t expected_size, std::size_t body_begin,
                                                std::optional<BodyFolder>& folder) {
  FileImage image;
  std::size_t capacity = static_cast<std::size_t>(std::min<uint64_t>(expected_size, uint64_t{1} << 40)) + 1;
  const auto allocate = [](std::size_t bytes) { return std::shared_ptr<uint64_t[]>(new uint64_t[(bytes + 2 + 7) / 8]); };
  image.storage = allocate(capacity);
  const std::size_t body_end = expected_size >= body_begin + 8 ? static_cast<std::size_t>(expected_size) - 8 : body_begin;
  folder.emplace(image.storage, image.data(), body_begin, body_end);

  // Small pieces at first, so that folding starts early.
  std::size_t piece = std::size_t{256} << 10;
  for (;;) {
    if (image.size == capacity) {
      // The file grew since its size was taken: the folder keeps the old buffer, and what it
      // folded of it stays valid.
      folder->stop();
      const std::size_t larger = capacity * 2;
      std::shared_ptr<uint64_t[]> grown = allocate(larger);
      std::memcpy(reinterpret_cast<unsigned char*>(grown.get()) + 2, image.data(), image.size);
      image.storage = std::move(grown);
      capacity = larger;
    }
    unsigned char* at = reinterpret_cast<unsigned char*>(image.storage.get()) + 2 + image.size;
    const ssize_t got = ::read(fd, at, std::min(piece, capacity - image.size));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(CacheIoError::system(errno));
    }
    if (got == 0) break;
    image.size += static_cast<std::size_t>(got);
    folder->publish(image.size);
    piece = std::min(piece * 2, std::size_t{16} << 20);
  }
  folder->stop();
  return image;
}

// Reads from bytes in memory with the same results as the buffered file reader.
class MemoryReader {
 public:
  MemoryReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  Result<void, CacheIoError> read_exact(uint8_t* out, std::size_t length) {
    if (length > size_ - pos_) return failure(CacheIoError::unexpected_eof());
    std::memcpy(out, data_ + pos_, length);
    pos_ += length;
    return {};
  }
  // The next `length` bytes in place; absent when fewer remain.
  const unsigned char* take(std::size_t length) {
    if (length > size_ - pos_) return nullptr;
    const unsigned char* at = data_ + pos_;
    pos_ += length;
    return at;
  }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

template <class Reader>
Result<void, CacheIoError> read_header(Reader& reader, const MurmConfig& config) {
  uint8_t magic[4];
  if (auto r = reader.read_exact(magic, 4); !r.ok()) return r;
  if (std::memcmp(magic, "MURM", 4) != 0) return invalid("not a SuperOpt MURM cache file");

  uint8_t word[8];
  if (auto r = reader.read_exact(word, 4); !r.ok()) return r;
  if (get_u32(word) != kMurmCacheFormatVersion) return invalid("cache format version mismatch");

  uint8_t length = 0;
  if (auto r = reader.read_exact(&length, 1); !r.ok()) return r;
  uint8_t version[255];
  if (auto r = reader.read_exact(version, length); !r.ok()) return r;
  if (std::string_view(reinterpret_cast<const char*>(version), length) != kMurmCacheVersionString) {
    return invalid("cache crate version mismatch");
  }

  uint8_t fields[20];
  if (auto r = reader.read_exact(fields, sizeof fields); !r.ok()) return r;
  const bool same = get_u32(fields) == config.max_qubits && get_u32(fields + 4) == config.max_gates &&
                    get_u64(fields + 8) == config.max_entries_per_qubit &&
                    get_u32(fields + 16) == config.basis.bits();
  if (!same) return invalid("cache config mismatch");
  return {};
}

// The gate codes a non-root node of one width may carry: exactly that width's alphabet, the codes
// that pass every gate rule. Codes are looked up by their tag and three operands, each operand
// below 8; a code outside that range is not in the alphabet.
class AlphabetCodes {
 public:
  AlphabetCodes(uint64_t width, GateKindSet basis) {
    // The configuration is not validated before its file is read: bits outside the table's kinds
    // contribute no code.
    for (const MurmGateCode code : murm_alphabet(width, basis & kMurmBasisKinds)) {
      if (const std::optional<std::size_t> at = slot(code)) present_[*at] = true;
    }
  }
  bool contains(MurmGateCode code) const {
    const std::optional<std::size_t> at = slot(code);
    return at && present_[*at];
  }

 private:
  static std::optional<std::size_t> slot(MurmGateCode code) {
    if (code.tag_byte() > 15 || code.q0() > 7 || code.q1() > 7 || code.q2() > 7) return std::nullopt;
    return std::size_t{code.tag_byte()} | std::size_t{code.q0()} << 4 | std::size_t{code.q1()} << 7 |
           std::size_t{code.q2()} << 10;
  }
  std::array<bool, 8192> present_{};
};

// Checks one node record (all rules but the duplicate fingerprint); the message of the first
// failing rule, or null.
const char* node_problem(const unsigned char* record, uint64_t i, uint64_t width, uint64_t root_fingerprint,
                         GateKindSet basis) {
  const uint64_t fingerprint = get_u64(record);
  const uint32_t parent = get_u32(record + 8);
  const MurmGateCode code = MurmGateCode::from_raw(get_u32(record + 12));
  if (code.value == kRootCodeWord) {
    if (i >= 1) return parent == kNoParentWord ? "non-root MURM node has no parent" : "non-root MURM node has no gate";
    if (parent != kNoParentWord || fingerprint != root_fingerprint) return "MURM width table has an invalid identity root";
    return nullptr;
  }
  if (code.tag_byte() == 0xFF) return "invalid MURM root-gate encoding";
  if (code.tag_byte() > kMurmMaxGateTag) return "unknown library gate tag";
  if (murm_code_canonical(code) != code) return "non-canonical MURM library gate encoding";
  if (i == 0) return "MURM width table has an invalid identity root";
  if (parent == kNoParentWord) return "non-root MURM node has no parent";
  if (parent >= i) return "MURM parent must precede its child";
  if (!gate_fits(code, width, basis)) return "MURM gate is outside its width or synthesis basis";
  return nullptr;
}

// The first failing rule of the node records and where it failed (width, node), in file order.
struct NodeFailure {
  uint64_t width = 0;
  uint64_t node = 0;
  CacheIoError error;
};

// A width's table, indexed beside the checks of its records: the arena and the first record whose
// fingerprint an earlier one has.
using IndexedWidth = std::pair<SynthesisArena, std::optional<std::size_t>>;

// Walks the widths' node records in file order, checking every rule but the duplicate
// fingerprint, and stops at the first failure. Each width's index (which finds duplicates) is
// built on a thread of its own while its records are checked. `remaining` starts as the file's
// size / 16.
std::optional<NodeFailure> check_widths(MemoryReader& in, const std::shared_ptr<const void>& owner,
                                        const MurmConfig& config, uint64_t widths, uint64_t remaining,
                                        std::vector<std::future<IndexedWidth>>& indexing) {
  for (uint64_t w = 0; w < widths; ++w) {
    const auto fail = [&](uint64_t node, CacheIoError error) { return NodeFailure{w, node, std::move(error)}; };
    uint64_t root_fingerprint = 0;
    if (w >= 1) {
      Result<ExactUnitary, SuperOptError> identity = identity_unitary(w);
      if (!identity.ok()) return fail(0, CacheIoError::invalid_data("invalid MURM width: " + identity.error().message()));
      root_fingerprint = murm_fingerprint(identity.value());
    }
    const uint64_t bound = w == 0 ? 0 : std::min(config.max_entries_per_qubit, remaining);
    uint8_t count_bytes[8];
    if (auto r = in.read_exact(count_bytes, 8); !r.ok()) return fail(0, r.error());
    const uint64_t n = get_u64(count_bytes);
    if (n > bound) return fail(0, CacheIoError::invalid_data("MURM width table exceeds its configured or file-size bound"));
    if ((w >= 1) != (n >= 1)) return fail(0, CacheIoError::invalid_data("MURM width table has an invalid root count"));

    const uint64_t present = std::min<uint64_t>(n, in.remaining() / 16);
    const unsigned char* records = in.take(present * 16);
    const auto index_width = [owner, records, present] {
      std::optional<std::size_t> duplicate;
      SynthesisArena arena = SynthesisArena::over_records(owner, records, present, duplicate);
      return IndexedWidth(std::move(arena), duplicate);
    };
    indexing.push_back(present >= 4096 ? run_aside(index_width) : std::async(std::launch::deferred, index_width));

    const AlphabetCodes alphabet(w, config.basis);
    for (uint64_t i = 0; i < present; ++i) {
      const unsigned char* record = records + 16 * i;
      const MurmGateCode code = MurmGateCode::from_raw(get_u32(record + 12));
      const uint32_t parent = get_u32(record + 8);
      // The common case in one test: a gate of the width's alphabet below an earlier node.
      if (i >= 1 && parent < i && alphabet.contains(code)) continue;
      if (const char* problem = node_problem(record, i, w, root_fingerprint, config.basis)) {
        return fail(i, CacheIoError::invalid_data(problem));
      }
    }
    if (present < n) return fail(present, CacheIoError::unexpected_eof());
    remaining = n > remaining ? 0 : remaining - n;
  }
  return std::nullopt;
}

// Checks the body that follows the header (which ends at `header_end`); `folded` is the checksum
// state over the bytes that a body of the expected size would have, taken while the file was read.
Result<MurmLibrary, CacheIoError> read_body(const FileImage& image, std::size_t header_end, const MurmConfig& config,
                                            uint64_t file_size, BodyFolder& folder) {
  MemoryReader in(image.data(), image.size);
  (void)in.take(header_end);

  uint8_t word[4];
  if (auto r = in.read_exact(word, 4); !r.ok()) return failure(r.error());
  const uint64_t widths = get_u32(word);
  if (widths != config.max_qubits + 1) return invalid("MURM width count does not match max_qubits");

  // The count only had to match the configuration, which need not be a valid one: room is made
  // width by width as the tables arrive (beyond a few widths the identity root fails anyway).
  std::vector<std::future<IndexedWidth>> indexing;
  indexing.reserve(std::min<uint64_t>(widths, 8));
  std::optional<NodeFailure> failed = check_widths(in, image.storage, config, widths, file_size / 16, indexing);

  MurmLibrary library;
  library.widths.reserve(indexing.size());
  for (uint64_t w = 0; w < indexing.size(); ++w) {
    auto [arena, duplicate] = indexing[w].get();
    // A duplicate before the failing record (or in an earlier width) is the first failure.
    if (duplicate && !(failed && (failed->width < w || (failed->width == w && failed->node <= *duplicate)))) {
      failed = NodeFailure{w, *duplicate, CacheIoError::invalid_data("duplicate MURM fingerprint")};
    }
    library.widths.push_back(std::move(arena));
  }
  if (failed) return failure(std::move(failed->error));

  std::vector<uint8_t> saturated(widths);
  if (auto r = in.read_exact(saturated.data(), saturated.size()); !r.ok()) return failure(r.error());
  for (uint64_t w = 0; w < widths; ++w) {
    if (saturated[w] > (w == 0 ? 0 : 1)) return invalid("invalid MURM saturation marker");
  }
  library.saturated = std::move(saturated);

  library.completed_depth.reserve(widths);
  for (uint64_t w = 0; w < widths; ++w) {
    if (auto r = in.read_exact(word, 4); !r.ok()) return failure(r.error());
    const uint64_t d = get_u32(word);
    if (w == 0 ? d != 0 : d > config.max_gates) return invalid("invalid MURM completed depth");
    library.completed_depth.push_back(d);
  }

  const std::size_t body_end = in.position();
  uint8_t checksum[8];
  if (auto r = in.read_exact(checksum, sizeof checksum); !r.ok()) return failure(r.error());
  // The body ends where the checks say; the checksum folded while reading counts only when it
  // covers exactly that.
  const PartialChecksum folded = folder.result();
  const uint64_t body_checksum =
      folded.begin == header_end && folded.end == body_end
          ? folded.state
          : fnv1a64_update(kFnv64OffsetBasis, image.data() + header_end, body_end - header_end);
  if (get_u64(checksum) != body_checksum) return invalid("MURM body checksum mismatch");
  if (in.position() != image.size) return invalid("trailing bytes after MURM cache body");
  return library;
}

Result<void, CacheIoError> write_u32_hashed(HashedWriter& out, uint32_t value) {
  uint8_t bytes[4];
  put_u32(bytes, value);
  return write_all_hashed(out, bytes, sizeof bytes);
}

Result<void, CacheIoError> write_u64_hashed(HashedWriter& out, uint64_t value) {
  uint8_t bytes[8];
  put_u64(bytes, value);
  return write_all_hashed(out, bytes, sizeof bytes);
}

Result<void, CacheIoError> write_width(HashedWriter& out, const SynthesisArena& arena) {
  const std::size_t n = arena.size();
  if (auto r = write_u64_hashed(out, n); !r.ok()) return r;
  for (std::uint32_t i = 0; i < n; ++i) {
    const MurmRecord node = arena.record(i);
    uint8_t record[16];
    put_u64(record, node.fingerprint);
    put_u32(record + 8, node.parent);
    put_u32(record + 12, murm_code_without_unused_operands(MurmGateCode::from_raw(node.gate)).value);
    if (auto r = write_all_hashed(out, record, sizeof record); !r.ok()) return r;
  }
  return {};
}

}  // namespace

CacheIoError CacheIoError::system(int os_error) {
  return {Kind::System, std::system_category().message(os_error), os_error};
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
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

Result<void, CacheIoError> ScopedFd::close() {
  const int fd = release();
  // The descriptor is gone even when close reports an error, so it is never closed twice.
  if (fd >= 0 && ::close(fd) != 0) return failure(CacheIoError::system(errno));
  return {};
}

Result<ScopedFd, CacheIoError> open_for_reading(const std::filesystem::path& path) {
  int fd;
  // Without O_NONBLOCK, opening a FIFO planted at the cache path would wait for a writer for ever.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(CacheIoError::system(errno));
  ScopedFd file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(CacheIoError::system(errno));
  // Only a regular file can be a cache file; anything else is invalid and the store replaces it.
  if (!S_ISREG(status.st_mode)) return invalid("MURM cache path is not a regular file");
  return file;
}

Result<bool, CacheIoError> BufferedFileReader::fill() {
  ssize_t got;
  do {
    got = ::read(fd_, buffer_, sizeof buffer_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failure(CacheIoError::system(errno));
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  return got > 0;
}

Result<void, CacheIoError> BufferedFileReader::read_exact(uint8_t* out, std::size_t length) {
  while (length > 0) {
    if (begin_ == end_) {
      VORN_TRY(const bool more, fill());
      if (!more) return failure(CacheIoError::unexpected_eof());
    }
    const std::size_t take = std::min(length, end_ - begin_);
    std::memcpy(out, buffer_ + begin_, take);
    begin_ += take;
    out += take;
    length -= take;
  }
  return {};
}

Result<std::optional<uint8_t>, CacheIoError> BufferedFileReader::read_byte() {
  if (begin_ == end_) {
    VORN_TRY(const bool more, fill());
    if (!more) return std::optional<uint8_t>();
  }
  return std::optional<uint8_t>(buffer_[begin_++]);
}

Result<void, CacheIoError> BufferedFileWriter::write_through(const uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd_, data, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return failure(CacheIoError::system(errno));
    }
    if (put == 0) return failure(CacheIoError::system(EIO));
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return {};
}

Result<void, CacheIoError> BufferedFileWriter::write_all(const uint8_t* data, std::size_t length) {
  if (length > sizeof buffer_ - used_) {
    VORN_TRY(flush());
    if (length >= sizeof buffer_) return write_through(data, length);
  }
  std::memcpy(buffer_ + used_, data, length);
  used_ += length;
  return {};
}

Result<void, CacheIoError> BufferedFileWriter::flush() {
  const std::size_t used = used_;
  // Whatever happens, the buffered bytes are not written twice.
  used_ = 0;
  return write_through(buffer_, used);
}

uint64_t fnv1a64_update(uint64_t state, const uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) state = (state ^ bytes[i]) * kFnv64Prime;
  return state;
}

Result<void, CacheIoError> read_exact_hashed(HashedReader& reader, uint8_t* out, std::size_t length) {
  VORN_TRY(reader.reader.read_exact(out, length));
  reader.fnv = fnv1a64_update(reader.fnv, out, length);
  return {};
}

Result<void, CacheIoError> write_all_hashed(HashedWriter& writer, const uint8_t* bytes, std::size_t length) {
  VORN_TRY(writer.writer.write_all(bytes, length));
  writer.fnv = fnv1a64_update(writer.fnv, bytes, length);
  return {};
}

Result<void, CacheIoError> read_murm_header(BufferedFileReader& reader, const MurmConfig& config) {
  return read_header(reader, config);
}

Result<void, CacheIoError> probe_murm_header(const std::filesystem::path& path, const MurmConfig& config) {
  VORN_TRY(const ScopedFd file, open_for_reading(path));
  BufferedFileReader reader(file.get());
  return read_murm_header(reader, config);
}

Result<MurmLibrary, CacheIoError> read_murm_body(const std::filesystem::path& path, const MurmConfig& config) {
  VORN_TRY(ScopedFd file, open_for_reading(path));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return failure(CacheIoError::system(errno));
  const uint64_t file_size = static_cast<uint64_t>(status.st_size);
  // The header alone decides whether the rest is read at all.
  BufferedFileReader header_reader(file.get());
  VORN_TRY(read_murm_header(header_reader, config));
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return failure(CacheIoError::system(errno));
  std::optional<BodyFolder> folder;
  VORN_TRY(const FileImage image, read_whole_file(file.get(), file_size, kMurmCacheHeaderSize, folder));
  (void)file.close();
  MemoryReader header(image.data(), image.size);
  // The file may have changed between the two reads; the bytes in memory are the ones that count.
  VORN_TRY(read_header(header, config));
  return read_body(image, header.position(), config, file_size, *folder);
}

Result<void, CacheIoError> write_murm_file(BufferedFileWriter& writer, const MurmConfig& config,
                                           const MurmLibrary& library) {
  const uint64_t widths = config.max_qubits + 1;
  if (widths > UINT32_MAX || library.widths.size() != widths || library.saturated.size() != widths ||
      library.completed_depth.size() != widths) {
    internal_fault("a stored MURM library has one table per width of its configuration");
  }
  const std::array<uint8_t, kMurmCacheHeaderSize> header = header_bytes(config);
  VORN_TRY(writer.write_all(header.data(), header.size()));

  HashedWriter out{writer};
  VORN_TRY(write_u32_hashed(out, static_cast<uint32_t>(widths)));
  for (const SynthesisArena& arena : library.widths) {
    VORN_TRY(write_width(out, arena));
  }
  VORN_TRY(write_all_hashed(out, library.saturated.data(), library.saturated.size()));
  for (uint64_t depth : library.completed_depth) {
    VORN_TRY(write_u32_hashed(out, static_cast<uint32_t>(depth)));
  }
  uint8_t checksum[8];
  put_u64(checksum, out.fnv);
  return writer.write_all(checksum, sizeof checksum);
}

}  // namespace vorn
