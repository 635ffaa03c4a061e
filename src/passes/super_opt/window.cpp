#include "super_opt/window.h"

#include <algorithm>
#include <array>
#include <utility>

#include "murm_table/matrix.h"
#include "murm_table/murm.h"
#include "support/fault.h"

namespace vorn {

namespace {

WindowOp op1(std::uint16_t code, std::uint32_t q) { return WindowOp{q, 0, 0, code, 1}; }
WindowOp op2(std::uint16_t code, std::uint32_t a, std::uint32_t b) { return WindowOp{a, b, 0, code, 2}; }
WindowOp op3(std::uint16_t code, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return WindowOp{a, b, c, code, 3};
}

// The position of `qubit` in the window's ascending qubit list.
std::uint32_t local_qubit(std::span<const std::uint32_t> qubits, std::uint32_t qubit) {
  const auto it = std::lower_bound(qubits.begin(), qubits.end(), qubit);
  if (it == qubits.end() || *it != qubit) internal_fault("window qubit is in support");
  return static_cast<std::uint32_t>(it - qubits.begin());
}

// Fills cache.key_scratch with the window's op key; false when the key cannot be formed (a gate
// without encoding, more than 64 gates).
bool build_op_key(std::span<const Gate> gates, const SuperOptWindow& window, MatrixCache& cache) {
  cache.key_scratch.clear();
  if (window.gates.size() > UnitaryGateKey::kCapacity) return false;
  for (const std::size_t g : window.gates) {
    const std::optional<WindowOp> op = window_op_encoding(gates[g]);
    if (!op.has_value()) return false;
    cache.key_scratch.push_back(window_local_op(*op, window.qubit_list()));
  }
  return true;
}

// Fills cache.local_gates with the window's gates renumbered to local qubits.
void build_local_gates(std::span<const Gate> gates, const SuperOptWindow& window, MatrixCache& cache) {
  cache.local_gates.clear();
  for (const std::size_t g : window.gates) {
    const Gate& gate = gates[g];
    if (gate.kind() == GateKind::Measure || gate.kind() == GateKind::Reset) {
      unreachable("measurement and reset are SuperOpt window barriers");
    }
    if (gate.has_angle()) {
      unreachable("parametric gates are SuperOpt window barriers");
    }
    std::array<std::uint32_t, 3> operands{};
    const std::span<const std::uint32_t> qubits = gate.qubits();
    for (std::size_t i = 0; i < qubits.size(); ++i) operands[i] = local_qubit(window.qubit_list(), qubits[i]);
    cache.local_gates.push_back(Gate::from_operands(gate.kind(), std::span(operands.data(), qubits.size())));
  }
}

// The table's verified answer for the window's unitary, or absent. `Failure` with nothing in it
// means the window's matrix could not be formed (coefficient overflow).
struct Computed {
  bool formed = false;
  MatrixEntry entry;
};

Result<Computed, SuperOptError> compute_entry(const MurmLibrary& library, std::span<const Gate> gates,
                                              const SuperOptWindow& window) {
  const std::uint64_t width = window.qubits.size();
  VORN_TRY(ExactUnitary u, identity_unitary(width));
  for (const std::size_t g : window.gates) {
    if (!apply_gate_exact(u, gates[g], window.qubit_list())) return Computed{};
  }
  Computed computed;
  computed.formed = true;
  if (width >= library.widths.size()) return computed;
  const SynthesisArena& arena = library.widths[width];
  const std::optional<std::uint32_t> node = arena.find(murm_fingerprint(u));
  if (!node.has_value()) return computed;

  // Only a stored circuit shorter than the window can replace it, so a path is followed for at
  // most as many steps as the window has gates: a crafted file's long parent chain is not walked.
  std::optional<std::vector<Gate>> path = arena.path_gates_within(*node, window.gates.size());
  if (!path.has_value()) return computed;
  std::vector<Gate> stored = std::move(*path);
  // A fingerprint is only a hash: the stored circuit counts only when its exact matrix agrees.
  std::vector<std::uint32_t> local(width);
  for (std::uint32_t i = 0; i < width; ++i) local[i] = i;
  ExactUnitary v = identity_unitary(width).value();
  for (const Gate& gate : stored) {
    if (!apply_gate_exact(v, gate, local)) return computed;
  }
  if (!equal_up_to_global_phase(u, v)) return computed;
  computed.entry.present = true;
  computed.entry.local_gates = std::move(stored);
  return computed;
}

// What a hash-map entry costs beyond its key and value: the node, its links and its bucket.
constexpr std::size_t kMapEntryOverhead = 48;
constexpr std::size_t kExtensionEntryBytes = kMapEntryOverhead + 16;

bool window_has_removed_gate(const SuperOptWindow& window, const ReplacementPlan& plan) {
  return std::any_of(window.gates.begin(), window.gates.end(), [&](std::size_t g) { return plan.removed[g] != 0; });
}

// Records the replacement of the window by the entry's stored circuit when that is strictly shorter.
bool replace_if_shorter(const SuperOptWindow& window, const MatrixEntry& entry, ReplacementPlan& plan) {
  if (!entry.present || entry.gate_count() >= window.gates.size()) return false;
  if (window_has_removed_gate(window, plan)) return false;
  WindowReplacement replacement;
  replacement.gates.assign(window.gates.begin(), window.gates.end());
  replacement.new_gates.reserve(entry.gate_count());
  for (const Gate& gate : entry.local_gates) {
    std::array<std::uint32_t, 3> operands{};
    const std::span<const std::uint32_t> qubits = gate.qubits();
    for (std::size_t i = 0; i < qubits.size(); ++i) operands[i] = window.qubits[qubits[i]];
    replacement.new_gates.push_back(Gate::from_operands(gate.kind(), std::span(operands.data(), qubits.size())));
  }
  for (const std::size_t g : window.gates) plan.removed[g] = 1;
  plan.insert_before[window.gates.front()] = plan.epoch();
  plan.replacements.push_back(std::move(replacement));
  return true;
}

}  // namespace

std::optional<WindowOp> window_op_encoding(const Gate& gate) {
  if (gate.has_angle()) return std::nullopt;
  switch (gate.kind()) {
    case GateKind::X: return op1(0, gate.qubit());
    case GateKind::H: return op1(1, gate.qubit());
    case GateKind::S: return op1(2, gate.qubit());
    case GateKind::Sdg: return op1(3, gate.qubit());
    case GateKind::Z: return op1(4, gate.qubit());
    case GateKind::T: return op1(5, gate.qubit());
    case GateKind::Tdg: return op1(6, gate.qubit());
    case GateKind::Cx: return op2(7, gate.control(), gate.target());
    case GateKind::Cz: return op2(8, std::min(gate.qubit(0), gate.qubit(1)), std::max(gate.qubit(0), gate.qubit(1)));
    case GateKind::Ccx:
      return op3(9, std::min(gate.qubit(0), gate.qubit(1)), std::max(gate.qubit(0), gate.qubit(1)), gate.qubit(2));
    case GateKind::Ccz: {
      std::array<std::uint32_t, 3> q{gate.qubit(0), gate.qubit(1), gate.qubit(2)};
      std::sort(q.begin(), q.end());
      return op3(10, q[0], q[1], q[2]);
    }
    case GateKind::Y: return op1(11, gate.qubit());
    case GateKind::Sx: return op1(12, gate.qubit());
    case GateKind::Swap: return op2(13, std::min(gate.qubit(0), gate.qubit(1)), std::max(gate.qubit(0), gate.qubit(1)));
    case GateKind::Cy: return op2(14, gate.control(), gate.target());
    case GateKind::Ch: return op2(15, gate.control(), gate.target());
    case GateKind::Cswap:
      return op3(16, gate.qubit(0), std::min(gate.qubit(1), gate.qubit(2)), std::max(gate.qubit(1), gate.qubit(2)));
    case GateKind::Measure:
    case GateKind::Reset: unreachable("measurement and reset are window barriers");
    default: break;
  }
  unreachable("unknown gate kind");
}

std::uint16_t window_local_op(const WindowOp& op, std::span<const std::uint32_t> qubits) {
  if (op.arity > 3) internal_fault("a window operation has at most three operands");
  const std::uint32_t operands[3] = {op.a, op.b, op.c};
  std::uint32_t code = op.code;
  for (std::uint32_t i = 0; i < op.arity; ++i) {
    const std::uint32_t local = local_qubit(qubits, operands[i]);
    if (local > 3) internal_fault("a local window operation spans at most four qubits");
    code |= local << (5 + 2 * i);
  }
  return static_cast<std::uint16_t>(code);
}

Result<bool, SuperOptError> super_opt_windows(const MurmLibrary& library, std::span<const Gate> gates,
                                              SuperOptWindow& window, std::optional<WindowOp> hint, MatrixCache& cache,
                                              ReplacementPlan& plan) {
  if (window.blocked) return false;
  // The window's row may have been dropped when the cache was emptied.
  const bool had_matrix = window.has_matrix == 1 && cache.holds(window.matrix_id);
  const bool hint_usable = hint.has_value() && window.qubits.size() <= 4;
  const std::uint16_t hint_op = hint_usable ? window_local_op(*hint, window.qubit_list()) : 0;

  // Extension route: one gate appended on known qubits to a window whose row is known.
  if (hint_usable && had_matrix) {
    const auto it = cache.by_extension.find(MatrixCache::extension_key(window.matrix_id, hint_op));
    if (it != cache.by_extension.end()) {
      window.matrix_id = it->second;
      return replace_if_shorter(window, cache.row(window.matrix_id), plan);
    }
  }

  const bool by_op_key = window.qubits.size() <= 4 && build_op_key(gates, window, cache);
  std::optional<std::uint32_t> id;
  if (by_op_key) {
    const auto it = cache.by_op_key.find(cache.key_scratch);
    if (it != cache.by_op_key.end()) id = it->second;
  } else {
    build_local_gates(gates, window, cache);
    const auto it = cache.by_local_gates.find(cache.local_gates);
    if (it != cache.by_local_gates.end()) id = it->second;
  }
  bool extend_from_old_row = hint_usable && had_matrix;
  if (!id.has_value()) {
    VORN_TRY(Computed computed, compute_entry(library, gates, window));
    if (!computed.formed) {
      window.has_matrix = 0;
      return false;
    }
    MatrixEntry& entry = computed.entry;
    const std::size_t key_bytes = by_op_key ? sizeof(UnitaryGateKey) : cache.local_gates.size() * sizeof(Gate);
    const std::size_t cost = kMapEntryOverhead + sizeof(MatrixEntry) + key_bytes + entry.gate_count() * sizeof(Gate);
    if (!cache.make_room(cost)) {
      window.has_matrix = 0;
      return replace_if_shorter(window, entry, plan);
    }
    // Emptying the cache dropped the row the window came from.
    extend_from_old_row = extend_from_old_row && cache.holds(window.matrix_id);
    cache.bytes += cost;
    id = cache.add_row(std::move(entry));
    if (by_op_key) {
      cache.by_op_key.emplace(cache.key_scratch, *id);
    } else {
      cache.by_local_gates.emplace(cache.local_gates, *id);
    }
  }
  if (extend_from_old_row && cache.bytes + kExtensionEntryBytes <= cache.byte_budget) {
    if (cache.by_extension.insert_or_assign(MatrixCache::extension_key(window.matrix_id, hint_op), *id).second) {
      cache.bytes += kExtensionEntryBytes;
    }
  }
  window.has_matrix = 1;
  window.matrix_id = *id;
  return replace_if_shorter(window, cache.row(*id), plan);
}

}  // namespace vorn
