// Times certified z-rotation synthesis per distinct rotation (no result-cache hits) through the
// entry the DecomposeRotations pass uses, single-threaded, and checks that resident memory stays
// flat over many distinct rotations.
//
// Usage:
//   bench_rotation_synthesis [angles [eps...]]  per-epsilon latency table (default 200 angles at
//                                               each of 1e-5, 1e-10, 1e-15, 1e-20)
//   bench_rotation_synthesis memory N [eps]     resident memory after 10^3 and after N distinct
//                                               rotations at eps (default 1e-10)
// Times are CPU time of the calling thread (the machine is shared); wall time is printed beside.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "synthesis/rz_synthesis.h"

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A fixed sequence of distinct angles spread over (-pi, pi), the same in every run.
class AngleSource {
 public:
  explicit AngleSource(std::uint64_t seed) : state_(seed) {}
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(state_ >> 11) / 9007199254740992.0;  // [0, 1)
    return (unit * 2.0 - 1.0) * 3.14159;
  }

 private:
  std::uint64_t state_;
};

double percentile(const std::vector<double>& sorted, double q) {
  const std::size_t index = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

std::size_t t_count(const vorn::GateWord& word) {
  return static_cast<std::size_t>(std::count(word.begin(), word.end(), U'T'));
}

bool synthesise(double angle, double epsilon, std::size_t* t) {
  vorn::Certified<vorn::GateWord> word =
      vorn::synthesize_rz_certified(vorn::Angle::from_f64(angle), vorn::TargetForm::Angle, epsilon);
  if (!word.ok()) {
    std::fprintf(stderr, "angle %.17g epsilon %g: %s\n", angle, epsilon, std::string(word.error()).c_str());
    return false;
  }
  if (t != nullptr) *t = t_count(word.value());
  return true;
}

int latency_table(std::size_t count, const std::vector<double>& epsilons) {
  std::printf("%-7s %6s %9s %9s %9s %9s %9s %8s %10s\n", "epsilon", "n", "median", "p90", "p99", "max", "mean",
              "mean T", "wall s");
  std::uint64_t seed = 5;
  for (double epsilon : epsilons) {
    // The angles of an epsilon do not depend on which other epsilons are run.
    AngleSource angles(epsilon == 1e-5    ? 1
                       : epsilon == 1e-10 ? 2
                       : epsilon == 1e-15 ? 3
                       : epsilon == 1e-20 ? 4
                                          : seed++);
    std::vector<double> times;
    double t_total = 0;
    const double wall_start = wall_ms();
    for (std::size_t i = 0; i < count; ++i) {
      const double angle = angles.next();
      std::size_t t = 0;
      const double start = thread_cpu_ms();
      if (!synthesise(angle, epsilon, &t)) return 1;
      times.push_back(thread_cpu_ms() - start);
      t_total += static_cast<double>(t);
    }
    const double wall_s = (wall_ms() - wall_start) / 1e3;
    double sum = 0;
    for (double x : times) sum += x;
    std::sort(times.begin(), times.end());
    std::printf("%-7g %6zu %8.2fms %8.2fms %8.2fms %8.2fms %8.2fms %8.2f %10.2f\n", epsilon, count,
                percentile(times, 0.5), percentile(times, 0.9), percentile(times, 0.99), times.back(),
                sum / static_cast<double>(count), t_total / static_cast<double>(count), wall_s);
    std::fflush(stdout);
  }
  return 0;
}

int memory_check(std::size_t count, double epsilon) {
  AngleSource angles(99);
  const double start = thread_cpu_ms();
  long after_thousand = -1;
  for (std::size_t i = 1; i <= count; ++i) {
    if (!synthesise(angles.next(), epsilon, nullptr)) return 1;
    if (i == 1000) {
      after_thousand = resident_kib();
      std::printf("after %7d rotations: RSS %8.1f MB\n", 1000, static_cast<double>(after_thousand) / 1024.0);
      std::fflush(stdout);
    }
    if (i % 10000 == 0 || i == count) {
      std::printf("after %7zu rotations: RSS %8.1f MB  (%.1f s CPU)\n", i, static_cast<double>(resident_kib()) / 1024.0,
                  (thread_cpu_ms() - start) / 1e3);
      std::fflush(stdout);
    }
  }
  if (after_thousand >= 0) {
    std::printf("growth from 10^3 to %zu rotations: %.1f MB\n", count,
                static_cast<double>(resident_kib() - after_thousand) / 1024.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "memory") {
    const std::size_t count = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    const double epsilon = argc >= 4 ? std::strtod(argv[3], nullptr) : 1e-10;
    return memory_check(count, epsilon);
  }
  const std::size_t count = argc >= 2 ? std::strtoull(argv[1], nullptr, 10) : 200;
  std::vector<double> epsilons;
  for (int i = 2; i < argc; ++i) epsilons.push_back(std::strtod(argv[i], nullptr));
  if (epsilons.empty()) epsilons = {1e-5, 1e-10, 1e-15, 1e-20};
  return latency_table(count < 2 ? 2 : count, epsilons);
}
