#include "optimize/chunk_parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "angle_stats/angle_stats.h"
#include "circuit/metrics.h"
#include "support/fault.h"
#include "support/thread_pool.h"

namespace vorn {

std::vector<GateRange> chunk_ranges(std::size_t gates, std::size_t parts) {
  if (parts == 0) internal_fault("attempt to divide by zero");
  std::vector<GateRange> ranges;
  if (gates == 0) return ranges;
  const std::size_t size = std::max<std::size_t>(1, (gates + parts - 1) / parts);
  ranges.reserve((gates + size - 1) / size);
  for (std::size_t begin = 0; begin < gates; begin += size) ranges.push_back({begin, std::min(gates, begin + size)});
  return ranges;
}

Circuit chunk_of(const Circuit& circuit, GateRange range) {
  Circuit chunk;
  chunk.num_qubits = circuit.num_qubits;
  chunk.num_clbits = circuit.num_clbits;
  chunk.gates.assign(circuit.gates.begin() + static_cast<std::ptrdiff_t>(range.begin),
                     circuit.gates.begin() + static_cast<std::ptrdiff_t>(range.end));
  return chunk;
}

std::vector<Circuit> split_into_chunks(const Circuit& circuit, std::size_t parts) {
  std::vector<Circuit> chunks;
  for (const GateRange range : chunk_ranges(circuit.gates.size(), parts)) chunks.push_back(chunk_of(circuit, range));
  return chunks;
}

Circuit join_chunks(uint64_t num_qubits, uint64_t num_clbits, std::vector<Circuit> chunks) {
  Circuit joined;
  joined.num_qubits = num_qubits;
  joined.num_clbits = num_clbits;
  std::size_t total = 0;
  for (const Circuit& chunk : chunks) total += chunk.gates.size();
  joined.gates.reserve(total);
  for (Circuit& chunk : chunks) {
    if (chunk.num_qubits != num_qubits || chunk.num_clbits != num_clbits) {
      internal_fault("assertion `left == right` failed\n  left: (" + std::to_string(chunk.num_qubits) + ", " +
                     std::to_string(chunk.num_clbits) + ")\n right: (" + std::to_string(num_qubits) + ", " +
                     std::to_string(num_clbits) + ")");
    }
    std::move(chunk.gates.begin(), chunk.gates.end(), std::back_inserter(joined.gates));
    chunk = Circuit{};
  }
  return joined;
}

Result<std::vector<Circuit>, OptimizeError> map_chunks(std::size_t n, const IndexedChunkWorker& worker) {
  if (n == 0) return std::vector<Circuit>();
  std::vector<Circuit> results(n);
  std::vector<std::optional<OptimizeError>> errors(n);
  // Index of the earliest chunk known to have failed; n while none has.
  std::atomic<std::size_t> first_failed{n};

  auto run_one = [&](std::size_t i) {
    // A later chunk's result or error can no longer matter once an earlier chunk has failed.
    if (i > first_failed.load(std::memory_order_relaxed)) return;
    Result<Circuit, OptimizeError> result = worker(i);
    if (result.ok()) {
      results[i] = std::move(result).value();
      return;
    }
    errors[i] = std::move(result).error();
    std::size_t seen = first_failed.load(std::memory_order_relaxed);
    while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  };

  thread_pool().for_each(n, run_one);

  const std::size_t failed = first_failed.load(std::memory_order_relaxed);
  if (failed < n) return failure(std::move(*errors[failed]));
  return results;
}

namespace {

// The collector installed on the calling thread (null when none), as a shared reference that the
// chunk workers can install on theirs.
AngleStatsRef calling_thread_collector() {
  AngleStatsRef held = install_angle_stats(nullptr);
  swap_angle_stats(held);
  return held;
}

uint64_t estimate(uint64_t input, uint64_t after_sum, uint64_t before_sum) {
  const uint64_t raised = input + after_sum;
  return raised > before_sum ? raised - before_sum : 0;
}

CircuitMetrics& operator+=(CircuitMetrics& sum, const CircuitMetrics& m) {
  sum.gates += m.gates;
  sum.two_qubit_gates += m.two_qubit_gates;
  sum.depth += m.depth;
  sum.t_count += m.t_count;
  sum.rz_count += m.rz_count;
  return sum;
}

// What the chunks of one run share besides the config.
struct ChunkProgress {
  std::mutex mutex;
  uint64_t finished = 0;
  CircuitMetrics before_sum;
  CircuitMetrics after_sum;
};

}  // namespace

Result<Circuit, OptimizeError> run_chunked(const Circuit& circuit, const ChunkWorker& work, PassObserver& observer,
                                           std::size_t parts) {
  const AngleStatsRef collector = calling_thread_collector();
  const bool wants_progress = observer.wants_chunk_progress();
  const CircuitMetrics input_metrics = wants_progress ? circuit_metrics(circuit) : CircuitMetrics{};
  const std::vector<GateRange> ranges = chunk_ranges(circuit.gates.size(), parts);
  const uint64_t chunk_count = ranges.size();
  ChunkProgress progress;

  const IndexedChunkWorker worker = [&](std::size_t index) -> Result<Circuit, OptimizeError> {
    ScopedAngleStats installed(collector);
    const Circuit chunk = chunk_of(circuit, ranges[index]);
    const CircuitMetrics before = wants_progress ? circuit_metrics(chunk) : CircuitMetrics{};
    Result<Circuit, OptimizeError> result = work(chunk);
    if (result.ok() && wants_progress) {
      const CircuitMetrics after = circuit_metrics(result.value());
      std::lock_guard lock(progress.mutex);
      ++progress.finished;
      progress.before_sum += before;
      progress.after_sum += after;
      CircuitMetrics whole;
      whole.gates = estimate(input_metrics.gates, progress.after_sum.gates, progress.before_sum.gates);
      whole.two_qubit_gates = estimate(input_metrics.two_qubit_gates, progress.after_sum.two_qubit_gates,
                                       progress.before_sum.two_qubit_gates);
      whole.depth = input_metrics.depth;
      whole.t_count = estimate(input_metrics.t_count, progress.after_sum.t_count, progress.before_sum.t_count);
      whole.rz_count = estimate(input_metrics.rz_count, progress.after_sum.rz_count, progress.before_sum.rz_count);
      observer.on_chunk_done(progress.finished, chunk_count, whole, input_metrics);
    }
    return result;
  };

  Result<std::vector<Circuit>, OptimizeError> results = map_chunks(ranges.size(), worker);
  VORN_TRY(std::vector<Circuit> optimised, std::move(results));
  return join_chunks(circuit.num_qubits, circuit.num_clbits, std::move(optimised));
}

}  // namespace vorn
