// Exact window unitaries over Z[w] / sqrt(2)^k, checked against a dense complex simulation, and
// their phase-blind fingerprints.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "circuit/gate.h"
#include "murm_table/matrix.h"
#include "support/fault.h"

namespace vorn {
namespace {

using K = GateKind;
using Complex = std::complex<double>;
using Dense = std::vector<Complex>;  // row-major dim x dim

// Shorthands for the gate constructors, so each case table below keeps one short call per gate.
Gate g1(K kind, std::uint32_t q) { return Gate::one_qubit(kind, q); }
Gate g2(K kind, std::uint32_t a, std::uint32_t b) { return Gate::two_qubit(kind, a, b); }
Gate g3(K kind, std::uint32_t a, std::uint32_t b, std::uint32_t c) { return Gate::three_qubit(kind, a, b, c); }

// Used only for sizes the tests expect to be accepted; a refusal shows up as a failed expectation
// rather than a skipped check.
ExactUnitary identity(std::uint64_t n) {
  Result<ExactUnitary, SuperOptError> result = identity_unitary(n);
  EXPECT_TRUE(result.ok());
  return std::move(result).value();
}

// The exact matrix of a gate list on the qubit list; the test fails when an application fails.
ExactUnitary exact_of(const std::vector<std::uint32_t>& qubits, const std::vector<Gate>& gates) {
  ExactUnitary m = identity(qubits.size());
  // Each gate is applied on the left in list order, the same order DenseSim uses, so the two
  // results can be compared entry by entry.
  for (const Gate& gate : gates) EXPECT_TRUE(apply_gate_exact(m, gate, qubits));
  return m;
}

// Each packed entry unpacks into integer coefficients c0..c3 of 1, w, w^2, w^3 with w = e^(i
// pi/4), and the whole matrix shares the factor sqrt(2)^-k. For example, the coefficients (1, 0,
// 0, 0) with k = 1 give 1/sqrt(2), about 0.7071, the magnitude of every entry of H.
Dense to_dense(const ExactUnitary& m) {
  const Complex w = std::polar(1.0, M_PI / 4);
  const double scale = std::pow(std::sqrt(2.0), -static_cast<double>(m.k));
  Dense out;
  for (const std::uint32_t e : m.entries) {
    const EntryCoefficients c = unpack_entry(e);
    out.push_back((double(c[0]) + double(c[1]) * w + double(c[2]) * w * w + double(c[3]) * w * w * w) * scale);
  }
  return out;
}

// Reference simulation: every gate as a (multi-)controlled 2x2 matrix or a row exchange, applied on
// the left to a complex matrix.
struct DenseSim {
  // Qubit order of the rows: the first listed qubit is the highest bit of a row index.
  std::vector<std::uint32_t> qubits;
  // Always 2^(number of listed qubits); rows and columns run over 0..dim-1.
  std::size_t dim;
  Dense u;

  // Starts from the identity so that the gates applied later accumulate into the window's unitary.
  explicit DenseSim(std::vector<std::uint32_t> q) : qubits(std::move(q)), dim(std::size_t{1} << qubits.size()) {
    u.assign(dim * dim, 0.0);
    for (std::size_t i = 0; i < dim; ++i) u[i * dim + i] = 1.0;
  }
  // Maps a qubit to its row-index bit by its position in the list. For the list {2, 5}, qubit 2
  // gives bit 2 and qubit 5 gives bit 1.
  std::size_t bit(std::uint32_t qubit) const {
    std::size_t position = 0;
    while (qubits[position] != qubit) ++position;
    return std::size_t{1} << (qubits.size() - 1 - position);
  }
  // Left multiplication acts on rows: each row r with the target bit clear and every control bit
  // set is paired with r | target, and the pair is mixed by [[m00, m01], [m10, m11]]. Visiting
  // only the rows with the target bit clear handles each pair once; the other rows are left
  // unchanged.
  void controlled(std::size_t controls, std::size_t target, Complex m00, Complex m01, Complex m10, Complex m11) {
    for (std::size_t r = 0; r < dim; ++r) {
      if ((r & target) != 0 || (r & controls) != controls) continue;
      for (std::size_t c = 0; c < dim; ++c) {
        const Complex a = u[r * dim + c];
        const Complex b = u[(r | target) * dim + c];
        u[r * dim + c] = m00 * a + m01 * b;
        u[(r | target) * dim + c] = m10 * a + m11 * b;
      }
    }
  }
  // Swaps the values of the two qubits where all controls are set. Only rows with bit a set and
  // bit b clear start a swap, with the row that has a cleared and b set, so each pair is exchanged
  // once; rows where both bits agree stay put.
  void exchange(std::size_t controls, std::size_t a, std::size_t b) {
    for (std::size_t r = 0; r < dim; ++r) {
      if ((r & controls) != controls || (r & a) == 0 || (r & b) != 0) continue;
      for (std::size_t c = 0; c < dim; ++c) std::swap(u[r * dim + c], u[((r & ~a) | b) * dim + c]);
    }
  }
  void apply(const Gate& g) {
    // i, w = e^(i pi/4) and h = 1/sqrt(2) are the only constants the 2x2 matrices below need.
    const Complex i(0, 1), w = std::polar(1.0, M_PI / 4), h = 1 / std::sqrt(2.0);
    struct M2 {
      Complex a, b, c, d;
    };
    // Returns a row-major 2x2 matrix as a, b (row 0) and c, d (row 1).
    const auto matrix = [&](K kind) -> M2 {
      switch (kind) {
        case K::X: return {0, 1, 1, 0};
        case K::Y: return {0, -i, i, 0};
        case K::Z: return {1, 0, 0, -1};
        case K::S: return {1, 0, 0, i};
        case K::Sdg: return {1, 0, 0, -i};
        case K::T: return {1, 0, 0, w};
        case K::Tdg: return {1, 0, 0, std::conj(w)};
        case K::H: return {h, h, h, -h};
        case K::Sx: return {(1.0 + i) / 2.0, (1.0 - i) / 2.0, (1.0 - i) / 2.0, (1.0 + i) / 2.0};
        // Returning the identity lets the simulation go on after the failure is recorded, so later
        // checks still report.
        default: ADD_FAILURE() << "no 2x2 matrix"; return {1, 0, 0, 1};
      }
    };
    const auto run = [&](std::size_t controls, std::size_t target, K kind) {
      const M2 m = matrix(kind);
      controlled(controls, target, m.a, m.b, m.c, m.d);
    };
    // For controlled kinds, the leading operands are controls and the last is the target; the
    // control mask is the OR of their bits.
    switch (g.kind()) {
      case K::Cx: return run(bit(g.qubit(0)), bit(g.qubit(1)), K::X);
      case K::Cy: return run(bit(g.qubit(0)), bit(g.qubit(1)), K::Y);
      case K::Ch: return run(bit(g.qubit(0)), bit(g.qubit(1)), K::H);
      case K::Cz: return run(bit(g.qubit(0)), bit(g.qubit(1)), K::Z);
      case K::Ccx: return run(bit(g.qubit(0)) | bit(g.qubit(1)), bit(g.qubit(2)), K::X);
      case K::Ccz: return run(bit(g.qubit(0)) | bit(g.qubit(1)), bit(g.qubit(2)), K::Z);
      // With a zero control mask every row passes the control test, so this is an unconditional
      // swap.
      case K::Swap: return exchange(0, bit(g.qubit(0)), bit(g.qubit(1)));
      case K::Cswap: return exchange(bit(g.qubit(0)), bit(g.qubit(1)), bit(g.qubit(2)));
      // Every remaining kind is treated as an uncontrolled one-qubit gate on operand 0.
      default: return run(0, bit(g.qubit(0)), g.kind());
    }
  }
};

void expect_close(const Dense& a, const Dense& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].real(), b[i].real(), 1e-9) << "entry " << i;
    EXPECT_NEAR(a[i].imag(), b[i].imag(), 1e-9) << "entry " << i;
  }
}

// True when no common factor sqrt(2) is left: k is 0 or some entry breaks c0 = c2, c1 = c3 mod 2.
bool fully_normalised(const ExactUnitary& m) {
  // With k = 0 there is no denominator to reduce. Otherwise a single entry whose coefficient
  // parities disagree shows that sqrt(2) does not divide every entry.
  if (m.k == 0) return true;
  for (const std::uint32_t e : m.entries) {
    const EntryCoefficients c = unpack_entry(e);
    if (((c[0] ^ c[2]) & 1) != 0 || ((c[1] ^ c[3]) & 1) != 0) return true;
  }
  return false;
}

TEST(ExactUnitary, GateSequencesMatchDenseSimulation) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> qubits;
    std::vector<Gate> gates;
  };
  // Qubit lists need not start at zero or be contiguous; the last case also leaves listed qubits
  // untouched by some gates.
  const std::vector<Case> cases = {
      {"phases", {4}, {g1(K::H, 4), g1(K::T, 4), g1(K::S, 4), g1(K::Tdg, 4), g1(K::Z, 4), g1(K::Sdg, 4), g1(K::H, 4)}},
      {"paulis and roots", {0}, {g1(K::H, 0), g1(K::T, 0), g1(K::Y, 0), g1(K::Sx, 0), g1(K::X, 0)}},
      {"first listed qubit is the high bit", {2, 5}, {g1(K::X, 2), g2(K::Cx, 2, 5), g1(K::H, 5), g1(K::T, 2)}},
      {"two-qubit kinds",
       {1, 3},
       {g1(K::H, 1), g1(K::T, 3), g2(K::Cy, 3, 1), g2(K::Cz, 1, 3), g2(K::Swap, 1, 3), g2(K::Ch, 1, 3), g1(K::H, 3),
        g2(K::Ch, 3, 1), g1(K::Tdg, 1)}},
      {"three-qubit kinds",
       {0, 4, 7},
       {g1(K::H, 0), g1(K::H, 7), g1(K::T, 4), g3(K::Ccx, 0, 7, 4), g3(K::Ccz, 0, 4, 7), g3(K::Cswap, 4, 0, 7),
        g1(K::Sx, 7), g2(K::Cx, 7, 0)}},
      {"unlisted qubits beside the window",
       {1, 2, 3, 6},
       {g1(K::H, 6), g2(K::Cx, 6, 1), g1(K::T, 1), g2(K::Ch, 2, 3), g3(K::Ccx, 1, 6, 3), g1(K::H, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DenseSim sim(c.qubits);
    ExactUnitary m = identity(c.qubits.size());
    for (const Gate& gate : c.gates) {
      ASSERT_TRUE(apply_gate_exact(m, gate, c.qubits));
      sim.apply(gate);
      // Comparing after each gate, not only at the end, ties a mismatch to the gate that caused
      // it, and the normalisation check runs on every intermediate matrix too.
      expect_close(to_dense(m), sim.u);
      EXPECT_TRUE(fully_normalised(m));
    }
  }
}

TEST(ExactUnitary, IdentityAndItsLimits) {
  // Zero qubits give the 1x1 matrix holding the single entry 1.
  const ExactUnitary one = identity(0);
  EXPECT_EQ(one.entries, std::vector<std::uint32_t>{1});
  EXPECT_EQ(one.dim, 1u);
  EXPECT_EQ(one.k, 0);
  const ExactUnitary two = identity(2);
  EXPECT_EQ(two.entries.size(), 16u);
  EXPECT_EQ(two.num_qubits, 2u);
  expect_close(to_dense(two), DenseSim({0, 1}).u);

  // Both 32 and 64 qubits, as well as one past kMaxDenseUnitaryQubits, are refused with a message
  // that names the requested count.
  for (const std::uint64_t n : {std::uint64_t{32}, std::uint64_t{64}, kMaxDenseUnitaryQubits + 1}) {
    const Result<ExactUnitary, SuperOptError> big = identity_unitary(n);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().message(), "a dense matrix for " + std::to_string(n) + " qubits is too large");
  }
}

TEST(ExactUnitary, InversesAndPeriodsGiveBackTheStartExactly) {
  const std::vector<std::uint32_t> q = {3};
  const ExactUnitary start = identity(1);
  // Exact equality with the identity also requires k to have returned to 0.
  EXPECT_EQ(exact_of(q, {g1(K::H, 3), g1(K::H, 3)}), start);  // both sqrt(2) factors normalised away

  // From a matrix with a denominator, eight T or four S return to it.
  const ExactUnitary rotated = exact_of(q, {g1(K::H, 3), g1(K::T, 3)});
  // H alone leaves a factor 1/sqrt(2) that T cannot remove, so k stays 1.
  ASSERT_EQ(rotated.k, 1);
  ExactUnitary m = rotated;
  // T^8 and S^4 are the identity, so exact equality, including k and every coefficient, shows that
  // repeated phase gates leave the representation unchanged.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(apply_gate_exact(m, g1(K::T, 3), q));
  EXPECT_EQ(m, rotated);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(apply_gate_exact(m, g1(K::S, 3), q));
  EXPECT_EQ(m, rotated);
}

TEST(ExactUnitary, CompositeGatesEqualTheirDefinitions) {
  const std::vector<std::uint32_t> q = {0};
  // Gates apply on the left, so the list S-dagger, X, S is the product S X S-dagger.
  EXPECT_EQ(exact_of(q, {g1(K::Sdg, 0), g1(K::X, 0), g1(K::S, 0)}), exact_of(q, {g1(K::Y, 0)}));
  // H S H equals Sx exactly, not only up to phase, since exact equality is checked here.
  EXPECT_EQ(exact_of(q, {g1(K::H, 0), g1(K::S, 0), g1(K::H, 0)}), exact_of(q, {g1(K::Sx, 0)}));
  const std::vector<std::uint32_t> q2 = {0, 1};
  EXPECT_EQ(exact_of(q2, {g1(K::Sdg, 1), g2(K::Cx, 0, 1), g1(K::S, 1)}), exact_of(q2, {g2(K::Cy, 0, 1)}));
  // Three alternating CX gates give a swap; this checks that operand order sets control and
  // target.
  EXPECT_EQ(exact_of(q2, {g2(K::Cx, 0, 1), g2(K::Cx, 1, 0), g2(K::Cx, 0, 1)}), exact_of(q2, {g2(K::Swap, 0, 1)}));
}

// A one-qubit matrix with entries (a, 0) in row 0 and (b, 0) in row 1, coefficient c0 only.
ExactUnitary column_matrix(int a, int b, std::uint16_t k) {
  ExactUnitary m = identity(1);
  // Indices 0 and 2 are column 0 of the row-major 2x2 matrix. Column 1 is left zero, so the matrix
  // need not be unitary, which these checks of arithmetic limits don't rely on.
  m.entries = {pack_entry({static_cast<std::int8_t>(a), 0, 0, 0}), 0,
               pack_entry({static_cast<std::int8_t>(b), 0, 0, 0}), 0};
  m.k = k;
  return m;
}

TEST(ExactUnitary, OverflowAndDenominatorLimitFail) {
  ExactUnitary sum = column_matrix(127, 1, 0);
  // The coefficients are signed 8-bit, so H's sum 127 + 1 = 128 does not fit and the application
  // is refused.
  EXPECT_FALSE(apply_h_mask(sum, 1));  // 127 + 1
  ExactUnitary difference = column_matrix(-127, 1, 0);
  EXPECT_FALSE(apply_h_mask(difference, 1));  // -127 - 1: -128 is never accepted
  // 126 + 1 = 127 and 126 - 1 = 125 both fit, so this one is accepted.
  ExactUnitary fits = column_matrix(126, 1, 0);
  EXPECT_TRUE(apply_h_mask(fits, 1));

  // k is at the largest 16-bit value, so any gate that adds a factor 1/sqrt(2) would need k + 1
  // and is refused.
  ExactUnitary at_limit = column_matrix(1, 0, 0xFFFF);
  const ExactUnitary before = at_limit;
  EXPECT_FALSE(apply_h_mask(at_limit, 1));
  EXPECT_EQ(at_limit, before);  // refused before any change
  EXPECT_FALSE(apply_gate_exact(at_limit, g1(K::H, 0), std::vector<std::uint32_t>{0}));
  EXPECT_FALSE(apply_gate_exact(at_limit, g1(K::Sx, 0), std::vector<std::uint32_t>{0}));

  // Controlled H scales the uncontrolled rows by sqrt(2), which can overflow too.
  ExactUnitary wide = identity(2);
  // Multiplying 100 + 100 w^2 by sqrt(2) = w - w^3 gives 100 w + 100 w = 200 w, past the 8-bit
  // range. Row 0 has the control bit clear, so CH scales it.
  wide.entries[0] = pack_entry({100, 0, 100, 0});
  EXPECT_FALSE(apply_gate_exact(wide, g2(K::Ch, 0, 1), std::vector<std::uint32_t>{0, 1}));
}

TEST(ExactUnitary, NormalisationDividesOutEverySqrt2) {
  // The common factor is sqrt(2)^2 = 2: dividing (4, 2) by it gives (2, 1), where 1 breaks the
  // parity rule, so k drops from 5 to 3 and the complex values are unchanged.
  ExactUnitary m = column_matrix(4, 2, 5);  // 4 = sqrt(2)^4, 2 = sqrt(2)^2
  normalize_sqrt2(m);
  EXPECT_EQ(m.k, 3);
  expect_close(to_dense(m), to_dense(column_matrix(4, 2, 5)));
  ExactUnitary odd = column_matrix(3, 0, 2);
  // 3 + 0 w^2 has unequal c0 and c2 parities, so nothing is divided out and k stays 2.
  normalize_sqrt2(odd);
  EXPECT_EQ(odd.k, 2);
}

TEST(ExactUnitary, MisuseIsAnInternalFault) {
  const std::vector<std::uint32_t> q = {1, 4};
  // Returns the fault's message, or "no fault" when the application returns normally, so each
  // misuse can be matched against its exact text.
  const auto fault_text = [&](const Gate& gate) -> std::string {
    ExactUnitary m = identity(2);
    try {
      (void)apply_gate_exact(m, gate, q);
    } catch (const InternalFault& fault) {
      return fault.message();
    }
    return "no fault";
  };
  EXPECT_EQ(fault_text(g1(K::H, 2)), "gate qubit is in support: 1");
  EXPECT_EQ(fault_text(g2(K::Cx, 1, 9)), "gate qubit is in support: 2");
  EXPECT_EQ(fault_text(Gate::rotation(K::Rz, 1, Angle::pi_multiple(1, 4))),
            "internal error: entered unreachable code: parametric windows are rejected before matrix construction");
  EXPECT_EQ(fault_text(Gate::controlled_rotation(K::Crz, 1, 4, Angle::pi_multiple(1, 4))),
            "internal error: entered unreachable code: parametric windows are rejected before matrix construction");
  EXPECT_EQ(fault_text(Gate::measure(1, 0)),
            "internal error: entered unreachable code: measurement and reset are window barriers");
  EXPECT_EQ(fault_text(g1(K::Reset, 4)),
            "internal error: entered unreachable code: measurement and reset are window barriers");

  // A qubit list longer than the matrix would address rows outside it.
  ExactUnitary small = identity(1);
  // The one-qubit matrix has two rows, while a three-qubit list addresses eight.
  EXPECT_THROW((void)apply_gate_exact(small, g1(K::X, 0), std::vector<std::uint32_t>{0, 1, 2}), InternalFault);
}

TEST(MurmFingerprint, PhaseNormaliserPicksTheSmallestRotation) {
  // With every entry zero there is nothing to rotate, and the normaliser is 0.
  EXPECT_EQ(murm_phase_normaliser(std::vector<std::uint32_t>{0, 0, 0}), 0u);
  // The first non-zero entry decides; the chosen rotation of it is the smallest of all eight.
  const std::uint32_t entry = pack_entry({1, 2, 0, -3});
  const std::vector<std::uint32_t> entries = {0, entry, pack_entry({5, 5, 5, 5})};
  const unsigned r = murm_phase_normaliser(entries);
  for (unsigned other = 0; other < 8; ++other) {
    EXPECT_LE(unpack_entry(entry_times_omega(entry, r)), unpack_entry(entry_times_omega(entry, other)));
  }
  EXPECT_EQ(entry_times_omega(entry, 1), pack_entry({3, 1, 2, 0}));  // w (c0, c1, c2, c3) = (-c3, c0, c1, c2)
  // w^4 = -1, so four steps negate every coefficient.
  EXPECT_EQ(entry_times_omega(entry, 4), pack_entry({-1, -2, 0, 3}));
}

TEST(MurmFingerprint, GlobalPhaseIsIgnoredButNothingElse) {
  const std::vector<std::uint32_t> q = {0, 1};
  const ExactUnitary m = exact_of(q, {g1(K::H, 0), g1(K::T, 1), g2(K::Cx, 0, 1), g1(K::S, 0)});
  // Multiplying every entry by the same power of w is a global phase, and neither the fingerprint
  // nor equal_up_to_global_phase may change.
  for (const unsigned r : {2u, 4u, 1u, 7u}) {
    ExactUnitary phased = m;
    for (std::uint32_t& e : phased.entries) e = entry_times_omega(e, r);
    EXPECT_EQ(murm_fingerprint(phased), murm_fingerprint(m)) << "w^" << r;
    EXPECT_TRUE(equal_up_to_global_phase(phased, m));
  }
  const std::vector<std::uint32_t> one = {0};
  // Z differs from the identity by a sign on one entry only, which no global phase produces.
  EXPECT_NE(murm_fingerprint(exact_of(one, {g1(K::Z, 0)})), murm_fingerprint(identity(1)));
  EXPECT_FALSE(equal_up_to_global_phase(exact_of(one, {g1(K::Z, 0)}), identity(1)));
  // X T X T = w I: the identity up to a global phase.
  EXPECT_EQ(murm_fingerprint(exact_of(one, {g1(K::X, 0), g1(K::T, 0), g1(K::X, 0), g1(K::T, 0)})),
            murm_fingerprint(identity(1)));
  // The qubit count is absorbed.
  EXPECT_NE(murm_fingerprint(identity(1)), murm_fingerprint(identity(2)));
  EXPECT_NE(murm_fingerprint(identity(0)), murm_fingerprint(identity(1)));
}

// Unit-modulus proportionality of two dense matrices.
bool proportional(const Dense& a, const Dense& b) {
  // The phase is the ratio at the first entry of a whose magnitude is above 1e-9; the loop stops
  // once it is set. If a is all zero, the phase stays 0 and the modulus check below fails.
  Complex phase = 0;
  for (std::size_t i = 0; i < a.size() && phase == Complex(0); ++i) {
    if (std::abs(a[i]) > 1e-9) phase = b[i] / a[i];
  }
  if (std::abs(std::abs(phase) - 1) > 1e-9) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs(a[i] * phase - b[i]) > 1e-9) return false;
  }
  return true;
}

TEST(MurmFingerprint, EqualExactlyForCircuitsEqualUpToGlobalPhase) {
  // Every circuit of up to three gates from a small two-qubit alphabet: fingerprints agree exactly
  // when the dense unitaries differ by a phase.
  const std::vector<std::uint32_t> q = {0, 1};
  const std::vector<Gate> alphabet = {g1(K::H, 0), g1(K::T, 0),     g1(K::S, 1),
                                      g1(K::X, 1), g2(K::Cx, 0, 1), g2(K::Cz, 0, 1)};
  std::vector<std::vector<Gate>> circuits = {{}};
  // Circuits grow one length at a time, and [begin, end) is the previous length's slice. The
  // lengths 0 to 3 give 1 + 6 + 36 + 216 = 259 circuits.
  for (std::size_t begin = 0, length = 0; length < 3; ++length) {
    const std::size_t end = circuits.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const Gate& gate : alphabet) {
        std::vector<Gate> longer = circuits[i];
        longer.push_back(gate);
        circuits.push_back(longer);
      }
    }
    begin = end;
  }
  std::vector<std::uint64_t> fingerprints;
  std::vector<Dense> dense;
  std::vector<ExactUnitary> exact;
  for (const auto& circuit : circuits) {
    exact.push_back(exact_of(q, circuit));
    fingerprints.push_back(murm_fingerprint(exact.back()));
    dense.push_back(to_dense(exact.back()));
  }
  std::size_t equal_pairs = 0;
  // All 259 * 258 / 2 = 33411 pairs are compared, so a fingerprint collision between unitaries
  // that are not proportional would fail the test.
  for (std::size_t i = 0; i < circuits.size(); ++i) {
    for (std::size_t j = i + 1; j < circuits.size(); ++j) {
      const bool same = proportional(dense[i], dense[j]);
      ASSERT_EQ(fingerprints[i] == fingerprints[j], same) << i << " vs " << j;
      ASSERT_EQ(equal_up_to_global_phase(exact[i], exact[j]), same) << i << " vs " << j;
      equal_pairs += same;
    }
  }
  EXPECT_GT(equal_pairs, 0u);  // the set does contain circuits equal up to phase
}

TEST(MatrixCacheKey, HoldsUpToSixtyFourValues) {
  UnitaryGateKey a, b;
  // Multiples of 37 spread the 64 values over the 16-bit range, so the two keys are equal by
  // content, not only by being full.
  for (std::uint16_t i = 0; i < 64; ++i) {
    a.push_back(static_cast<std::uint16_t>(i * 37));
    b.push_back(static_cast<std::uint16_t>(i * 37));
  }
  EXPECT_TRUE(a.full());
  EXPECT_EQ(a, b);
  EXPECT_EQ(matrix_cache_key_hash(a), matrix_cache_key_hash(b));
  // A 65th value is refused with a fault, not dropped or wrapped.
  EXPECT_THROW(a.push_back(1), InternalFault);

  UnitaryGateKey shorter, prefix;
  shorter.push_back(7);
  prefix.push_back(7);
  prefix.push_back(0);
  // A trailing zero is not padding: {7} and {7, 0} differ in both the key and its hash.
  EXPECT_NE(shorter, prefix);  // the count is part of the key
  EXPECT_NE(matrix_cache_key_hash(shorter), matrix_cache_key_hash(prefix));
  // After clear, the key is rebuilt from scratch and matches one built freshly with the same
  // values.
  prefix.clear();
  prefix.push_back(7);
  EXPECT_EQ(shorter, prefix);
  EXPECT_EQ(matrix_cache_key_hash(shorter), matrix_cache_key_hash(prefix));
}

TEST(GateListEquality, KindsOperandsAndAngles) {
  const std::vector<Gate> base = {g1(K::H, 0), g2(K::Cx, 0, 1), Gate::measure(1, 2),
                                  Gate::rotation(K::Rz, 1, Angle::pi_multiple(1, 4))};
  EXPECT_TRUE(gates_equal(base, base));
  struct Case {
    const char* name;
    std::size_t position;
    Gate replacement;
  };
  const std::vector<Case> changes = {
      {"kind", 0, g1(K::X, 0)},
      {"operand order", 1, g2(K::Cx, 1, 0)},
      {"classical bit", 2, Gate::measure(1, 3)},
      {"angle", 3, Gate::rotation(K::Rz, 1, Angle::pi_multiple(1, 2))},
  };
  for (const Case& c : changes) {
    std::vector<Gate> changed = base;
    changed[c.position] = c.replacement;
    EXPECT_FALSE(gates_equal(base, changed)) << c.name;
  }
  std::vector<Gate> same_angle_value = base;
  // Angles compare by value: pi/4 built as 1/4 or 2/8 counts as equal.
  same_angle_value[3] = Gate::rotation(K::Rz, 1, Angle::pi_multiple(2, 8));
  EXPECT_TRUE(gates_equal(base, same_angle_value));
  // Lists of different lengths are unequal even when one is a prefix of the other.
  EXPECT_FALSE(gates_equal(base, std::vector<Gate>(base.begin(), base.end() - 1)));
}

}  // namespace
}  // namespace vorn
