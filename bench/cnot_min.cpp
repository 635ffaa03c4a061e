// Times the CnotMin pass on random Clifford+T circuits built in memory, single-threaded.
// Usage: bench_cnot_min [qubits] [repetitions] [h-weight]
// Gate mix: one in four gates is a cx; the others are drawn from x, s, sdg, z, t, tdg and h, with
// h weighted by h-weight (default 1, the uniform mix; 0 gives long CNOT-dihedral blocks).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_circuits.h"
#include "circuit/circuit.h"
#include "cnot_min/cnot_min.h"
#include "symbolic_angle/context.h"

namespace {

std::uint64_t two_qubit_gates(const vorn::Circuit& circuit) {
  return static_cast<std::uint64_t>(std::count_if(circuit.gates.begin(), circuit.gates.end(),
                                                  [](const vorn::Gate& g) { return g.info().two_qubit; }));
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t qubits = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 64;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  const unsigned h_weight = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;

  for (std::uint64_t gate_count : {std::uint64_t{100000}, std::uint64_t{1000000}}) {
    const vorn::Circuit input =
        vorn::bench::random_clifford_t({.gates = gate_count, .qubits = qubits, .seed = 12345, .h_weight = h_weight});
    double best = 1e300;
    vorn::Circuit output;
    for (int r = 0; r < repetitions; ++r) {
      vorn::AngleContext context = vorn::AngleContext::for_passes();
      const auto start = std::chrono::steady_clock::now();
      output = vorn::cnot_min(input, vorn::kCnotMinMaxWires, vorn::kCnotMinMaxBlockTerms, context);
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      best = std::min(best, elapsed.count());
    }
    std::printf(
        "%8llu gates, %u qubits, h weight %u: best %.3f s (%.1f ns/gate); gates %llu -> %llu, two-qubit %llu -> %llu\n",
        static_cast<unsigned long long>(gate_count), qubits, h_weight, best, best * 1e9 / gate_count,
        static_cast<unsigned long long>(input.gates.size()), static_cast<unsigned long long>(output.gates.size()),
        static_cast<unsigned long long>(two_qubit_gates(input)),
        static_cast<unsigned long long>(two_qubit_gates(output)));
  }
  return 0;
}
