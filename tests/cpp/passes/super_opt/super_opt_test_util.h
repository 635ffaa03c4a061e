#pragma once
// Shared by the SuperOpt window and pass tests: small MURM tables, pass set-ups over them, exact
// circuit unitaries and seeded random Clifford+T circuits.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "circuit/circuit.h"
#include "murm_table/matrix.h"
#include "murm_table/murm.h"
#include "optimize_test_util.h"
#include "super_opt/service.h"
#include "super_opt/state.h"
#include "support/fault.h"

namespace vorn::testing {

// A table built once per process for each (max_qubits, max_gates, basis); tables stay small so the
// suite stays fast.
inline std::shared_ptr<const MurmLibrary> small_library(std::uint64_t max_qubits, std::uint64_t max_gates,
                                                        GateKindSet basis = kBaseSuperOptBasis,
                                                        std::uint64_t max_entries = 200000) {
  static std::mutex mutex;
  static auto* tables = new std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint64_t>,
                                     std::shared_ptr<const MurmLibrary>>();
  std::lock_guard lock(mutex);
  auto& slot = (*tables)[{max_qubits, max_gates, basis.bits(), max_entries}];
  if (!slot) {
    Result<MurmLibrary, SuperOptError> built = build_murm_library(max_qubits, max_gates, max_entries, basis);
    if (!built.ok()) internal_fault("test table builds");
    slot = std::make_shared<const MurmLibrary>(std::move(built).value());
  }
  return slot;
}

// A fresh table set-up (its own previous input and matrix cache) over a small table built with
// max_gates = window_gates - 1.
inline SuperOptSetup small_pass(std::uint64_t max_qubits, std::uint64_t window_gates,
                                GateKindSet basis = kBaseSuperOptBasis) {
  auto state = std::make_shared<SuperOptState>();
  state->max_qubits = max_qubits;
  state->window_gates = window_gates;
  state->config = MurmConfig{max_qubits, window_gates == 0 ? 0 : window_gates - 1, 200000, basis};
  state->library = small_library(max_qubits, state->config.max_gates, basis);
  return SuperOptSetup{std::move(state)};
}

// The exact unitary of a circuit of rotation-free gates on its qubits 0..n-1; absent when the
// exact representation overflows.
inline std::optional<ExactUnitary> circuit_unitary(const Circuit& circuit) {
  ExactUnitary u = identity_unitary(circuit.num_qubits).value();
  std::vector<std::uint32_t> qubits;
  for (std::uint32_t q = 0; q < circuit.num_qubits; ++q) qubits.push_back(q);
  for (const Gate& gate : circuit.gates) {
    if (!apply_gate_exact(u, gate, qubits)) return std::nullopt;
  }
  return u;
}

inline const std::vector<GateKind>& clifford_t_kinds() {
  static const std::vector<GateKind> kinds = {GateKind::H, GateKind::X,   GateKind::Z,  GateKind::S, GateKind::Sdg,
                                              GateKind::T, GateKind::Tdg, GateKind::Cx, GateKind::Cz};
  return kinds;
}

// Every kind a window may hold.
inline const std::vector<GateKind>& encodable_kinds() {
  static const std::vector<GateKind> kinds = {
      GateKind::H,   GateKind::X,    GateKind::Z,  GateKind::S,   GateKind::Sdg,  GateKind::T,
      GateKind::Tdg, GateKind::Cx,   GateKind::Cz, GateKind::Ccx, GateKind::Ccz,  GateKind::Y,
      GateKind::Sx,  GateKind::Swap, GateKind::Cy, GateKind::Ch,  GateKind::Cswap};
  return kinds;
}

// A seeded random circuit over `kinds` (kinds wider than the circuit are skipped).
inline Circuit random_circuit(std::uint32_t seed, std::uint32_t num_qubits, std::size_t num_gates,
                              const std::vector<GateKind>& kinds) {
  std::mt19937 rng(seed);
  std::vector<GateKind> usable;
  for (GateKind kind : kinds) {
    if (gate_kind_info(kind).qubit_operands <= num_qubits) usable.push_back(kind);
  }
  Circuit circuit;
  circuit.num_qubits = num_qubits;
  for (std::size_t i = 0; i < num_gates; ++i) {
    const GateKind kind = usable[rng() % usable.size()];
    std::vector<std::uint32_t> qubits;
    while (qubits.size() < gate_kind_info(kind).qubit_operands) {
      const std::uint32_t q = rng() % num_qubits;
      if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
    }
    circuit.gates.push_back(Gate::from_operands(kind, qubits));
  }
  return circuit;
}

}  // namespace vorn::testing
