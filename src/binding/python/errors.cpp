#include "python/errors.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "support/fault.h"

namespace vorn::py {
namespace {

// Classes live for the process: never released, since module objects may come and go.
PyObject* create_class(const char* name, PyObject* base) {
  PyObject* cls = PyErr_NewException(name, base, nullptr);
  if (cls == nullptr) return nullptr;
  PyRef module_name = PyRef::steal(PyUnicode_FromString("vorn._native"));
  if (!module_name || PyObject_SetAttrString(cls, "__module__", module_name.get()) < 0) {
    Py_DECREF(cls);
    return nullptr;
  }
  return cls;
}

// The interpreter lock serialises first use, so a plain static pointer suffices.
PyObject* once(PyObject*& slot, const char* name, PyObject* base) {
  if (slot == nullptr && base != nullptr) slot = create_class(name, base);
  return slot;
}

PyObject* g_vorn_error = nullptr;
PyObject* g_qasm_error = nullptr;
PyObject* g_optimization_error = nullptr;
PyObject* g_panic_exception = nullptr;

}  // namespace

PyObject* vorn_error_class() { return once(g_vorn_error, "_native.VornError", PyExc_Exception); }
PyObject* qasm_error_class() { return once(g_qasm_error, "_native.QasmError", vorn_error_class()); }
PyObject* optimization_error_class() {
  return once(g_optimization_error, "_native.OptimizationError", vorn_error_class());
}
PyObject* panic_exception_class() {
  if (g_panic_exception == nullptr)
    g_panic_exception = PyErr_NewException("vorn._native.PanicException", PyExc_BaseException, nullptr);
  return g_panic_exception;
}

// Here rather than in a source of its own, as every binary that uses PyRef compiles this file.
void dropped_without_lock() {
#ifndef NDEBUG
  std::fputs("vorn: a Python reference was dropped without the interpreter lock\n", stderr);
  std::abort();
#endif
}

OutOfMemory::OutOfMemory(std::string_view stage) : message_("out of memory while ") { message_.append(stage); }

void set_error_from_current_exception() {
  // Takes the text as it is, so that nothing here can throw out of the boundary's handler.
  auto raise_panic = [](const char* text) {
    PyObject* cls = panic_exception_class();
    if (cls != nullptr) PyErr_SetString(cls, text);
  };
  try {
    throw;
  } catch (const InternalFault& fault) {
    raise_panic(fault.message().c_str());
  } catch (const OutOfMemory& error) {
    PyErr_SetString(PyExc_MemoryError, error.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown internal fault");
  }
}

}  // namespace vorn::py
