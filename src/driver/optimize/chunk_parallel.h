#pragma once
// Chunk-parallel optimisation: the gate list is cut into consecutive chunks, each chunk is
// optimised as a circuit of its own on the process-wide pool, and the results are joined in order.
// Nothing is moved or merged across a chunk border.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "circuit/circuit.h"
#include "pass/optimize_error.h"
#include "pass/pass_observer.h"
#include "support/result.h"

namespace vorn {

// Where the chunks of a list of `gates` gates cut into `parts` lie: consecutive runs [begin, end) of
// ceil(gates / parts) gates (at least one; the last run holds the rest). No gates give no chunks;
// parts = 0 is an internal fault.
struct GateRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<GateRange> chunk_ranges(std::size_t gates, std::size_t parts);

// The gates of `range` with the circuit's register counts.
Circuit chunk_of(const Circuit& circuit, GateRange range);

// Every chunk of chunk_ranges, as circuits.
std::vector<Circuit> split_into_chunks(const Circuit& circuit, std::size_t parts);

// Joins `chunks` chunks in order, one at a time, into a circuit with the given counts. A chunk with
// other counts is an internal fault.
class ChunkJoin {
 public:
  // Room is made for `expected_gates` gates. When a chunk does not fit, room is made for the rest as
  // if each chunk still to come were as long as it (and at least twice the room there was): a
  // decomposition, whose chunks all grow alike, then moves the joined gates once, not once a
  // doubling.
  ChunkJoin(uint64_t num_qubits, uint64_t num_clbits, std::size_t chunks, std::size_t expected_gates);
  void append(const Circuit& chunk);
  Circuit circuit() && { return std::move(joined_); }

 private:
  Circuit joined_;
  std::size_t chunks_left_;
};

using ChunkWorker = std::function<Result<Circuit, OptimizeError>(const Circuit& chunk)>;
using IndexedChunkWorker = std::function<Result<Circuit, OptimizeError>(std::size_t chunk)>;

// Runs `worker` on chunks 0 to n - 1 on the process-wide pool and hands the results to `take` in
// chunk order, on the calling thread: those that have ended during its short wait for the chunks
// still running elsewhere (before it would sleep), the rest at the end. When chunks fail, the error
// of the earliest failing chunk (in chunk order) is returned, so the outcome does not depend on
// scheduling; no result from that chunk on is handed over, and chunks after a failed one that have
// not started yet are skipped. An exception thrown by a worker or by `take` reaches the caller.
// `take` gets a reference valid until map_chunks returns. Small results are freed only then, once
// every chunk has ended: each was allocated on the thread that made it, and freeing it while that
// thread allocates for its next chunk makes the two wait on each other in the allocator, often
// through a system call each. Large results are freed once taken.
Result<void, OptimizeError> map_chunks(std::size_t n, const IndexedChunkWorker& worker,
                                       const std::function<void(const Circuit&)>& take);

// Cuts `circuit` into `parts` chunks, runs `work` on each on the pool and joins the results. Each
// chunk is copied out of `circuit` on the thread that works on it, which also frees it. Every
// chunk's work runs with the calling thread's angle-statistics collector installed in its own
// thread's slot. `observer` is shared by all chunks; when it wants chunk progress, each finished
// chunk is reported to it.
Result<Circuit, OptimizeError> run_chunked(const Circuit& circuit, const ChunkWorker& work, PassObserver& observer,
                                           std::size_t parts);

}  // namespace vorn
