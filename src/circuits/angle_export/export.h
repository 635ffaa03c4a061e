#pragma once
// Exact export of gate angles for numeric SDKs.
//
// Every angle written for an SDK must equal the circuit's angle exactly, as one binary64 value or
// as a sum of binary64 values spread over several gates. Gate by gate, this decides whether that is
// possible and produces the replacement gates; where it is not, it refuses with a fixed message
// instead of rounding (approximation is the business of certified rotation synthesis).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "angle_export/binary64.h"
#include "circuit/gate.h"
#include "support/result.h"

namespace vorn {

inline constexpr std::string_view kSymbolicExportError =
    "symbolic angle cannot be exported exactly to a numeric SDK; request certified rotation "
    "synthesis explicitly";
inline constexpr std::string_view kUnsupportedAngleGateError = "unsupported angle-bearing gate";

// Appends the exported form of `gate` to `out`:
//  - a gate without an angle, or whose angle is exactly one binary64, unchanged;
//  - a dyadic rational angle as one gate of the same kind per binary64 term;
//  - q*pi + r (q a multiple of 1/4) on rz, p, rx, ry as the phase gates of q*pi followed by one rz
//    per binary64 term of r, between h ... h for rx and sdg h ... h s for ry (p loses its global
//    phase);
//  - a controlled rotation through its decomposition into halved rotations and cx, each exported
//    in turn.
// Gates appended before a refusal stay in `out`; callers discard the list on error.
Result<void, std::string> export_gate_exact(const Gate& gate, std::vector<Gate>& out);

// For cp, crx, cry and crz with control c, target t and angle a: the equivalent list
//   prefix; rz(a/2) t; cx c,t; rz(-a/2) t; cx c,t; suffix
// with prefix p(a/2) c for cp, h t for crx, sdg t; h t for cry, and suffix h t for crx,
// h t; s t for cry. None for every other kind. An error is the AngleError message of halving or
// negating the angle.
Result<std::optional<std::vector<Gate>>, std::string> export_controlled_angle(const Gate& gate);

// "controlled angle cannot be exported exactly: {message}".
std::string controlled_export_error(std::string_view message);

}  // namespace vorn
