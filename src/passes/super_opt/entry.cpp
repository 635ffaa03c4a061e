// SuperOpt as the optimiser runs it: with the table the pipeline set up, or, when the run's
// SuperOpt basis is empty and so no table was set up, as a copy of its input.
#include "pass/pass.h"
#include "super_opt/service.h"

namespace vorn {

Result<Circuit, OptimizeError> super_opt_pass(const Circuit& input, PassContext& context) {
  if (context.murm_table == nullptr) return Circuit(input);
  return super_opt_run(*context.murm_table, input);
}

}  // namespace vorn
