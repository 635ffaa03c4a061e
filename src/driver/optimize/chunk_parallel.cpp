#include "optimize/chunk_parallel.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

ChunkJoin::ChunkJoin(uint64_t num_qubits, uint64_t num_clbits, std::size_t chunks, std::size_t expected_gates)
    : chunks_left_(chunks) {
  joined_.num_qubits = num_qubits;
  joined_.num_clbits = num_clbits;
  joined_.gates.reserve(expected_gates);
}

void ChunkJoin::append(const Circuit& chunk) {
  if (chunk.num_qubits != joined_.num_qubits || chunk.num_clbits != joined_.num_clbits) {
    internal_fault("assertion `left == right` failed\n  left: (" + std::to_string(chunk.num_qubits) + ", " +
                   std::to_string(chunk.num_clbits) + ")\n right: (" + std::to_string(joined_.num_qubits) + ", " +
                   std::to_string(joined_.num_clbits) + ")");
  }
  std::vector<Gate>& gates = joined_.gates;
  if (gates.capacity() - gates.size() < chunk.gates.size()) {
    const std::size_t rest = chunk.gates.size() * std::max<std::size_t>(chunks_left_, 1);
    gates.reserve(std::max(2 * gates.capacity(), gates.size() + rest));
  }
  // Copied rather than moved: a chunk's gates were written on the thread that optimised it, and a
  // move would write to them too, which costs that thread's cache the lines once more.
  gates.insert(gates.end(), chunk.gates.begin(), chunk.gates.end());
  if (chunks_left_ > 0) --chunks_left_;
}

namespace {

// One chunk's outcome, on a cache line of its own: the threads that end chunks write their slots at
// the same time.
struct alignas(64) ChunkSlot {
  std::optional<Circuit> result;
  std::optional<OptimizeError> error;
  // Set last, once result or error is in place, or when the chunk was skipped.
  std::atomic<bool> ended{false};
};

// A joined result up to this size stays in its slot until map_chunks returns, when the loop's
// threads have left it: freed while the thread that made it allocates for its next chunk, it makes
// the two wait on each other in the allocator, often a system call each, which costs more than a
// short chunk's work. A larger result is freed once joined: kept, it would hold a large output's
// memory twice over, and its chunk's work outweighs such a wait.
constexpr std::size_t kResultKeptUntilTheEnd = 64 * 1024;

}  // namespace

Result<void, OptimizeError> map_chunks(std::size_t n, const IndexedChunkWorker& worker,
                                       const std::function<void(const Circuit&)>& take) {
  if (n == 0) return {};
  const std::unique_ptr<ChunkSlot[]> slots(new ChunkSlot[n]);
  // Index of the earliest chunk known to have failed; n while none has.
  std::atomic<std::size_t> first_failed{n};

  auto run_one = [&](std::size_t i) {
    ChunkSlot& slot = slots[i];
    // A later chunk's result or error can no longer matter once an earlier chunk has failed.
    if (i <= first_failed.load(std::memory_order_relaxed)) {
      Result<Circuit, OptimizeError> result = worker(i);
      if (result.ok()) {
        slot.result = std::move(result).value();
      } else {
        slot.error = std::move(result).error();
        std::size_t seen = first_failed.load(std::memory_order_relaxed);
        while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
      }
    }
    slot.ended.store(true, std::memory_order_release);
  };

  // Results are handed over in chunk order up to the first chunk without one (a failed chunk; a
  // skipped one lies after a failed one).
  std::size_t taken = 0;
  bool stopped = false;
  const auto take_ended = [&] {
    while (taken < n && !stopped && slots[taken].ended.load(std::memory_order_acquire)) {
      std::optional<Circuit>& result = slots[taken].result;
      if (!result) {
        stopped = true;
        return;
      }
      ++taken;
      take(*result);
      if (result->gates.capacity() * sizeof(Gate) > kResultKeptUntilTheEnd) result.reset();
    }
  };

  // The caller takes the results that have ended during its short wait for the chunks still running.
  thread_pool().for_each(n, run_one, take_ended);
  take_ended();

  const std::size_t failed = first_failed.load(std::memory_order_relaxed);
  if (failed < n) return failure(std::move(*slots[failed].error));
  return {};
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
  // The chunks install the collector without a reference of their own: this frame holds one until
  // every chunk has ended, and a count that every chunk raises and lowers would make the threads
  // wait on one another's cache.
  const AngleStatsRef lent(AngleStatsRef(), collector.get());
  const bool wants_progress = observer.wants_chunk_progress();
  const CircuitMetrics input_metrics = wants_progress ? circuit_metrics(circuit) : CircuitMetrics{};
  const std::vector<GateRange> ranges = chunk_ranges(circuit.gates.size(), parts);
  const uint64_t chunk_count = ranges.size();
  ChunkProgress progress;

  const IndexedChunkWorker worker = [&](std::size_t index) -> Result<Circuit, OptimizeError> {
    ScopedAngleStats installed(lent);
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

  // Sized for as many gates as went in, which an optimising pass seldom exceeds.
  ChunkJoin joined(circuit.num_qubits, circuit.num_clbits, ranges.size(), circuit.gates.size());
  VORN_TRY(map_chunks(ranges.size(), worker, [&](const Circuit& chunk) { joined.append(chunk); }));
  return std::move(joined).circuit();
}

}  // namespace vorn
