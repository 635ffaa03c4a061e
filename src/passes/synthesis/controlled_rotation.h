#pragma once
// Certification of controlled-rotation expansions. A controlled rotation (cp, crx, cry, crz) is
// replaced by Clifford+T gates around approximated z-rotations; the pieces are certified only up
// to a global phase each, which becomes a relative phase once controlled, so the complete
// two-qubit operator of the expansion is compared with the exact controlled rotation, up to one
// global phase.
//
// Two-qubit operators use the basis index 2*c + t for the control c and the target t.
#include <cstdint>
#include <span>
#include <string_view>

#include "circuit/gate.h"
#include "support/result.h"
#include "symbolic_angle/angle.h"
#include "synthesis/exact_operator.h"

namespace vorn {

enum class ControlledFailureKind : std::uint8_t {
  Refused = 1,    // certification refused the operator
  Precision = 2,  // undecidable at this precision; worth a retry at a higher one
  Input = 3,      // the gate or the expansion is not what certification works on
  Enclosure = 4,  // the target angle could not be enclosed
};

struct ControlledFailure {
  ControlledFailureKind kind;
  std::string_view text;

  friend bool operator==(const ControlledFailure&, const ControlledFailure&) = default;
};

enum class ControlledVerdict : std::uint8_t { Certified, Refuted, Undecided };

// Whether the exact operator (4x4) lies within epsilon of the controlled rotation of `kind` by
// `angle`, up to a global phase, decided at interval precision `precision` (at most 2048).
// Failures: the enclosure of the angle (Enclosure, or Precision for trigonometric failures) and
// "global phase cannot be enclosed" (Precision).
Result<ControlledVerdict, ControlledFailure> certify_controlled_operator(GateKind kind, const Angle& angle,
                                                                         const ExactOperator& op,
                                                                         std::uint64_t precision, double epsilon);

// Succeeds when the expansion (gates on the control and target of `gate`, first gate applied
// first; possibly empty) is certified within epsilon of the controlled rotation `gate`. The
// precision starts where the angle and epsilon need it and doubles while the answer is undecided.
// Failures:
//   Input     "expected a controlled rotation", "unsupported expanded synthesis instruction",
//             "invalid expanded qubit", "invalid expanded control", "invalid expanded target"
//   Refused   "complete controlled operator failed certification",
//             "complete controlled operator failed certification at the precision limit"
//   Precision "global phase cannot be enclosed" and trigonometric failures, at precision 2048
//   Enclosure the failure text of the angle's enclosure
Result<void, ControlledFailure> synthesize_controlled_rotation(const Gate& gate, std::span<const Gate> expansion,
                                                               double epsilon);

// The exact operator of an expansion, or the Input failure of its first unusable gate.
Result<ExactOperator, ControlledFailure> expansion_operator(std::uint32_t control, std::uint32_t target,
                                                            std::span<const Gate> expansion);

}  // namespace vorn
