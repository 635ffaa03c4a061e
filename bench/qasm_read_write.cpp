// Times OpenQASM reading on a large generated Clifford+T program with rotations.
//
//   bench_qasm_read_write [gates] [distinct_angles] [repeats]
//
// Defaults: 1000000 gates, 3000 distinct rotation-angle texts, 5 repeats. The program has 128
// qubits; about 10% of its gates are rz rotations whose angles are drawn from the distinct texts
// (half of the form k*pi/4096, half 17-digit decimals as other tools print them), the rest
// h, s, sdg, t, tdg, x and cx. Reports the best and median reading time, and the peak resident
// memory the reading added beyond the text (Linux; taken from VmHWM after resetting it).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qasm/reader.h"
#include "qasm/writer.h"

namespace {

std::string generate_program(std::size_t gates, std::size_t distinct_angles) {
  std::mt19937_64 rng(20240611);
  std::vector<std::string> angles;
  angles.reserve(distinct_angles);
  for (std::size_t i = 0; i < distinct_angles; ++i) {
    if (i % 2 == 0) {
      angles.push_back(std::to_string(static_cast<int>(i / 2) + 1) + "*pi/4096");
    } else {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", std::uniform_real_distribution<double>(-3.14, 3.14)(rng));
      angles.push_back(buf);
    }
  }
  constexpr std::uint32_t kQubits = 128;
  std::string text;
  text.reserve(gates * 16 + 128);
  text += "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[128];\ncreg c[128];\n";
  std::uniform_int_distribution<std::uint32_t> qubit(0, kQubits - 1);
  std::uniform_int_distribution<std::size_t> angle(0, distinct_angles - 1);
  std::uniform_int_distribution<int> kind(0, 99);
  static const char* const kOneQubit[] = {"h", "s", "sdg", "t", "tdg", "x"};
  for (std::size_t g = 0; g < gates; ++g) {
    const int k = kind(rng);
    const std::uint32_t a = qubit(rng);
    if (k < 10 && distinct_angles > 0) {
      text += "rz(" + angles[angle(rng)] + ") q[" + std::to_string(a) + "];\n";
    } else if (k < 35) {
      std::uint32_t b = qubit(rng);
      if (b == a) b = (a + 1) % kQubits;
      text += "cx q[" + std::to_string(a) + "],q[" + std::to_string(b) + "];\n";
    } else {
      text += std::string(kOneQubit[k % 6]) + " q[" + std::to_string(a) + "];\n";
    }
  }
  return text;
}

// Peak resident set (kB) since the last reset, and a reset of that peak; -1 when unavailable.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
long current_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

struct Timing {
  double best_ms = 0;
  double median_ms = 0;
};

template <class F>
Timing time_runs(int repeats, F&& run) {
  std::vector<double> ms;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t gates = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::size_t distinct = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;

  const std::string text = generate_program(gates, distinct);
  std::printf("program: %zu gates, %zu distinct angle texts, %zu bytes\n", gates, distinct, text.size());

  // ---- Reading ----
  vorn::Circuit circuit;
  const long rss_before = current_rss_kb();
  const bool peak_reset = reset_peak_rss();
  {
    auto first = vorn::parse_qasm_default(text);
    if (!first.ok()) {
      std::fprintf(stderr, "read failed: %s\n", first.error().c_str());
      return 1;
    }
    circuit = std::move(first).value();
  }
  const long peak = peak_rss_kb();
  if (peak_reset && peak >= 0 && rss_before >= 0) {
    const double added = static_cast<double>(peak - rss_before) * 1024.0;
    std::printf("read peak memory beyond the text: %.1f MB (%.1f bytes per gate; gate record %zu bytes)\n", added / 1e6,
                added / static_cast<double>(circuit.gates.size()), sizeof(vorn::Gate));
  }
  std::printf("read: %zu gates, %" PRIu64 " qubits\n", circuit.gates.size(), circuit.num_qubits);

  const Timing read = time_runs(repeats, [&] {
    auto result = vorn::parse_qasm_default(text);
    if (!result.ok()) std::abort();
  });
  std::printf("read:  best %.1f ms, median %.1f ms (%.1f ns per gate)\n", read.best_ms, read.median_ms,
              read.best_ms * 1e6 / static_cast<double>(gates));

  // ---- Writing ----
  std::size_t written = 0;
  const Timing write = time_runs(repeats, [&] { written = vorn::emit_qasm(circuit).size(); });
  std::printf("write: best %.1f ms, median %.1f ms (%.1f ns per gate, %zu bytes)\n", write.best_ms, write.median_ms,
              write.best_ms * 1e6 / static_cast<double>(gates), written);
  return 0;
}
