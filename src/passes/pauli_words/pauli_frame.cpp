/*
 * Conjugates Pauli frames through Clifford gates. One template table drives both PauliFrame, which
 * keeps a signed word of X and Z bits and a phase for each qubit's X and Z image, and
 * FingerprintFrame, which keeps one print per image and no phases. The public wrappers check
 * operands before they dispatch. A rotation by a Clifford angle becomes S, Z or Sdg between basis
 * changes, and the axis helpers read off the image of a rotation axis.
 */
#include "pauli_words/pauli_frame.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr PauliLetter kX = PauliLetter::X;
constexpr PauliLetter kZ = PauliLetter::Z;

// The conjugation table, shared by both frames: the signed frame multiplies words and tracks
// phases, the fingerprint frame XORs prints and ignores phases.
template <class Frame>
void conjugate(Frame& f, GateKind kind, std::uint32_t a, std::uint32_t b) {
  switch (kind) {
    // Phases count powers of i, so 2 flips a sign: X flips the Z image, Z flips the X image, and Y
    // flips both.
    case GateKind::X: f.add_phase(a, kZ, 2); return;
    case GateKind::Z: f.add_phase(a, kX, 2); return;
    case GateKind::Y:
      f.add_phase(a, kX, 2);
      f.add_phase(a, kZ, 2);
      return;
    // H swaps the X and Z images together with their phases.
    case GateKind::H: f.exchange(a, kX, a, kZ); return;
    case GateKind::S:  // S^dagger X S = -Y = i^3 X Z
      f.multiply(a, kX, a, kZ);
      f.add_phase(a, kX, 3);
      return;
    case GateKind::Sdg:  // S X S^dagger = Y = i X Z
      f.multiply(a, kX, a, kZ);
      f.add_phase(a, kX, 1);
      return;
    case GateKind::Sx:
      // Sx is built as H, S, H; b is unused, so 0 is passed.
      conjugate(f, GateKind::H, a, 0);
      conjugate(f, GateKind::S, a, 0);
      conjugate(f, GateKind::H, a, 0);
      return;
    case GateKind::Cx:
      // Equal operands would make the frame multiply an image by itself.
      if (a == b) internal_fault("distinct operands");
      f.multiply(a, kX, b, kX);
      f.multiply(b, kZ, a, kZ);
      return;
    case GateKind::Cz:
      f.multiply(a, kX, b, kZ);
      f.multiply(b, kX, a, kZ);
      return;
    case GateKind::Swap:
      f.exchange(a, kX, b, kX);
      f.exchange(a, kZ, b, kZ);
      return;
    case GateKind::Cy:
      // Cy is built from Cx by an Sdg and an S on the target b.
      conjugate(f, GateKind::Sdg, b, 0);
      conjugate(f, GateKind::Cx, a, b);
      conjugate(f, GateKind::S, b, 0);
      return;
    default: break;
  }
  unreachable("supported Clifford gate");
}

template <class Frame>
void checked_conjugate(Frame& f, GateKind kind, std::uint32_t a, std::uint32_t b) {
  f.check_qubit(a);
  // Single-qubit gates arrive with b = 0 (see second_operand), so b is checked only for gates with
  // two or more operands.
  if (gate_kind_info(kind).qubit_operands >= 2) f.check_qubit(b);
  conjugate(f, kind, a, b);
}

template <class Frame>
void rotation_as_gates(Frame& f, GateKind gate, std::uint32_t q, RotationAxis axis) {
  f.check_qubit(q);
  switch (axis) {
    // The gate acts on Z, so the X and Y axes are first rotated onto Z by H, or by Sdg and H, and
    // then rotated back in reverse order.
    case RotationAxis::X:
      conjugate(f, GateKind::H, q, 0);
      conjugate(f, gate, q, 0);
      conjugate(f, GateKind::H, q, 0);
      return;
    case RotationAxis::Y:
      conjugate(f, GateKind::Sdg, q, 0);
      conjugate(f, GateKind::H, q, 0);
      conjugate(f, gate, q, 0);
      conjugate(f, GateKind::H, q, 0);
      conjugate(f, GateKind::S, q, 0);
      return;
    case RotationAxis::Z:
    case RotationAxis::Phase: conjugate(f, gate, q, 0); return;
  }
  // Reached only for an axis value outside the enumeration.
  internal_fault("rotation axis out of range");
}

std::uint32_t second_operand(const Gate& gate) { return gate.info().qubit_operands >= 2 ? gate.qubit(1) : 0; }

}  // namespace

PauliFrame::PauliFrame(std::uint32_t num_qubits)
    : num_qubits_(num_qubits),
      width_(pauli_word_width(num_qubits)),
      bits_(std::size_t{num_qubits} * 4 * width_, 0),
      phases_(std::size_t{num_qubits} * 2, 0) {
  for (std::uint32_t q = 0; q < num_qubits; ++q) {
    // Each image starts as the single letter on its own qubit, with phase 0: with width_ 2, q = 70
    // sets bit 6 of word 1 of its X image and bit 6 of word 3 of its Z image.
    image_bits(q, kX)[q / 64] |= std::uint64_t{1} << (q % 64);
    image_bits(q, kZ)[width_ + q / 64] |= std::uint64_t{1} << (q % 64);
  }
}

PauliWord PauliFrame::image(std::uint32_t q, PauliLetter letter) const {
  check_qubit(q);
  const std::uint64_t* bits = image_bits(q, letter);
  // Copies all 2 * width_ words of the image together with its phase.
  return PauliWord{std::vector<std::uint64_t>(bits, bits + 2 * width_), image_phase(q, letter)};
}

void PauliFrame::exchange(std::uint32_t aq, PauliLetter al, std::uint32_t bq, PauliLetter bl) {
  // Both the bit blocks and the phases are swapped, so a signed image moves as a whole.
  std::swap_ranges(image_bits(aq, al), image_bits(aq, al) + 2 * width_, image_bits(bq, bl));
  std::swap(phases_[slot(aq, al)], phases_[slot(bq, bl)]);
}

FingerprintFrame::FingerprintFrame(std::span<const PauliSeedPair> seeds) : prints_(seeds.size() * 2) {
  // Qubit q's X print sits at 2q and its Z print at 2q + 1, so the frame has one qubit per seed
  // pair.
  for (std::size_t q = 0; q < seeds.size(); ++q) {
    prints_[2 * q] = seeds[q].x;
    prints_[2 * q + 1] = seeds[q].z;
  }
}

void conjugate_pauli_frame(PauliFrame& frame, GateKind kind, std::uint32_t a, std::uint32_t b) {
  checked_conjugate(frame, kind, a, b);
}
void conjugate_fingerprint_frame(FingerprintFrame& frame, GateKind kind, std::uint32_t a, std::uint32_t b) {
  checked_conjugate(frame, kind, a, b);
}
void conjugate_pauli_frame(PauliFrame& frame, const Gate& gate) {
  checked_conjugate(frame, gate.kind(), gate.qubit(), second_operand(gate));
}
void conjugate_fingerprint_frame(FingerprintFrame& frame, const Gate& gate) {
  checked_conjugate(frame, gate.kind(), gate.qubit(), second_operand(gate));
}

std::optional<GateKind> clifford_rotation_gate(const Angle& angle) {
  const std::optional<std::uint32_t> k = quarter_pi_index(angle, false);
  if (!k) return std::nullopt;
  // Indices 2, 4 and 6 give S, Z and Sdg; 0 and every odd index give no gate.
  switch (*k) {
    case 2: return GateKind::S;
    case 4: return GateKind::Z;
    case 6: return GateKind::Sdg;
    default: return std::nullopt;
  }
}

bool is_clifford_angle(const Angle& angle) {
  const std::optional<std::uint32_t> k = quarter_pi_index(angle, false);
  // Even indices, 0 included, count as Clifford, although 0 has no gate to apply.
  return k && *k % 2 == 0;
}

void apply_clifford_rotation(PauliFrame& pauli, FingerprintFrame& prints, const Angle& angle, std::uint32_t q,
                             RotationAxis axis) {
  // Without a gate the basis changes around it cancel, so there is nothing to apply.
  const std::optional<GateKind> gate = clifford_rotation_gate(angle);
  if (!gate) return;
  // Both frames get the same gate sequence, which keeps them in step.
  rotation_as_gates(pauli, *gate, q, axis);
  rotation_as_gates(prints, *gate, q, axis);
}

void apply_clifford_rotation(FingerprintFrame& prints, const Angle& angle, std::uint32_t q, RotationAxis axis) {
  const std::optional<GateKind> gate = clifford_rotation_gate(angle);
  if (!gate) return;
  rotation_as_gates(prints, *gate, q, axis);
}

u128 fingerprint_of_axis(const FingerprintFrame& frame, RotationAxis axis, std::uint32_t q) {
  frame.check_qubit(q);
  switch (axis) {
    case RotationAxis::X: return frame.print(q, kX);
    // Phases are ignored, so Y's print is the XOR of the X and Z prints.
    case RotationAxis::Y: return frame.print(q, kX) ^ frame.print(q, kZ);
    case RotationAxis::Z:
    case RotationAxis::Phase: return frame.print(q, kZ);
  }
  internal_fault("rotation axis out of range");
}

void axis_word(const PauliFrame& frame, RotationAxis axis, std::uint32_t q, PauliWord& out) {
  frame.check_qubit(q);
  const std::size_t n = 2 * frame.width();
  // The caller's buffer is resized to one image and reused.
  out.bits.resize(n);
  const auto copy_image = [&](PauliLetter letter) {
    std::copy_n(frame.image_bits(q, letter), n, out.bits.data());
    out.phase = frame.image_phase(q, letter);
  };
  switch (axis) {
    case RotationAxis::X: copy_image(kX); return;
    case RotationAxis::Y:
      // Y = i X Z, carried back image by image.
      copy_image(kX);
      multiply_pauli_into(out.bits.data(), out.phase, frame.image_bits(q, kZ), frame.image_phase(q, kZ), frame.width());
      // The factor i adds one to the phase mod 4, so 3 wraps to 0.
      out.phase = static_cast<std::uint8_t>((out.phase + 1) & 3u);
      return;
    case RotationAxis::Z:
    case RotationAxis::Phase: copy_image(kZ); return;
  }
  internal_fault("rotation axis out of range");
}

}  // namespace vorn
