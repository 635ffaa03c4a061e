#include "phase_fold_rand/phase_fold_rand.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "phase_fold_rand/dense_qubits.h"
#include "phase_fold_rand/parity_tag.h"
#include "phase_fold_rand/phase_terms.h"
#include "rotation/phase_gates.h"

namespace vorn {

ParityState random_parity_tag() { return fresh_parity_state(thread_hash_keys()); }

namespace {

// Toffoli products are tracked only while the degree bound stays at most 2^32, which keeps the
// chance of a false match (degree / 2^128) at most 2^-96; beyond it the target becomes a fresh
// variable instead.
constexpr std::uint64_t kMaxProductDegree = std::uint64_t{1} << 32;

// Per-qubit parity state, renewed lazily: a state whose generation is not the walk's current one
// stands for a fresh random variable that has not been drawn yet. A barrier renews every qubit by
// advancing the generation, and h renews one qubit by clearing its generation, so neither touches
// more than it must.
struct QubitParity {
  ParityState state;
  std::uint64_t generation = 0;
};

class ParityWalk {
 public:
  ParityWalk(std::uint32_t used_qubits, HashKeys& keys) : qubits_(used_qubits), keys_(keys) {}

  // The qubit's state, drawing its fresh variable first if it is due.
  ParityState& current(std::uint32_t dense) {
    QubitParity& qubit = qubits_[dense];
    if (qubit.generation != generation_) {
      qubit.state = fresh_parity_state(keys_);
      qubit.generation = generation_;
    }
    return qubit.state;
  }
  // Gives the qubit a fresh variable (drawn when next read).
  void renew(std::uint32_t dense) { qubits_[dense].generation = 0; }
  // Gives every qubit a fresh variable.
  void renew_all() { ++generation_; }
  void set_constant_zero(std::uint32_t dense) { qubits_[dense] = QubitParity{ParityState{0, 0}, generation_}; }

 private:
  // A short chunk's qubits fit inline.
  boost::container::small_vector<QubitParity, 8> qubits_;
  HashKeys& keys_;
  std::uint64_t generation_ = 1;
};

void apply_toffoli(ParityWalk& walk, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const ParityState control_a = walk.current(a);
  const ParityState control_b = walk.current(b);
  const std::uint64_t degree = control_a.degree + control_b.degree;
  const bool wrapped = degree < control_a.degree;
  if (wrapped || degree > kMaxProductDegree) {
    walk.renew(c);
    return;
  }
  ParityState& target = walk.current(c);
  if (control_b.tag != 0) target.tag ^= gf128_multiply(control_a.tag, control_b.tag);
  target.degree = std::max(degree, target.degree);
}

struct FixedPhases {
  Angle z = Angle::pi_multiple(1, 1);
  Angle s = Angle::pi_multiple(1, 2);
  Angle sdg = Angle::pi_multiple(3, 2);
  Angle t = Angle::pi_multiple(1, 4);
  Angle tdg = Angle::pi_multiple(7, 4);
};

// Made once, as the library loads: a run on a short chunk would otherwise spend a few per cent of
// its time building them, and in a function-local static a fork could find them half made, which
// would leave the child waiting for ever. Angle::pi_multiple only reduces the pair, reading no
// state that another file's initialiser makes.
const FixedPhases* const fixed_phases = new FixedPhases;

}  // namespace

Circuit phase_fold_rand(const Circuit& input, AngleContext& context) {
  Circuit output;
  output.num_qubits = input.num_qubits;
  output.num_clbits = input.num_clbits;
  if (input.gates.empty()) return output;

  const DenseQubits dense = dense_qubit_operands(input, "phase_fold_rand");
  ParityWalk walk(dense.used, thread_hash_keys());
  PhaseTermTable table(input.gates.size(), dense.phase_gates);
  const FixedPhases& phases = *fixed_phases;

  const std::uint32_t* ops = dense.operands.data();
  for (std::uint64_t i = 0; i < input.gates.size(); ++i) {
    const Gate& gate = input.gates[i];
    auto record = [&](const Angle& angle) {
      record_phase_term(table, walk.current(ops[0]).tag, gate.qubit(), angle, i, context);
    };
    switch (gate.kind()) {
      case GateKind::X: walk.current(ops[0]).tag ^= 1; break;
      case GateKind::H: walk.renew(ops[0]); break;
      case GateKind::Reset: walk.set_constant_zero(ops[0]); break;
      case GateKind::Cx: {
        const ParityState control = walk.current(ops[0]);
        ParityState& target = walk.current(ops[1]);
        target.tag ^= control.tag;
        target.degree = std::max(control.degree, target.degree);
        break;
      }
      case GateKind::Ccx: apply_toffoli(walk, ops[0], ops[1], ops[2]); break;
      case GateKind::Z: record(phases.z); break;
      case GateKind::S: record(phases.s); break;
      case GateKind::Sdg: record(phases.sdg); break;
      case GateKind::T: record(phases.t); break;
      case GateKind::Tdg: record(phases.tdg); break;
      case GateKind::Rz: record(*gate.angle()); break;
      case GateKind::Cz:
      case GateKind::Ccz:
      case GateKind::Measure:
        // Diagonal, or a measurement in the computational basis: no qubit's function changes.
        break;
      default:
        // Anything else does not map basis states to basis states: every open term ends and every
        // qubit starts over as a fresh variable.
        walk.renew_all();
        table.map.clear();
        break;
    }
    ops += gate.info().qubit_operands;
  }

  settle_phase_terms(table);

  output.gates.reserve(input.gates.size());
  for (std::uint64_t i = 0; i < input.gates.size(); ++i) {
    const std::uint64_t fate = table.fate[i];
    if (fate == kKeepGate) {
      output.gates.push_back(clone_gate(input.gates[i]));
    } else if (fate != kRemoveGate) {
      const PhaseTerm& term = table.terms[fate];
      emit_z_rotation(term.angle, term.qubit, output.gates);
    }
  }
  return output;
}

}  // namespace vorn
