#pragma once
// The exception classes of the module and the translation of C++ exceptions into Python ones.
#include <cxxabi.h>

#include <new>
#include <string>
#include <string_view>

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

// An allocation failure during one stage of a call; it reaches Python as MemoryError with the
// message "out of memory while {stage}", so that the caller learns what was too large.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string_view stage);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Runs `body`; an allocation failure inside it leaves as OutOfMemory naming `stage` ("reading the
// circuit"), unless an inner stage has named it already.
template <class F>
decltype(auto) in_stage(std::string_view stage, F&& body) {
  try {
    return body();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(stage);
  }
}

// Sets a Python error for the exception currently being handled; call only inside a catch block.
void set_error_from_current_exception();

// Runs `body`, the whole of a module function that Python calls with the lock held, and converts
// every escaping C++ exception into a Python error, returning null. The one thing let through is a
// forced unwind: CPython may end the thread with pthread_exit when it takes the interpreter lock
// while the interpreter exits (see without_interpreter_lock), and the unwind must reach CPython's
// frames; swallowing it, or a noexcept here, aborts the process.
template <class F>
VORN_LETS_FORCED_UNWIND_THROUGH PyObject* guarded(F&& body) {
  const EnteredWithTheLock entered;
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

}  // namespace vorn::py
