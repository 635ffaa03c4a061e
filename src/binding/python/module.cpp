// Module set-up of vorn._native: multi-phase initialisation with a single execution slot.
#include "python/errors.h"
#include "python/functions.h"
#include "support/version.h"

namespace vorn::py {
namespace {

// PyModule_AddObject steals a reference only on success, so one is added first and given back on
// failure; errors.cpp keeps its own.
int add_class(PyObject* module, const char* attr, PyObject* cls) {
  if (cls == nullptr) return -1;
  Py_INCREF(cls);
  if (PyModule_AddObject(module, attr, cls) < 0) {
    Py_DECREF(cls);
    return -1;
  }
  return 0;
}

// A null class means its creation failed; that error is replaced by a PanicException, which does
// not derive from Exception.
int module_exec(PyObject* module) {
  const EnteredWithTheLock entered;
  if (PyModule_AddFunctions(module, module_functions()) < 0) return -1;
  // The first call creates VornError, from which the other two derive.
  PyObject* classes[3] = {vorn_error_class(), qasm_error_class(), optimization_error_class()};
  for (PyObject* cls : classes) {
    if (cls == nullptr) {
      PyErr_Clear();
      PyObject* panic = panic_exception_class();
      if (panic != nullptr) PyErr_SetString(panic, "Failed to initialize new exception type.");
      return -1;
    }
  }
  if (add_class(module, "VornError", classes[0]) < 0) return -1;
  if (add_class(module, "QasmError", classes[1]) < 0) return -1;
  if (add_class(module, "OptimizationError", classes[2]) < 0) return -1;
  if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// m_size 0 gives no per-module state.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace vorn::py

// Multi-phase initialisation: CPython runs module_exec later on each new module object.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&vorn::py::module_def); }
