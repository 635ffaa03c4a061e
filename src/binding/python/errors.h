#pragma once
// The exception classes of the module and the translation of C++ exceptions into Python ones.
#include "python/py_ref.h"

namespace vorn::py {

// Created once per process on first use and shared by every module object; null with a Python
// error set when creation failed.
PyObject* vorn_error_class();
PyObject* qasm_error_class();
PyObject* optimization_error_class();
// The class of internal faults: derives directly from BaseException so that `except Exception`
// does not swallow a broken invariant. It is not a module attribute.
PyObject* panic_exception_class();

// Sets a Python error for the exception currently being handled; call only inside a catch block.
void set_error_from_current_exception();

// Runs `body` and converts every escaping C++ exception into a Python error, returning null.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

}  // namespace vorn::py
