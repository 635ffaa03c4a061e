#pragma once
// The pass table of the driver and pipeline tests: the built-in table with the later rewriting
// passes replaced by fakes that hand back their input, so that a test replaces exactly the passes
// it drives and the others change nothing.
#include <gtest/gtest.h>

#include "optimize/pipeline.h"

namespace vorn::testing {

inline constexpr PassKind kRewritingKinds[] = {PassKind::CancelGates, PassKind::PhaseFoldRand, PassKind::PhaseFoldPauli,
                                               PassKind::CnotMin};

inline PassTable table_of_unchanging_fakes() {
  PassTable table = builtin_pass_table();
  for (PassKind kind : kRewritingKinds) {
    table.replace(kind, [](const Circuit& in, PassContext&) -> Result<Circuit, OptimizeError> { return in; });
  }
  return table;
}

}  // namespace vorn::testing
