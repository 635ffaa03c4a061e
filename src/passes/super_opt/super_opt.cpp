#include "super_opt/super_opt.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "circuit/used_qubits.h"
#include "murm_table/murm.h"
#include "rotation/phase_gates.h"
#include "super_opt/gate_support.h"
#include "super_opt/incremental.h"
#include "super_opt/matrix_cache.h"
#include "super_opt/state.h"
#include "super_opt/window.h"
#include "support/fault.h"

namespace vorn {

// ---- What the runs with one table set-up keep between them -------------------------------------

struct SuperOptPassMemory {
  std::atomic<bool> running{false};
  MatrixCache matrix_cache;               // grows for the set-up's life
  std::optional<Circuit> previous_input;  // the last run's gates, before any replacement
};

std::shared_ptr<SuperOptPassMemory> new_super_opt_pass_memory() { return std::make_shared<SuperOptPassMemory>(); }

namespace {

// Exclusive use of a set-up's memory for one run.
class RunClaim {
 public:
  explicit RunClaim(SuperOptPassMemory& memory) : memory_(memory) {
    if (memory_.running.exchange(true)) {
      internal_fault("a SuperOpt pass object is run again while one of its runs is in progress");
    }
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() { memory_.running.store(false); }

 private:
  SuperOptPassMemory& memory_;
};

// ---- The sweep ---------------------------------------------------------------------------------

// The kinds a window may hold; every other kind is a barrier.
constexpr GateKindSet kEncodableKinds =
    GateKindSet::of({GateKind::X, GateKind::H, GateKind::S, GateKind::Sdg, GateKind::Z, GateKind::T, GateKind::Tdg,
                     GateKind::Cx, GateKind::Cz, GateKind::Ccx, GateKind::Ccz, GateKind::Y, GateKind::Sx,
                     GateKind::Swap, GateKind::Cy, GateKind::Ch, GateKind::Cswap});

bool is_barrier_to_closure(GateKind kind) { return kind == GateKind::Measure || kind == GateKind::Reset; }

// A window reference in a qubit's open list: slot number (low 32 bits) and generation (high 32
// bits). Sorting references puts older windows first.
std::uint64_t window_ref(std::uint32_t slot, std::uint32_t generation) {
  return (static_cast<std::uint64_t>(generation) << 32) | slot;
}
std::uint32_t ref_slot(std::uint64_t ref) { return static_cast<std::uint32_t>(ref); }
std::uint32_t ref_generation(std::uint64_t ref) { return static_cast<std::uint32_t>(ref >> 32); }

class Sweep {
 public:
  Sweep(const MurmLibrary& library, std::uint64_t max_qubits, std::uint64_t window_gates, std::span<const Gate> gates,
        std::uint64_t num_qubits, const std::vector<std::uint8_t>* dirty, MatrixCache& cache)
      : library_(library),
        max_qubits_(max_qubits),
        window_gates_(window_gates),
        gates_(gates),
        dirty_(dirty),
        cache_(cache),
        slots_(gates, num_qubits),
        streams_(slots_.size()),
        open_windows_(slots_.size()),
        plan_(gates.size()) {
    std::vector<std::size_t> counts(slots_.size(), 0);
    for (const Gate& gate : gates_) {
      for (const std::uint32_t q : gate_support(gate)) ++counts[slots_.dense(q)];
    }
    for (std::size_t s = 0; s < counts.size(); ++s) streams_[s].reserve(counts[s]);
  }

  Result<ReplacementPlan, SuperOptError> run() && {
    for (std::size_t g = 0; g < gates_.size(); ++g) {
      VORN_TRY(visit(g));
    }
    return std::move(plan_);
  }

 private:
  Result<void, SuperOptError> visit(std::size_t g) {
    const Gate& gate = gates_[g];
    const GateSupport support = gate_support(gate);
    collect_candidates(g, support);
    if (!kEncodableKinds.contains(gate.kind())) {
      // A barrier: no window that touches its qubits may reach past it.
      for (const std::uint64_t ref : candidates_) close(ref_slot(ref));
      return {};
    }
    const WindowOp op = *window_op_encoding(gate);
    for (const std::uint64_t ref : candidates_) {
      Result<void, SuperOptError> grown = extend(ref, g, support, op);
      if (!grown.ok()) return grown;
    }
    open_window(g, support);
    return {};
  }

  // The open windows on the gate's qubits, each once, oldest first; stale references are dropped
  // on the way. Also records the gate in its qubits' streams.
  void collect_candidates(std::size_t g, const GateSupport& support) {
    candidates_.clear();
    for (const std::uint32_t q : support) {
      const std::uint32_t s = slots_.dense(q);
      std::vector<std::uint64_t>& open = open_windows_[s];
      std::size_t kept = 0;
      for (const std::uint64_t ref : open) {
        const std::uint32_t slot = ref_slot(ref);
        if (windows_[slot].generation != ref_generation(ref)) continue;
        open[kept++] = ref;
        if (last_seen_[slot] != g + 1) {
          last_seen_[slot] = g + 1;
          candidates_.push_back(ref);
        }
      }
      open.resize(kept);
      streams_[s].push_back(g);
    }
    std::sort(candidates_.begin(), candidates_.end());
  }

  // Adds `q` to the window; false when that takes it past max_qubits.
  bool add_qubit(SuperOptWindow& window, std::uint32_t q) {
    const auto it = std::lower_bound(window.qubits.begin(), window.qubits.end(), q);
    if (it != window.qubits.end() && *it == q) return true;
    window.qubits.insert(it, q);
    added_.push_back(q);
    pending_.push_back(q);
    return window.qubits.size() <= max_qubits_;
  }

  // Grows window `ref` by gate g, keeps it convex, evaluates it, and decides whether it stays open.
  Result<void, SuperOptError> extend(std::uint64_t ref, std::size_t g, const GateSupport& support, const WindowOp& op) {
    const std::uint32_t slot = ref_slot(ref);
    SuperOptWindow& window = windows_[slot];
    added_.clear();
    pending_.clear();
    // An older window has just replaced this gate.
    if (plan_.removed[g] != 0) return close_and_continue(slot);

    const std::uint32_t epoch = plan_.epoch();
    const std::size_t from = window.valid_epoch == epoch ? window.valid_prefix : 0;
    for (std::size_t i = from; i < window.gates.size(); ++i) {
      if (plan_.removed[window.gates[i]] != 0) return close_and_continue(slot);
    }
    window.valid_epoch = epoch;
    window.valid_prefix = static_cast<std::uint32_t>(window.gates.size());

    const std::size_t first = window.gates.front();
    window.gates.push_back(g);
    if (window.gates.size() > window_gates_) return close_and_continue(slot);
    for (const std::uint32_t q : support) {
      if (!add_qubit(window, q)) return close_and_continue(slot);
    }
    // Convex closure: every gate between the window's first gate and g on a qubit the window
    // has just taken on joins it.
    while (!pending_.empty()) {
      const std::uint32_t q = pending_.back();
      pending_.pop_back();
      const std::vector<std::size_t>& stream = streams_[slots_.dense(q)];
      for (auto it = std::lower_bound(stream.begin(), stream.end(), first); it != stream.end() && *it <= g; ++it) {
        const std::size_t h = *it;
        const Gate& gate = gates_[h];
        if (is_barrier_to_closure(gate.kind())) return close_and_continue(slot);
        const auto at = std::lower_bound(window.gates.begin(), window.gates.end(), h);
        if (at != window.gates.end() && *at == h) continue;
        window.gates.insert(at, h);
        window.valid_prefix = 0;
        if (!kEncodableKinds.contains(gate.kind())) window.blocked = true;
        if (window.gates.size() > window_gates_) return close_and_continue(slot);
        for (const std::uint32_t q2 : gate_support(gate)) {
          if (!add_qubit(window, q2)) return close_and_continue(slot);
        }
      }
    }

    const std::optional<WindowOp> hint = added_.empty() ? std::optional<WindowOp>(op) : std::nullopt;
    VORN_TRY(const bool replaced, super_opt_windows(library_, gates_, window, hint, cache_, plan_));
    if (replaced || window.gates.size() == window_gates_) return close_and_continue(slot);
    for (const std::uint32_t q : added_) open_windows_[slots_.dense(q)].push_back(ref);
    return {};
  }

  void open_window(std::size_t g, const GateSupport& support) {
    if (dirty_ != nullptr && (*dirty_)[g] == 0) return;
    if (support.size() > max_qubits_ || plan_.removed[g] != 0) return;
    std::uint32_t slot;
    if (!free_slots_.empty()) {
      slot = free_slots_.back();
      free_slots_.pop_back();
    } else {
      if (windows_.size() >= SuperOptWindow::kClosedGeneration) internal_fault("SuperOpt window slots fit in 32 bits");
      slot = static_cast<std::uint32_t>(windows_.size());
      windows_.emplace_back();
      last_seen_.push_back(0);
    }
    if (generation_counter_ == SuperOptWindow::kClosedGeneration) {
      internal_fault("SuperOpt window generations fit in 32 bits");
    }
    SuperOptWindow& window = windows_[slot];
    window.gates.assign(1, g);
    window.qubits.assign(support.begin(), support.end());
    window.has_matrix = 0;
    window.matrix_id = 0;
    window.valid_prefix = 0;
    window.valid_epoch = 0;
    window.blocked = false;
    window.generation = generation_counter_++;
    if (window_gates_ == 1) {
      close(slot);
      return;
    }
    for (const std::uint32_t q : support) open_windows_[slots_.dense(q)].push_back(window_ref(slot, window.generation));
  }

  void close(std::uint32_t slot) {
    windows_[slot].generation = SuperOptWindow::kClosedGeneration;
    last_seen_[slot] = 0;
    free_slots_.push_back(slot);
  }
  // Closing a window ends its extension; the next candidate follows.
  Result<void, SuperOptError> close_and_continue(std::uint32_t slot) {
    close(slot);
    return {};
  }

  const MurmLibrary& library_;
  const std::uint64_t max_qubits_;
  const std::uint64_t window_gates_;
  const std::span<const Gate> gates_;
  const std::vector<std::uint8_t>* dirty_;  // null: every gate may start a window
  MatrixCache& cache_;

  UsedQubits slots_;
  std::vector<std::vector<std::size_t>> streams_;         // per slot: gates seen so far on that qubit
  std::vector<std::vector<std::uint64_t>> open_windows_;  // per slot: window references, maybe stale
  std::vector<SuperOptWindow> windows_;
  std::vector<std::uint32_t> free_slots_;  // reused last in, first out
  std::vector<std::uint64_t> last_seen_;   // per slot: g + 1 of the gate that last collected it
  std::uint32_t generation_counter_ = 0;
  ReplacementPlan plan_;

  std::vector<std::uint64_t> candidates_;
  std::vector<std::uint32_t> added_;
  std::vector<std::uint32_t> pending_;
};

// The qubits of every gate must lie in the circuit.
Result<void, SuperOptError> check_qubits(std::span<const Gate> gates, std::uint64_t num_qubits) {
  for (std::size_t g = 0; g < gates.size(); ++g) {
    for (const std::uint32_t q : gate_support(gates[g])) {
      if (q >= num_qubits) return failure(SuperOptError::qubit_out_of_range(g, q, num_qubits));
    }
  }
  return {};
}

Circuit assemble(std::span<const Gate> gates, const ReplacementPlan& plan, std::uint64_t num_qubits,
                 std::uint64_t num_clbits) {
  Circuit out;
  out.num_qubits = num_qubits;
  out.num_clbits = num_clbits;
  out.gates.reserve(gates.size());
  for (std::size_t i = 0; i < gates.size(); ++i) {
    if (plan.insert_before[i].has_value()) {
      const WindowReplacement& replacement = plan.replacements[*plan.insert_before[i]];
      out.gates.insert(out.gates.end(), replacement.new_gates.begin(), replacement.new_gates.end());
    }
    if (plan.removed[i] == 0) out.gates.push_back(clone_gate(gates[i]));
  }
  return out;
}

Result<Circuit, SuperOptError> run_pass(const SuperOptState& state, const Circuit& circuit,
                                        SuperOptPassMemory& memory) {
  Circuit work = rz_to_phase_gates(circuit);
  if (state.window_gates == 0) return failure(SuperOptError::zero_window_gates());
  const std::uint64_t num_qubits = work.num_qubits;
  const std::uint64_t num_clbits = work.num_clbits;
  VORN_TRY(check_qubits(work.gates, num_qubits));

  const std::optional<std::vector<std::uint8_t>> dirty =
      incremental_dirty_mask(memory.previous_input, work.gates, num_qubits, state.window_gates);
  // The next run compares against these gates; the sweep reads them from there.
  memory.previous_input = std::move(work);
  const std::span<const Gate> gates = memory.previous_input->gates;

  if (!state.library) internal_fault("a SuperOpt pass object holds its table");
  Sweep sweep(*state.library, state.max_qubits, state.window_gates, gates, num_qubits,
              dirty.has_value() ? &*dirty : nullptr, memory.matrix_cache);
  VORN_TRY(const ReplacementPlan plan, std::move(sweep).run());
  return assemble(gates, plan, num_qubits, num_clbits);
}

}  // namespace

Circuit super_opt_pass_run(const SuperOptSetup& setup, const Circuit& circuit) {
  if (!setup.state) internal_fault("a SuperOpt pass object has a table set-up");
  const std::shared_ptr<SuperOptPassMemory> memory = setup.state->pass_memory;
  if (!memory) internal_fault("a SuperOpt pass object has its memory");
  const RunClaim claim(*memory);
  Result<Circuit, SuperOptError> result = run_pass(*setup.state, circuit, *memory);
  if (!result.ok()) internal_fault("SuperOpt failed: " + result.error().message());
  return std::move(result).value();
}

}  // namespace vorn
