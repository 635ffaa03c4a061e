// The library needs at least one translation unit of its own from the start.
#include "gridsynth/common/fault.h"
