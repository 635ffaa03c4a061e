#pragma once
// Gate cancellation: removes gate pairs whose product is the identity and simplifies Hadamard
// sandwiches. It never adds a gate and never merges two rotations into a new one: gates are only
// removed or replaced in place, so the gate count never grows.
//
// After every rz by a multiple of pi/4 has become its phase gates, three rewrites run to a common
// fixed point:
//   - the walk: a gate cancels against the latest surviving earlier gate on its qubits (equal x, h,
//     z, cx, cz, ccx, ccz; equal rotations whose exact angle sum is the identity, modulo 4pi for
//     crx, cry, crz);
//   - the Hadamard stage: h x h becomes z, and h (s, sdg, z, t, tdg, rz run) h with an exact phase
//     index k = 0, 2, 4, 6 (mod 8) becomes nothing, sdg h sdg, x or s h s;
//   - the commutation stage: a cx, cz, ccx or ccz cancels against a later identical gate across the
//     gates in between that commute with it.
// An angle sum that cannot be formed within the context's limits keeps both rotations and is
// counted in the calling thread's angle statistics.
#include <span>
#include <vector>

#include "cancel/cancel_state.h"
#include "circuit/circuit.h"
#include "symbolic_angle/context.h"

namespace vorn {

// The pass body. All angle sums are formed in `context`. The result keeps the qubit and
// classical-bit counts; `circuit` is not changed. A qubit at or above the circuit's qubit count is
// an internal fault.
Circuit cancel_gates(const Circuit& circuit, AngleContext& context);

// The same with a chosen commutation scan (the two give identical results; Literal is the
// reference the skip-ahead is checked against).
Circuit cancel_gates(const Circuit& circuit, AngleContext& context, CommutationScan scan);

// One forward walk over `gates` with a working state set up for them (or for a longer list they
// came from): returns the survivors in order.
using cancel::cancel_gates_walk;

}  // namespace vorn
