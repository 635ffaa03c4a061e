#pragma once
// Turning a z-rotation angle back into gates.
//
// A multiple of pi/4 becomes the Clifford+T phase gates of its index k (taken modulo 8):
//   k: 0 none, 1 t, 2 s, 3 s t, 4 z, 5 z t, 6 sdg, 7 tdg
// a sum q1*pi + q2 becomes the gates of q1*pi followed by one rz(q2), and anything else stays one
// rz. Rotations are taken up to global phase, so rz(k*pi/4) and the phase gates of k are the same
// operation here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/gate.h"
#include "symbolic_angle/angle.h"

namespace vorn {

// Appends the gates of a z-rotation by `angle` on `qubit`.
void emit_z_rotation(const Angle& angle, std::uint32_t qubit, std::vector<Gate>& out);

// The same gates, into a list that must not grow beyond `bound` gates: answers false as soon as
// an appended gate takes the list past the bound (that gate stays appended), true when it ends
// within the bound.
bool emit_z_rotation_bounded(const Angle& angle, std::uint32_t qubit, std::vector<Gate>& out, std::size_t bound);

// The number of gates emit_z_rotation appends for `angle`.
std::uint64_t z_rotation_gate_count(const Angle& angle);

// A new list holding exactly the gates of the rotation (allocated once at its final length).
std::vector<Gate> z_rotation_gates(const Angle& angle, std::uint32_t qubit);

// (q1*pi, q2) for a Sum node of exactly the two atoms pi and one (in either order); none for every
// other angle and when either part cannot be built under the default limits.
std::optional<std::pair<Angle, Angle>> split_pi_and_rational(const Angle& angle);

// Whether `gates` hold an rz: only an rz can turn into phase gates.
bool has_rz(std::span<const Gate> gates);

// Replaces every rz by an exact multiple of pi/4 with its phase gates (rotations by a multiple of
// 2pi disappear); every other gate is kept. A circuit with no such rz is returned as it came in,
// without copying its gates; otherwise the result is a new circuit with the same counts.
Circuit rz_to_phase_gates(Circuit circuit);

}  // namespace vorn
