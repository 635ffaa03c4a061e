// The passes this build runs: the entry of every row of VORN_PASSES (pass/pass_kind.h).
#include "optimize/pipeline.h"

namespace vorn {

const PassTable& builtin_pass_table() {
  static const PassTable* table = new PassTable(std::array<PassEntry, kPassKindCount>{
#define VORN_PASS_BUILTIN_ENTRY(id, label, entry, traits, description) PassEntry(&entry),
      VORN_PASSES(VORN_PASS_BUILTIN_ENTRY)
#undef VORN_PASS_BUILTIN_ENTRY
  });  // process-wide, never destroyed
  return *table;
}

}  // namespace vorn
