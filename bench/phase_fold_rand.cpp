// Times randomized phase folding on random Clifford+T circuits over 64 qubits, single-threaded,
// and counts the heap allocations one run makes (to show none happen per gate). Times are the
// thread's CPU time, which other work on a shared machine disturbs less than the wall clock.
//
//   bench_phase_fold_rand [repeats]
#include <time.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bench_circuits.h"
#include "circuit/circuit.h"
#include "phase_fold_rand/phase_fold_rand.h"
#include "symbolic_angle/context.h"

namespace {
// Counts calls to the replaced operator new below; measure reads it before and after one pass run,
// and the difference is that run's allocations, including those of the circuit it returns.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Replaces plain global new for the whole program. A request of 0 bytes asks malloc for 1, so a
// distinct non-null pointer comes back, and a failed malloc throws bad_alloc. Frees are not
// counted.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// CPU time of the calling thread in milliseconds; time other threads or processes spend is not
// included.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

using vorn::Circuit;
using vorn::Gate;
using vorn::GateKind;

struct Measurement {
  double best_ms;
  double median_ms;
  std::uint64_t allocations;
  std::size_t output_gates;
};

// Expects repeats of at least 1, which main ensures with max(1, ...). The allocation count and
// output size come from the last repeat only.
Measurement measure(const Circuit& circuit, int repeats) {
  std::vector<double> times;
  std::uint64_t allocations = 0;
  std::size_t output_gates = 0;
  for (int r = 0; r < repeats; ++r) {
    vorn::AngleContext context = vorn::AngleContext::for_passes();
    const std::uint64_t before = g_allocations.load();
    const double start = thread_cpu_ms();
    Circuit out = vorn::phase_fold_rand(circuit, context);
    const double stop = thread_cpu_ms();
    allocations = g_allocations.load() - before;
    output_gates = out.gates.size();
    times.push_back(stop - start);
  }
  // After sorting, front is the best time and index size/2 the median: with 7 repeats that is
  // index 3, the fourth fastest; with an even count it is the upper of the two middle values.
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2], allocations, output_gates};
}

void report(const char* label, const Circuit& circuit, int repeats) {
  const Measurement m = measure(circuit, repeats);
  // The per-gate figure uses the median, not the best time.
  std::printf("%-34s gates %8zu -> %8zu  best %8.2f ms  median %8.2f ms CPU  %6.1f ns/gate  allocations %llu\n", label,
              circuit.gates.size(), m.output_gates, m.best_ms, m.median_ms,
              m.median_ms * 1e6 / static_cast<double>(circuit.gates.size()),
              static_cast<unsigned long long>(m.allocations));
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // With declared_qubits 64 equal to the 64 used qubits the stride is 1. In the 4294967295 rows
  // the stride is 4294967295 / 64 = 67108863, so the highest index is 63 * 67108863 = 4227858369,
  // which still fits in 32 bits. Matching seeds give both registers the same draws.
  report("64 qubits, 1e5 gates", vorn::bench::random_clifford_t({.gates = 100000, .seed = 1, .declared_qubits = 64}),
         repeats);
  report("64 qubits, 1e6 gates", vorn::bench::random_clifford_t({.gates = 1000000, .seed = 2, .declared_qubits = 64}),
         repeats);
  report("64 of 4294967295 qubits, 1e5",
         vorn::bench::random_clifford_t({.gates = 100000, .seed = 1, .declared_qubits = 4294967295u}), repeats);
  report("64 of 4294967295 qubits, 1e6",
         vorn::bench::random_clifford_t({.gates = 1000000, .seed = 2, .declared_qubits = 4294967295u}), repeats);
  return 0;
}
