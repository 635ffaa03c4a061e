#pragma once
// GF(2) linear algebra on square matrices of at most 128 rows, one 128-bit word per row (bit c of
// row r is the entry in column c).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cnot_min/bits128.h"

namespace vorn::cnot_block {

// "Add row `from` into row `into`"; as a gate, cx with control `from` and target `into`.
struct RowOp {
  std::uint8_t from;
  std::uint8_t into;
  friend bool operator==(const RowOp&, const RowOp&) = default;
};

// Gauss-Jordan inversion of the n x n matrix `rows` with an identity companion: column by column,
// the first row at or below the diagonal with the column's bit is the pivot. `work` and `inverse`
// are resized to n. False when the matrix is singular.
bool invert_gf2(std::span<const Bits128> rows, std::vector<Bits128>& work, std::vector<Bits128>& inverse);

// Reduces the n x n matrix `m` to the identity by row additions and records them in `ops`
// (cleared first). Column by column: when the diagonal bit is missing, the first lower row with the
// bit is added into the diagonal row; then the diagonal row is added into every other row with the
// bit. Applying the recorded operations in reverse order to the identity gives back the original
// `m`. Answers false when the matrix is singular, or when more than `max_ops` operations are
// recorded before some column starts (the caller's budget; the exact count is not needed then).
bool reduce_to_identity(std::span<Bits128> m, std::size_t max_ops, std::vector<RowOp>& ops);

}  // namespace vorn::cnot_block
