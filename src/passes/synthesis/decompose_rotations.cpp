#include "synthesis/decompose_rotations.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "angle_stats/angle_stats.h"
#include "rotation/phase_gates.h"
#include "support/fork_handlers.h"
#include "support/text.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"
#include "synthesis/controlled_rotation.h"
#include "synthesis/gate_words.h"
#include "synthesis/rz_synthesis.h"

namespace vorn {
namespace {

// Serialises all rotation synthesis of the process: chunks of a parallel run and overlapping
// calls take turns, and the grid-synthesis working precision cannot change under a running
// synthesis.
constinit std::mutex rotation_synthesis_mutex;

// The mutex is held through a whole synthesis, possibly seconds, so a fork does not wait for it. The
// child has no synthesis running: its copy is made anew, unlocked. What the mutex guards needs
// nothing more there: every synthesis sets the working precision before it computes, and π and 2π
// are either made or absent, never half made.
void renew_rotation_synthesis_mutex() { new (&rotation_synthesis_mutex) std::mutex(); }

[[maybe_unused]] const bool rotation_synthesis_fork_handlers = renew_in_fork_child(renew_rotation_synthesis_mutex);

bool operands_valid(const Gate& gate, const Circuit& circuit) {
  const auto qubits = gate.qubits();
  for (std::size_t i = 0; i < qubits.size(); ++i) {
    if (qubits[i] >= circuit.num_qubits) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (qubits[j] == qubits[i]) return false;
    }
  }
  if (gate.info().has_clbit && gate.clbit() >= circuit.num_clbits) return false;
  return true;
}

// A gate's replacement and whether it approximates (counts as a synthesised rotation).
struct Replacement {
  std::vector<Gate> gates;
  bool approximated = false;
};

void append(std::vector<Gate>& out, std::vector<Gate> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// rz by `angle` on `qubit`: exact phase gates for a multiple of pi/4, else a certified word.
Result<std::vector<Gate>, std::string> z_rotation_core(const Angle& angle, double epsilon, std::uint32_t qubit) {
  if (is_exact_quarter_pi_multiple(angle)) return z_rotation_gates(angle, qubit);
  Certified<GateWord> word = synthesize_rz_certified(angle, TargetForm::Angle, epsilon);
  if (!word.ok()) return failure(std::string(word.error()));
  return gridsynth_word_to_gates(std::move(word).value(), qubit);
}

Result<Replacement, std::string> single_qubit_rotation(const Gate& gate, double epsilon) {
  const std::uint32_t q = gate.qubit();
  const Angle& angle = *gate.angle();
  const GateKind kind = gate.kind();
  Replacement out;
  if (kind == GateKind::Ry) out.gates.push_back(Gate::one_qubit(GateKind::Sdg, q));
  if (kind == GateKind::Ry || kind == GateKind::Rx) out.gates.push_back(Gate::one_qubit(GateKind::H, q));
  VORN_TRY(std::vector<Gate> core, z_rotation_core(angle, epsilon, q));
  append(out.gates, std::move(core));
  if (kind == GateKind::Ry || kind == GateKind::Rx) out.gates.push_back(Gate::one_qubit(GateKind::H, q));
  if (kind == GateKind::Ry) out.gates.push_back(Gate::one_qubit(GateKind::S, q));
  out.approximated = !is_exact_quarter_pi_multiple(angle);
  return out;
}

Result<Replacement, std::string> controlled_rotation(const Gate& gate, double epsilon) {
  const GateKind kind = gate.kind();
  const std::uint32_t c = gate.control();
  const std::uint32_t t = gate.target();
  const Angle& angle = *gate.angle();

  // A rotation this close to the identity is dropped.
  if (synthesize_controlled_rotation(gate, {}, epsilon).ok()) {
    const bool wide = kind != GateKind::Cp;
    return Replacement{{}, classify_zero_rotation(angle, wide) != ZeroRotation::Zero};
  }

  // With an exact half angle the pieces are exact and the whole budget is left; otherwise each
  // piece gets a share small enough that the complete operator still certifies.
  std::optional<Angle> exact_half;
  if (AngleResult<Angle> half = halve_angle(angle); half.ok() && is_exact_quarter_pi_multiple(half.value())) {
    exact_half = std::move(half).value();
  }
  double piece_epsilon = epsilon;
  Replacement out;
  if (!exact_half) {
    const double share = epsilon / (kind == GateKind::Cp ? 12.0 : 8.0);
    piece_epsilon = std::nextafter(share, -std::numeric_limits<double>::infinity());
    if (!(piece_epsilon > 0.0))
      return failure(std::string("rotation synthesis epsilon underflows when split across terms"));
    out.approximated = true;
  }

  const auto piece = [&](std::uint32_t qubit, TargetForm form) -> Result<void, std::string> {
    VORN_TRY(std::vector<Gate> gates, synthesize_single_rotation(exact_half, angle, piece_epsilon, qubit, form));
    append(out.gates, std::move(gates));
    return {};
  };
  const bool basis_change = kind == GateKind::Crx || kind == GateKind::Cry;
  if (kind == GateKind::Cp) {
    VORN_TRY(piece(c, TargetForm::Half));
  }
  if (kind == GateKind::Cry) out.gates.push_back(Gate::one_qubit(GateKind::Sdg, t));
  if (basis_change) out.gates.push_back(Gate::one_qubit(GateKind::H, t));
  VORN_TRY(piece(t, TargetForm::Half));
  out.gates.push_back(Gate::two_qubit(GateKind::Cx, c, t));
  VORN_TRY(piece(t, TargetForm::NegatedHalf));
  out.gates.push_back(Gate::two_qubit(GateKind::Cx, c, t));
  if (basis_change) out.gates.push_back(Gate::one_qubit(GateKind::H, t));
  if (kind == GateKind::Cry) out.gates.push_back(Gate::one_qubit(GateKind::S, t));

  // The pieces were certified one by one, each up to its own phase; only the complete two-qubit
  // operator, checked against the full epsilon, certifies the replacement.
  Result<void, ControlledFailure> whole = synthesize_controlled_rotation(gate, out.gates, epsilon);
  if (!whole.ok()) return failure(std::string(whole.error().text));
  return out;
}

Result<Replacement, std::string> replace_gate(const Gate& gate, double epsilon) {
  // p and rz differ by a global phase only, so p is synthesised as rz.
  if (is_rotation(gate.kind())) return single_qubit_rotation(gate, epsilon);
  if (is_controlled_rotation(gate.kind())) return controlled_rotation(gate, epsilon);
  return Replacement{{clone_gate(gate)}, false};
}

}  // namespace

bool is_exact_quarter_pi_multiple(const Angle& angle) {
  switch (angle.tag()) {
    case Angle::Tag::Rational: return angle.numerator() == 0;
    case Angle::Tag::PiMultiple:
      return (4 * static_cast<std::int64_t>(angle.numerator())) % static_cast<std::int64_t>(angle.denominator()) == 0;
    case Angle::Tag::Float: return false;
    case Angle::Tag::Expr:
      if (const auto* pi = angle.node()->get_if<PiMultipleExpr>()) {
        return rational_quarter_pi_index(pi->coefficient, 8).has_value();
      }
      return false;
  }
  return false;
}

Result<std::vector<Gate>, std::string> synthesize_single_rotation(const std::optional<Angle>& exact_half,
                                                                  const Angle& angle, double epsilon,
                                                                  std::uint32_t qubit, TargetForm form) {
  if (exact_half) {
    if (form != TargetForm::NegatedHalf) return z_rotation_gates(*exact_half, qubit);
    AngleResult<Angle> negated = negate_angle(*exact_half);
    if (!negated.ok()) return failure(to_string(negated.error()));
    return z_rotation_gates(negated.value(), qubit);
  }
  Certified<GateWord> word = synthesize_rz_certified(angle, form, epsilon);
  if (!word.ok()) return failure(std::string(word.error()));
  return gridsynth_word_to_gates(std::move(word).value(), qubit);
}

Result<std::vector<Gate>, std::string> synthesize_rotation_gate(std::size_t index, const Gate& gate, double epsilon) {
  Result<Replacement, std::string> replaced = replace_gate(gate, epsilon);
  if (!replaced.ok()) {
    record_synthesis_failure();
    return failure("gate " + std::to_string(index) + ", epsilon " + display_f64(epsilon) + ": " + replaced.error());
  }
  if (replaced.value().approximated) record_synthesized_rotation(epsilon);
  return std::move(replaced).value().gates;
}

Result<Circuit, std::string> decompose_rotations_run(const Circuit& circuit, double epsilon) {
  if (!(epsilon > 0.0) || !std::isfinite(epsilon)) {
    return failure(std::string("rotation synthesis epsilon must be positive and finite"));
  }
  for (std::size_t i = 0; i < circuit.gates.size(); ++i) {
    if (!operands_valid(circuit.gates[i], circuit)) {
      return failure("gate " + std::to_string(i) + ": invalid circuit operand");
    }
  }
  // A chunk of a parallel run may hold this lock while others wait for it: that is safe, since the
  // pool never hands a waiting thread work of another loop.
  std::lock_guard lock(rotation_synthesis_mutex);
  Circuit out;
  out.num_qubits = circuit.num_qubits;
  out.num_clbits = circuit.num_clbits;
  out.gates.reserve(circuit.gates.size());
  for (std::size_t i = 0; i < circuit.gates.size(); ++i) {
    VORN_TRY(std::vector<Gate> gates, synthesize_rotation_gate(i, circuit.gates[i], epsilon));
    append(out.gates, std::move(gates));
  }
  return out;
}

}  // namespace vorn
