// DecomposeRotations as the optimiser runs it: within the context's epsilon. A synthesis failure
// is returned as the RotationSynthesis error: the pass never hands back rotations it was asked to
// remove.
#include "pass/pass.h"
#include "synthesis/decompose_rotations.h"

namespace vorn {

Result<Circuit, OptimizeError> decompose_rotations_pass(const Circuit& input, PassContext& context) {
  VORN_TRY(Circuit result, decompose_rotations_run(input, context.epsilon), OptimizeError::rotation_synthesis);
  return result;
}

}  // namespace vorn
