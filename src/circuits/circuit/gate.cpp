/*
 * Builds gates after checking the requested operand layout against the kind's table row, then
 * calls the one private constructor with unused slots set to 0 and Angle() for kinds without an
 * angle. Kind-specific accessors check the kind and raise an internal fault on a mismatch.
 */
#include "circuit/gate.h"

#include <string>

#include "support/fault.h"

namespace vorn {
namespace {

// The layout a builder stands for: qubit count, classical bit, angle.
void require_layout(GateKind kind, std::uint32_t qubits, bool clbit, bool angle, const char* builder) {
  // Qubit count, classical bit and angle must all match the table row; any difference is an
  // internal fault naming the builder and the kind.
  const GateKindInfo& info = gate_kind_info(kind);
  if (info.qubit_operands != qubits || info.has_clbit != clbit || info.has_angle != angle) {
    internal_fault(std::string("Gate::") + builder + " cannot build a " + std::string(info.name) + " gate");
  }
}

}  // namespace

Gate Gate::one_qubit(GateKind kind, std::uint32_t qubit) {
  require_layout(kind, 1, false, false, "one_qubit");
  return Gate(kind, qubit, 0, 0, Angle());
}

Gate Gate::rotation(GateKind kind, std::uint32_t qubit, Angle angle) {
  require_layout(kind, 1, false, true, "rotation");
  return Gate(kind, qubit, 0, 0, std::move(angle));
}

Gate Gate::two_qubit(GateKind kind, std::uint32_t control, std::uint32_t target) {
  require_layout(kind, 2, false, false, "two_qubit");
  return Gate(kind, control, target, 0, Angle());
}

Gate Gate::controlled_rotation(GateKind kind, std::uint32_t control, std::uint32_t target, Angle angle) {
  require_layout(kind, 2, false, true, "controlled_rotation");
  return Gate(kind, control, target, 0, std::move(angle));
}

Gate Gate::three_qubit(GateKind kind, std::uint32_t q0, std::uint32_t q1, std::uint32_t q2) {
  require_layout(kind, 3, false, false, "three_qubit");
  return Gate(kind, q0, q1, q2, Angle());
}

Gate Gate::measure(std::uint32_t qubit, std::uint32_t clbit) {
  // No layout check here, because the kind is fixed to measure.
  return Gate(GateKind::Measure, qubit, clbit, 0, Angle());
}

Gate Gate::from_operands(GateKind kind, std::span<const std::uint32_t> operands, const Angle* angle) {
  const GateKindInfo& info = gate_kind_info(kind);
  // Expected count is the qubit operands plus one for a measure's classical bit: 2 for measure, 3
  // for ccx, 1 for rz.
  const std::size_t expected = info.qubit_operands + (info.has_clbit ? 1u : 0u);
  if (operands.size() != expected || info.has_angle != (angle != nullptr)) {
    internal_fault("Gate::from_operands: wrong operands for a " + std::string(info.name) + " gate");
  }
  // Slots past the given operands stay 0, matching the other builders.
  std::uint32_t slots[3] = {0, 0, 0};
  for (std::size_t i = 0; i < operands.size(); ++i) slots[i] = operands[i];
  return Gate(kind, slots[0], slots[1], slots[2], angle ? *angle : Angle());
}

std::uint32_t Gate::clbit() const {
  if (kind_ != GateKind::Measure) {
    internal_fault("Gate::clbit on a " + std::string(info().name) + " gate");
  }
  // Slot 1 holds a classical bit only for measure; for other kinds it is a target or 0.
  return operands_[1];
}

Gate Gate::with_angle(Angle angle) const {
  if (!has_angle()) internal_fault("Gate::with_angle on a " + std::string(info().name) + " gate");
  return Gate(kind_, operands_[0], operands_[1], operands_[2], std::move(angle));
}

GateKindSet gate_kind_set(std::span<const Gate> gates) {
  GateKindSet set;
  for (const Gate& gate : gates) set.insert(gate.kind());
  return set;
}

}  // namespace vorn
