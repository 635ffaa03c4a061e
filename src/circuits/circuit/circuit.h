#pragma once
// A circuit: a flat gate list over one qubit index space and one classical-bit index space.
// Passes never change their input circuit; each returns a new one with the same counts.
#include <cstdint>
#include <vector>

#include "circuit/gate.h"

namespace vorn {

struct Circuit {
  std::vector<Gate> gates;
  // Every qubit operand is below num_qubits and every classical bit below num_clbits; both are
  // at most 4294967295 (the reader refuses more).
  std::uint64_t num_qubits = 0;
  std::uint64_t num_clbits = 0;
};

}  // namespace vorn
