#pragma once
// Turning every rotation of a circuit into Clifford+T gates within an error bound.
#include <string>

#include "circuit/circuit.h"
#include "support/result.h"

namespace vorn {

// Replaces every rz, p, rx, ry, cp, crx, cry and crz gate by a certified Clifford+T sequence within
// `epsilon` and copies every other gate; same qubit and classical-bit counts, input unchanged.
// Fails, before any synthesis, with
//   "rotation synthesis epsilon must be positive and finite"
//   "gate {}: invalid circuit operand"   (a qubit or classical bit out of range, or repeated qubits)
// and otherwise with the message of the first gate whose synthesis fails. The gate loop runs under
// one process-wide lock. Counts into the calling thread's angle-statistics collector.
Result<Circuit, std::string> decompose_rotations_run(const Circuit& circuit, double epsilon);

}  // namespace vorn
