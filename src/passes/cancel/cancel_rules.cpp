/*
 * Decides operand equality and commutation for gate cancellation. operand_key puts a gate's qubits
 * in a canonical order so that comparing keys compares operands; same_gate tests cz and ccx
 * control orders directly and uses the key only for ccz; phase_run_index turns a phase gate or an
 * exact rz into a phase index mod 8; commutes_past and qubit_part give the same commutation rule
 * whole and per qubit. Kinds outside each function's cases raise an internal fault.
 */
#include "cancel/cancel_rules.h"

#include <algorithm>

#include "support/fault.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/rational.h"

namespace vorn::cancel {
namespace {

bool touches(const Gate& gate, std::uint32_t qubit) {
  for (std::uint32_t q : gate.qubits()) {
    if (q == qubit) return true;
  }
  return false;
}

bool is_one_of(std::uint32_t qubit, std::uint32_t a, std::uint32_t b) { return qubit == a || qubit == b; }

bool is_one_of(std::uint32_t qubit, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return qubit == a || qubit == b || qubit == c;
}

}  // namespace

// Slots past the gate's qubit count stay 0. For example cz(3,1) and cz(1,3) both give q = {1,3,0},
// while ccx sorts only slots 0 and 1, so its target stays in slot 2.
OperandKey operand_key(const Gate& gate) {
  OperandKey key;
  key.kind = gate_kind_code(gate.kind());
  const auto qubits = gate.qubits();
  std::copy(qubits.begin(), qubits.end(), key.q);
  switch (gate.kind()) {
    case GateKind::Cz:
      if (key.q[0] > key.q[1]) std::swap(key.q[0], key.q[1]);
      break;
    case GateKind::Ccx:
      if (key.q[0] > key.q[1]) std::swap(key.q[0], key.q[1]);
      break;
    case GateKind::Ccz: std::sort(key.q, key.q + 3); break;
    default: break;
  }
  return key;
}

// Every other kind compares slot by slot, so cx(0,1) and cx(1,0) are different gates.
bool same_gate(const Gate& a, const Gate& b) {
  if (a.kind() != b.kind()) return false;
  const auto qa = a.qubits();
  const auto qb = b.qubits();
  switch (a.kind()) {
    case GateKind::Cz: return (qa[0] == qb[0] && qa[1] == qb[1]) || (qa[0] == qb[1] && qa[1] == qb[0]);
    case GateKind::Ccx:
      return qa[2] == qb[2] && ((qa[0] == qb[0] && qa[1] == qb[1]) || (qa[0] == qb[1] && qa[1] == qb[0]));
    case GateKind::Ccz: return operand_key(a) == operand_key(b);
    default: return std::equal(qa.begin(), qa.end(), qb.begin());
  }
}

bool same_ordered_operands(const Gate& a, const Gate& b) {
  if (a.kind() != b.kind()) return false;
  const auto qa = a.qubits();
  const auto qb = b.qubits();
  return std::equal(qa.begin(), qa.end(), qb.begin(), qb.end());
}

// Anything other than rz must be s, sdg, z, t or tdg, or the call faults. An rz gives nullopt when
// its angle has no pi coefficient or rational_quarter_pi_index finds no exact multiple of pi/4 mod
// 8.
std::optional<std::uint32_t> phase_run_index(const Gate& gate) {
  if (gate.kind() != GateKind::Rz) {
    if (const std::optional<std::uint32_t> k = phase_index(gate.kind())) return k;
    internal_fault("phase_run_index: not a phase gate");
  }
  const Angle& angle = *gate.angle();
  if (angle.tag() == Angle::Tag::Rational && angle.numerator() == 0) return 0;
  if (const std::optional<Rational> r = pi_coefficient(angle)) return rational_quarter_pi_index(*r, 8);
  return std::nullopt;
}

// `phase` covers s, sdg, z, t, tdg and rz, which are all diagonal, so the answer depends only on
// which qubit of `gate` they sit on.
bool commutes_past(const Gate& gate, const Gate& later) {
  const GateKind kind = later.kind();
  const bool phase = kPhaseRunKinds.contains(kind);
  switch (gate.kind()) {
    case GateKind::Cx: {
      const std::uint32_t c = gate.qubit(0), t = gate.qubit(1);
      if (kind == GateKind::X) return later.qubit() == t;
      if (phase) return later.qubit() == c;
      // Two cx commute unless one's target is the other's control: cx(0,1) passes cx(0,2) but not
      // cx(1,2).
      if (kind == GateKind::Cx) return !(later.control() == t || later.target() == c);
      if (kind == GateKind::Cz || kind == GateKind::Ccz) return !touches(later, t);
      return false;  // ccx always touches c or t; every other kind blocks
    }
    case GateKind::Cz: {
      const std::uint32_t a = gate.qubit(0), b = gate.qubit(1);
      // A cz is diagonal, so it passes every diagonal gate. A cx or ccx blocks it only when its
      // target lies on a cz qubit.
      if (phase || kind == GateKind::Cz || kind == GateKind::Ccz) return true;
      if (kind == GateKind::Cx) return !is_one_of(later.target(), a, b);
      if (kind == GateKind::Ccx) return !is_one_of(later.qubit(2), a, b);
      return false;
    }
    case GateKind::Ccx: {
      const std::uint32_t c1 = gate.qubit(0), c2 = gate.qubit(1), t = gate.qubit(2);
      if (kind == GateKind::X) return later.qubit() == t;
      if (phase) return later.qubit() != t;
      if (kind == GateKind::Cx) return !(is_one_of(later.target(), c1, c2) || later.control() == t);
      if (kind == GateKind::Cz || kind == GateKind::Ccz) return !touches(later, t);
      if (kind == GateKind::Ccx) {
        // Two ccx commute unless either one's target is a control of the other.
        return !(is_one_of(later.qubit(2), c1, c2) || is_one_of(t, later.qubit(0), later.qubit(1)));
      }
      return false;
    }
    case GateKind::Ccz: {
      const std::uint32_t a = gate.qubit(0), b = gate.qubit(1), c = gate.qubit(2);
      if (phase || kind == GateKind::Cz || kind == GateKind::Ccz) return true;
      if (kind == GateKind::Cx) return !is_one_of(later.target(), a, b, c);
      if (kind == GateKind::Ccx) return !is_one_of(later.qubit(2), a, b, c);
      return false;
    }
    default: internal_fault("commutes_past: not a cx, cz, ccx or ccz");
  }
}

// Slot numbers follow the operand order: cx control in slot 0, ccx target in slot 2.
QubitPart qubit_part(GateKind kind, std::uint32_t slot) {
  switch (kind) {
    case GateKind::Cx: return slot == 0 ? QubitPart::CxControl : QubitPart::CxTarget;
    case GateKind::Ccx: return slot == 2 ? QubitPart::CcxTarget : QubitPart::ZSide;
    case GateKind::Cz:
    case GateKind::Ccz: return QubitPart::ZSide;
    default: internal_fault("qubit_part: not a cx, cz, ccx or ccz");
  }
}

}  // namespace vorn::cancel
