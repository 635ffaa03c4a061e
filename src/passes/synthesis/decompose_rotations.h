#pragma once
// Turning every rotation of a circuit into Clifford+T gates within an error bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "support/result.h"
#include "symbolic_angle/angle.h"
#include "synthesis/target_enclosure.h"

namespace vorn {

// Replaces every rz, p, rx, ry, cp, crx, cry and crz gate by a certified Clifford+T sequence within
// `epsilon` (per gate, operator-norm distance up to a global phase) and copies every other gate;
// same qubit and classical-bit counts, input unchanged. Fails, before any synthesis, with
//   "rotation synthesis epsilon must be positive and finite"
//   "gate {}: invalid circuit operand"   (a qubit or classical bit out of range, or repeated qubits)
// and otherwise with "gate {}, epsilon {}: {}" around the message of the first gate whose synthesis
// fails; no later gate is looked at. The gate loop runs under one process-wide lock. Counts into
// the calling thread's angle-statistics collector: each rotation that needed approximation adds one
// synthesised rotation and epsilon to the error bound, each failing gate one synthesis failure.
Result<Circuit, std::string> decompose_rotations_run(const Circuit& circuit, double epsilon);

// The replacement of one gate (a copy for every non-rotation kind); `index` only names the gate
// in messages. Updates the statistics as decompose_rotations_run does.
Result<std::vector<Gate>, std::string> synthesize_rotation_gate(std::size_t index, const Gate& gate, double epsilon);

// One piece of a controlled rotation by `angle`: rz(+angle/2) for `form` Half, rz(-angle/2) for
// NegatedHalf, on `qubit`. With `exact_half` (the half angle, an exact multiple of pi/4) the
// exact phase gates; otherwise a certified synthesis within `epsilon`.
Result<std::vector<Gate>, std::string> synthesize_single_rotation(const std::optional<Angle>& exact_half,
                                                                  const Angle& angle, double epsilon,
                                                                  std::uint32_t qubit, TargetForm form);

// Whether the stored form of the angle is an exact multiple of pi/4 (zero included): a zero
// rational, a pi multiple n/d with d dividing 4n, or a pi-multiple expression node of that kind.
// Floats and other expressions never are; nothing is evaluated.
bool is_exact_quarter_pi_multiple(const Angle& angle);

}  // namespace vorn
