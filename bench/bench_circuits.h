#pragma once
// The random Clifford+T circuits the pass benchmarks time: one gate in four a cx, the rest drawn
// evenly from x, s, sdg, z, t, tdg and `h_weight` copies of h.
#include <cstdint>
#include <random>
#include <vector>

#include "circuit/circuit.h"

namespace vorn::bench {

struct RandomCircuitShape {
  std::uint64_t gates = 1000000;
  std::uint32_t qubits = 64;
  std::uint64_t seed = 1;
  unsigned h_weight = 1;
  // The declared register; the used qubits are spread evenly over it when it is larger.
  std::uint64_t declared_qubits = 0;
};

inline Circuit random_clifford_t(const RandomCircuitShape& shape) {
  std::vector<GateKind> one_qubit = {GateKind::X, GateKind::S, GateKind::Sdg, GateKind::Z, GateKind::T, GateKind::Tdg};
  one_qubit.insert(one_qubit.end(), shape.h_weight, GateKind::H);
  const std::uint64_t declared = shape.declared_qubits > shape.qubits ? shape.declared_qubits : shape.qubits;
  const std::uint64_t stride = declared / shape.qubits;
  std::mt19937_64 random(shape.seed);
  auto spread = [&](std::uint64_t q) { return static_cast<std::uint32_t>(q * stride); };
  Circuit circuit;
  circuit.num_qubits = declared;
  circuit.gates.reserve(shape.gates);
  for (std::uint64_t i = 0; i < shape.gates; ++i) {
    const std::uint64_t a = random() % shape.qubits;
    if (random() % 4 == 0) {
      std::uint64_t b = random() % (shape.qubits - 1);
      if (b >= a) ++b;
      circuit.gates.push_back(Gate::two_qubit(GateKind::Cx, spread(a), spread(b)));
    } else {
      circuit.gates.push_back(Gate::one_qubit(one_qubit[random() % one_qubit.size()], spread(a)));
    }
  }
  return circuit;
}

}  // namespace vorn::bench
