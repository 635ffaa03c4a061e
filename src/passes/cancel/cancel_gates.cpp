#include "cancel/cancel_gates.h"

#include <cstdint>
#include <limits>

#include "rotation/phase_gates.h"

namespace vorn {
namespace {

// `owned` holds the gates of `source` when the run may take them over, else it is empty.
template <class Pos>
std::vector<Gate> cancel_to_fixed_point(std::span<const Gate> source, std::vector<Gate> owned, std::uint64_t num_qubits,
                                        AngleContext& context, CommutationScan scan) {
  cancel::CancelState<Pos> state(context, source, num_qubits, scan);
  std::vector<Gate> current =
      owned.empty() ? cancel::cancel_gates_walk(source, state) : cancel::cancel_gates_walk(std::move(owned), state);
  for (;;) {
    bool changed = false;
    for (;;) {
      state.ensure_tracks(current);
      if (!cancel::hadamard_sweep(std::span<const Gate>(current), state)) break;
      cancel::compact(current, state);
      changed = true;
    }
    for (;;) {
      state.ensure_tracks(current);
      if (!cancel::commutation_sweep(std::span<const Gate>(current), state)) break;
      cancel::compact(current, state);
      changed = true;
    }
    const std::size_t before = current.size();
    current = cancel::cancel_gates_walk(std::move(current), state);
    // A walk that removed nothing leaves every position, and so the tracks, as they were.
    const bool walk_removed = current.size() != before;
    if (!changed && !walk_removed) break;
  }
  return current;
}

}  // namespace

Circuit cancel_gates(const Circuit& circuit, AngleContext& context) {
  return cancel_gates(circuit, context, CommutationScan::SkipAhead);
}

Circuit cancel_gates(const Circuit& circuit, AngleContext& context, CommutationScan scan) {
  // Only an rz can turn into phase gates; without one the input's own gates are the first list
  // and nothing is copied up front.
  Circuit phased;
  std::span<const Gate> source = circuit.gates;
  if (has_rz(circuit.gates)) {
    phased = rz_to_phase_gates(circuit);
    source = phased.gates;
  }

  // The phased gates are the run's own: its first walk works within their storage (moving a vector
  // keeps its storage, so `source` stays valid meanwhile).
  Circuit out;
  out.num_qubits = circuit.num_qubits;
  out.num_clbits = circuit.num_clbits;
  // The largest position value stands for "none".
  if (source.size() < std::numeric_limits<std::uint32_t>::max()) {
    out.gates =
        cancel_to_fixed_point<std::uint32_t>(source, std::move(phased.gates), circuit.num_qubits, context, scan);
  } else {
    out.gates =
        cancel_to_fixed_point<std::uint64_t>(source, std::move(phased.gates), circuit.num_qubits, context, scan);
  }
  return out;
}

}  // namespace vorn
