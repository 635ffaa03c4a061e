/*
 * Maps MURM gate codes to gate kinds and gate records, and reduces codes to one canonical form.
 * murm_code_canonical first zeroes the operand bytes the tag does not use through
 * murm_code_without_unused_operands, then sorts the symmetric operands. murm_code_gate takes the
 * kind from murm_tag_gate_kind and the operand count from murm_tag_arity.
 */
#include "murm_table/murm_gate_code.h"

#include <algorithm>
#include <string>

#include "support/fault.h"

namespace vorn {

std::optional<GateKind> murm_tag_gate_kind(std::uint8_t tag) {
  switch (static_cast<MurmTag>(tag)) {
    case MurmTag::H: return GateKind::H;
    case MurmTag::X: return GateKind::X;
    case MurmTag::Z: return GateKind::Z;
    case MurmTag::S: return GateKind::S;
    case MurmTag::Sdg: return GateKind::Sdg;
    case MurmTag::T: return GateKind::T;
    case MurmTag::Tdg: return GateKind::Tdg;
    case MurmTag::Cx: return GateKind::Cx;
    case MurmTag::Cz: return GateKind::Cz;
    case MurmTag::Ccx: return GateKind::Ccx;
    case MurmTag::Ccz: return GateKind::Ccz;
    // The root, and any tag byte that matches no enumerator, falls through to the empty result.
    case MurmTag::Root: break;
  }
  return std::nullopt;
}

MurmGateCode murm_code_without_unused_operands(MurmGateCode code) {
  switch (murm_tag_arity(code.tag_byte())) {
    // Arity 1 keeps the tag and q0: 0x03020105 (t on q0 = 1, with stray bytes) becomes 0x00000105.
    case 1: return MurmGateCode::from_raw(code.value & 0x0000FFFFu);
    case 2: return MurmGateCode::from_raw(code.value & 0x00FFFFFFu);
    // Arity 3 uses every byte; the root and unknown tags (arity 0) come back unchanged.
    default: return code;
  }
}

MurmGateCode murm_code_canonical(MurmGateCode code) {
  const MurmGateCode cleared = murm_code_without_unused_operands(code);
  std::uint8_t q[3] = {cleared.q0(), cleared.q1(), cleared.q2()};
  switch (cleared.tag()) {
    case MurmTag::Cz: std::sort(q, q + 2); break;
    // Only the two controls are sorted, so make(Ccx, 2, 0, 1) becomes q = {0, 2, 1} with target 1
    // kept.
    case MurmTag::Ccx: std::sort(q, q + 2); break;
    case MurmTag::Ccz: std::sort(q, q + 3); break;
    default: return cleared;
  }
  return MurmGateCode::make(cleared.tag(), q[0], q[1], q[2]);
}

Gate murm_code_gate(MurmGateCode code) {
  const std::optional<GateKind> kind = murm_tag_gate_kind(code.tag_byte());
  // The root and unknown tags have no kind, so they can never become a gate record.
  if (!kind) {
    unreachable("MURM gate tag " + std::to_string(code.tag_byte()) + " has no gate");
  }
  switch (murm_tag_arity(code.tag_byte())) {
    case 1: return Gate::one_qubit(*kind, code.q0());
    case 2: return Gate::two_qubit(*kind, code.q0(), code.q1());
    default: return Gate::three_qubit(*kind, code.q0(), code.q1(), code.q2());
  }
}

}  // namespace vorn
