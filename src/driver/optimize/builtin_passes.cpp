// The passes this build runs: the entry of every row of VORN_PASSES (pass/pass_kind.h).
#include "optimize/pipeline.h"

namespace vorn {

namespace {

// Process-wide and never destroyed. Made as the program or module loads, so that no fork finds it
// half made (a function-local static would leave its child waiting for ever).
const PassTable* const builtin_table = new PassTable(std::array<PassEntry, kPassKindCount>{
#define VORN_PASS_BUILTIN_ENTRY(id, label, entry, traits, description) PassEntry(&entry),
    VORN_PASSES(VORN_PASS_BUILTIN_ENTRY)
#undef VORN_PASS_BUILTIN_ENTRY
});

}  // namespace

const PassTable& builtin_pass_table() { return *builtin_table; }

}  // namespace vorn
