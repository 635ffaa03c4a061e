// The rewriting passes this build contains. A new pass joins the build with one entry here; the
// pipelines and chunk workers reach it through the registry without further changes.
#include "cancel/cancel_gates.h"
#include "cnot_min/cnot_min.h"
#include "decompose/toffoli_cz.h"
#include "optimize/registry.h"
#include "phase_fold_pauli/phase_fold_pauli.h"
#include "phase_fold_rand/phase_fold_rand.h"

namespace vorn {

std::vector<BuiltinPass> builtin_passes() {
  std::vector<BuiltinPass> passes;
  passes.push_back({PassKind::DecomposeToffoli,
                    [](const Circuit& input, AngleContext&) { return decompose_toffoli(input); }});
  passes.push_back({PassKind::DecomposeCz,
                    [](const Circuit& input, AngleContext&) { return decompose_cz_gates(input); }});
  passes.push_back({PassKind::PhaseFoldRand, [](const Circuit& input, AngleContext& context) {
                      return phase_fold_rand(input, context);
                    }});
  passes.push_back({PassKind::CnotMin, [](const Circuit& input, AngleContext& context) {
                      return cnot_min(input, kCnotMinMaxWires, kCnotMinMaxBlockTerms, context);
                    }});
  passes.push_back({PassKind::CancelGates, [](const Circuit& input, AngleContext& context) {
                      return cancel_gates(input, context);
                    }});
  passes.push_back({PassKind::PhaseFoldPauli, [](const Circuit& input, AngleContext& context) {
                      return phase_fold_pauli(input, context);
                    }});
  return passes;
}

}  // namespace vorn
