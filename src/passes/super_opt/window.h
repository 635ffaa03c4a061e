#pragma once
// SuperOpt windows: small convex sub-circuits that the pass run grows gate by gate, and their
// evaluation against the MURM table. A window is replaced only by a stored circuit that is
// verified exactly (equal unitary up to a global phase w^j) and has strictly fewer gates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "circuit/gate.h"
#include "pass/optimize_error.h"
#include "super_opt/matrix_cache.h"
#include "support/result.h"

namespace vorn {

struct MurmLibrary;

// The encoding of one gate as a window operation. Codes 0..16 in the order x, h, s, sdg, z, t,
// tdg, cx, cz, ccx, ccz, y, sx, swap, cy, ch, cswap; operands beyond the arity are 0. Operands of
// symmetric gates are sorted (cz, swap: both; ccx: the controls; ccz: all three; cswap: the two
// exchanged qubits) so that equal operations encode alike.
struct WindowOp {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint16_t code = 0;
  std::uint8_t arity = 0;

  bool operator==(const WindowOp&) const = default;
};

// The window operation of `gate`; absent for the angle-bearing kinds (rz, p, rx, ry, cp, crx, cry,
// crz). Measure and reset are window barriers: passing one is an internal fault.
std::optional<WindowOp> window_op_encoding(const Gate& gate);

// The 16-bit code of `op` inside a window on the ascending qubit list `qubits` (at most 4 qubits):
// bits 0-4 the code, bits 5-6, 7-8 and 9-10 the local numbers (count of window qubits below it)
// of operands a, b and c. An arity above 3 is an internal fault.
std::uint16_t window_local_op(const WindowOp& op, std::span<const std::uint32_t> qubits);

// One open window of a SuperOpt run.
struct SuperOptWindow {
  static constexpr std::uint32_t kClosedGeneration = 0xFFFFFFFF;

  boost::container::small_vector<std::size_t, 8> gates;     // gate indices, strictly ascending
  boost::container::small_vector<std::uint32_t, 4> qubits;  // strictly ascending; position = local qubit
  std::uint32_t has_matrix = 0;  // 1 when matrix_id names the cache row of the current unitary
  std::uint32_t matrix_id = 0;
  std::uint32_t valid_prefix = 0;  // leading gates known not to be removed ...
  std::uint32_t valid_epoch = 0;   // ... as of this replacement count
  std::uint32_t generation = kClosedGeneration;
  bool blocked = false;  // holds a gate that is not encodable: never replaced

  std::span<const std::uint32_t> qubit_list() const { return {qubits.data(), qubits.size()}; }
};

// An accepted replacement: the window's gate indices (ascending) and the gates that take their
// place.
struct WindowReplacement {
  std::vector<std::size_t> gates;
  std::vector<Gate> new_gates;
};

// The replacements of one run, and their marks on its gate list.
struct ReplacementPlan {
  std::vector<std::uint8_t> removed;                        // per gate: 1 when replaced away
  std::vector<std::optional<std::uint32_t>> insert_before;  // per gate: replacement emitted before it
  std::vector<WindowReplacement> replacements;

  ReplacementPlan() = default;
  explicit ReplacementPlan(std::size_t gate_count) : removed(gate_count, 0), insert_before(gate_count) {}

  // The number of replacements so far: the run's replacement epoch.
  std::uint32_t epoch() const { return static_cast<std::uint32_t>(replacements.size()); }
};

// Evaluates the grown window `window` of the run's gate list `gates`: finds its exact unitary
// (through `cache`), looks its fingerprint up in the library's table of the window's width,
// verifies the stored circuit exactly, and when it has strictly fewer gates than the window (and
// no window gate was removed) records the replacement in `plan`. Answers whether the window was
// replaced. `hint` is the operation of the gate just appended, given only when that growth step
// added no qubit. Updates the window's has_matrix / matrix_id. A window holding a non-encodable
// gate (`blocked`) is never replaced; one whose matrix overflows the exact representation is
// simply not replaced. The only error is that of identity_unitary.
Result<bool, SuperOptError> super_opt_windows(const MurmLibrary& library, std::span<const Gate> gates,
                                              SuperOptWindow& window, std::optional<WindowOp> hint, MatrixCache& cache,
                                              ReplacementPlan& plan);

}  // namespace vorn
