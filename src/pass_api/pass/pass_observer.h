#pragma once
// The hooks that pipelines, chunk workers and the SuperOpt table set-up call as they progress.
// The driver always runs with the no-op observer; a chunk-parallel run shares one summary observer
// among all its chunks, so observers must accept calls from several threads at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "circuit/circuit.h"
#include "circuit/gate_kind.h"
#include "circuit/metrics.h"

namespace vorn {

class PassObserver {
 public:
  virtual ~PassObserver() = default;

  // Asked once before the chunks of a parallel run start; yes makes every chunk worker measure its
  // chunk and call on_chunk_done.
  virtual bool wants_chunk_progress() const { return false; }
  // No spares a pipeline measuring its input for the hooks below (they are then handed zero
  // metrics): on a short chunk the measuring costs as much as a pass.
  virtual bool wants_pipeline_metrics() const { return true; }
  // Around loading or building the SuperOpt table.
  virtual void on_murm_load_start(bool /*cache_usable*/, GateKindSet /*basis*/) {}
  virtual void on_murm_load_done(bool /*cache_usable*/, GateKindSet /*basis*/, std::chrono::nanoseconds /*elapsed*/) {}
  // Level pipelines: once before the first pass, with the input's metrics.
  virtual void on_pipeline_start(const CircuitMetrics& /*input*/) {}
  // Level pipelines: at the start of every round with its starting circuit and after every pass
  // with that pass's result; `round` is absent in the single pass of O1. `input` is the metrics
  // measured at the start of the pipeline, not those of `current`.
  virtual void on_pass_done(std::optional<uint64_t> /*round*/, const Circuit& /*current*/,
                            const CircuitMetrics& /*input*/) {}
  virtual void on_pipeline_finish(const CircuitMetrics& /*input*/) {}
  // After a run of rounds ends: how many rounds ran and whether the last one stopped reducing.
  virtual void on_rounds_done(uint64_t /*rounds*/, bool /*converged*/) {}
  // After each finished chunk, under the run's progress lock (only when wants_chunk_progress).
  virtual void on_chunk_done(uint64_t /*finished*/, uint64_t /*chunks*/, const CircuitMetrics& /*estimate*/,
                             const CircuitMetrics& /*input*/) {}
};

class NoopObserver final : public PassObserver {
 public:
  bool wants_pipeline_metrics() const override { return false; }
};

// Shared by the chunks of one parallel run: the most rounds any chunk's level pipeline ran and
// whether all of them converged. The fields are independent relaxed atomics.
class ChunkSummaryObserver final : public PassObserver {
 public:
  bool wants_pipeline_metrics() const override { return false; }
  void on_rounds_done(uint64_t rounds, bool converged) override {
    uint64_t seen = max_rounds_.load(std::memory_order_relaxed);
    while (seen < rounds && !max_rounds_.compare_exchange_weak(seen, rounds, std::memory_order_relaxed)) {
    }
    if (!converged) all_converged_.store(false, std::memory_order_relaxed);
    finished_.fetch_add(1, std::memory_order_relaxed);
  }

  uint64_t finished() const { return finished_.load(std::memory_order_relaxed); }
  uint64_t max_rounds() const { return max_rounds_.load(std::memory_order_relaxed); }
  bool all_converged() const { return all_converged_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> finished_{0};
  std::atomic<uint64_t> max_rounds_{0};
  std::atomic<bool> all_converged_{true};
};

}  // namespace vorn
