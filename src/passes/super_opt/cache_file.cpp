#include "super_opt/cache_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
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

Result<uint32_t, CacheIoError> read_u32_hashed(HashedReader& in) {
  uint8_t bytes[4];
  VORN_TRY(read_exact_hashed(in, bytes, 4));
  return get_u32(bytes);
}

Result<uint64_t, CacheIoError> read_u64_hashed(HashedReader& in) {
  uint8_t bytes[8];
  VORN_TRY(read_exact_hashed(in, bytes, 8));
  return get_u64(bytes);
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

// Reads and checks one width's nodes; `remaining` is the file's remaining node capacity.
Result<SynthesisArena, CacheIoError> read_width(HashedReader& in, const MurmConfig& config, uint64_t width,
                                                uint64_t& remaining) {
  uint64_t root_fingerprint = 0;
  if (width >= 1) {
    Result<ExactUnitary, SuperOptError> identity = identity_unitary(width);
    if (!identity.ok()) {
      return failure(CacheIoError::invalid_data("invalid MURM width: " + identity.error().message()));
    }
    root_fingerprint = murm_fingerprint(identity.value());
  }
  const uint64_t bound = width == 0 ? 0 : std::min(config.max_entries_per_qubit, remaining);
  VORN_TRY(const uint64_t n, read_u64_hashed(in));
  if (n > bound) return invalid("MURM width table exceeds its configured or file-size bound");
  if ((width >= 1) != (n >= 1)) return invalid("MURM width table has an invalid root count");

  SynthesisArena arena;
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t record[16];
    VORN_TRY(read_exact_hashed(in, record, sizeof record));
    const uint64_t fingerprint = get_u64(record);
    const uint32_t parent = get_u32(record + 8);
    const MurmGateCode code = MurmGateCode::from_raw(get_u32(record + 12));
    if (code.value == kRootCodeWord) {
      if (i >= 1) {
        return invalid(parent == kNoParentWord ? "non-root MURM node has no parent" : "non-root MURM node has no gate");
      }
      if (parent != kNoParentWord || fingerprint != root_fingerprint) {
        return invalid("MURM width table has an invalid identity root");
      }
      arena = SynthesisArena::with_root(fingerprint);
      continue;
    }
    if (code.tag_byte() == 0xFF) return invalid("invalid MURM root-gate encoding");
    if (code.tag_byte() > kMurmMaxGateTag) return invalid("unknown library gate tag");
    if (murm_code_canonical(code) != code) return invalid("non-canonical MURM library gate encoding");
    if (i == 0) return invalid("MURM width table has an invalid identity root");
    if (parent == kNoParentWord) return invalid("non-root MURM node has no parent");
    if (parent >= i) return invalid("MURM parent must precede its child");
    if (!gate_fits(code, width, config.basis)) return invalid("MURM gate is outside its width or synthesis basis");
    if (!arena.push(parent, code, fingerprint)) return invalid("duplicate MURM fingerprint");
  }
  remaining = n > remaining ? 0 : remaining - n;
  return arena;
}

Result<MurmLibrary, CacheIoError> read_body(BufferedFileReader& reader, const MurmConfig& config,
                                            uint64_t file_size) {
  HashedReader in{reader};
  uint64_t remaining = file_size / 16;
  VORN_TRY(const uint64_t widths, read_u32_hashed(in));
  if (widths != config.max_qubits + 1) return invalid("MURM width count does not match max_qubits");

  MurmLibrary library;
  // The count only had to match the configuration, which need not be a valid one: room is made
  // width by width as the tables arrive (beyond a few widths the identity root fails anyway).
  library.widths.reserve(std::min<uint64_t>(widths, 8));
  for (uint64_t w = 0; w < widths; ++w) {
    VORN_TRY(SynthesisArena arena, read_width(in, config, w, remaining));
    library.widths.push_back(std::move(arena));
  }

  std::vector<uint8_t> saturated(widths);
  VORN_TRY(read_exact_hashed(in, saturated.data(), saturated.size()));
  for (uint64_t w = 0; w < widths; ++w) {
    if (saturated[w] > (w == 0 ? 0 : 1)) return invalid("invalid MURM saturation marker");
  }
  library.saturated = std::move(saturated);

  library.completed_depth.reserve(widths);
  for (uint64_t w = 0; w < widths; ++w) {
    VORN_TRY(const uint64_t d, read_u32_hashed(in));
    if (w == 0 ? d != 0 : d > config.max_gates) return invalid("invalid MURM completed depth");
    library.completed_depth.push_back(d);
  }

  uint8_t checksum[8];
  VORN_TRY(reader.read_exact(checksum, sizeof checksum));
  if (get_u64(checksum) != in.fnv) return invalid("MURM body checksum mismatch");

  VORN_TRY(const std::optional<uint8_t> extra, reader.read_byte());
  if (extra) return invalid("trailing bytes after MURM cache body");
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
  const std::size_t n = arena.nodes.size();
  VORN_TRY(write_u64_hashed(out, n));
  std::vector<std::optional<uint64_t>> fingerprints(n);
  arena.index.for_each([&](uint64_t fingerprint, uint32_t node) {
    if (node >= n) internal_fault("a MURM fingerprint index entry names a node of its width");
    fingerprints[node] = fingerprint;
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (!fingerprints[i]) internal_fault("every stored node was inserted alongside exactly one fingerprint");
    const MurmNode& node = arena.nodes[i];
    uint8_t record[16];
    put_u64(record, *fingerprints[i]);
    put_u32(record + 8, node.has_parent() ? node.parent : kNoParentWord);
    put_u32(record + 12, murm_code_without_unused_operands(node.gate).value);
    VORN_TRY(write_all_hashed(out, record, sizeof record));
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
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(CacheIoError::system(errno));
  return ScopedFd(fd);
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
  uint8_t magic[4];
  VORN_TRY(reader.read_exact(magic, 4));
  if (std::memcmp(magic, "MURM", 4) != 0) return invalid("not a SuperOpt MURM cache file");

  uint8_t word[8];
  VORN_TRY(reader.read_exact(word, 4));
  if (get_u32(word) != kMurmCacheFormatVersion) return invalid("cache format version mismatch");

  uint8_t length = 0;
  VORN_TRY(reader.read_exact(&length, 1));
  uint8_t version[255];
  VORN_TRY(reader.read_exact(version, length));
  if (std::string_view(reinterpret_cast<const char*>(version), length) != kMurmCacheVersionString) {
    return invalid("cache crate version mismatch");
  }

  uint8_t fields[20];
  VORN_TRY(reader.read_exact(fields, sizeof fields));
  const bool same = get_u32(fields) == config.max_qubits && get_u32(fields + 4) == config.max_gates &&
                    get_u64(fields + 8) == config.max_entries_per_qubit &&
                    get_u32(fields + 16) == config.basis.bits();
  if (!same) return invalid("cache config mismatch");
  return {};
}

Result<void, CacheIoError> probe_murm_header(const std::filesystem::path& path, const MurmConfig& config) {
  VORN_TRY(const ScopedFd file, open_for_reading(path));
  BufferedFileReader reader(file.get());
  return read_murm_header(reader, config);
}

Result<MurmLibrary, CacheIoError> read_murm_body(const std::filesystem::path& path, const MurmConfig& config) {
  VORN_TRY(const ScopedFd file, open_for_reading(path));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return failure(CacheIoError::system(errno));
  BufferedFileReader reader(file.get());
  VORN_TRY(read_murm_header(reader, config));
  return read_body(reader, config, static_cast<uint64_t>(status.st_size));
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
