#include "murm_table/cache_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "murm_table/matrix.h"
#include "support/fault.h"
#include "support/piece_stream.h"
#include "support/threads.h"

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

// The file's little-endian words are the machine's (see the table records): one load each.
uint32_t get_u32(const uint8_t* in) {
  uint32_t value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

uint64_t get_u64(const uint8_t* in) {
  uint64_t value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

Failure<IoError> invalid(const char* message) { return failure(IoError::invalid_data(message)); }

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

template <class Reader>
Result<void, IoError> read_header(Reader& reader, const MurmConfig& config) {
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
                    get_u64(fields + 8) == config.max_entries_per_qubit && get_u32(fields + 16) == config.basis.bits();
  if (!same) return invalid("cache config mismatch");
  return {};
}

// The gate bytes of one width's nodes: the width's alphabet numbered in order, found by tag and
// three operands (each below 8). A code outside that range is not in the alphabet.
class GateBytes {
 public:
  GateBytes(uint64_t width, GateKindSet basis) {
    // The configuration is not validated before its file is read: bits outside the table's kinds
    // contribute no code.
    for (const MurmGateCode code : murm_alphabet(width, basis & kMurmBasisKinds)) {
      const std::optional<std::size_t> at = murm_code_slot(code);
      if (!at || codes_.size() + 1 >= SynthesisArena::kRootGate) continue;
      codes_.push_back(code.value);
      byte_plus_one_[*at] = static_cast<uint8_t>(codes_.size());
    }
  }
  // The byte of an alphabet code plus one; 0 for any other code.
  uint8_t byte_plus_one(uint32_t code) const {
    const std::optional<std::size_t> at = murm_code_slot(MurmGateCode::from_raw(code));
    return at ? byte_plus_one_[*at] : 0;
  }
  const std::vector<uint32_t>& codes() const { return codes_; }

 private:
  std::vector<uint32_t> codes_;
  std::array<uint8_t, kMurmCodeSlots> byte_plus_one_{};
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
    if (parent != kNoParentWord || fingerprint != root_fingerprint)
      return "MURM width table has an invalid identity root";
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
  IoError error;
};

// A width's index, made beside the reads of its records: the arena (without its columns yet) and
// the first record whose fingerprint an earlier one has.
using IndexedWidth = std::pair<SynthesisArena, std::optional<std::size_t>>;

// The fingerprints of a width's records. When the records fill it, the reader goes on in a larger
// copy, while the index may still read this one.
using FingerprintColumn = std::shared_ptr<ArenaColumn<uint64_t>>;

// The records of one width so far, and the gate codes that the gate bytes number. The columns are
// sized to what has been read (a few MiB at first), never to the count the file declares: a
// sparse file may declare billions of records that are not there.
struct WidthColumns {
  FingerprintColumn fingerprints;
  ArenaColumn<uint32_t> parents;
  ArenaColumn<uint8_t> gates;
  std::vector<uint32_t> codes;
  uint64_t count = 0;  // records read
};

// The room the columns of a width have at first, in records, and the factor it grows by.
constexpr uint64_t kFirstRecordRoom = uint64_t{1} << 18;
constexpr uint64_t kRecordRoomGrowth = 8;

// How far the records of a width are read, for the thread that indexes them.
struct ReadProgress {
  std::atomic<std::size_t> records{0};
  std::atomic<bool> finished{false};
  std::atomic<uint32_t> news{0};  // changes with every publication and with the finish
  // The column the records are in, set before the records in it are published.
  std::atomic<FingerprintColumn> fingerprints;
  // Set by the index when reading on is of no use: it found a duplicate, or failed.
  std::atomic<bool> stop{false};

  void tell() {
    news.fetch_add(1, std::memory_order_release);
    news.notify_one();
  }
};

// The index of one width, made from its fingerprints in order as they are read.
class WidthIndex {
 public:
  explicit WidthIndex(std::size_t room) : arena_(SynthesisArena::for_loading(room)) {}

  std::size_t done() const { return done_; }
  // Indexes the records up to `ready` of `fingerprints` (whose size is the room of the columns);
  // false once a duplicate is found.
  bool advance(const ArenaColumn<uint64_t>& fingerprints, std::size_t ready) {
    if (ready > done_ && !duplicate_) {
      duplicate_ = arena_.index_loaded(fingerprints.data(), done_, ready, fingerprints.size());
      done_ = ready;
    }
    return !duplicate_;
  }
  IndexedWidth take() { return IndexedWidth(std::move(arena_), duplicate_); }

 private:
  SynthesisArena arena_;
  std::size_t done_ = 0;
  std::optional<std::size_t> duplicate_;
};

// Indexes the records as `progress` publishes them, until the width is read (or a duplicate is
// found). With no thread of its own it runs when the width is read, and the reader has indexed
// every record already.
IndexedWidth index_as_read(WidthIndex& index, ReadProgress& progress) {
  try {
    for (;;) {
      const uint32_t seen = progress.news.load(std::memory_order_acquire);
      // Finished first: the count read after it is then the last one.
      const bool finished = progress.finished.load(std::memory_order_acquire);
      const std::size_t ready = progress.records.load(std::memory_order_acquire);
      if (ready > index.done() && !progress.stop.load(std::memory_order_relaxed)) {
        // Loaded after the count, so that it holds the records counted.
        const FingerprintColumn column = progress.fingerprints.load(std::memory_order_acquire);
        if (!index.advance(*column, ready)) progress.stop.store(true, std::memory_order_relaxed);
      } else if (finished || progress.stop.load(std::memory_order_relaxed)) {
        return index.take();
      } else {
        progress.news.wait(seen, std::memory_order_acquire);
      }
    }
  } catch (...) {
    progress.stop.store(true, std::memory_order_relaxed);
    throw;
  }
}

// Checks one record (node `i`) and puts it into the columns; the first failing rule, if any.
std::optional<IoError> take_record(const unsigned char* record, uint64_t i, uint64_t width, uint64_t root_fingerprint,
                                   const MurmConfig& config, const GateBytes& alphabet, WidthColumns& columns) {
  const uint32_t code = get_u32(record + 12);
  const uint32_t parent = get_u32(record + 8);
  const uint8_t gate = alphabet.byte_plus_one(code);
  // The common case in one test: a gate of the width's alphabet below an earlier node.
  if (!(i >= 1 && parent < i && gate != 0)) {
    if (const char* problem = node_problem(record, i, width, root_fingerprint, config.basis)) {
      return IoError::invalid_data(problem);
    }
    // Every rule passed: the root, or (only were the alphabet and the rules to disagree) a gate
    // that the arena cannot number.
    if (i >= 1 && gate == 0) return IoError::invalid_data("MURM gate is outside its width or synthesis basis");
  }
  (*columns.fingerprints)[i] = get_u64(record);
  columns.parents[i] = parent;
  columns.gates[i] = i == 0 ? SynthesisArena::kRootGate : static_cast<uint8_t>(gate - 1);
  return std::nullopt;
}

// Reads the widths' node records in file order, checking every rule but the duplicate
// fingerprint, and stops at the first failure. Each width is indexed (which finds duplicates) as
// its records come in, on a thread of its own when it is large and a thread is granted, else by
// the reader between pieces; a duplicate ends the reading. `remaining` starts as the file's size / 16,
// `held` as the bytes it has on disk / 16.
std::optional<NodeFailure> read_widths(PieceStream& in, const MurmConfig& config, uint64_t widths, uint64_t remaining,
                                       uint64_t held, std::deque<WidthColumns>& read,
                                       std::vector<AsideResult<IndexedWidth>>& indexing) {
  for (uint64_t w = 0; w < widths; ++w) {
    const auto fail = [&](uint64_t node, IoError error) { return NodeFailure{w, node, std::move(error)}; };
    uint64_t root_fingerprint = 0;
    if (w >= 1) {
      Result<ExactUnitary, SuperOptError> identity = identity_unitary(w);
      if (!identity.ok()) return fail(0, IoError::invalid_data("invalid MURM width: " + identity.error().message()));
      root_fingerprint = murm_fingerprint(identity.value());
    }
    const uint64_t bound = w == 0 ? 0 : std::min(config.max_entries_per_qubit, remaining);
    uint8_t count_bytes[8];
    if (auto r = in.read_exact(count_bytes, 8); !r.ok()) return fail(0, r.error());
    const uint64_t n = get_u64(count_bytes);
    // Node numbers are 32-bit, one value short of the full range.
    if (n > bound || n >= 0xFFFFFFFFu) {
      return fail(0, IoError::invalid_data("MURM width table exceeds its configured or file-size bound"));
    }
    if ((w >= 1) != (n >= 1)) return fail(0, IoError::invalid_data("MURM width table has an invalid root count"));

    // Room is made for the records the file holds on disk: all of them for a file written whole,
    // a few MiB for a sparse one (or one a file system compresses), whose columns and index then
    // grow with the records read.
    const GateBytes alphabet(w, config.basis);
    WidthColumns& columns = read.emplace_back();
    columns.codes = alphabet.codes();
    uint64_t room = std::min(n, std::max(kFirstRecordRoom, held));
    columns.fingerprints = std::make_shared<ArenaColumn<uint64_t>>(room);
    columns.parents.resize(room);
    columns.gates.resize(room);
    // Room for this width's index in the list, so that adding it cannot fail once it runs.
    if (indexing.size() == indexing.capacity()) indexing.reserve(2 * indexing.size() + 1);
    auto progress = std::make_shared<ReadProgress>();
    progress->fingerprints.store(columns.fingerprints, std::memory_order_release);
    auto index = std::make_shared<WidthIndex>(room);
    // However the width ends, its index stops waiting for records.
    struct Finish {
      ReadProgress& progress;
      ~Finish() {
        progress.finished.store(true, std::memory_order_release);
        progress.tell();
      }
    } finish{*progress};
    indexing.push_back(run_aside([index, progress] { return index_as_read(*index, *progress); }, n >= 4096));
    const bool index_inline = !indexing.back().on_own_thread();
    uint64_t i = 0;
    const auto publish = [&] {
      progress->records.store(i, std::memory_order_release);
      progress->tell();
    };
    // The columns are full: a larger copy takes over (the index may still read the old one).
    const auto grow = [&] {
      room = room > n / kRecordRoomGrowth ? n : room * kRecordRoomGrowth;
      auto larger = std::make_shared<ArenaColumn<uint64_t>>(room);
      std::memcpy(larger->data(), columns.fingerprints->data(), i * sizeof(uint64_t));
      columns.fingerprints = std::move(larger);
      progress->fingerprints.store(columns.fingerprints, std::memory_order_release);
      columns.parents.resize(room);
      columns.gates.resize(room);
    };

    std::optional<NodeFailure> failed;
    while (i < n && !failed) {
      if (i == room) grow();
      if (in.here_size() >= 16) {
        // The whole records of this piece that fit the columns, in one go.
        const unsigned char* records = in.here();
        const uint64_t end = i + std::min<uint64_t>(room - i, in.here_size() / 16);
        uint64_t* const fingerprints = columns.fingerprints->data();
        uint32_t* const parents = columns.parents.data();
        uint8_t* const gates = columns.gates.data();
        const uint64_t begin = i;
        for (; i < end; ++i) {
          const unsigned char* record = records + 16 * (i - begin);
          const uint32_t parent = get_u32(record + 8);
          const uint8_t gate = alphabet.byte_plus_one(get_u32(record + 12));
          // The common case in one test: a gate of the width's alphabet below an earlier node.
          if (i >= 1 && parent < i && gate != 0) {
            fingerprints[i] = get_u64(record);
            parents[i] = parent;
            gates[i] = static_cast<uint8_t>(gate - 1);
          } else if (std::optional<IoError> problem =
                         take_record(record, i, w, root_fingerprint, config, alphabet, columns)) {
            failed = fail(i, std::move(*problem));
            break;
          }
        }
        in.skip_here(16 * (i - begin));
      } else {
        // A record across two pieces, or the end of the file.
        unsigned char record[16];
        if (auto r = in.read_exact(record, 16); !r.ok()) {
          failed = fail(i, r.error());
          break;
        }
        if (std::optional<IoError> problem = take_record(record, i, w, root_fingerprint, config, alphabet, columns)) {
          failed = fail(i, std::move(*problem));
          break;
        }
        ++i;
      }
      publish();
      if (index_inline && !index->advance(*columns.fingerprints, i)) {
        progress->stop.store(true, std::memory_order_relaxed);
      }
      // The index found a duplicate among the records read (which it reports, as the earlier
      // failure), or failed: what follows is not read.
      if (!failed && progress->stop.load(std::memory_order_relaxed)) {
        failed = fail(i, IoError::invalid_data("duplicate MURM fingerprint"));
      }
    }
    // A failing width is indexed as far as it was read: a duplicate before the failure comes first.
    publish();
    if (index_inline) index->advance(*columns.fingerprints, i);
    columns.count = i;
    if (failed) return failed;
    remaining = n > remaining ? 0 : remaining - n;
    held = n > held ? 0 : held - n;
  }
  return std::nullopt;
}

// Reads and checks the body that follows the header (which ends at `header_end`); `file_size` is the
// size the file had when opened, `stored_size` the bytes it had on disk.
Result<MurmLibrary, IoError> read_body(PieceStream& in, int fd, const MurmConfig& config, uint64_t file_size,
                                       uint64_t stored_size) {
  const std::size_t header_end = in.position();
  uint8_t word[4];
  if (auto r = in.read_exact(word, 4); !r.ok()) return failure(r.error());
  const uint64_t widths = get_u32(word);
  if (widths != config.max_qubits + 1) return invalid("MURM width count does not match max_qubits");

  // The count only had to match the configuration, which need not be a valid one: room is made
  // width by width as the tables arrive (beyond a few widths the identity root fails anyway).
  // A deque, so that the columns stay where the index threads read them as more widths come.
  std::deque<WidthColumns> read;
  std::vector<AsideResult<IndexedWidth>> indexing;
  indexing.reserve(std::min<uint64_t>(widths, 8));
  std::optional<NodeFailure> failed = read_widths(in, config, widths, file_size / 16, stored_size / 16, read, indexing);

  MurmLibrary library;
  library.widths.reserve(indexing.size());
  for (uint64_t w = 0; w < indexing.size(); ++w) {
    auto [arena, duplicate] = indexing[w].get();
    // A duplicate before the failing record (or in an earlier width) is the first failure.
    if (duplicate && !(failed && (failed->width < w || (failed->width == w && failed->node <= *duplicate)))) {
      failed = NodeFailure{w, *duplicate, IoError::invalid_data("duplicate MURM fingerprint")};
    }
    // The index is done with the columns: they shrink to the records read and go to the arena.
    WidthColumns& columns = read[w];
    columns.fingerprints->resize(columns.count);
    columns.parents.resize(columns.count);
    columns.gates.resize(columns.count);
    arena.adopt_columns(std::move(*columns.fingerprints), std::move(columns.parents), std::move(columns.gates),
                        std::move(columns.codes));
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
  // covers exactly that (a file whose size disagrees is folded again from the disk).
  const PartialChecksum folded = in.folded();
  uint64_t body_checksum = folded.state;
  if (folded.begin != header_end || folded.end != body_end) {
    VORN_TRY(body_checksum, fold_file_range(fd, header_end, body_end));
  }
  if (get_u64(checksum) != body_checksum) return invalid("MURM body checksum mismatch");
  VORN_TRY(const bool at_end, in.at_end());
  if (!at_end) return invalid("trailing bytes after MURM cache body");
  return library;
}

Result<void, IoError> write_u32_hashed(HashedWriter& out, uint32_t value) {
  uint8_t bytes[4];
  put_u32(bytes, value);
  return write_all_hashed(out, bytes, sizeof bytes);
}

Result<void, IoError> write_u64_hashed(HashedWriter& out, uint64_t value) {
  uint8_t bytes[8];
  put_u64(bytes, value);
  return write_all_hashed(out, bytes, sizeof bytes);
}

Result<void, IoError> write_width(HashedWriter& out, const SynthesisArena& arena) {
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

Result<ScopedFd, IoError> open_for_reading(const std::filesystem::path& path) {
  int fd;
  // Without O_NONBLOCK, opening a FIFO planted at the cache path would wait for a writer for ever.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(IoError::system(errno));
  ScopedFd file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(IoError::system(errno));
  // Only a regular file can be a cache file; anything else is invalid and the store replaces it.
  if (!S_ISREG(status.st_mode)) return invalid("MURM cache path is not a regular file");
  return file;
}

Result<void, IoError> read_murm_header(BufferedFileReader& reader, const MurmConfig& config) {
  return read_header(reader, config);
}

Result<void, IoError> probe_murm_header(const std::filesystem::path& path, const MurmConfig& config) {
  VORN_TRY(const ScopedFd file, open_for_reading(path));
  BufferedFileReader reader(file.get());
  return read_murm_header(reader, config);
}

namespace {

// The whole of read_murm_body but for running out of memory; `stored_size` stands for the bytes the
// file has on disk when given.
Result<MurmLibrary, IoError> read_murm_file(const std::filesystem::path& path, const MurmConfig& config,
                                            std::optional<uint64_t> stored_size) {
  VORN_TRY(ScopedFd file, open_for_reading(path));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return failure(IoError::system(errno));
  const uint64_t file_size = static_cast<uint64_t>(status.st_size);
  PieceStream in(file.get());
  // The header alone decides whether the rest is read at all.
  VORN_TRY(read_header(in, config));
  const std::size_t body_begin = in.position();
  in.start_folding(body_begin, file_size >= body_begin + 8 ? static_cast<std::size_t>(file_size) - 8 : body_begin);
  return read_body(in, file.get(), config, file_size,
                   stored_size.value_or(static_cast<uint64_t>(status.st_blocks) * 512));
}

}  // namespace

Result<MurmLibrary, IoError> read_murm_body(const std::filesystem::path& path, const MurmConfig& config) {
  return read_murm_body_as_stored(path, config, std::nullopt);
}

Result<MurmLibrary, IoError> read_murm_body_as_stored(const std::filesystem::path& path, const MurmConfig& config,
                                                      std::optional<uint64_t> stored_size) {
  // A file whose table does not fit in memory is of no use here: it counts as invalid, and the
  // store replaces it.
  try {
    return read_murm_file(path, config, stored_size);
  } catch (const std::bad_alloc&) {
    return invalid("MURM cache file does not fit in memory");
  }
}

Result<void, IoError> write_murm_file(BufferedFileWriter& writer, const MurmConfig& config,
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
