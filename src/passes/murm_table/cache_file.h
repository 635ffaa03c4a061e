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

#include "murm_table/murm.h"
#include "murm_table/murm_config.h"
#include "support/file_io.h"
#include "support/result.h"
#include "support/version.h"

namespace vorn {

inline constexpr uint32_t kMurmCacheFormatVersion = 7;
inline constexpr std::string_view kMurmCacheVersionString = kVersion;
inline constexpr std::size_t kMurmCacheHeaderSize = 34;

// Opens `path` for reading without blocking; anything but a regular file is invalid data.
Result<ScopedFd, IoError> open_for_reading(const std::filesystem::path& path);

// Reads the 34 header bytes (not hashed) and checks them against `config`, stopping at the first
// failure: "not a SuperOpt MURM cache file", "cache format version mismatch", "cache crate version
// mismatch", "cache config mismatch".
Result<void, IoError> read_murm_header(BufferedFileReader& reader, const MurmConfig& config);

// Whether the file at `path` opens and its header is accepted for `config`.
Result<void, IoError> probe_murm_header(const std::filesystem::path& path, const MurmConfig& config);

// Reads and validates the whole file at `path` against `config` and rebuilds the library. The
// roots' fingerprints are recomputed; the other nodes' are taken as stored. Memory is taken for
// the records the file holds on disk, never for more than it declares; a table that does not fit
// in memory is invalid data, "MURM cache file does not fit in memory".
Result<MurmLibrary, IoError> read_murm_body(const std::filesystem::path& path, const MurmConfig& config);
// The same, taking the file to hold `stored_size` bytes on disk when given (as a sparse file or a
// compressing file system may show): the tests take the paths of such files with it.
Result<MurmLibrary, IoError> read_murm_body_as_stored(const std::filesystem::path& path, const MurmConfig& config,
                                                      std::optional<uint64_t> stored_size);

// Writes header, body and checksum of `library` (built for `config`) through `writer`; the caller
// flushes. A library whose shape does not match the config is an internal fault.
Result<void, IoError> write_murm_file(BufferedFileWriter& writer, const MurmConfig& config, const MurmLibrary& library);

}  // namespace vorn
