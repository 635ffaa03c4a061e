// Times PhaseFoldPauli on random Clifford+T circuits built in memory, single-threaded.
// Usage: bench_phase_fold_pauli [qubits] [repetitions] [gates...]
// (default: 64 qubits, best of 3, 100000 and 1000000 gates)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_circuits.h"
#include "circuit/circuit.h"
#include "phase_fold_pauli/phase_fold_pauli.h"
#include "symbolic_angle/context.h"

namespace {

using namespace vorn;

// Adds up the t_count field of each gate's info record, so every gate kind contributes whatever
// its record declares; an empty circuit gives 0.
std::uint64_t t_count(const Circuit& circuit) {
  std::uint64_t count = 0;
  for (const Gate& gate : circuit.gates) count += gate.info().t_count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t qubits = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 64;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::uint64_t> sizes;
  // Every argument from the third on is one gate count, run in the order given; text that strtoull
  // cannot read becomes 0, which builds an empty circuit.
  for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000, 1000000};

  for (const std::uint64_t gate_count : sizes) {
    // The fixed seed 12345 gives each size the same circuit on every run; h_weight 1 and
    // declared_qubits 0 keep their defaults, so the register is exactly `qubits` wide.
    const Circuit circuit = bench::random_clifford_t({.gates = gate_count, .qubits = qubits, .seed = 12345});
    double best = 1e300;
    Circuit output;
    for (int r = 0; r < repetitions; ++r) {
      // Each repetition makes a new context, so no run starts from angles an earlier run recorded
      // in it.
      AngleContext context = AngleContext::for_passes();
      const auto start = std::chrono::steady_clock::now();
      output = phase_fold_pauli(circuit, context);
      const auto stop = std::chrono::steady_clock::now();
      // Only the fastest repetition is kept; with 0 repetitions best stays 1e300 and output stays
      // an empty circuit.
      best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    // The per-gate time divides by max(gate_count, 1), so a size of 0 prints without dividing by
    // zero.
    std::printf(
        "phase_fold_pauli: %llu gates on %u qubits -> %zu gates, T count %llu -> %llu, best of %d: "
        "%.4f s (%.1f ns/gate)\n",
        static_cast<unsigned long long>(gate_count), qubits, output.gates.size(),
        static_cast<unsigned long long>(t_count(circuit)), static_cast<unsigned long long>(t_count(output)),
        repetitions, best, best * 1e9 / static_cast<double>(std::max<std::uint64_t>(gate_count, 1)));
  }
  return 0;
}
