/*
 * Runs PhaseFoldPauli over a whole circuit or over a bare gate list. It checks the frame size
 * guard and compacts the qubit operands. It then draws or takes one pair of random seeds per used
 * qubit, hands everything to pauli_fold::fold_gates, and falls back to the unfolded gates whenever
 * a guard fails or nothing folds.
 */
#include "phase_fold_pauli/phase_fold_pauli.h"

#include <optional>
#include <utility>

#include "phase_fold_pauli/fold_stages.h"
#include "phase_fold_pauli/qubit_compaction.h"
#include "rotation/phase_gates.h"
#include "support/fault.h"
#include "support/random_keys.h"

namespace vorn {

bool pauli_fold_size_fits(std::uint64_t num_qubits) {
  // Four images of W words per half and qubit; the guard is on the declared count.
  const u128 words = u128{4} * num_qubits * pauli_word_width(num_qubits);
  return words <= kMaxStoreWords;
}

StoreIndexMode pauli_fold_index_mode(std::uint64_t num_qubits) {
  return num_qubits <= MAX_SLICED_QUBITS ? StoreIndexMode::Sliced : StoreIndexMode::Buckets;
}

// The high half goes in the upper 64 bits and the low half in the lower 64.
u128 random_pauli_seed(HashKeys& keys) {
  const Random128 value = take_random128(keys);
  return (u128{value.hi} << 64) | value.lo;
}

Circuit phase_fold_pauli(const Circuit& input, AngleContext& context) {
  // Only an rz can turn into phase gates; without one the input's own gates are folded, and copied
  // only when nothing folds.
  std::optional<Circuit> phased;
  if (has_rz(input.gates)) phased = rz_to_phase_gates(input);
  const Circuit& circuit = phased ? *phased : input;
  // Moves the phase-gate circuit out when one was made, and copies the input otherwise. Each early
  // return therefore yields the rz-rewritten circuit whenever an rz existed.
  const auto unchanged = [&] { return phased ? std::move(*phased) : Circuit(input); };
  if (!pauli_fold_size_fits(circuit.num_qubits)) return unchanged();
  const std::optional<QubitCompaction> qubits = number_qubits_ascending(circuit.gates, circuit.num_qubits);
  if (!qubits) return unchanged();
  std::vector<PauliSeedPair> seeds(qubits->used.size());
  HashKeys& keys = thread_hash_keys();
  // Each used qubit gets independent x and z starting prints, drawn in ascending qubit order from
  // the thread's keys.
  for (PauliSeedPair& pair : seeds) {
    pair.x = random_pauli_seed(keys);
    pair.z = random_pauli_seed(keys);
  }
  const pauli_fold::FoldInput fold{circuit.gates, *qubits, seeds, circuit.num_qubits,
                                   pauli_fold_index_mode(circuit.num_qubits) == StoreIndexMode::Sliced};
  std::optional<std::vector<Gate>> folded = pauli_fold::fold_gates(fold, context);
  if (!folded) return unchanged();
  Circuit out;
  out.num_qubits = circuit.num_qubits;
  out.num_clbits = circuit.num_clbits;
  out.gates = std::move(*folded);
  return out;
}

// Unlike phase_fold_pauli, this applies no rz rewrite and uses the caller's seeds and index
// choice. A seed count or a sliced flag that does not match is an internal fault, not a fallback.
std::vector<Gate> phase_fold_pauli_core(std::span<const Gate> gates, std::span<const PauliSeedPair> seeds,
                                        std::uint64_t num_qubits, bool sliced, AngleContext& context) {
  const auto copy = [&] { return std::vector<Gate>(gates.begin(), gates.end()); };
  if (!pauli_fold_size_fits(num_qubits)) return copy();
  if (sliced && num_qubits > MAX_SLICED_QUBITS) internal_fault("assertion failed: n <= MAX_SLICED_QUBITS");
  const std::optional<QubitCompaction> qubits = number_qubits_ascending(gates, num_qubits);
  if (!qubits) return copy();
  if (seeds.size() != qubits->used.size()) internal_fault("one seed pair per used qubit");
  const pauli_fold::FoldInput fold{gates, *qubits, seeds, num_qubits, sliced};
  std::optional<std::vector<Gate>> folded = pauli_fold::fold_gates(fold, context);
  return folded ? std::move(*folded) : copy();
}

}  // namespace vorn
