// CnotMin as the optimiser runs it.
#include "cnot_min/cnot_min.h"
#include "pass/pass.h"

namespace vorn {

Result<Circuit, OptimizeError> cnot_min_pass(const Circuit& input, PassContext& context) {
  return cnot_min(input, kCnotMinMaxWires, kCnotMinMaxBlockTerms, context.angles);
}

}  // namespace vorn
