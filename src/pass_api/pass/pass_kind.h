#pragma once
// The optimisation passes as the rest of the system names them.
//
// Every per-pass fact lives in the single list VORN_PASSES below: the enum and its count, the
// registry of names and descriptions, the labels, the traits, and the name of the entry function
// through which every pass is run (declared in pass/pass.h, defined in the pass's own directory).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorn {

// What the driver and the pipelines must know of a pass besides how to run it.
enum PassTrait : uint8_t {
  kPassPlain = 0,
  // Runs with the SuperOpt table, which the pipeline sets up before the pass runs.
  kPassNeedsMurmTable = 1,
  // The driver creates the thread pool (at its own size, without starting a worker) before a pass
  // list that holds it or a decomposition step that runs it. The pass itself runs nothing on the
  // pool (DecomposeRotations, the one pass with this trait): the pool is made here so that in a
  // call with a rotation decomposition it has the driver's size, whatever uses it later (a cold
  // SuperOpt table build in the level run after the decomposition), never the size a first user
  // other than the driver takes from the environment.
  kPassCreatesThreadPool = 2,
  // A pass list that holds it makes the report's `randomized` flag true.
  kPassReportsRandomized = 4,
};

// One row per pass, in PassKind order (the row index is the kind's value). Columns:
//   enumerator (also the name in the `passes` option), label, entry function, traits, description.
// The descriptions are for front ends that list the passes; nothing in the system reads them.
#define VORN_PASSES(ROW)                                                                                           \
  ROW(DecomposeToffoli, "Toffoli decomposition", decompose_toffoli_pass, kPassPlain,                               \
      "Decompose ccx (Toffoli) and ccz gates into Clifford+T")                                                     \
  ROW(DecomposeCz, "CZ decomposition", decompose_cz_pass, kPassPlain, "Decompose cz gates into H+CX+H")            \
  ROW(DecomposeRotations, "Rotations \u2192 Clifford+T decomposition", decompose_rotations_pass,                   \
      kPassCreatesThreadPool, "Decompose P, Rz/Rx/Ry, CP, CRz/CRx/CRy into Clifford+T (gridsynth; see --epsilon)") \
  ROW(CancelGates, "Gate cancellation", cancel_gates_pass, kPassPlain,                                             \
      "Cancel adjacent self-inverse gate pairs and reduce Hadamards")                                              \
  ROW(SuperOpt, "SuperOpt", super_opt_pass, kPassNeedsMurmTable, "Replace small subcircuit windows using a MURM")  \
  ROW(PhaseFoldRand, "Phase folding", phase_fold_rand_pass, kPassReportsRandomized,                                \
      "Merge T/Rz rotations via randomized parity tracking")                                                       \
  ROW(PhaseFoldPauli, "Pauli folding", phase_fold_pauli_pass, kPassPlain,                                          \
      "Fold T/P/Rz/Rx/Ry rotations with checked angles and exact commutation")                                     \
  ROW(CnotMin, "CNOT minimization", cnot_min_pass, kPassPlain,                                                     \
      "Re-synthesize CNOT-dihedral blocks to cut two-qubit gates")

enum class PassKind : uint8_t {
#define VORN_PASS_ENUMERATOR(id, label, entry, traits, description) id,
  VORN_PASSES(VORN_PASS_ENUMERATOR)
#undef VORN_PASS_ENUMERATOR
};

inline constexpr size_t kPassKindCount = 0
#define VORN_PASS_COUNT(id, label, entry, traits, description) +1
    VORN_PASSES(VORN_PASS_COUNT)
#undef VORN_PASS_COUNT
    ;

struct PassInfo {
  std::string_view name;
  PassKind kind;  // equal to the row's position in PASS_REGISTRY
  std::string_view description;
};

// One row per pass, in PassKind order.
inline constexpr std::array<PassInfo, kPassKindCount> PASS_REGISTRY = {{
#define VORN_PASS_INFO(id, label, entry, traits, description) {#id, PassKind::id, description},
    VORN_PASSES(VORN_PASS_INFO)
#undef VORN_PASS_INFO
}};

namespace pass_kind_detail {
inline constexpr std::array<std::string_view, kPassKindCount> kLabels = {{
#define VORN_PASS_LABEL(id, label, entry, traits, description) label,
    VORN_PASSES(VORN_PASS_LABEL)
#undef VORN_PASS_LABEL
}};
inline constexpr std::array<uint8_t, kPassKindCount> kTraits = {{
#define VORN_PASS_TRAITS(id, label, entry, traits, description) traits,
    VORN_PASSES(VORN_PASS_TRAITS)
#undef VORN_PASS_TRAITS
}};
}  // namespace pass_kind_detail

// The registry name of a pass (the alias DecomposeRz is never returned).
constexpr std::string_view pass_name(PassKind kind) { return PASS_REGISTRY[static_cast<size_t>(kind)].name; }
constexpr std::string_view pass_description(PassKind kind) {
  return PASS_REGISTRY[static_cast<size_t>(kind)].description;
}
// The fixed label of a pass, e.g. "Toffoli decomposition".
constexpr std::string_view pass_label(PassKind kind) { return pass_kind_detail::kLabels[static_cast<size_t>(kind)]; }
constexpr bool pass_has(PassKind kind, PassTrait trait) {
  return (pass_kind_detail::kTraits[static_cast<size_t>(kind)] & trait) != 0;
}

// Compares the whole text, exactly and with case, against the registry names and the alias
// "DecomposeRz" (= DecomposeRotations). Any other text fails with the message
// unknown pass "<name>"; available passes: DecomposeToffoli, ..., CnotMin
// (the name quoted with escapes; the alias is not listed), raised as ValueError by the module.
Result<PassKind, std::string> parse_pass_name(std::string_view name);

}  // namespace vorn
