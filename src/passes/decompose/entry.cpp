// DecomposeToffoli and DecomposeCz as the optimiser runs them; neither uses the context.
#include "decompose/toffoli_cz.h"
#include "pass/pass.h"

namespace vorn {

Result<Circuit, OptimizeError> decompose_toffoli_pass(const Circuit& input, PassContext& /*context*/) {
  return decompose_toffoli(input);
}

Result<Circuit, OptimizeError> decompose_cz_pass(const Circuit& input, PassContext& /*context*/) {
  return decompose_cz_gates(input);
}

}  // namespace vorn
