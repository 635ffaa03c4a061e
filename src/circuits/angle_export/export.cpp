/*
 * Rewrites one gate into gates whose angles are each exactly one binary64, or refuses with a fixed
 * message. export_gate_exact tries the cases in order. A gate without an angle, or with an exact
 * binary64 angle, is copied. A plain rational is split into gates of the same kind. Otherwise pi
 * plus a rational goes to export_one_qubit for one-qubit rotations or to export_controlled, whose
 * decomposed parts pass back through export_gate_exact.
 */
#include "angle_export/export.h"

#include "rotation/phase_gates.h"
#include "support/fault.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {

namespace {

// Error mapper for VORN_TRY that turns an AngleError into its message.
std::string error_text(const AngleError& error) { return error.text(); }

// An angle q*pi + r with rational q and r.
struct PiAndRational {
  Rational pi_coefficient;
  Rational rational_part;
};

// Splits a multiple of pi, or a sum over the atoms pi and one only; none for anything else.
std::optional<PiAndRational> split_exportable(const Angle& angle) {
  // A pure multiple of pi is taken whole; otherwise only a sum node can qualify.
  if (std::optional<Rational> q = pi_coefficient(angle)) return PiAndRational{*q, Rational()};
  const ExprNode* node = angle.node();
  const SumExpr* sum = node != nullptr ? node->get_if<SumExpr>() : nullptr;
  if (sum == nullptr) return std::nullopt;
  const Angle pi = angle_pi();
  const Angle one = angle_one();
  PiAndRational parts;
  for (const SumTerm& term : sum->terms) {
    // An atom absent from the sum keeps its default coefficient, and any atom other than pi or one
    // refuses the whole angle.
    if (angle_eq(term.atom, pi)) {
      parts.pi_coefficient = term.coefficient;
    } else if (angle_eq(term.atom, one)) {
      parts.rational_part = term.coefficient;
    } else {
      return std::nullopt;
    }
  }
  return parts;
}

Result<void, std::string> export_rational(const Gate& gate, const Rational& value, std::vector<Gate>& out) {
  // The whole expansion is computed before any gate is appended, so a refusal leaves out
  // unchanged.
  VORN_TRY(const std::vector<double> terms, expand_binary64_sum(value));
  // Rotations about one axis compose additively, so the terms in sequence equal the gate.
  for (double x : terms) out.push_back(gate.with_angle(Angle::from_f64(x)));
  return {};
}

// rz, p, rx, ry by q*pi + r: a basis change to z for rx and ry, the phase gates of q*pi, one rz per
// binary64 term of r, and the basis change back.
Result<void, std::string> export_one_qubit(const Gate& gate, const Rational& q, const Angle& pi_part, const Rational& r,
                                           std::vector<Gate>& out) {
  // Both refusals (q failing rational_quarter_pi_index, r failing expansion) happen before
  // anything is appended.
  if (!rational_quarter_pi_index(q, 8)) return failure(std::string(kSymbolicExportError));
  std::vector<double> terms;
  // r = 0 yields no rz terms, so only the pi part is emitted.
  if (!r.is_zero()) {
    VORN_TRY(terms, expand_binary64_sum(r));
  }
  const std::uint32_t qubit = gate.qubit();
  const GateKind kind = gate.kind();
  // Applied in list order, h rz h acts as rx and sdg h rz h s as ry, so the z rotations below take
  // the original gate's axis.
  if (kind == GateKind::Rx) out.push_back(Gate::one_qubit(GateKind::H, qubit));
  if (kind == GateKind::Ry) {
    out.push_back(Gate::one_qubit(GateKind::Sdg, qubit));
    out.push_back(Gate::one_qubit(GateKind::H, qubit));
  }
  // Every piece between the basis changes is a z rotation, so putting the pi part before the
  // rational terms does not change the product.
  emit_z_rotation(pi_part, qubit, out);
  for (double x : terms) out.push_back(Gate::rotation(GateKind::Rz, qubit, Angle::from_f64(x)));
  if (kind == GateKind::Rx) out.push_back(Gate::one_qubit(GateKind::H, qubit));
  if (kind == GateKind::Ry) {
    out.push_back(Gate::one_qubit(GateKind::H, qubit));
    out.push_back(Gate::one_qubit(GateKind::S, qubit));
  }
  return {};
}

Result<void, std::string> export_controlled(const Gate& gate, std::vector<Gate>& out) {
  // Errors from halving or negating are prefixed by controlled_export_error; a kind with no
  // decomposition becomes kUnsupportedAngleGateError.
  VORN_TRY(const std::optional<std::vector<Gate>> decomposed, export_controlled_angle(gate), controlled_export_error);
  if (!decomposed) return failure(std::string(kUnsupportedAngleGateError));
  // Each part is p, rz, h, s, sdg or cx, never a controlled rotation, so this recursion goes one
  // level deep; parts appended before a later refusal stay in out.
  for (const Gate& part : *decomposed) VORN_TRY(export_gate_exact(part, out));
  return {};
}

}  // namespace

Result<void, std::string> export_gate_exact(const Gate& gate, std::vector<Gate>& out) {
  const Angle* angle = gate.angle();
  // Nothing to change when the gate has no angle or its angle is already exactly one binary64.
  if (angle == nullptr || exact_f64(*angle)) {
    out.push_back(clone_gate(gate));
    return {};
  }
  // A rational that is not itself a binary64 is spread over gates of the same kind, controlled
  // rotations included.
  if (std::optional<Rational> value = angle_to_rational(*angle)) {
    return export_rational(gate, *value, out);
  }
  std::optional<PiAndRational> parts = split_exportable(*angle);
  if (!parts) return failure(std::string(kSymbolicExportError));

  // A fresh context with its full work budget builds the angle of the pi coefficient; this runs,
  // and can refuse, before the gate kind is checked.
  AngleContext ctx;
  AngleBudget budget = ctx.budget(ctx.limits.max_work);
  VORN_TRY(const Angle pi_part, angle_from_rational(ctx, parts->pi_coefficient, /*pi=*/true, budget), error_text);

  if (is_rotation(gate.kind())) {
    return export_one_qubit(gate, parts->pi_coefficient, pi_part, parts->rational_part, out);
  }
  return export_controlled(gate, out);
}

Result<std::optional<std::vector<Gate>>, std::string> export_controlled_angle(const Gate& gate) {
  const GateKind kind = gate.kind();
  if (!is_controlled_rotation(kind)) return std::optional<std::vector<Gate>>();
  VORN_TRY(const Angle half, halve_angle(*gate.angle()), error_text);
  VORN_TRY(Angle negated_half, negate_angle(half), error_text);

  const std::uint32_t c = gate.control();
  const std::uint32_t t = gate.target();
  std::vector<Gate> gates;
  // Cry gives the longest list, 8 gates: two prefix, four core, two suffix.
  gates.reserve(8);
  switch (kind) {
    // Example cp(pi/2): p(pi/4) c, rz(pi/4) t, cx c,t, rz(-pi/4) t, cx c,t. crz gets no prefix or
    // suffix.
    case GateKind::Cp: gates.push_back(Gate::rotation(GateKind::P, c, half)); break;
    case GateKind::Crx: gates.push_back(Gate::one_qubit(GateKind::H, t)); break;
    case GateKind::Cry:
      gates.push_back(Gate::one_qubit(GateKind::Sdg, t));
      gates.push_back(Gate::one_qubit(GateKind::H, t));
      break;
    default: break;
  }
  gates.push_back(Gate::rotation(GateKind::Rz, t, half));
  gates.push_back(Gate::two_qubit(GateKind::Cx, c, t));
  gates.push_back(Gate::rotation(GateKind::Rz, t, std::move(negated_half)));
  gates.push_back(Gate::two_qubit(GateKind::Cx, c, t));
  switch (kind) {
    case GateKind::Crx: gates.push_back(Gate::one_qubit(GateKind::H, t)); break;
    case GateKind::Cry:
      gates.push_back(Gate::one_qubit(GateKind::H, t));
      gates.push_back(Gate::one_qubit(GateKind::S, t));
      break;
    default: break;
  }
  return std::optional<std::vector<Gate>>(std::move(gates));
}

std::string controlled_export_error(std::string_view message) {
  std::string text = "controlled angle cannot be exported exactly: ";
  text += message;
  return text;
}

}  // namespace vorn
