// Times gate cancellation on random Clifford+T circuits over 64 qubits (10^5 and 10^6 gates by
// default) and on two shapes that make a literal commutation scan quadratic, and reports the peak
// heap the pass itself allocates, per input gate.
// Usage: bench_cancel_gates [repetitions]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "bench_circuits.h"
#include "cancel/cancel_gates.h"
#include "circuit/circuit.h"

namespace {

// Heap accounting: every allocation goes through these, so the peak above a baseline is exact.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(std::size_t bytes) {
  const std::size_t live = g_live.fetch_add(bytes) + bytes;
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

void* operator new(std::size_t bytes) {
  // The size sits in front of the block so that delete can account for it.
  void* block = std::malloc(bytes + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = bytes;
  note_alloc(bytes);
  return static_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - 16;
  g_live.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace vorn;

// cx gates fanning out from qubit 0 to `gate_count` different targets, then the same again: every
// cx has to look past all the others to find its partner.
Circuit shared_control_fan(std::uint64_t gate_count) {
  Circuit circuit;
  const auto targets = static_cast<std::uint32_t>(gate_count / 2);
  circuit.num_qubits = targets + 1;
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t t = 1; t <= targets; ++t) circuit.gates.push_back(Gate::two_qubit(GateKind::Cx, 0, t));
  }
  return circuit;
}

// A cz between every pair of m qubits, a t on every qubit, then a second clique in another order:
// every cz crosses about m commuting gates on each of its qubits before its partner.
Circuit cz_clique_twice(std::uint32_t m) {
  Circuit circuit;
  circuit.num_qubits = m;
  for (std::uint32_t a = 0; a < m; ++a) {
    for (std::uint32_t b = a + 1; b < m; ++b) circuit.gates.push_back(Gate::two_qubit(GateKind::Cz, a, b));
  }
  for (std::uint32_t a = 0; a < m; ++a) circuit.gates.push_back(Gate::one_qubit(GateKind::T, a));
  for (std::uint32_t b = m; b-- > 1;) {
    for (std::uint32_t a = 0; a < b; ++a) circuit.gates.push_back(Gate::two_qubit(GateKind::Cz, b, a));
  }
  return circuit;
}

// Prints one line and returns the best time in seconds.
double measure(const char* name, const Circuit& circuit, int repetitions) {
  double best = 1e300;
  std::size_t out_gates = 0;
  std::size_t peak_extra = 0;
  for (int r = 0; r < repetitions; ++r) {
    AngleContext context = AngleContext::for_passes();
    const std::size_t baseline = g_live.load();
    g_peak.store(baseline);
    const auto start = std::chrono::steady_clock::now();
    const Circuit out = cancel_gates(circuit, context);
    const auto stop = std::chrono::steady_clock::now();
    peak_extra = g_peak.load() - baseline;
    out_gates = out.gates.size();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  const double n = static_cast<double>(std::max<std::size_t>(circuit.gates.size(), 1));
  const double input_bytes = static_cast<double>(circuit.gates.capacity() * sizeof(Gate));
  std::printf(
      "%-34s %8zu -> %8zu gates  best of %d: %8.4f s (%6.1f ns/gate)  peak heap of the pass %6.1f B/gate"
      " (%6.1f with the input)\n",
      name, circuit.gates.size(), out_gates, repetitions, best, best * 1e9 / n, static_cast<double>(peak_extra) / n,
      (static_cast<double>(peak_extra) + input_bytes) / n);
  return best;
}

void measure_scaling(const char* name, const Circuit& small, const Circuit& large, int repetitions) {
  const double t_small = measure(name, small, repetitions);
  const double t_large = measure(name, large, repetitions);
  std::printf("%-34s %.1fx the gates cost %.1fx the time\n", name,
              static_cast<double>(large.gates.size()) / static_cast<double>(small.gates.size()), t_large / t_small);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 3;
  // An optional second argument picks one shape: random, fan or clique.
  const std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "random") {
    measure_scaling("random Clifford+T, 64 qubits", bench::random_clifford_t({.gates = 100000}),
                    bench::random_clifford_t({.gates = 1000000}), repetitions);
  }
  if (only.empty() || only == "fan") {
    measure_scaling("cx fan from one control", shared_control_fan(100000), shared_control_fan(1000000), repetitions);
  }
  if (only.empty() || only == "clique") {
    measure_scaling("cz clique twice, 316 / 1000 qubits", cz_clique_twice(316), cz_clique_twice(1000), repetitions);
  }
  return 0;
}
