// PhaseFoldRand as the optimiser runs it.
#include "pass/pass.h"
#include "phase_fold_rand/phase_fold_rand.h"

namespace vorn {

Result<Circuit, OptimizeError> phase_fold_rand_pass(const Circuit& input, PassContext& context) {
  return phase_fold_rand(input, context.angles);
}

}  // namespace vorn
