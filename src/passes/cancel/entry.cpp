// CancelGates as the optimiser runs it.
#include "cancel/cancel_gates.h"
#include "pass/pass.h"

namespace vorn {

Result<Circuit, OptimizeError> cancel_gates_pass(const Circuit& input, PassContext& context) {
  return cancel_gates(input, context.angles);
}

}  // namespace vorn
