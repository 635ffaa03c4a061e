#pragma once
// CNOT-dihedral re-synthesis (the CnotMin pass).
//
// The gate list is cut into maximal blocks of x, cx, cz and diagonal phase gates. Each block is
// described by its affine parity map and its phase terms and rebuilt as a parity network that
// places every phase with few cx gates, followed by the cx gates that restore the block's linear map
// and the x gates of its negations. The rebuilt block replaces the original only when it has fewer
// two-qubit gates, or as many and fewer gates; so the pass never increases the two-qubit count.
#include <cstdint>

#include "circuit/circuit.h"
#include "symbolic_angle/context.h"

namespace vorn {

// The block limits of every CnotMin run of the optimiser.
inline constexpr std::uint64_t kCnotMinMaxWires = 128;
inline constexpr std::uint64_t kCnotMinMaxBlockTerms = 512;

// Runs the pass. A block spans at most `max_wires` wires (clamped to 1 .. 128) and stops taking
// phase gates on new parities once it holds `max_block_terms` terms (at least 1). Phase arithmetic
// happens in `context`; a block whose arithmetic fails is kept as it is and the refusal is counted
// in the calling thread's angle statistics. The result has the input's qubit and classical-bit
// counts; the input is unchanged.
Circuit cnot_min(const Circuit& circuit, std::uint64_t max_wires, std::uint64_t max_block_terms, AngleContext& context);

}  // namespace vorn
