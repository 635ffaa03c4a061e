#pragma once
// The MURM table: for every width w = 1..max_qubits, the distinct unitaries (up to a global phase
// w^j) of small circuits over a fixed gate alphabet on w qubits, found breadth first from the
// identity, one layer per circuit depth. Of two circuits with the same unitary the one reached
// first (fewer gates; then frontier order, then alphabet order) is kept, so a node's circuit is a
// shortest circuit for its unitary among those the build tried.
//
// The build expands each batch of a layer as indexed parallel maps on a worker pool and merges
// the results on the calling thread in a fixed order: the table is identical for every thread
// count.
#include <cstdint>
#include <vector>

#include "circuit/gate_kind.h"
#include "murm_table/matrix.h"
#include "murm_table/murm_gate_code.h"
#include "murm_table/synthesis_arena.h"
#include "pass/optimize_error.h"
#include "support/result.h"
#include "support/thread_pool.h"

namespace vorn {

struct MurmLibrary {
  // max_qubits + 1 arenas indexed by width; width 0 is empty (not even a root).
  std::vector<SynthesisArena> widths;
  // Per width, 0 or 1: the entry cap stopped the build of that width.
  std::vector<std::uint8_t> saturated;
  // Per width: the last layer whose frontier was expanded completely (0 for width 0 and for a
  // width with no layers).
  std::vector<std::uint64_t> completed_depth;

  bool operator==(const MurmLibrary&) const = default;
};

// The gate codes tried from every node of width `width`, in order: basis bits ascending; for h, x,
// z, s, sdg, t, tdg every qubit; for cx every (control, target) pair; for cz every a < b; for ccx
// every a < b with every other target; for ccz every a < b < c. A basis bit outside
// kMurmBasisKinds is an internal fault.
std::vector<MurmGateCode> murm_alphabet(std::uint64_t width, GateKindSet basis);

// Whether the candidate `next` is not tried after a node whose gate is `last`: inverse phase pairs
// (s/sdg, t/tdg) and self-inverse repeats (h, x, z, cx, cz, ccx, ccz) on the same operands, and
// gates on disjoint qubits in descending order. Never for the root.
bool murm_prunes(MurmGateCode last, MurmGateCode next);

// Applies a table gate code to a width-`width` unitary (local qubit q = row bit width-1-q). False
// on coefficient overflow (h only).
[[nodiscard]] bool apply_murm_code(ExactUnitary& matrix, MurmGateCode code, std::uint64_t width);

// Builds the table on the process-wide pool. The arguments are those of a validated table
// configuration (1 <= max_qubits <= 5, max_entries_per_qubit >= 1, basis a non-empty subset of
// kMurmBasisKinds); the only error is that of identity_unitary.
Result<MurmLibrary, SuperOptError> build_murm_library(std::uint64_t max_qubits, std::uint64_t max_gates,
                                                      std::uint64_t max_entries_per_qubit, GateKindSet basis);
// The same on a given pool (the result does not depend on its size).
Result<MurmLibrary, SuperOptError> build_murm_library(std::uint64_t max_qubits, std::uint64_t max_gates,
                                                      std::uint64_t max_entries_per_qubit, GateKindSet basis,
                                                      ThreadPool& pool);

}  // namespace vorn
