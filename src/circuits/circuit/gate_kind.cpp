/*
 * Name lookup and the text form of gate-kind sets, both driven by the header's generated tables.
 */
#include "circuit/gate_kind.h"

namespace vorn {

std::optional<GateKind> gate_kind_from_name(std::string_view name) {
  for (GateKind kind : kGateKindsByBit) {
    // Linear scan in set-bit order; the first exact match is returned.
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string GateKindSet::to_string() const {
  std::string text = "{";
  bool first = true;
  for (uint32_t bit = 0; bit < kGateKindCount; ++bit) {
    if (!((bits_ >> bit) & 1u)) continue;
    if (!first) text += ", ";
    text += gate_kind_name(bit);
    first = false;
  }
  text += "}";
  return text;
}

}  // namespace vorn
