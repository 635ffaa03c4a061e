/*
 * Supplies the name the library reports through its public version header.
 */
#include "gridsynth/version.h"

namespace gridsynth {
const char* library_name() { return "gridsynth"; }
}  // namespace gridsynth
