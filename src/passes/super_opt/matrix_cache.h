#pragma once
// The matrix cache of a SuperOpt table set-up: what the MURM table says about each distinct window
// structure met so far, so that a window that recurs (in another place, a later run or a later
// round) is looked up instead of having its exact unitary recomputed and verified again.
//
// A row holds the outcome for one window unitary; three maps lead to rows:
//   by_op_key      the window's gates as local operation codes (windows of at most 4 qubits and
//                  at most 64 gates, the usual case);
//   by_local_gates the window's gates with operands renumbered to local qubits (the other
//                  windows: 5 qubits, or more than 64 gates);
//   by_extension   (row id << 16) | local operation code: the row reached by appending one gate
//                  on the window's existing qubits to a window whose row is known.
// Two structures with the same unitary each get their own row. The cache grows up to a byte
// budget and is then emptied; matrix ids are never reused, so a window holding the id of a dropped
// row simply computes its matrix again.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "circuit/gate.h"
#include "murm_table/matrix.h"
#include "support/fx_hash.h"

namespace vorn {

// The table's answer for one window unitary: absent (the unitary is not in the table, or its
// fingerprint matched a stored circuit with another exact matrix), or the stored circuit on local
// qubits 0..w-1 in circuit order.
struct MatrixEntry {
  bool present = false;
  std::vector<Gate> local_gates;

  std::size_t gate_count() const { return local_gates.size(); }
};

// Fx hash of a gate list: per gate its kind, its operands and, for the angle-bearing kinds, its
// angle. Equal lists (gates_equal) hash alike.
struct GateListHash {
  std::size_t operator()(const std::vector<Gate>& gates) const noexcept;
};
struct GateListEqual {
  bool operator()(const std::vector<Gate>& a, const std::vector<Gate>& b) const noexcept { return gates_equal(a, b); }
};

struct MatrixCache {
  // Every window structure of a long circuit can be new, so the cache would otherwise grow with
  // the circuit: once its estimated size would pass the budget it is emptied and starts again.
  static constexpr std::size_t kDefaultByteBudget = std::size_t{32} << 20;

  std::vector<MatrixEntry> rows;  // row i has the matrix id first_id + i
  std::vector<Gate> local_gates;  // scratch: the window's gates on local qubits
  std::unordered_map<std::vector<Gate>, std::uint32_t, GateListHash, GateListEqual> by_local_gates;
  std::unordered_map<UnitaryGateKey, std::uint32_t, UnitaryGateKeyHash> by_op_key;
  std::unordered_map<std::uint64_t, std::uint32_t, FxHashU64> by_extension;
  UnitaryGateKey key_scratch;  // the op key being built

  std::size_t byte_budget = kDefaultByteBudget;
  std::size_t bytes = 0;       // estimated size of the rows and the three maps
  std::uint32_t first_id = 0;  // ids below belong to rows dropped when the cache was emptied

  // Whether `id` names a row still in the cache (a window may hold the id of a dropped row).
  bool holds(std::uint32_t id) const { return id >= first_id && id - first_id < rows.size(); }
  const MatrixEntry& row(std::uint32_t id) const { return rows[id - first_id]; }

  // Makes room for `more` bytes, emptying the cache when they would pass the budget. False when
  // the 32-bit matrix ids are used up: the caller then keeps its answer to itself.
  bool make_room(std::size_t more);
  // Appends a row and returns its id (make_room first).
  std::uint32_t add_row(MatrixEntry entry);

  // The by_extension key of appending the operation `local_op` to the window whose row is `id`.
  static std::uint64_t extension_key(std::uint32_t id, std::uint16_t local_op) {
    return (static_cast<std::uint64_t>(id) << 16) | local_op;
  }
};

}  // namespace vorn
