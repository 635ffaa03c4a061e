#pragma once
// The gate codes of the MURM table: a 32-bit word whose bytes, from the least significant, are
// [tag, q0, q1, q2]. Operand bytes are local qubit numbers 0..w-1 within a table width; local qubit
// q is row bit w-1-q of a width-w unitary.
//
//   tag  gate  operands                      tag  gate  operands
//   0    h     q0                            7    cx    q0 control, q1 target
//   1    x     q0                            8    cz    q0 < q1
//   2    z     q0                            9    ccx   q0 < q1 controls, q2 target
//   3    s     q0                            10   ccz   q0 < q1 < q2
//   4    sdg   q0                            255  none (the root node)
//   5    t     q0
//   6    tdg   q0
//
// Operand bytes the gate does not use are zero in every code the table build creates.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "circuit/gate.h"
#include "circuit/gate_kind.h"

namespace vorn {

enum class MurmTag : std::uint8_t {
  H = 0,
  X = 1,
  Z = 2,
  S = 3,
  Sdg = 4,
  T = 5,
  Tdg = 6,
  Cx = 7,
  Cz = 8,
  Ccx = 9,
  Ccz = 10,
  Root = 255,
};

inline constexpr std::uint8_t kMurmMaxGateTag = 10;

struct MurmGateCode {
  std::uint32_t value = 0x000000FF;  // the root code

  static constexpr MurmGateCode root() { return MurmGateCode{0x000000FF}; }
  static constexpr MurmGateCode from_raw(std::uint32_t raw) { return MurmGateCode{raw}; }
  static constexpr MurmGateCode make(MurmTag tag, std::uint8_t q0 = 0, std::uint8_t q1 = 0, std::uint8_t q2 = 0) {
    return MurmGateCode{static_cast<std::uint32_t>(tag) | (std::uint32_t{q0} << 8) | (std::uint32_t{q1} << 16) |
                        (std::uint32_t{q2} << 24)};
  }

  constexpr std::uint8_t tag_byte() const { return static_cast<std::uint8_t>(value); }
  constexpr MurmTag tag() const { return static_cast<MurmTag>(tag_byte()); }
  constexpr std::uint8_t q0() const { return static_cast<std::uint8_t>(value >> 8); }
  constexpr std::uint8_t q1() const { return static_cast<std::uint8_t>(value >> 16); }
  constexpr std::uint8_t q2() const { return static_cast<std::uint8_t>(value >> 24); }
  constexpr bool is_root() const { return tag_byte() == 0xFF; }

  constexpr bool operator==(const MurmGateCode&) const = default;
};

// Codes of tags below 16 and operands below 8 (every code a table of at most 5 qubits holds) have a
// dense 13-bit slot: tag | q0 << 4 | q1 << 7 | q2 << 10; absent for any other code.
inline constexpr std::size_t kMurmCodeSlots = std::size_t{1} << 13;
constexpr std::optional<std::size_t> murm_code_slot(MurmGateCode code) {
  const std::uint32_t raw = code.value;
  if ((raw & 0xF8F8F8F0u) != 0) return std::nullopt;
  return std::size_t{raw & 0xFu} | std::size_t{raw >> 8 & 7u} << 4 | std::size_t{raw >> 16 & 7u} << 7 |
         std::size_t{raw >> 24 & 7u} << 10;
}

// Operands a gate tag uses: 1 for tags 0..6, 2 for 7..8, 3 for 9..10, 0 otherwise.
constexpr unsigned murm_tag_arity(std::uint8_t tag) { return tag <= 6 ? 1u : tag <= 8 ? 2u : tag <= 10 ? 3u : 0u; }

// The gate kind of a gate tag 0..10; absent for any other tag byte.
std::optional<GateKind> murm_tag_gate_kind(std::uint8_t tag);

// The code with the operand bytes that its tag does not use forced to zero (tags 0..6 keep tag and
// q0, tags 7..8 keep tag, q0, q1; every other tag, the root's included, keeps all four bytes).
MurmGateCode murm_code_without_unused_operands(MurmGateCode code);

// The canonical form of a gate code: unused operand bytes zero, cz operands ascending, ccx
// controls ascending (target kept), ccz operands ascending. Codes with other tags are unchanged.
MurmGateCode murm_code_canonical(MurmGateCode code);

// The gate record of a code on local qubits: h, x, z, s, sdg, t, tdg on q0; cx(q0, q1); cz(q0, q1);
// ccx(q0, q1, q2); ccz(q0, q1, q2). The root and unknown tags are internal faults.
Gate murm_code_gate(MurmGateCode code);

}  // namespace vorn
