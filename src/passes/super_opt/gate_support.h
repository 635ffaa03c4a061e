#pragma once
// The qubits a gate acts on, as the SuperOpt sweep sees them.
#include <array>
#include <cstddef>
#include <cstdint>

#include "circuit/gate.h"

namespace vorn {

// The distinct qubits of a gate in ascending order (one to three; a measure's classical bit is not
// a qubit).
struct GateSupport {
  std::array<std::uint32_t, 3> qubits{};
  std::uint8_t count = 0;

  const std::uint32_t* begin() const { return qubits.data(); }
  const std::uint32_t* end() const { return qubits.data() + count; }
  std::size_t size() const { return count; }
  std::uint32_t operator[](std::size_t i) const { return qubits[i]; }
};

GateSupport gate_support(const Gate& gate);

}  // namespace vorn
