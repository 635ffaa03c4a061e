/*
 * Provides the two GF(2) routines of block re-synthesis. invert_gf2 inverts the parity rows the
 * network leaves on the wires. reduce_to_identity turns a matrix into a list of row additions,
 * which block_flush.cpp replays in reverse as cx gates. Both treat xor as addition on 128-bit
 * rows, and both eliminate column by column.
 */
#include "cnot_min/gf2.h"

#include <utility>

namespace vorn::cnot_block {

bool invert_gf2(std::span<const Bits128> rows, std::vector<Bits128>& work, std::vector<Bits128>& inverse) {
  const std::size_t n = rows.size();
  work.assign(rows.begin(), rows.end());
  inverse.resize(n);
  for (std::size_t r = 0; r < n; ++r) inverse[r] = bit128(static_cast<unsigned>(r));
  for (std::size_t c = 0; c < n; ++c) {
    const unsigned column = static_cast<unsigned>(c);
    std::size_t pivot = c;
    while (pivot < n && !test_bit(work[pivot], column)) ++pivot;
    if (pivot == n) return false;
    std::swap(work[c], work[pivot]);
    std::swap(inverse[c], inverse[pivot]);
    const Bits128 pivot_row = work[c];
    const Bits128 pivot_companion = inverse[c];
    for (std::size_t r = 0; r < n; ++r) {
      if (r != c && test_bit(work[r], column)) {
        work[r] ^= pivot_row;
        inverse[r] ^= pivot_companion;
      }
    }
  }
  return true;
}

bool reduce_to_identity(std::span<Bits128> m, std::size_t max_ops, std::vector<RowOp>& ops) {
  ops.clear();
  const std::size_t n = m.size();
  for (std::size_t c = 0; c < n; ++c) {
    // The budget is checked only when a column starts, so one column's additions can push ops past
    // max_ops before this returns false.
    if (ops.size() > max_ops) return false;
    const unsigned column = static_cast<unsigned>(c);
    if (!test_bit(m[c], column)) {
      std::size_t r = c + 1;
      while (r < n && !test_bit(m[r], column)) ++r;
      if (r == n) return false;
      m[c] ^= m[r];
      // The added row is recorded as (from r, into c), so that replaying it reverses this step.
      ops.push_back(RowOp{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c)});
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r != c && test_bit(m[r], column)) {
        m[r] ^= m[c];
        ops.push_back(RowOp{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r)});
      }
    }
  }
  return true;
}

}  // namespace vorn::cnot_block
