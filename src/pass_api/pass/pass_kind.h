#pragma once
// The optimisation passes as the rest of the system names them: the enumeration, the registry of
// names and descriptions, and the parser of the names given in the `passes` option.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorn {

enum class PassKind : uint8_t {
  DecomposeToffoli = 0,
  DecomposeCz = 1,
  DecomposeRotations = 2,
  CancelGates = 3,
  SuperOpt = 4,
  PhaseFoldRand = 5,
  PhaseFoldPauli = 6,
  CnotMin = 7,
};

inline constexpr size_t kPassKindCount = 8;

struct PassInfo {
  std::string_view name;
  PassKind kind;  // equal to the row's position in PASS_REGISTRY
  std::string_view description;
};

// One row per pass, in PassKind order. The descriptions are for front ends that list the passes.
inline constexpr std::array<PassInfo, kPassKindCount> PASS_REGISTRY = {{
    {"DecomposeToffoli", PassKind::DecomposeToffoli,
     "Decompose ccx (Toffoli) and ccz gates into Clifford+T"},
    {"DecomposeCz", PassKind::DecomposeCz, "Decompose cz gates into H+CX+H"},
    {"DecomposeRotations", PassKind::DecomposeRotations,
     "Decompose P, Rz/Rx/Ry, CP, CRz/CRx/CRy into Clifford+T (gridsynth; see --epsilon)"},
    {"CancelGates", PassKind::CancelGates,
     "Cancel adjacent self-inverse gate pairs and reduce Hadamards"},
    {"SuperOpt", PassKind::SuperOpt, "Replace small subcircuit windows using a MURM"},
    {"PhaseFoldRand", PassKind::PhaseFoldRand, "Merge T/Rz rotations via randomized parity tracking"},
    {"PhaseFoldPauli", PassKind::PhaseFoldPauli,
     "Fold T/P/Rz/Rx/Ry rotations with checked angles and exact commutation"},
    {"CnotMin", PassKind::CnotMin, "Re-synthesize CNOT-dihedral blocks to cut two-qubit gates"},
}};

// The registry name of a pass (the alias DecomposeRz is never returned).
std::string_view pass_name(PassKind kind);
std::string_view pass_description(PassKind kind);

// Compares the whole text, exactly and with case, against the registry names and the alias
// "DecomposeRz" (= DecomposeRotations). Any other text fails with the message
// unknown pass "<name>"; available passes: DecomposeToffoli, ..., CnotMin
// (the name quoted with escapes; the alias is not listed), raised as ValueError by the module.
Result<PassKind, std::string> parse_pass_name(std::string_view name);

}  // namespace vorn
