#pragma once
// The gate facts gate cancellation decides by: which kinds cancel in pairs, which rotations may
// sum to the identity, what a Hadamard sandwich's phase run adds up to, and which gates a cx, cz,
// ccx or ccz commutes past.
#include <array>
#include <cstdint>
#include <optional>

#include "circuit/gate.h"
#include "circuit/gate_kind.h"

namespace vorn::cancel {

// Kinds the walk tries to cancel against the latest earlier gate on their qubits; every other kind
// only occupies its qubits.
inline constexpr GateKindSet kCancelOrMergeKinds = GateKindSet::of(
    {GateKind::X, GateKind::H, GateKind::Z, GateKind::Rz, GateKind::Cx, GateKind::Cz, GateKind::Ccx, GateKind::Ccz,
     GateKind::P, GateKind::Rx, GateKind::Ry, GateKind::Cp, GateKind::Crx, GateKind::Cry, GateKind::Crz});
// Kinds whose square is the identity.
inline constexpr GateKindSet kSelfInverseKinds =
    GateKindSet::of({GateKind::X, GateKind::H, GateKind::Z, GateKind::Cx, GateKind::Cz, GateKind::Ccx, GateKind::Ccz});
// Rotations: two of them on the same operands cancel when their angles sum to the identity.
inline constexpr GateKindSet kRotationKinds = GateKindSet::of(
    {GateKind::Rz, GateKind::P, GateKind::Rx, GateKind::Ry, GateKind::Cp, GateKind::Crx, GateKind::Cry, GateKind::Crz});
// Controlled rotations by half the angle: crx(2pi) is a controlled -1, so their period is 4pi.
inline constexpr GateKindSet kWideRotationKinds = GateKindSet::of({GateKind::Crx, GateKind::Cry, GateKind::Crz});
// The gates the commutation stage moves past each other.
inline constexpr GateKindSet kCommutingPairKinds =
    GateKindSet::of({GateKind::Cx, GateKind::Cz, GateKind::Ccx, GateKind::Ccz});
// Diagonal one-qubit gates that count as phase gates for the Hadamard and commutation stages (p is
// left out on purpose: it never takes part in either).
inline constexpr GateKindSet kPhaseRunKinds =
    GateKindSet::of({GateKind::S, GateKind::Sdg, GateKind::Z, GateKind::T, GateKind::Tdg, GateKind::Rz});

// The operands of a gate in the form that makes "the same operands" a plain comparison: cx and
// the rotations keep their order, cz and ccz sort all their qubits, ccx sorts its two controls.
struct OperandKey {
  std::uint32_t kind = 0;
  std::uint32_t q[3] = {0, 0, 0};
  friend bool operator==(const OperandKey&, const OperandKey&) = default;
};
OperandKey operand_key(const Gate& gate);

// Same kind and the same operands in the sense of OperandKey.
bool same_gate(const Gate& a, const Gate& b);

// Same kind and the same qubits in the same order (a cp on (0, 1) and one on (1, 0) differ).
bool same_ordered_operands(const Gate& a, const Gate& b);

// The phase index of s 2, sdg 6, z 4, t 1, tdg 7 (multiples of pi/4).
inline std::optional<std::uint32_t> phase_index(GateKind kind) {
  switch (kind) {
    case GateKind::S: return 2;
    case GateKind::Sdg: return 6;
    case GateKind::Z: return 4;
    case GateKind::T: return 1;
    case GateKind::Tdg: return 7;
    default: return std::nullopt;
  }
}

// The phase index (multiples of pi/4, mod 8) that one gate of a Hadamard sandwich's run adds:
// s 2, sdg 6, z 4, t 1, tdg 7; an rz by 0 or by an exact multiple of pi/4 its index; none for an
// rz by anything else (the run is then inexact).
std::optional<std::uint32_t> phase_run_index(const Gate& gate);

// Whether `later`, the next surviving gate on the qubits of the cx, cz, ccx or ccz `gate`, lets it
// move on. `later` touches at least one qubit of `gate` and is not the same gate.
bool commutes_past(const Gate& gate, const Gate& later);

// The same rule split by qubit, which lets the commutation stage jump over whole runs of passing
// gates on one qubit. A qubit of the moving gate plays one of four parts; a gate touching only that
// qubit blocks or passes by its kind and its own use of the qubit, and a gate touching several
// qubits of the moving gate passes exactly when it passes on each of them.
enum class QubitPart : std::uint8_t {
  CxControl = 0,
  // A qubit on which only the Z basis matters: both cz qubits, every ccz qubit, ccx controls.
  ZSide = 1,
  CxTarget = 2,
  CcxTarget = 3,
};
inline constexpr std::uint32_t kQubitPartCount = 4;

// The part played by the qubit in operand slot `slot` of the cx, cz, ccx or ccz of kind `kind`.
QubitPart qubit_part(GateKind kind, std::uint32_t slot);

// Bit p set: a gate of kind `kind` with the qubit in its operand slot `slot` blocks a moving gate
// for which that qubit plays part p.
constexpr std::uint8_t blocking_parts(GateKind kind, std::uint32_t slot) {
  constexpr std::uint8_t kCxControl = 1u << static_cast<unsigned>(QubitPart::CxControl);
  constexpr std::uint8_t kZSide = 1u << static_cast<unsigned>(QubitPart::ZSide);
  constexpr std::uint8_t kCxTarget = 1u << static_cast<unsigned>(QubitPart::CxTarget);
  constexpr std::uint8_t kCcxTarget = 1u << static_cast<unsigned>(QubitPart::CcxTarget);
  // Diagonal on the qubit: passes where only Z matters, blocks on a target.
  constexpr std::uint8_t kDiagonal = kCxTarget | kCcxTarget;
  // Flips the qubit: passes on a target, blocks where Z matters.
  constexpr std::uint8_t kFlip = kCxControl | kZSide;
  if (kPhaseRunKinds.contains(kind)) return kDiagonal;
  switch (kind) {
    case GateKind::X: return kFlip;
    case GateKind::Cx: return slot == 0 ? kDiagonal : kFlip;
    case GateKind::Cz:
    case GateKind::Ccz: return kDiagonal;
    // A ccx blocks a cx on either of its qubits; otherwise a ccx control acts as a diagonal gate
    // and a ccx target as a flip.
    case GateKind::Ccx:
      return slot == 2 ? static_cast<std::uint8_t>(kFlip | kCxTarget)
                       : static_cast<std::uint8_t>(kDiagonal | kCxControl);
    default: return kCxControl | kZSide | kCxTarget | kCcxTarget;
  }
}

// Which operands of two gates of one kind must correspond for them to be the same gate: cx keeps
// both slots apart, ccx its target apart from the controls, cz and ccz none.
constexpr std::uint32_t identity_slot_class(GateKind kind, std::uint32_t slot) {
  switch (kind) {
    case GateKind::Cx: return slot;
    case GateKind::Ccx: return slot == 2 ? 1 : 0;
    default: return 0;
  }
}

// A gate's kind and one of its operand slots in one byte: the kind code in bits 0-4, the slot in
// bits 5-6.
static_assert(kGateKindCount <= 32, "a kind code fits five bits");
constexpr std::uint8_t operand_info(GateKind kind, std::uint32_t slot) {
  return static_cast<std::uint8_t>(gate_kind_code(kind) | (slot << 5));
}
constexpr GateKind info_kind(std::uint8_t info) { return static_cast<GateKind>(info & 31u); }
constexpr std::uint32_t info_slot(std::uint8_t info) { return info >> 5; }

// blocking_parts by operand info.
inline constexpr std::array<std::uint8_t, 128> kBlockingPartsByInfo = [] {
  std::array<std::uint8_t, 128> table{};
  for (GateKind kind : kAllGateKinds) {
    for (std::uint32_t slot = 0; slot < 3; ++slot) table[operand_info(kind, slot)] = blocking_parts(kind, slot);
  }
  return table;
}();

}  // namespace vorn::cancel
