// The rewriting passes this build contains. A new pass joins the build with one entry here; the
// pipelines and chunk workers reach it through the registry without further changes.
#include "decompose/toffoli_cz.h"
#include "optimize/registry.h"

namespace vorn {

std::vector<BuiltinPass> builtin_passes() {
  std::vector<BuiltinPass> passes;
  passes.push_back({PassKind::DecomposeToffoli,
                    [](const Circuit& input, AngleContext&) { return decompose_toffoli(input); }});
  passes.push_back({PassKind::DecomposeCz,
                    [](const Circuit& input, AngleContext&) { return decompose_cz_gates(input); }});
  return passes;
}

}  // namespace vorn
