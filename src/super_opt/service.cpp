// This build has no SuperOpt subsystem: the table set-up always fails, so no SuperOpt pass is ever
// made and super_opt_run is unreachable.
#include "super_opt/service.h"

#include "support/fault.h"

namespace vorn {

bool super_opt_available() { return false; }

Result<SuperOptSetup, SuperOptError> acquire_murm_library(const OptimizerConfig& /*config*/,
                                                          OptimizationLevel /*level*/, GateKindSet /*basis*/,
                                                          PassObserver& /*observer*/) {
  return failure(SuperOptError::unavailable());
}

Circuit super_opt_run(const SuperOptSetup& /*setup*/, const Circuit& /*circuit*/) {
  internal_fault("SuperOpt failed: " + SuperOptError::unavailable().message());
}

}  // namespace vorn
