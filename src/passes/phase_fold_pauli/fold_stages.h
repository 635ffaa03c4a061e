#pragma once
// The stages of PhaseFoldPauli over a compacted gate list: the fingerprint pre-filter, the
// collection of merges against the rotation store, and the output.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "circuit/gate.h"
#include "pauli_words/pauli_frame.h"
#include "phase_fold_pauli/qubit_compaction.h"
#include "symbolic_angle/context.h"

namespace vorn::pauli_fold {

struct FoldInput {
  std::span<const Gate> gates;
  const QubitCompaction& qubits;
  std::span<const PauliSeedPair> seeds;  // one pair per used qubit
  std::uint64_t num_qubits;              // declared; picks the support groups
  bool sliced;
};

// A merged rotation to emit at `gate` in place of that gate.
struct Replacement {
  Angle angle;
  std::uint64_t gate = 0;
  std::uint32_t qubit = 0;  // as declared, not dense
  RotationAxis axis = RotationAxis::Z;
};

struct Merges {
  std::vector<std::uint64_t> removed;     // bitset over gate positions
  std::vector<Replacement> replacements;  // ascending gate positions
};

// The axis of t, tdg, rz (z), p (phase), rx (x) and ry (y); none for every other kind.
std::optional<RotationAxis> rotation_axis_of(GateKind kind);

// The gates the Pauli frames cannot follow (the controlled rotations, ch and cswap): no rotation
// before one may merge with a rotation after it.
inline bool ends_merging(GateKind kind) {
  return is_controlled_rotation(kind) || kind == GateKind::Ch || kind == GateKind::Cswap;
}

// t = pi/4, tdg = 7pi/4, the parametric rotations their own angle.
Angle rotation_angle_of(const Gate& gate);

// Whether two non-Clifford rotations have equal unsigned axis prints with no cp, crx, cry, crz,
// ch or cswap between them: a cheap necessary condition for any merge.
bool fingerprints_repeat(const FoldInput& input);

// The main walk: frames, store, fingerprint map, candidates, commutation scans and merges.
Merges collect_merges(const FoldInput& input, AngleContext& context);

// The output gates, or none when they would equal the input gates.
std::optional<std::vector<Gate>> emit_folded(std::span<const Gate> gates, const Merges& merges);

// All stages; none when the gates come back unchanged.
std::optional<std::vector<Gate>> fold_gates(const FoldInput& input, AngleContext& context);

}  // namespace vorn::pauli_fold
