/*
 * Turns z-rotation angles into gate lists and rewrites circuits with them. Every emitter goes
 * through emit_with, which tries a quarter-pi index first, then a split into a pi part and a
 * rational part, and otherwise keeps one rz; the push callback decides whether emission goes on,
 * which lets the bounded form stop early. z_rotation_gate_count follows the same three cases so
 * z_rotation_gates can reserve the final length. rz_to_phase_gates rewrites only the rz gates that
 * fall in the first case.
 */
#include "rotation/phase_gates.h"

#include <algorithm>
#include <array>

#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {

namespace {

// Only the first `count` entries of `kinds` are applied; the other slots just fill the array.
struct PhaseGates {
  std::uint32_t count;
  std::array<GateKind, 2> kinds;
};

// The phase gates of k*pi/4, in the order they are applied.
constexpr std::array<PhaseGates, 8> kPhaseGates = {{
    {0, {GateKind::T, GateKind::T}},
    {1, {GateKind::T, GateKind::T}},
    {1, {GateKind::S, GateKind::S}},
    {2, {GateKind::S, GateKind::T}},
    {1, {GateKind::Z, GateKind::Z}},
    {2, {GateKind::Z, GateKind::T}},
    {1, {GateKind::Sdg, GateKind::Sdg}},
    {1, {GateKind::Tdg, GateKind::Tdg}},
}};

// The one body behind every way of emitting a rotation: `push` takes each gate in order and
// answers whether to go on.
template <class Push>
bool emit_with(const Angle& angle, std::uint32_t qubit, Push& push) {
  // The index picks the table row: k = 3 emits s then t, k = 0 emits nothing.
  if (const std::optional<std::uint32_t> k = quarter_pi_index(angle, /*wide=*/false)) {
    const PhaseGates& gates = kPhaseGates[*k];
    for (std::uint32_t i = 0; i < gates.count; ++i) {
      if (!push(Gate::one_qubit(gates.kinds[i], qubit))) return false;
    }
    return true;
  }
  // The pi part goes first and may itself become phase gates: pi/2 + 1/3 gives s followed by
  // rz(1/3).
  if (std::optional<std::pair<Angle, Angle>> split = split_pi_and_rational(angle)) {
    if (!emit_with(split->first, qubit, push)) return false;
    return push(Gate::rotation(GateKind::Rz, qubit, std::move(split->second)));
  }
  return push(Gate::rotation(GateKind::Rz, qubit, angle));
}

bool is_phase_gate_rz(const Gate& gate) {
  return gate.kind() == GateKind::Rz && quarter_pi_index(*gate.angle(), /*wide=*/false).has_value();
}

}  // namespace

void emit_z_rotation(const Angle& angle, std::uint32_t qubit, std::vector<Gate>& out) {
  auto push = [&out](Gate gate) {
    out.push_back(std::move(gate));
    return true;
  };
  emit_with(angle, qubit, push);
}

bool emit_z_rotation_bounded(const Angle& angle, std::uint32_t qubit, std::vector<Gate>& out, std::size_t bound) {
  auto push = [&out, bound](Gate gate) {
    out.push_back(std::move(gate));
    // The gate that crosses the bound is appended before the test fails: from an empty list with
    // bound 1, k = 3 appends s, then t, and answers false holding two gates.
    return out.size() <= bound;
  };
  return emit_with(angle, qubit, push);
}

std::uint64_t z_rotation_gate_count(const Angle& angle) {
  if (const std::optional<std::uint32_t> k = quarter_pi_index(angle, /*wide=*/false)) {
    return kPhaseGates[*k].count;
  }
  if (std::optional<std::pair<Angle, Angle>> split = split_pi_and_rational(angle)) {
    // Follows the same recursion as emit_with, so the count matches the gates it appends.
    return z_rotation_gate_count(split->first) + 1;
  }
  return 1;
}

std::vector<Gate> z_rotation_gates(const Angle& angle, std::uint32_t qubit) {
  std::vector<Gate> gates;
  gates.reserve(z_rotation_gate_count(angle));
  emit_z_rotation(angle, qubit, gates);
  return gates;
}

std::optional<std::pair<Angle, Angle>> split_pi_and_rational(const Angle& angle) {
  const ExprNode* node = angle.node();
  if (node == nullptr) return std::nullopt;
  const SumExpr* sum = node->get_if<SumExpr>();
  // Only a sum of exactly two terms qualifies; any other shape, or two terms that are not pi and
  // one, gives none.
  if (sum == nullptr || sum->terms.size() != 2) return std::nullopt;

  const Angle pi = angle_pi();
  const Angle one = angle_one();
  const Rational* pi_coefficient = nullptr;
  const Rational* one_coefficient = nullptr;
  for (const SumTerm& term : sum->terms) {
    if (angle_eq(term.atom, pi)) {
      pi_coefficient = &term.coefficient;
    } else if (angle_eq(term.atom, one)) {
      one_coefficient = &term.coefficient;
    }
  }
  if (pi_coefficient == nullptr || one_coefficient == nullptr) return std::nullopt;

  // A fresh default context and one budget shared by both parts bound the building work; if either
  // part fails the result is none, and emit_with then keeps the whole angle as one rz.
  AngleContext ctx;
  AngleBudget budget = ctx.budget(ctx.limits.max_work);
  auto pi_part = angle_from_rational(ctx, *pi_coefficient, /*pi=*/true, budget);
  if (!pi_part.ok()) return std::nullopt;
  auto rational_part = angle_from_rational(ctx, *one_coefficient, /*pi=*/false, budget);
  if (!rational_part.ok()) return std::nullopt;
  return std::pair<Angle, Angle>(std::move(pi_part).value(), std::move(rational_part).value());
}

bool has_rz(std::span<const Gate> gates) {
  return std::any_of(gates.begin(), gates.end(), [](const Gate& gate) { return gate.kind() == GateKind::Rz; });
}

Circuit rz_to_phase_gates(Circuit circuit) {
  const std::vector<Gate>& gates = circuit.gates;
  std::size_t first = 0;
  while (first < gates.size() && !is_phase_gate_rz(gates[first])) ++first;
  // With no rz by a multiple of pi/4, the circuit taken by value goes back as it came.
  if (first == gates.size()) return circuit;

  Circuit result;
  result.num_qubits = circuit.num_qubits;
  result.num_clbits = circuit.num_clbits;
  // One eighth of headroom, since a rewritten rz turns into zero to two gates: 80 gates reserve
  // 90.
  result.gates.reserve(gates.size() + gates.size() / 8);
  result.gates.insert(result.gates.end(), gates.begin(), gates.begin() + first);
  for (std::size_t i = first; i < gates.size(); ++i) {
    const Gate& gate = gates[i];
    if (is_phase_gate_rz(gate)) {
      emit_z_rotation(*gate.angle(), gate.qubit(), result.gates);
    } else {
      result.gates.push_back(clone_gate(gate));
    }
  }
  return result;
}

}  // namespace vorn
