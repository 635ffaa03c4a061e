#pragma once
// The table configuration of a MURM library: what the table build, the cache file and the
// process-wide table cache are keyed by.
#include <cstdint>
#include <functional>

#include "circuit/gate_kind.h"

namespace vorn {

// The gates a MURM table may be built over: h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz (never rz).
inline constexpr GateKindSet MURM_BASIS_ALLOWED = kMurmBasisKinds;
static_assert(MURM_BASIS_ALLOWED.bits() == 0xf7f);

struct MurmConfig {
  uint64_t max_qubits = 0;             // widest table width; valid 1..5
  uint64_t max_gates = 0;              // depth limit of the build (window size in gates minus one)
  uint64_t max_entries_per_qubit = 0;  // node cap of one width table, root included; valid >= 1
  GateKindSet basis;                   // valid: a non-empty subset of MURM_BASIS_ALLOWED

  bool operator==(const MurmConfig&) const = default;
};

struct MurmConfigHash {
  std::size_t operator()(const MurmConfig& config) const noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t field : {config.max_qubits, config.max_gates, config.max_entries_per_qubit,
                           static_cast<uint64_t>(config.basis.bits())}) {
      h = (h ^ field) * 0x100000001b3ull;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }
};

}  // namespace vorn
