// Times the plain OpenQASM writer on a 1,000,000-gate Clifford+T circuit built in memory.
// Usage: bench_qasm_write [gates] [qubits] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "circuit/circuit.h"
#include "qasm/writer.h"

int main(int argc, char** argv) {
  using namespace vorn;
  // Unparsable arguments read as 0.
  const std::uint64_t gate_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // The cx draw below takes a modulus of qubits - 1, so this expects at least 2 qubits.
  const std::uint32_t qubits = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 5;

  constexpr GateKind kOneQubit[] = {GateKind::H, GateKind::S, GateKind::Sdg, GateKind::T,
                                    GateKind::Tdg, GateKind::X, GateKind::Z};
  std::mt19937_64 random(12345);
  Circuit circuit;
  circuit.num_qubits = qubits;
  circuit.gates.reserve(gate_count);
  for (std::uint64_t i = 0; i < gate_count; ++i) {
    const std::uint32_t a = static_cast<std::uint32_t>(random() % qubits);
    if (random() % 4 == 0) {
      // The partner is drawn from the qubits - 1 other indices and shifted past a, so b never
      // equals a: with a = 5, a draw of 5 becomes 6 and a draw of 4 stays 4.
      std::uint32_t b = static_cast<std::uint32_t>(random() % (qubits - 1));
      if (b >= a) ++b;
      circuit.gates.push_back(Gate::two_qubit(GateKind::Cx, a, b));
    } else {
      // Three gates in four are one-qubit gates, drawn evenly from the seven kinds in kOneQubit.
      circuit.gates.push_back(Gate::one_qubit(kOneQubit[random() % 7], a));
    }
  }

  double best = 1e300;
  std::size_t bytes = 0;
  // Only the fastest run is kept; the byte count is from the last run, and with 0 repetitions it
  // stays 0.
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = emit_qasm(circuit);
    const auto stop = std::chrono::steady_clock::now();
    bytes = text.size();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  // The per-gate time divides by max(gate_count, 1), so a count of 0 prints without dividing by
  // zero.
  std::printf("emit_qasm: %llu gates on %u qubits, %zu bytes, best of %d: %.4f s (%.1f ns/gate)\n",
              static_cast<unsigned long long>(gate_count), qubits, bytes, repetitions, best,
              best * 1e9 / static_cast<double>(std::max<std::uint64_t>(gate_count, 1)));
  return 0;
}
