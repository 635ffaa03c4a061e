#pragma once
// Clifford frames: for every qubit q, the images U^dagger X_q U and U^dagger Z_q U of the Clifford
// gates U read so far.
//
// A rotation about the Pauli axis P applied after U equals a rotation about U^dagger P U applied
// before U, so a frame carries every rotation axis back to the start of the circuit. Two frames
// are kept side by side:
//   PauliFrame        signed images as flat Pauli words (exact, used to confirm merges);
//   FingerprintFrame  a 128-bit random linear hash of each image without its sign: each qubit
//                     starts with two random values (X, Z) and products become XORs, so equal
//                     words always have equal prints and different words collide with
//                     probability 2^-128.
//
// The frames are indexed by whatever qubit numbering the caller uses; the pass hands them dense
// indices of the qubits a circuit actually touches.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "circuit/gate.h"
#include "pauli_words/pauli_word.h"
#include "support/bigint.h"
#include "symbolic_angle/angle.h"

namespace vorn {

// The axis of a one-qubit rotation: rx, ry, z-rotations re-emitted as rz, z-rotations written p.
enum class RotationAxis : std::uint8_t { X = 0, Y = 1, Z = 2, Phase = 3 };

class PauliFrame {
 public:
  explicit PauliFrame(std::uint32_t num_qubits);

  std::uint32_t num_qubits() const { return num_qubits_; }
  std::size_t width() const { return width_; }

  // The flat bits (2W u64) and phase of the image of X_q or Z_q.
  const std::uint64_t* image_bits(std::uint32_t q, PauliLetter letter) const {
    return bits_.data() + slot(q, letter) * 2 * width_;
  }
  std::uint64_t* image_bits(std::uint32_t q, PauliLetter letter) { return bits_.data() + slot(q, letter) * 2 * width_; }
  std::uint8_t image_phase(std::uint32_t q, PauliLetter letter) const { return phases_[slot(q, letter)]; }
  PauliWord image(std::uint32_t q, PauliLetter letter) const;

  // The primitive updates the conjugation table is written in.
  void multiply(std::uint32_t dq, PauliLetter dl, std::uint32_t sq, PauliLetter sl) {
    multiply_pauli_into(image_bits(dq, dl), phases_[slot(dq, dl)], image_bits(sq, sl), phases_[slot(sq, sl)], width_);
  }
  void add_phase(std::uint32_t q, PauliLetter l, std::uint8_t k) {
    std::uint8_t& p = phases_[slot(q, l)];
    p = static_cast<std::uint8_t>((p + k) & 3u);
  }
  void exchange(std::uint32_t aq, PauliLetter al, std::uint32_t bq, PauliLetter bl);

  void check_qubit(std::uint32_t q) const {
    if (q >= num_qubits_) internal_fault("index out of range: Pauli frame qubit");
  }

 private:
  std::size_t slot(std::uint32_t q, PauliLetter l) const { return 2 * std::size_t{q} + static_cast<std::size_t>(l); }

  std::uint32_t num_qubits_;
  std::size_t width_;
  std::vector<std::uint64_t> bits_;   // image (q, letter) at (2q + letter) * 2W
  std::vector<std::uint8_t> phases_;  // image (q, letter) at 2q + letter
};

// Two independent random 128-bit starting prints of one qubit.
struct PauliSeedPair {
  u128 x = 0;
  u128 z = 0;
};

class FingerprintFrame {
 public:
  explicit FingerprintFrame(std::span<const PauliSeedPair> seeds);

  std::uint32_t num_qubits() const { return static_cast<std::uint32_t>(prints_.size() / 2); }
  u128 print(std::uint32_t q, PauliLetter l) const { return prints_[slot(q, l)]; }

  void multiply(std::uint32_t dq, PauliLetter dl, std::uint32_t sq, PauliLetter sl) {
    prints_[slot(dq, dl)] ^= prints_[slot(sq, sl)];
  }
  void add_phase(std::uint32_t, PauliLetter, std::uint8_t) {}
  void exchange(std::uint32_t aq, PauliLetter al, std::uint32_t bq, PauliLetter bl) {
    std::swap(prints_[slot(aq, al)], prints_[slot(bq, bl)]);
  }

  void check_qubit(std::uint32_t q) const {
    if (q >= num_qubits()) internal_fault("index out of range: fingerprint frame qubit");
  }

 private:
  std::size_t slot(std::uint32_t q, PauliLetter l) const { return 2 * std::size_t{q} + static_cast<std::size_t>(l); }
  std::vector<u128> prints_;  // image (q, letter) at 2q + letter
};

// Conjugates a frame by one Clifford gate of kind x, z, y, h, s, sdg, sx, cx, cz, swap or cy on
// the given qubits (operands in statement order). Any other kind is an internal fault, as is a
// cx (or cy) whose control equals its target.
void conjugate_pauli_frame(PauliFrame& frame, GateKind kind, std::uint32_t a, std::uint32_t b = 0);
void conjugate_fingerprint_frame(FingerprintFrame& frame, GateKind kind, std::uint32_t a, std::uint32_t b = 0);
// The same with the gate's own operands as frame indices.
void conjugate_pauli_frame(PauliFrame& frame, const Gate& gate);
void conjugate_fingerprint_frame(FingerprintFrame& frame, const Gate& gate);

// The phase gate (s, z or sdg) that a z-rotation by `angle` equals up to global phase, when the
// angle's pi/4 index is 2, 4 or 6; none otherwise (also for angles without an index).
std::optional<GateKind> clifford_rotation_gate(const Angle& angle);
// A rotation angle whose pi/4 index is even (the zero rational included): the rotation is a
// Clifford gate and is folded into the frames.
bool is_clifford_angle(const Angle& angle);

// Applies the rotation by `angle` (a multiple of pi/2) about `axis` on qubit q as Clifford gates:
// the phase gate of its index, wrapped in h ... h for the x axis and in sdg h ... h s for y.
void apply_clifford_rotation(PauliFrame& pauli, FingerprintFrame& prints, const Angle& angle, std::uint32_t q,
                             RotationAxis axis);
void apply_clifford_rotation(FingerprintFrame& prints, const Angle& angle, std::uint32_t q, RotationAxis axis);

// The print of the rotation axis on qubit q: X for axis x, X xor Z for y, Z for z and phase.
u128 fingerprint_of_axis(const FingerprintFrame& frame, RotationAxis axis, std::uint32_t q);

// The signed query word of the axis on qubit q: the X image, i * (X image) * (Z image), or the Z
// image. Written into `out`, whose storage is reused.
void axis_word(const PauliFrame& frame, RotationAxis axis, std::uint32_t q, PauliWord& out);

}  // namespace vorn
