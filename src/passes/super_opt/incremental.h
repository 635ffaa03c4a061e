#pragma once
// Which gates of a SuperOpt run lie near a change since the previous input of its table set-up:
// new windows open only at those gates, so a later run with the same set-up (the next round of a
// level pipeline) looks again only where earlier passes changed something.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "circuit/circuit.h"

namespace vorn {

// The dirty mask of `gates` (a circuit on `num_qubits` qubits) against `previous`, or absent (every
// gate dirty) when there is no previous input or it has another qubit count.
//
// Per qubit, the gates acting on it in both circuits are compared from the front and from the
// back; the differing stretch of the current circuit, widened by one gate on each side, is marked.
// The mark then spreads `window_gates` - 1 times to the neighbouring gates on each qubit of the
// marked gates. Every gate's qubits must be below `num_qubits`.
std::optional<std::vector<std::uint8_t>> incremental_dirty_mask(const std::optional<Circuit>& previous,
                                                                std::span<const Gate> gates, std::uint64_t num_qubits,
                                                                std::uint64_t window_gates);

}  // namespace vorn
