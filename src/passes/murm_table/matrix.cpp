/*
 * Builds exact unitaries of non-parametric gate windows: each entry packs four signed 8-bit
 * coefficients of c0 + c1 w + c2 w^2 + c3 w^3, with w an eighth root of unity (w^4 = -1), and the
 * whole matrix shares one denominator sqrt(2)^k. identity_unitary gives the start and
 * apply_gate_exact left-multiplies one gate at a time by row operations: row swaps, row phases by
 * powers of w, and H butterflies that raise k before normalize_sqrt2 lowers it again. A
 * coefficient leaving -127..127, or k at 0xFFFF, makes an apply return false. murm_fingerprint and
 * equal_up_to_global_phase both rotate entries by the power of w chosen by murm_phase_normaliser,
 * so matrices that differ only by such a phase hash and compare equal. The rest compares gates and
 * hashes gate keys.
 */
#include "murm_table/matrix.h"

#include <algorithm>
#include <bit>
#include <string>

#include "support/fault.h"
#include "support/fx_hash.h"

namespace vorn {

namespace {

// The range is symmetric, so negating an in-range coefficient (as times_omega does without any
// check) keeps it in range.
constexpr int kMinCoefficient = -127;
constexpr int kMaxCoefficient = 127;

// Coefficient i is byte i of the entry, sign-extended by the int8 conversion: for 0x000000FF, c0
// is -1.
constexpr std::int8_t c0_of(std::uint32_t e) { return static_cast<std::int8_t>(e); }
constexpr std::int8_t c1_of(std::uint32_t e) { return static_cast<std::int8_t>(e >> 8); }
constexpr std::int8_t c2_of(std::uint32_t e) { return static_cast<std::int8_t>(e >> 16); }
constexpr std::int8_t c3_of(std::uint32_t e) { return static_cast<std::int8_t>(e >> 24); }

// Each value keeps only its low byte, so an out-of-range sum wraps silently; callers test
// out_of_range on the ints before trusting the packed result. For example, pack4(1, -1, 0, 0) is
// 0x0000FF01.
constexpr std::uint32_t pack4(int c0, int c1, int c2, int c3) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(c0)) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c1)) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c2)) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c3)) << 24);
}

// Flags a coefficient outside -127..127 (bit 31 of the result is set for any such value).
constexpr std::uint32_t out_of_range(int v) {
  // v + 127 is negative only below -127 and 127 - v only above 127; cast to uint32, a negative
  // value has bit 31 set. For v = 128, 127 - v = -1 gives 0xFFFFFFFF, while v = 0 yields 127, with
  // bit 31 clear.
  return static_cast<std::uint32_t>(v - kMinCoefficient) | static_cast<std::uint32_t>(kMaxCoefficient - v);
}
constexpr std::uint32_t kOutOfRangeBit = 0x80000000u;

// w^r for a fixed r: the coefficients rotate up by r places and those that wrap round change sign.
template <unsigned R>
constexpr std::uint32_t times_omega(std::uint32_t e) {
  constexpr unsigned r = R & 7u;
  if constexpr (r == 0) {
    return e;
  } else {
    const int c[4] = {c0_of(e), c1_of(e), c2_of(e), c3_of(e)};
    int out[4];
    for (unsigned j = 0; j < 4; ++j) {
      // Coefficient j of (sum c_i w^i) w^r comes from c_{j - r}; w^4 = -1 for each wrap.
      const unsigned shift = (j + 8 - r) & 7u;  // index into the eight-long signed cycle
      out[j] = shift < 4 ? c[shift] : -c[shift - 4];
    }
    return pack4(out[0], out[1], out[2], out[3]);
  }
}

using OmegaFn = std::uint32_t (*)(std::uint32_t);
// Maps a run-time power, taken mod 8, onto the matching instantiation.
constexpr OmegaFn kTimesOmega[8] = {times_omega<0>, times_omega<1>, times_omega<2>, times_omega<3>,
                                    times_omega<4>, times_omega<5>, times_omega<6>, times_omega<7>};

// Multiplies every entry of every row whose bits of `mask` are all set by w^R.
template <unsigned R>
void phase_rows_by(ExactUnitary& m, std::uint64_t mask) {
  const std::uint64_t dim = m.dim;
  std::uint32_t* data = m.entries.data();
  for (std::uint64_t r = 0; r < dim; ++r) {
    // Mask 0 selects every row, which is a global phase. Mask 0b01 on two qubits selects rows 1
    // and 3.
    if ((r & mask) != mask) continue;
    std::uint32_t* row = data + r * dim;
    for (std::uint64_t c = 0; c < dim; ++c) row[c] = times_omega<R>(row[c]);
  }
}

void phase_rows(ExactUnitary& m, std::uint64_t mask, unsigned power) {
  // The power is taken mod 8 because w^8 = 1. The callers below use 4 for -1, 2 for i, 6 for -i, 1
  // for w and 7 for w^7.
  switch (power & 7u) {
    case 0: return;
    case 1: return phase_rows_by<1>(m, mask);
    case 2: return phase_rows_by<2>(m, mask);
    case 3: return phase_rows_by<3>(m, mask);
    case 4: return phase_rows_by<4>(m, mask);
    case 5: return phase_rows_by<5>(m, mask);
    case 6: return phase_rows_by<6>(m, mask);
    default: return phase_rows_by<7>(m, mask);
  }
}

// (a, b) <- (a + b, a - b) coefficient by coefficient; returns the out-of-range flags.
inline std::uint32_t butterfly(std::uint32_t& a, std::uint32_t& b) {
  const int a0 = c0_of(a), a1 = c1_of(a), a2 = c2_of(a), a3 = c3_of(a);
  const int b0 = c0_of(b), b1 = c1_of(b), b2 = c2_of(b), b3 = c3_of(b);
  // Sums and differences of two coefficients in range lie within -254..254, so the int arithmetic
  // cannot overflow; only the packing can wrap.
  const int s0 = a0 + b0, s1 = a1 + b1, s2 = a2 + b2, s3 = a3 + b3;
  const int d0 = a0 - b0, d1 = a1 - b1, d2 = a2 - b2, d3 = a3 - b3;
  a = pack4(s0, s1, s2, s3);
  b = pack4(d0, d1, d2, d3);
  return out_of_range(s0) | out_of_range(s1) | out_of_range(s2) | out_of_range(s3) | out_of_range(d0) |
         out_of_range(d1) | out_of_range(d2) | out_of_range(d3);
}

// e <- e * sqrt(2) with sqrt(2) = w - w^3; returns the out-of-range flags.
inline std::uint32_t times_sqrt2(std::uint32_t& e) {
  const int c0 = c0_of(e), c1 = c1_of(e), c2 = c2_of(e), c3 = c3_of(e);
  // Expanding (c0 + c1 w + c2 w^2 + c3 w^3)(w - w^3) with w^4 = -1 gives these four sums. For
  // example, 1 becomes (0, 1, 0, -1), which is w - w^3.
  const int n0 = c1 - c3, n1 = c0 + c2, n2 = c1 + c3, n3 = c2 - c0;
  e = pack4(n0, n1, n2, n3);
  return out_of_range(n0) | out_of_range(n1) | out_of_range(n2) | out_of_range(n3);
}

void swap_rows(ExactUnitary& m, std::uint64_t a, std::uint64_t b) {
  std::uint32_t* data = m.entries.data();
  // The two rows must be distinct; every caller pairs rows that differ in a set mask bit.
  std::swap_ranges(data + a * m.dim, data + (a + 1) * m.dim, data + b * m.dim);
}

// Exchanges row r and row r ^ (a | b) for every row with all of `control` and `a` set and `b`
// clear: the (controlled) SWAP of the qubits with row bits a and b.
void swap_qubit_rows(ExactUnitary& m, std::uint64_t control, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t need = control | a;
  for (std::uint64_t r = 0; r < m.dim; ++r) {
    // Only the partner with `a` set and `b` clear starts a swap, so each pair is exchanged once.
    // With a = 0b10 and b = 0b01, row 2 swaps with row 1, and row 3 is left alone.
    if ((r & need) == need && (r & b) == 0) swap_rows(m, r, (r & ~a) | b);
  }
}

// Controlled H: rows with the control bit get the H butterfly, the others are multiplied by
// sqrt(2) so that the whole matrix keeps one denominator.
bool apply_controlled_h(ExactUnitary& m, std::uint64_t control, std::uint64_t target) {
  // k is checked before it is raised, so it never passes 0xFFFF.
  if (m.k == 0xFFFF) return false;
  m.k += 1;
  const std::uint64_t dim = m.dim;
  std::uint32_t* data = m.entries.data();
  for (std::uint64_t r = 0; r < dim; ++r) {
    // Only the row with the target bit clear is visited, so each pair is handled once. Its partner
    // has the same control bit because control and target are distinct bits.
    if ((r & target) != 0) continue;
    std::uint32_t* lo = data + r * dim;
    std::uint32_t* hi = data + (r | target) * dim;
    std::uint32_t flags = 0;
    if ((r & control) != 0) {
      for (std::uint64_t c = 0; c < dim; ++c) flags |= butterfly(lo[c], hi[c]);
    } else {
      // Uncontrolled rows are multiplied by sqrt(2) so that the denominator raised by one leaves
      // their values unchanged.
      for (std::uint64_t c = 0; c < dim; ++c) flags |= times_sqrt2(lo[c]) | times_sqrt2(hi[c]);
    }
    // Returning false leaves earlier row pairs already rewritten and k already raised.
    if ((flags & kOutOfRangeBit) != 0) return false;
  }
  normalize_sqrt2(m);
  return true;
}

// Row bit of a gate operand: its position i in the ascending qubit list gives bit n - 1 - i.
std::uint64_t row_bit(std::span<const std::uint32_t> qubits, std::uint32_t qubit) {
  // `qubits` must be ascending for the binary search. For {2, 5, 7}, qubit 5 is at position 1 and
  // gets row bit 1 << 1 = 2, so the first listed qubit is the highest bit.
  const auto it = std::lower_bound(qubits.begin(), qubits.end(), qubit);
  const auto position = static_cast<std::size_t>(it - qubits.begin());
  if (it == qubits.end() || *it != qubit) {
    internal_fault("gate qubit is in support: " + std::to_string(position));
  }
  return std::uint64_t{1} << (qubits.size() - 1 - position);
}

}  // namespace

EntryCoefficients unpack_entry(std::uint32_t entry) { return {c0_of(entry), c1_of(entry), c2_of(entry), c3_of(entry)}; }

std::uint32_t pack_entry(const EntryCoefficients& c) { return pack4(c[0], c[1], c[2], c[3]); }

// Only r mod 8 is used, so any r indexes the table safely.
std::uint32_t entry_times_omega(std::uint32_t entry, unsigned r) { return kTimesOmega[r & 7u](entry); }

Result<ExactUnitary, SuperOptError> identity_unitary(std::uint64_t num_qubits) {
  // Past 31 qubits the dimension does not fit the row arithmetic; well before that the dense matrix
  // cannot be held in memory, and no caller asks for more than 5 qubits.
  if (num_qubits > 31 || num_qubits > kMaxDenseUnitaryQubits) {
    return failure(SuperOptError::dense_matrix_too_large(num_qubits));
  }
  ExactUnitary m;
  m.num_qubits = num_qubits;
  m.dim = std::uint64_t{1} << num_qubits;
  m.k = 0;
  m.entries.assign(m.dim * m.dim, 0);
  // Each diagonal entry has c0 = 1 and k = 0, which is exactly 1.
  for (std::uint64_t i = 0; i < m.dim; ++i) m.entries[i * m.dim + i] = 1;
  return m;
}

bool apply_h_mask(ExactUnitary& m, std::uint64_t mask) {
  if (m.k == 0xFFFF) return false;
  m.k += 1;
  const std::uint64_t dim = m.dim;
  std::uint32_t* data = m.entries.data();
  // The rows with the mask clear hold lo and those with it set hold hi; the pair becomes (lo + hi,
  // lo - hi) over a denominator one sqrt(2) larger. On a one-qubit identity this yields rows [1,
  // 1] and [1, -1] with k = 1.
  for (std::uint64_t r = 0; r < dim; ++r) {
    if ((r & mask) != 0) continue;
    std::uint32_t* lo = data + r * dim;
    std::uint32_t* hi = data + (r | mask) * dim;
    std::uint32_t flags = 0;
    for (std::uint64_t c = 0; c < dim; ++c) flags |= butterfly(lo[c], hi[c]);
    if ((flags & kOutOfRangeBit) != 0) return false;
  }
  normalize_sqrt2(m);
  return true;
}

void apply_controlled_exact(ExactUnitary& m, std::uint64_t control_mask, std::uint64_t target_mask) {
  for (std::uint64_t r = 0; r < m.dim; ++r) {
    // A control mask of 0 selects every row, which gives plain X. Row permutations need no
    // arithmetic, so this never fails.
    if ((r & control_mask) == control_mask && (r & target_mask) == 0) swap_rows(m, r, r | target_mask);
  }
}

void normalize_sqrt2(ExactUnitary& m) {
  // Each pass divides every entry by sqrt(2) and lowers k by one. It stops at k = 0 or at the
  // first entry that is not divisible.
  while (m.k > 0) {
    // Divisible by sqrt(2) exactly when c0 = c2 and c1 = c3 (mod 2) in every entry.
    std::uint32_t parity = 0;
    // Byte 0 of e ^ (e >> 16) holds c0 ^ c2 and byte 1 holds c1 ^ c3. The lowest bits give the
    // parities in two's complement too.
    for (const std::uint32_t e : m.entries) parity |= e ^ (e >> 16);
    if ((parity & 0x0101u) != 0) return;
    for (std::uint32_t& e : m.entries) {
      const int c0 = c0_of(e), c1 = c1_of(e), c2 = c2_of(e), c3 = c3_of(e);
      // x / sqrt(2) is x * sqrt(2) / 2, and the parity test makes each sum even. For example, (0,
      // 1, 0, -1) becomes (1, 0, 0, 0).
      e = pack4((c1 - c3) / 2, (c0 + c2) / 2, (c1 + c3) / 2, (c2 - c0) / 2);
    }
    m.k -= 1;
  }
}

// Only the H-based cases (H, Sx, Ch) can return false; every other supported kind is exact row
// permutation or phase.
bool apply_gate_exact(ExactUnitary& m, const Gate& gate, std::span<const std::uint32_t> qubits) {
  // Row bits come from list positions; a list of another length would address rows outside the
  // matrix.
  if (qubits.size() != m.num_qubits) internal_fault("a window's qubit list has one qubit per matrix qubit");
  if (gate.has_angle()) unreachable("parametric windows are rejected before matrix construction");
  switch (gate.kind()) {
    case GateKind::X: apply_controlled_exact(m, 0, row_bit(qubits, gate.qubit())); return true;
    case GateKind::Y: {
      // The w^6 phase, X, then the w^2 phase map |0> to i|1> and |1> to -i|0>, which is Y.
      const std::uint64_t q = row_bit(qubits, gate.qubit());
      phase_rows(m, q, 6);
      apply_controlled_exact(m, 0, q);
      phase_rows(m, q, 2);
      return true;
    }
    case GateKind::Z: phase_rows(m, row_bit(qubits, gate.qubit()), 4); return true;
    case GateKind::S: phase_rows(m, row_bit(qubits, gate.qubit()), 2); return true;
    case GateKind::Sdg: phase_rows(m, row_bit(qubits, gate.qubit()), 6); return true;
    case GateKind::T: phase_rows(m, row_bit(qubits, gate.qubit()), 1); return true;
    case GateKind::Tdg: phase_rows(m, row_bit(qubits, gate.qubit()), 7); return true;
    case GateKind::H: return apply_h_mask(m, row_bit(qubits, gate.qubit()));
    case GateKind::Sx: {
      const std::uint64_t q = row_bit(qubits, gate.qubit());
      // The sequence H, S, H equals Sx exactly; each H raises k, and normalize_sqrt2 lowers it
      // where it can.
      if (!apply_h_mask(m, q)) return false;
      phase_rows(m, q, 2);
      return apply_h_mask(m, q);
    }
    case GateKind::Cx:
      apply_controlled_exact(m, row_bit(qubits, gate.control()), row_bit(qubits, gate.target()));
      return true;
    case GateKind::Ccx:
      apply_controlled_exact(m, row_bit(qubits, gate.qubit(0)) | row_bit(qubits, gate.qubit(1)),
                             row_bit(qubits, gate.qubit(2)));
      return true;
    case GateKind::Cy: {
      const std::uint64_t c = row_bit(qubits, gate.control());
      const std::uint64_t t = row_bit(qubits, gate.target());
      phase_rows(m, t, 6);
      apply_controlled_exact(m, c, t);
      phase_rows(m, t, 2);
      return true;
    }
    case GateKind::Cz: phase_rows(m, row_bit(qubits, gate.qubit(0)) | row_bit(qubits, gate.qubit(1)), 4); return true;
    case GateKind::Ccz:
      phase_rows(m, row_bit(qubits, gate.qubit(0)) | row_bit(qubits, gate.qubit(1)) | row_bit(qubits, gate.qubit(2)),
                 4);
      return true;
    case GateKind::Swap:
      swap_qubit_rows(m, 0, row_bit(qubits, gate.qubit(0)), row_bit(qubits, gate.qubit(1)));
      return true;
    case GateKind::Cswap:
      // qubit(0) is the control; the other two operands are exchanged.
      swap_qubit_rows(m, row_bit(qubits, gate.qubit(0)), row_bit(qubits, gate.qubit(1)),
                      row_bit(qubits, gate.qubit(2)));
      return true;
    case GateKind::Ch: return apply_controlled_h(m, row_bit(qubits, gate.control()), row_bit(qubits, gate.target()));
    case GateKind::Measure:
    case GateKind::Reset: unreachable("measurement and reset are window barriers");
    default: break;
  }
  unreachable("unknown gate kind");
}

unsigned murm_phase_normaliser(std::span<const std::uint32_t> entries) {
  // The first nonzero entry in row-major order is in the same place for any phase of the matrix,
  // since a power of w never zeroes an entry.
  const auto first = std::find_if(entries.begin(), entries.end(), [](std::uint32_t e) { return e != 0; });
  if (first == entries.end()) return 0;
  unsigned best_r = 0;
  EntryCoefficients best = unpack_entry(*first);
  // Only a zero entry is fixed by w^r with r != 0, so the eight candidates are distinct. The
  // strict < picks a single smallest one.
  for (unsigned r = 1; r < 8; ++r) {
    const EntryCoefficients candidate = unpack_entry(entry_times_omega(*first, r));
    if (candidate < best) {
      best = candidate;
      best_r = r;
    }
  }
  return best_r;
}

namespace {

// h1 uses the FNV-1a 64 offset basis and prime on whole 64-bit words; h2 is a second,
// independently mixed lane. finish folds the two lanes together and scrambles the result.
struct FingerprintState {
  std::uint64_t h1 = 0xcbf29ce484222325ULL;
  std::uint64_t h2 = 0x9e3779b97f4a7c15ULL;

  void absorb(std::uint64_t x) {
    h1 = (h1 ^ x) * 0x100000001b3ULL;
    h2 = std::rotr(h2 ^ (x + 0x517cc1b727220a95ULL), 37) * 0x94d049bb133111ebULL;
  }
  void absorb_entry(std::uint32_t e) {
    // Coefficients are sign-extended, so -1 is absorbed as all ones.
    absorb(static_cast<std::uint64_t>(static_cast<std::int64_t>(c0_of(e))));
    absorb(static_cast<std::uint64_t>(static_cast<std::int64_t>(c1_of(e))));
    absorb(static_cast<std::uint64_t>(static_cast<std::int64_t>(c2_of(e))));
    absorb(static_cast<std::uint64_t>(static_cast<std::int64_t>(c3_of(e))));
  }
  std::uint64_t finish() const {
    std::uint64_t x = h1 ^ std::rotr(h2, 32);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
  }
};

template <unsigned R>
std::uint64_t fingerprint_with(const ExactUnitary& m) {
  FingerprintState s;
  // num_qubits and k are absorbed first, so equal entry lists with another size or denominator
  // give different fingerprints.
  s.absorb(m.num_qubits);
  s.absorb(m.k);
  for (const std::uint32_t e : m.entries) s.absorb_entry(times_omega<R>(e));
  return s.finish();
}

}  // namespace

std::uint64_t murm_fingerprint(const ExactUnitary& m) {
  // The switch turns the chosen power into a compile-time rotation, so each entry is rotated
  // before being absorbed.
  switch (murm_phase_normaliser(m.entries)) {
    case 0: return fingerprint_with<0>(m);
    case 1: return fingerprint_with<1>(m);
    case 2: return fingerprint_with<2>(m);
    case 3: return fingerprint_with<3>(m);
    case 4: return fingerprint_with<4>(m);
    case 5: return fingerprint_with<5>(m);
    case 6: return fingerprint_with<6>(m);
    default: return fingerprint_with<7>(m);
  }
}

bool equal_up_to_global_phase(const ExactUnitary& a, const ExactUnitary& b) {
  // Equal entry counts imply equal dimensions, so the qubit count needs no separate check. Each
  // side is rotated by its own normaliser.
  if (a.entries.size() != b.entries.size() || a.k != b.k) return false;
  const OmegaFn pa = kTimesOmega[murm_phase_normaliser(a.entries)];
  const OmegaFn pb = kTimesOmega[murm_phase_normaliser(b.entries)];
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (pa(a.entries[i]) != pb(b.entries[i])) return false;
  }
  return true;
}

void UnitaryGateKey::push_back(std::uint16_t value) {
  // Filling past kCapacity would write outside values_.
  if (full()) internal_fault("a matrix cache key holds at most 64 window operations");
  values_[count_++] = value;
}

bool operator==(const UnitaryGateKey& a, const UnitaryGateKey& b) {
  // Only the first count_ values are compared, so slots beyond them never affect equality.
  return a.count_ == b.count_ && std::equal(a.values_.begin(), a.values_.begin() + a.count_, b.values_.begin());
}

std::uint64_t matrix_cache_key_hash(const UnitaryGateKey& key) {
  unsigned char bytes[2 * UnitaryGateKey::kCapacity];
  const std::span<const std::uint16_t> values = key.values();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values are written low byte first, so 0x1234 becomes 0x34 then 0x12, and the hash does not
    // depend on host byte order.
    bytes[2 * i] = static_cast<unsigned char>(values[i]);
    bytes[2 * i + 1] = static_cast<unsigned char>(values[i] >> 8);
  }
  FxHasher h;
  h.add(values.size());
  h.add_bytes(bytes, 2 * values.size());
  return h.finish();
}

bool gate_equal(const Gate& a, const Gate& b) {
  if (a.kind() != b.kind()) return false;
  const auto oa = a.operands();
  const auto ob = b.operands();
  // Operands are compared in order, so Cz on (0, 1) differs from Cz on (1, 0).
  if (!std::equal(oa.begin(), oa.end(), ob.begin(), ob.end())) return false;
  return !a.has_angle() || angle_eq(*a.angle(), *b.angle());
}

bool gates_equal(std::span<const Gate> a, std::span<const Gate> b) {
  // The four-iterator form of std::equal also requires equal lengths.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), gate_equal);
}

}  // namespace vorn
