// PhaseFoldPauli as the optimiser runs it.
#include "pass/pass.h"
#include "phase_fold_pauli/phase_fold_pauli.h"

namespace vorn {

Result<Circuit, OptimizeError> phase_fold_pauli_pass(const Circuit& input, PassContext& context) {
  return phase_fold_pauli(input, context.angles);
}

}  // namespace vorn
