#pragma once
// The gate record: a kind, its operands in OpenQASM statement order, and an angle for the
// parametric kinds.
//
// Operand placement by kind (operand index: meaning):
//   one-qubit kinds (x, h, s, sdg, z, t, tdg, reset, y, sx)  0: qubit
//   one-qubit rotations (rz, p, rx, ry)                     0: qubit, plus the angle
//   two-qubit kinds (cx, cz, swap, cy, ch)                  0: control, 1: target
//   controlled rotations (cp, crx, cry, crz)                0: control, 1: target, plus the angle
//   measure                                                 0: qubit, 1: classical bit
//   ccx, ccz                                                0, 1: controls, 2: target
//   cswap                                                   0: control, 1, 2: exchanged qubits
// Unused operand slots are 0 and a kind without angle holds the zero angle, so copies are cheap
// and never share expression nodes by accident.
#include <cstdint>
#include <span>

#include "circuit/gate_kind.h"
#include "symbolic_angle/angle.h"

namespace vorn {

class Gate {
 public:
  // Builders. Each checks that the kind has the operand layout it is given; a mismatch is a
  // broken invariant of the caller.
  // x, h, s, sdg, z, t, tdg, reset, y, sx.
  static Gate one_qubit(GateKind kind, std::uint32_t qubit);
  // rz, p, rx, ry.
  static Gate rotation(GateKind kind, std::uint32_t qubit, Angle angle);
  // cx, cz, swap, cy, ch.
  static Gate two_qubit(GateKind kind, std::uint32_t control, std::uint32_t target);
  // cp, crx, cry, crz.
  static Gate controlled_rotation(GateKind kind, std::uint32_t control, std::uint32_t target, Angle angle);
  // ccx, ccz, cswap.
  static Gate three_qubit(GateKind kind, std::uint32_t q0, std::uint32_t q1, std::uint32_t q2);
  static Gate measure(std::uint32_t qubit, std::uint32_t clbit);
  // Any kind from its operands in statement order (qubits, then the classical bit of a measure)
  // and, for the parametric kinds, its angle. Checks the operand count and the angle's presence.
  static Gate from_operands(GateKind kind, std::span<const std::uint32_t> operands, const Angle* angle = nullptr);

  GateKind kind() const { return kind_; }
  const GateKindInfo& info() const { return gate_kind_info(kind_); }

  // All operands in statement order: the qubits, then the classical bit of a measure.
  std::span<const std::uint32_t> operands() const {
    return {operands_, info().qubit_operands + (info().has_clbit ? 1u : 0u)};
  }
  // The qubit operands only (1 to 3).
  std::span<const std::uint32_t> qubits() const { return {operands_, info().qubit_operands}; }
  std::uint32_t qubit(std::size_t index) const { return qubits()[index]; }
  // The first qubit: the only qubit of a one-qubit kind, the control of a controlled kind.
  std::uint32_t qubit() const { return operands_[0]; }
  std::uint32_t control() const { return operands_[0]; }
  // The second qubit of a two-qubit kind.
  std::uint32_t target() const { return operands_[1]; }
  // The classical bit of a measure (checked).
  std::uint32_t clbit() const;

  bool has_angle() const { return info().has_angle; }
  // The angle of rz, p, rx, ry, cp, crx, cry and crz; nullptr for every other kind.
  const Angle* angle() const { return has_angle() ? &angle_ : nullptr; }
  // The same gate with another angle (parametric kinds only; checked).
  Gate with_angle(Angle angle) const;

 private:
  Gate(GateKind kind, std::uint32_t q0, std::uint32_t q1, std::uint32_t q2, Angle angle)
      : kind_(kind), operands_{q0, q1, q2}, angle_(std::move(angle)) {}

  GateKind kind_;
  std::uint32_t operands_[3];
  Angle angle_;
};
static_assert(sizeof(Gate) <= 32, "gate lists are large; keep a gate within 32 bytes");

// An exact copy: kind, operands and angle. An expression angle is shared (one more reference to
// the same node), never copied deeply.
inline Gate clone_gate(const Gate& gate) { return gate; }

// The union of the kinds present in a gate list; {} for an empty list.
GateKindSet gate_kind_set(std::span<const Gate> gates);

}  // namespace vorn
