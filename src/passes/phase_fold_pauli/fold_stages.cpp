// The pre-filter and the output of PhaseFoldPauli, and the stages put together.
#include "phase_fold_pauli/fold_stages.h"

#include "phase_fold_pauli/fingerprint_map.h"
#include "rotation/phase_gates.h"
#include "support/fault.h"

namespace vorn::pauli_fold {

namespace {

// Bit i % 64 of word i / 64. For example, i = 70 reads bit 6 of word 1.
bool is_removed(const Merges& merges, std::uint64_t i) { return (merges.removed[i / 64] >> (i % 64)) & 1u; }

// The table is indexed by the axis's numeric value, so entry k is the gate kind emitted for axis
// value k.
GateKind emission_kind(RotationAxis axis) {
  static constexpr GateKind kKinds[] = {GateKind::Rx, GateKind::Ry, GateKind::Rz, GateKind::P};
  return kKinds[static_cast<std::uint8_t>(axis)];
}

// A z replacement goes through emit_z_rotation. Any other axis is dropped when its angle
// classifies as zero, and otherwise becomes one rotation gate of its kind.
void emit_replacement(const Replacement& r, std::vector<Gate>& out) {
  if (r.axis == RotationAxis::Z) {
    emit_z_rotation(r.angle, r.qubit, out);
    return;
  }
  if (classify_zero_rotation(r.angle, false) == ZeroRotation::Zero) return;
  out.push_back(Gate::rotation(emission_kind(r.axis), r.qubit, r.angle));
}

// Counts the t, tdg, rz, p, rx and ry gates. fold_gates gives up below two, since no merge needs
// fewer.
std::size_t rotation_count(std::span<const Gate> gates) {
  std::size_t count = 0;
  for (const Gate& gate : gates) count += rotation_axis_of(gate.kind()).has_value() ? 1 : 0;
  return count;
}

}  // namespace

std::optional<RotationAxis> rotation_axis_of(GateKind kind) {
  switch (kind) {
    case GateKind::T:
    case GateKind::Tdg:
    case GateKind::Rz: return RotationAxis::Z;
    case GateKind::P: return RotationAxis::Phase;
    case GateKind::Rx: return RotationAxis::X;
    case GateKind::Ry: return RotationAxis::Y;
    default: return std::nullopt;
  }
}

Angle rotation_angle_of(const Gate& gate) {
  switch (gate.kind()) {
    case GateKind::T: return Angle::pi_multiple(1, 4);
    case GateKind::Tdg: return Angle::pi_multiple(7, 4);
    default: break;
  }
  const Angle* angle = gate.angle();
  if (!angle) internal_fault("rotation gate without an angle");
  return *angle;
}

bool fingerprints_repeat(const FoldInput& input) {
  FingerprintFrame prints(input.seeds);
  FingerprintMap seen;
  // Frames are conjugated through Clifford gates, and Clifford-angle rotations are folded into the
  // frames. Each other rotation's axis print goes into a map used as a set; the value 0 is never
  // read. Ccx, ccz, measure and reset leave the frames untouched.
  for (std::size_t i = 0; i < input.gates.size(); ++i) {
    const Gate& gate = input.gates[i];
    const std::uint32_t* q = input.qubits.dense(i);
    // Clearing here means a print seen before an ending gate can never match one seen after it.
    if (ends_merging(gate.kind())) {
      seen.clear();
      continue;
    }
    switch (gate.kind()) {
      case GateKind::Ccx:
      case GateKind::Ccz:
      case GateKind::Measure:
      case GateKind::Reset: continue;
      default: break;
    }
    const std::optional<RotationAxis> axis = rotation_axis_of(gate.kind());
    if (!axis) {
      conjugate_fingerprint_frame(prints, gate.kind(), q[0], q[1]);
      continue;
    }
    // t and tdg are never Clifford; only parametric angles need the check.
    if (const Angle* angle = gate.angle(); angle && is_clifford_angle(*angle)) {
      apply_clifford_rotation(prints, *angle, q[0], *axis);
      continue;
    }
    const u128 print = fingerprint_of_axis(prints, *axis, q[0]);
    if (seen.contains(print)) return true;
    seen.exchange(print, 0);
  }
  return false;
}

// With no replacements, the output still differs when some rz has an exact quarter-pi angle,
// because emit_z_rotation rewrites it. Without such an rz, none signals that the gates are
// unchanged.
std::optional<std::vector<Gate>> emit_folded(std::span<const Gate> gates, const Merges& merges) {
  if (merges.replacements.empty()) {
    bool quarter_rz = false;
    for (const Gate& gate : gates)
      if (gate.kind() == GateKind::Rz && quarter_pi_index(*gate.angle(), false).has_value()) {
        quarter_rz = true;
        break;
      }
    if (!quarter_rz) return std::nullopt;
  }
  std::vector<Gate> out;
  out.reserve(gates.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < gates.size(); ++i) {
    // Replacements ascend by gate position, so one cursor follows them. A removed gate that
    // carries a replacement still advances the cursor, which keeps later positions aligned.
    const bool replaced = next < merges.replacements.size() && merges.replacements[next].gate == i;
    if (is_removed(merges, i)) {
      if (replaced) ++next;
      continue;
    }
    const Gate& gate = gates[i];
    if (replaced) {
      emit_replacement(merges.replacements[next++], out);
    } else if (gate.kind() == GateKind::Rz) {
      emit_z_rotation(*gate.angle(), gate.qubit(), out);
    } else {
      out.push_back(clone_gate(gate));
    }
  }
  return out;
}

// Runs the cheap checks first, so collect_merges runs only when both the rotation count and the
// repeated-print pre-filter allow a merge.
std::optional<std::vector<Gate>> fold_gates(const FoldInput& input, AngleContext& context) {
  if (rotation_count(input.gates) < 2) return std::nullopt;
  if (!fingerprints_repeat(input)) return std::nullopt;
  return emit_folded(input.gates, collect_merges(input, context));
}

}  // namespace vorn::pauli_fold
