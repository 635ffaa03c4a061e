/*
 * Hashes gate lists for the structure map, and empties or extends the row store while keeping
 * matrix ids increasing across emptyings.
 */
#include "super_opt/matrix_cache.h"

#include "support/fault.h"
#include "symbolic_angle/angle.h"

namespace vorn {

std::size_t GateListHash::operator()(const std::vector<Gate>& gates) const noexcept {
  FxHasher h;
  h.add(gates.size());
  for (const Gate& gate : gates) {
    h.add(gate_kind_code(gate.kind()));
    for (const std::uint32_t operand : gate.operands()) h.add(operand);
    if (gate.has_angle()) hash_angle(*gate.angle(), h);
  }
  return h.finish();
}

bool MatrixCache::make_room(std::size_t more) {
  if (bytes + more > byte_budget && !rows.empty()) {
    // Moving first_id past the dropped rows makes holds() false for their ids; e.g. 100 rows from
    // first_id 0 leave first_id 100.
    first_id += static_cast<std::uint32_t>(rows.size());
    rows = {};
    by_local_gates = {};
    by_op_key = {};
    by_extension = {};
    bytes = 0;
  }
  return first_id + rows.size() < 0xFFFFFFFFu;
}

std::uint32_t MatrixCache::add_row(MatrixEntry entry) {
  if (first_id + rows.size() >= 0xFFFFFFFFu) internal_fault("a SuperOpt matrix cache row id fits in 32 bits");
  rows.push_back(std::move(entry));
  return static_cast<std::uint32_t>(first_id + rows.size() - 1);
}

}  // namespace vorn
