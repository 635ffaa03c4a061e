#pragma once
// Exact unitaries of small Clifford+T windows and their phase-blind fingerprints.
//
// A window's unitary is a dense 2^n x 2^n matrix over Z[w] (w = e^{i pi/4}) with one common
// denominator sqrt(2)^k. Each entry packs four signed 8-bit coefficients into a 32-bit word:
// byte 0 (least significant) c0, byte 1 c1, byte 2 c2, byte 3 c3, the value being
// (c0 + c1 w + c2 w^2 + c3 w^3) / sqrt(2)^k. Coefficients stay in -127..127 (so negation never
// overflows); an operation that would leave that range fails instead, and every completed
// operation leaves k as small as the coefficients allow.
//
// Gates act on the left (U <- G U), on the row index. Gate operands are looked up in a strictly
// ascending qubit list of length n; the qubit at list position i is bit (n - 1 - i) of the row
// index, so the first listed qubit is the most significant bit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/gate.h"
#include "pass/optimize_error.h"
#include "support/result.h"

namespace vorn {

struct ExactUnitary {
  std::vector<std::uint32_t> entries;  // 4^n entries, row-major: row r, column c at r * dim + c
  std::uint64_t num_qubits = 0;
  std::uint64_t dim = 0;  // 2^n
  std::uint16_t k = 0;    // common denominator sqrt(2)^k

  bool operator==(const ExactUnitary&) const = default;
};

// Entry coefficients.
using EntryCoefficients = std::array<std::int8_t, 4>;  // c0, c1, c2, c3
EntryCoefficients unpack_entry(std::uint32_t entry);
std::uint32_t pack_entry(const EntryCoefficients& coefficients);
// The entry times w^r (r taken mod 8). Only permutes and negates coefficients, never overflows.
std::uint32_t entry_times_omega(std::uint32_t entry, unsigned r);

// The identity on n qubits (k = 0). n above 31 is SuperOptError::dense_matrix_too_large(n); so is
// any n whose matrix would not fit in memory at all (above kMaxDenseUnitaryQubits).
inline constexpr std::uint64_t kMaxDenseUnitaryQubits = 12;
Result<ExactUnitary, SuperOptError> identity_unitary(std::uint64_t num_qubits);

// U <- G U for the gate `gate` on the ascending qubit list `qubits` (length = num_qubits). False
// on coefficient overflow or when k would pass 65535 (h, sx and ch only); the matrix is then
// unusable and the caller discards it. Parametric gates, measure, reset and qubits missing from
// the list are internal faults.
[[nodiscard]] bool apply_gate_exact(ExactUnitary& matrix, const Gate& gate, std::span<const std::uint32_t> qubits);

// H on the qubit whose row bit is `mask` (a single bit). False on overflow or k at 65535.
[[nodiscard]] bool apply_h_mask(ExactUnitary& matrix, std::uint64_t mask);

// Multi-controlled X: every row whose bits of `control_mask` are all set is exchanged with its
// partner across `target_mask`. Never fails.
void apply_controlled_exact(ExactUnitary& matrix, std::uint64_t control_mask, std::uint64_t target_mask);

// Divides out common factors sqrt(2) while k > 0 and every entry allows it.
void normalize_sqrt2(ExactUnitary& matrix);

// The exponent r in 0..7 that makes the first non-zero entry, times w^r, lexicographically
// smallest (coefficients as signed values c0, c1, c2, c3). 0 for an all-zero list.
unsigned murm_phase_normaliser(std::span<const std::uint32_t> entries);

// A 64-bit hash of the matrix that is the same for matrices differing only by a global phase w^j.
// Absorbs the qubit count (not the entry count), k, and every entry times w^r in row-major order.
std::uint64_t murm_fingerprint(const ExactUnitary& matrix);

// Exact equality up to a global phase w^j: same size, same k, and every entry of each matrix
// times w^(its normaliser) agrees.
bool equal_up_to_global_phase(const ExactUnitary& a, const ExactUnitary& b);

// The matrix cache's key: up to 64 16-bit window operation codes with their count, stored inline.
class UnitaryGateKey {
 public:
  static constexpr std::size_t kCapacity = 64;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kCapacity; }
  std::span<const std::uint16_t> values() const { return {values_.data(), count_}; }
  void clear() { count_ = 0; }
  // Appends one code; appending to a full key is an internal fault.
  void push_back(std::uint16_t value);

  friend bool operator==(const UnitaryGateKey& a, const UnitaryGateKey& b);

 private:
  std::array<std::uint16_t, kCapacity> values_{};
  std::size_t count_ = 0;
};

// Fx hash of the count, then the values as little-endian bytes through the Fx byte routine.
std::uint64_t matrix_cache_key_hash(const UnitaryGateKey& key);

struct UnitaryGateKeyHash {
  std::size_t operator()(const UnitaryGateKey& key) const noexcept { return matrix_cache_key_hash(key); }
};

// Gate equality: equal kinds, equal operands in record order (a measure's classical bit
// included), and equal angles (angle_eq) for the angle-bearing kinds.
bool gate_equal(const Gate& a, const Gate& b);
// Equal lengths and pairwise gate_equal.
bool gates_equal(std::span<const Gate> a, std::span<const Gate> b);

}  // namespace vorn
