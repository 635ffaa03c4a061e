#pragma once
// The 27 gate kinds, their per-kind properties and the 32-bit gate-kind set.
//
// Every per-kind fact lives in the single list VORN_GATE_KINDS below; the enum, the property table
// and the set's bit order are all generated from it, so code elsewhere asks this header instead of
// repeating a switch over kinds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn {

// One row per kind, in stored order (the row index is the kind's code). Columns:
//   enumerator, name (also the OpenQASM gate name), qubit operands, classical-bit operand,
//   carries an angle, counts as a two-qubit gate, T-count contribution, counts as an rz,
//   bit in GateKindSet.
// The set's bit order starts h, x, z, s, sdg; from bit 5 on the bit equals the code.
// ccx, ccz and cswap are deliberately not "two-qubit gates"; p is not an rz.
#define VORN_GATE_KINDS(ROW)                                   \
  ROW(X, "x", 1, false, false, false, 0, false, 1)             \
  ROW(H, "h", 1, false, false, false, 0, false, 0)             \
  ROW(S, "s", 1, false, false, false, 0, false, 3)             \
  ROW(Sdg, "sdg", 1, false, false, false, 0, false, 4)         \
  ROW(Z, "z", 1, false, false, false, 0, false, 2)             \
  ROW(T, "t", 1, false, false, false, 1, false, 5)             \
  ROW(Tdg, "tdg", 1, false, false, false, 1, false, 6)         \
  ROW(Rz, "rz", 1, false, true, false, 0, true, 7)             \
  ROW(Cx, "cx", 2, false, false, true, 0, false, 8)            \
  ROW(Cz, "cz", 2, false, false, true, 0, false, 9)            \
  ROW(Ccx, "ccx", 3, false, false, false, 0, false, 10)        \
  ROW(Ccz, "ccz", 3, false, false, false, 0, false, 11)        \
  ROW(Measure, "measure", 1, true, false, false, 0, false, 12) \
  ROW(Reset, "reset", 1, false, false, false, 0, false, 13)    \
  ROW(P, "p", 1, false, true, false, 0, false, 14)             \
  ROW(Y, "y", 1, false, false, false, 0, false, 15)            \
  ROW(Sx, "sx", 1, false, false, false, 0, false, 16)          \
  ROW(Rx, "rx", 1, false, true, false, 0, false, 17)           \
  ROW(Ry, "ry", 1, false, true, false, 0, false, 18)           \
  ROW(Swap, "swap", 2, false, false, true, 0, false, 19)       \
  ROW(Cy, "cy", 2, false, false, true, 0, false, 20)           \
  ROW(Cp, "cp", 2, false, true, true, 0, false, 21)            \
  ROW(Crx, "crx", 2, false, true, true, 0, false, 22)          \
  ROW(Cry, "cry", 2, false, true, true, 0, false, 23)          \
  ROW(Crz, "crz", 2, false, true, true, 0, false, 24)          \
  ROW(Ch, "ch", 2, false, false, true, 0, false, 25)           \
  ROW(Cswap, "cswap", 3, false, false, false, 0, false, 26)

enum class GateKind : uint32_t {
#define VORN_GATE_KIND_ENUMERATOR(id, name, qubits, clbit, angle, two_qubit, t_count, rz, bit) id,
  VORN_GATE_KINDS(VORN_GATE_KIND_ENUMERATOR)
#undef VORN_GATE_KIND_ENUMERATOR
};

inline constexpr uint32_t kGateKindCount = 0
#define VORN_GATE_KIND_COUNT(id, name, qubits, clbit, angle, two_qubit, t_count, rz, bit) +1
    VORN_GATE_KINDS(VORN_GATE_KIND_COUNT)
#undef VORN_GATE_KIND_COUNT
    ;
static_assert(kGateKindCount == 27);

struct GateKindInfo {
  std::string_view name;
  uint32_t qubit_operands;  // 1 to 3
  bool has_clbit;           // measure: one classical bit after the qubit
  bool has_angle;           // the parametric kinds: an Angle after the qubits
  bool two_qubit;           // counted in CircuitMetrics::two_qubit_gates
  uint32_t t_count;         // contribution to CircuitMetrics::t_count
  bool counts_as_rz;        // counted in CircuitMetrics::rz_count
  uint32_t set_bit;         // bit in GateKindSet
};

inline constexpr std::array<GateKindInfo, kGateKindCount> kGateKindTable = {{
#define VORN_GATE_KIND_INFO(id, name, qubits, clbit, angle, two_qubit, t_count, rz, bit) \
  {name, qubits, clbit, angle, two_qubit, t_count, rz, bit},
    VORN_GATE_KINDS(VORN_GATE_KIND_INFO)
#undef VORN_GATE_KIND_INFO
}};

// All kinds in stored order, for loops over kinds.
inline constexpr std::array<GateKind, kGateKindCount> kAllGateKinds = {{
#define VORN_GATE_KIND_VALUE(id, name, qubits, clbit, angle, two_qubit, t_count, rz, bit) GateKind::id,
    VORN_GATE_KINDS(VORN_GATE_KIND_VALUE)
#undef VORN_GATE_KIND_VALUE
}};

constexpr uint32_t gate_kind_code(GateKind kind) { return static_cast<uint32_t>(kind); }
constexpr const GateKindInfo& gate_kind_info(GateKind kind) { return kGateKindTable[gate_kind_code(kind)]; }

// The kind's name, e.g. "sdg".
constexpr std::string_view kind_name(GateKind kind) { return gate_kind_info(kind).name; }

// The kind's bit in GateKindSet.
constexpr uint32_t gate_kind_bit(GateKind kind) { return gate_kind_info(kind).set_bit; }

// A rotation: a parametric kind on one qubit (rz, p, rx, ry).
constexpr bool is_rotation(GateKind kind) {
  return gate_kind_info(kind).has_angle && gate_kind_info(kind).qubit_operands == 1;
}
// A controlled rotation: a parametric kind on two qubits (cp, crx, cry, crz).
constexpr bool is_controlled_rotation(GateKind kind) {
  return gate_kind_info(kind).has_angle && gate_kind_info(kind).qubit_operands == 2;
}

namespace gate_kind_detail {
constexpr std::array<GateKind, kGateKindCount> kinds_by_bit() {
  std::array<GateKind, kGateKindCount> by_bit{};
  for (GateKind kind : kAllGateKinds) by_bit[gate_kind_bit(kind)] = kind;
  return by_bit;
}
}  // namespace gate_kind_detail

// Kinds indexed by their GateKindSet bit (h, x, z, s, sdg, t, ...).
inline constexpr std::array<GateKind, kGateKindCount> kGateKindsByBit = gate_kind_detail::kinds_by_bit();

// The kind whose GateKindSet bit is `bit`; `bit` must be below kGateKindCount.
constexpr GateKind gate_kind_from_bit(uint32_t bit) { return kGateKindsByBit[bit]; }

// The name of the kind with GateKindSet bit `bit` (indexed by bit, not by code); `bit` must be
// below kGateKindCount.
constexpr std::string_view gate_kind_name(uint32_t bit) { return kind_name(gate_kind_from_bit(bit)); }

// The kind with this exact (case-sensitive) name, if any.
std::optional<GateKind> gate_kind_from_name(std::string_view name);

// A set of gate kinds as 32 bits in GateKindSet bit order; bits 27 to 31 stay clear.
class GateKindSet {
 public:
  constexpr GateKindSet() = default;
  static constexpr GateKindSet from_bits(uint32_t bits) { return GateKindSet(bits & kAllBits); }
  static constexpr GateKindSet of(std::initializer_list<GateKind> kinds) {
    GateKindSet set;
    for (GateKind kind : kinds) set.insert(kind);
    return set;
  }

  constexpr uint32_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(GateKind kind) const { return (bits_ >> gate_kind_bit(kind)) & 1u; }
  constexpr bool intersects(GateKindSet other) const { return (bits_ & other.bits_) != 0; }
  constexpr bool is_subset_of(GateKindSet other) const { return (bits_ & ~other.bits_) == 0; }
  constexpr void insert(GateKind kind) { bits_ |= 1u << gate_kind_bit(kind); }

  constexpr GateKindSet operator|(GateKindSet o) const { return GateKindSet(bits_ | o.bits_); }
  constexpr GateKindSet operator&(GateKindSet o) const { return GateKindSet(bits_ & o.bits_); }
  // Set difference: the kinds of this set that are not in `o`.
  constexpr GateKindSet without(GateKindSet o) const { return GateKindSet(bits_ & ~o.bits_); }
  constexpr GateKindSet& operator|=(GateKindSet o) {
    bits_ |= o.bits_;
    return *this;
  }
  constexpr bool operator==(const GateKindSet&) const = default;

  // "{h, x, cx}": the names of the members in ascending bit order; the empty set is "{}".
  std::string to_string() const;

 private:
  static constexpr uint32_t kAllBits = (1u << kGateKindCount) - 1;
  constexpr explicit GateKindSet(uint32_t bits) : bits_(bits) {}
  uint32_t bits_ = 0;
};

// Named sets used by the driver, the pipelines and SuperOpt.
inline constexpr GateKindSet kBaseSuperOptBasis = GateKindSet::of(
    {GateKind::H, GateKind::X, GateKind::Z, GateKind::S, GateKind::Sdg, GateKind::T, GateKind::Tdg, GateKind::Cx});
inline constexpr GateKindSet kOptionalSuperOptKinds = GateKindSet::of({GateKind::Cz, GateKind::Ccx, GateKind::Ccz});
inline constexpr GateKindSet kToffoliDecompositionKinds =
    GateKindSet::of({GateKind::Ccx, GateKind::Ccz, GateKind::Cswap});
inline constexpr GateKindSet kCzDecompositionKinds = GateKindSet::of({GateKind::Cz});
inline constexpr GateKindSet kRotationDecompositionKinds = GateKindSet::of(
    {GateKind::Rz, GateKind::P, GateKind::Rx, GateKind::Ry, GateKind::Cp, GateKind::Crx, GateKind::Cry, GateKind::Crz});
inline constexpr GateKindSet kMurmBasisKinds = kBaseSuperOptBasis | kOptionalSuperOptKinds;

static_assert(kBaseSuperOptBasis.bits() == 0x17f);
static_assert(kOptionalSuperOptKinds.bits() == 0xe00);
static_assert(kToffoliDecompositionKinds.bits() == 0x4000c00);
static_assert(kCzDecompositionKinds.bits() == 0x200);
static_assert(kRotationDecompositionKinds.bits() == 0x1e64080);
static_assert(kMurmBasisKinds.bits() == 0xf7f);

}  // namespace vorn
