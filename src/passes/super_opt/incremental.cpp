/*
 * Computes the dirty mask by comparing, qubit by qubit, the ordered gate streams of the current
 * gates and of the previous input. One dense slot numbering over both circuits indexes the two
 * sets of streams alike. The changed stretches seed a frontier of marked gates, which then spreads
 * along the current streams for window_gates - 1 rounds.
 */
#include "super_opt/incremental.h"

#include <algorithm>

#include "circuit/used_qubits.h"
#include "murm_table/matrix.h"
#include "super_opt/gate_support.h"
#include "support/fault.h"

namespace vorn {

namespace {

// Per slot, the indices of the gates acting on that qubit, ascending.
std::vector<std::vector<std::uint32_t>> qubit_streams(std::span<const Gate> gates, const UsedQubits& slots,
                                                      std::uint64_t num_qubits) {
  // One stream per used slot; gates are visited in index order, so each stream is ascending, which
  // the lower_bound search in the spreading loop relies on.
  std::vector<std::vector<std::uint32_t>> streams(slots.size());
  for (std::size_t i = 0; i < gates.size(); ++i) {
    for (const std::uint32_t q : gate_support(gates[i])) {
      if (q >= num_qubits) internal_fault("a SuperOpt input gate acts on a qubit of the circuit");
      streams[slots.dense(q)].push_back(static_cast<std::uint32_t>(i));
    }
  }
  return streams;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> incremental_dirty_mask(const std::optional<Circuit>& previous,
                                                                std::span<const Gate> gates, std::uint64_t num_qubits,
                                                                std::uint64_t window_gates) {
  if (!previous.has_value() || previous->num_qubits != num_qubits) return std::nullopt;
  if (gates.size() > 0xFFFFFFFFu || previous->gates.size() > 0xFFFFFFFFu) {
    // Gate indices of the streams are 32-bit; so long a circuit is simply treated as all new.
    return std::nullopt;
  }
  const std::span<const Gate> old_gates = previous->gates;
  // Slots cover the qubits either circuit uses, so a qubit used by only one of them has an empty
  // stream in the other.
  const UsedQubits slots({gates, old_gates}, num_qubits);
  if (slots.outside()) internal_fault("a SuperOpt input gate acts on a qubit of the circuit");
  const std::vector<std::vector<std::uint32_t>> current = qubit_streams(gates, slots, num_qubits);
  const std::vector<std::vector<std::uint32_t>> before = qubit_streams(old_gates, slots, num_qubits);

  std::vector<std::uint8_t> dirty(gates.size(), 0);
  std::vector<std::uint32_t> frontier;
  // Each gate is marked once; only newly marked gates join the frontier, so each gate spreads at
  // most once.
  const auto mark = [&](std::uint32_t g) {
    if (dirty[g] != 0) return;
    dirty[g] = 1;
    frontier.push_back(g);
  };

  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    const std::vector<std::uint32_t>& c = current[slot];
    const std::vector<std::uint32_t>& d = before[slot];
    const std::size_t common = std::min(c.size(), d.size());
    std::size_t prefix = 0;
    while (prefix < common && gate_equal(gates[c[prefix]], old_gates[d[prefix]])) ++prefix;
    if (prefix == c.size() && c.size() == d.size()) continue;
    std::size_t suffix = 0;
    // The bound common - prefix keeps the suffix from overlapping the matched prefix. Example: two
    // streams of 5 gates with prefix 2 and suffix 2 mark c[1]..c[3]; an empty current stream marks
    // nothing.
    while (suffix < common - prefix &&
           gate_equal(gates[c[c.size() - 1 - suffix]], old_gates[d[d.size() - 1 - suffix]])) {
      ++suffix;
    }
    // The changed stretch, widened by one gate on each side.
    const std::size_t from = prefix == 0 ? 0 : prefix - 1;
    const std::size_t to = suffix >= 1 ? c.size() - suffix + 1 : c.size();
    for (std::size_t j = from; j < to; ++j) mark(c[j]);
  }

  std::vector<std::uint32_t> next;
  // Each round marks the stream neighbours, on every qubit, of the gates marked in the round
  // before; with window_gates 0 or 1 nothing spreads.
  for (std::uint64_t step = 1; step < window_gates && !frontier.empty(); ++step) {
    next.clear();
    std::swap(frontier, next);  // `next` now holds this round's frontier; `mark` fills `frontier`
    for (const std::uint32_t g : next) {
      for (const std::uint32_t q : gate_support(gates[g])) {
        const std::vector<std::uint32_t>& stream = current[slots.dense(q)];
        const auto it = std::lower_bound(stream.begin(), stream.end(), g);
        if (it == stream.end() || *it != g) internal_fault("gate is in each of its qubits' streams");
        if (it != stream.begin()) mark(*(it - 1));
        if (it + 1 != stream.end()) mark(*(it + 1));
      }
    }
  }
  return dirty;
}

}  // namespace vorn
