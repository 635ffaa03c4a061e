#pragma once
// PhaseFoldPauli: merges non-Clifford rotations (t, tdg, rz, p, rx, ry) whose axes, carried back
// through the Clifford gates before them, are the same Pauli product up to sign, when the earlier
// rotation commutes exactly with everything recorded between the two. The merged rotation is
// emitted at the position of the latest member, about that member's axis.
//
// The output equals the input up to global phase. A merge is taken only when the merged angle
// needs no more z-rotation gates than the rotations it replaces.
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/circuit.h"
#include "pauli_words/pauli_frame.h"
#include "pauli_words/rotation_store.h"
#include "support/bigint.h"
#include "support/random_keys.h"
#include "symbolic_angle/context.h"

namespace vorn {

// Steps one rotation's candidate walk and commutation scan may take together.
inline constexpr std::uint64_t kPauliFoldStepBudget = 1048576;  // 2^20

// Whether the frames of n declared qubits fit: 4 * n * W <= 2^25 (W words per half).
bool pauli_fold_size_fits(std::uint64_t num_qubits);
// The store index the pass uses for n declared qubits: sliced up to MAX_SLICED_QUBITS.
StoreIndexMode pauli_fold_index_mode(std::uint64_t num_qubits);

// A fresh random 128-bit value from `keys` (two keyed hashes; the keys advance by 2).
u128 random_pauli_seed(HashKeys& keys);

// The pass. Rewrites rz gates by exact multiples of pi/4 into phase gates first; returns that
// circuit unchanged when the size guard trips, an operand is out of range or repeated, or no two
// rotations can possibly merge.
Circuit phase_fold_pauli(const Circuit& input, AngleContext& context);

// The folding on a gate list over `num_qubits` declared qubits. `seeds` holds one pair of
// starting prints per used qubit, in ascending qubit order (see number_qubits_ascending); `sliced` selects
// the sliced store index (which needs num_qubits <= MAX_SLICED_QUBITS).
std::vector<Gate> phase_fold_pauli_core(std::span<const Gate> gates, std::span<const PauliSeedPair> seeds,
                                        std::uint64_t num_qubits, bool sliced, AngleContext& context);

}  // namespace vorn
