// Cost of the MURM tables: warm load of the cache file and cold build, for the default O3 table and
// the Osuper table. Every case runs in a fresh process with its own VORN_CACHE_DIR in a temporary
// directory, so that its wall time, CPU time and peak resident memory are its own.
//
//   bench_murm_tables                       # all four cases with this binary
//   bench_murm_tables --cases o3            # only the default table (o3-warm, o3-cold)
//   bench_murm_tables --threads 8 --binary /tmp/old/bench_murm_tables --binary ./bench_murm_tables
//
//   bench_murm_tables --cases osuper --warm-from /tmp/tables --binary OLD --binary NEW
//
// With several --binary options every case runs once per binary, one after the other, so that a
// before/after comparison shares one machine state. A warm case loads the file its binary's cold
// case stored, copied into a directory of its own. The Osuper cold build takes a minute and
// gigabytes: --cases o3 leaves it out, and --warm-from DIR skips the cold builds and loads the
// tables stored in the cache directory DIR (by an earlier run with VORN_CACHE_DIR=DIR) instead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "circuit/gate_kind.h"
#include "murm_table/cache_dir.h"
#include "pass/options.h"
#include "super_opt/state.h"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child side: acquires the table of `level` once and prints "wall cpu rss_kb nodes".
int run_case(const std::string& level_name) {
  const OptimizationLevel level = level_name == "osuper" ? OptimizationLevel::Osuper : OptimizationLevel::O3;
  const OptimizerConfig options;
  const MurmConfig config = murm_config_for(options, level, kBaseSuperOptBasis);
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  auto state = load_or_build_murm(config.max_qubits, murm_window_gates_for(options, level), config);
  const double cpu = cpu_seconds() - cpu_start;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (!state.ok()) {
    std::fprintf(stderr, "table set-up failed: %s\n", state.error().message().c_str());
    return 1;
  }
  std::size_t nodes = 0;
  for (const auto& arena : state.value()->library->widths) nodes += arena.size();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %.6f %ld %zu\n", wall, cpu, usage.ru_maxrss, nodes);
  return 0;
}

struct Measured {
  double wall = 0, cpu = 0;
  long rss_kb = 0;
  std::size_t nodes = 0;
};

// Runs `binary --case level` with VORN_CACHE_DIR = dir; absent when the child fails.
std::optional<Measured> run_child(const std::string& binary, const std::string& level, const fs::path& dir,
                                  const std::string& threads) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    for (const char* name : {"XDG_CACHE_HOME", "HOME", "LOCALAPPDATA", "USERPROFILE", "RAYON_RS_NUM_CPUS"})
      unsetenv(name);
    setenv("VORN_CACHE_DIR", dir.c_str(), 1);
    setenv("RAYON_NUM_THREADS", threads.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "--case", level.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Measured m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%lf %lf %ld %zu", &m.wall, &m.cpu, &m.rss_kb, &m.nodes) != 4) {
    return std::nullopt;
  }
  return m;
}

std::string load_average() {
  double loads[3] = {0, 0, 0};
  if (getloadavg(loads, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", loads[0], loads[1], loads[2]);
  return text;
}

void print_row(const std::string& binary, const std::string& name, const std::optional<Measured>& m) {
  if (!m) {
    std::printf("%-40s %-12s FAILED (load %s)\n", binary.c_str(), name.c_str(), load_average().c_str());
  } else {
    std::printf("%-40s %-12s %10.3f %10.3f %10.1f %10zu   %s\n", binary.c_str(), name.c_str(), m->wall, m->cpu,
                static_cast<double>(m->rss_kb) / 1024.0, m->nodes, load_average().c_str());
  }
  std::fflush(stdout);
}

// One table (o3 or osuper) with one binary: cold build into a fresh directory, then a warm load
// of the stored file from a second fresh directory.
void run_table(const std::string& binary, const std::string& level, const std::string& threads,
               const std::optional<fs::path>& warm_from) {
  const OptimizationLevel lvl = level == "osuper" ? OptimizationLevel::Osuper : OptimizationLevel::O3;
  const std::string file_name = murm_cache_file_name(murm_config_for(OptimizerConfig{}, lvl, kBaseSuperOptBasis));
  std::string pattern = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  const fs::path root = pattern;
  const fs::path cold = root / "cold";
  const fs::path warm = root / "warm";
  const fs::path source = (warm_from ? *warm_from : cold) / "murm" / file_name;
  if (!warm_from) print_row(binary, level + "-cold", run_child(binary, level, cold, threads));
  std::error_code error;
  fs::create_directories(warm / "murm", error);
  if (!error) fs::copy_file(source, warm / "murm" / file_name, error);
  if (error) {
    std::printf("%-40s %-12s no cache file to load\n", binary.c_str(), (level + "-warm").c_str());
  } else {
    print_row(binary, level + "-warm", run_child(binary, level, warm, threads));
  }
  fs::remove_all(root, error);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> binaries;
  std::vector<std::string> tables = {"o3", "osuper"};
  std::string threads = "8";
  std::optional<fs::path> warm_from;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--case" && i + 1 < argc) return run_case(argv[i + 1]);
    if (arg == "--binary" && i + 1 < argc) {
      binaries.push_back(fs::absolute(argv[++i]).string());
    } else if (arg == "--cases" && i + 1 < argc) {
      const std::string which = argv[++i];
      tables = which == "all" ? std::vector<std::string>{"o3", "osuper"} : std::vector<std::string>{which};
    } else if (arg == "--warm-from" && i + 1 < argc) {
      warm_from = fs::absolute(argv[++i]);
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--cases o3|osuper|all] [--threads N] [--warm-from DIR] [--binary PATH]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (binaries.empty()) binaries.push_back(fs::canonical("/proc/self/exe").string());
  std::printf("threads %s\n%-40s %-12s %10s %10s %10s %10s   %s\n", threads.c_str(), "binary", "case", "wall s",
              "cpu s", "peak MiB", "nodes", "load average");
  for (const std::string& table : tables) {
    for (const std::string& binary : binaries) run_table(binary, table, threads, warm_from);
  }
  return 0;
}
