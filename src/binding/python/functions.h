#pragma once
#include "python/py_ref.h"

namespace vorn::py {

// The method table of the module: _optimize_qasm and _sdk_qasm.
PyMethodDef* module_functions();

}  // namespace vorn::py
