// The Python boundary's translation of C++ exceptions, checked inside an embedded interpreter:
// internal faults must reach Python as an exception that `except Exception` does not catch.
#include <gtest/gtest.h>
#include <pthread.h>

#include <new>
#include <stdexcept>

#include "embedded_interpreter.h"
#include "python/errors.h"
#include "support/fault.h"

namespace vorn::py {
namespace {

struct Raised {
  PyObject* type;
  std::string text;
};

template <class F>
Raised raise_through_boundary(F&& body) {
  PyObject* result = guarded([&]() -> PyObject* {
    body();
    return nullptr;
  });
  EXPECT_EQ(result, nullptr);
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  Raised raised{type, ""};
  if (value != nullptr) {
    PyRef text = PyRef::steal(PyObject_Str(value));
    raised.text = PyUnicode_AsUTF8(text.get());
  }
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return raised;
}

TEST(PythonBoundary, InternalFaultsDeriveDirectlyFromBaseException) {
  Raised raised = raise_through_boundary([] { internal_fault("BUG: output contains rz gates but input did not"); });
  ASSERT_EQ(raised.type, panic_exception_class());
  EXPECT_EQ(raised.text, "BUG: output contains rz gates but input did not");
  auto* cls = reinterpret_cast<PyTypeObject*>(raised.type);
  EXPECT_EQ(cls->tp_base, reinterpret_cast<PyTypeObject*>(PyExc_BaseException));
  EXPECT_FALSE(PyErr_GivenExceptionMatches(raised.type, PyExc_Exception));
  Py_XDECREF(raised.type);
}

TEST(PythonBoundary, EveryOtherExceptionIsCaughtToo) {
  struct Case {
    void (*thrower)();
    PyObject* expected_type;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, PyExc_MemoryError},
      {[] { throw std::runtime_error("stray"); }, panic_exception_class()},
      {[] { throw 42; }, panic_exception_class()},
  };
  for (const Case& c : cases) {
    Raised raised = raise_through_boundary(c.thrower);
    EXPECT_EQ(raised.type, c.expected_type);
    Py_XDECREF(raised.type);
  }
}

// An allocation failure names the stage of the call it happened in, the innermost one named.
TEST(PythonBoundary, OutOfMemoryNamesItsStage) {
  struct Case {
    void (*thrower)();
    const char* text;
  } cases[] = {
      {[] { in_stage("reading the circuit", [] { throw std::bad_alloc(); }); },
       "out of memory while reading the circuit"},
      {[] { in_stage("optimising the circuit", [] { throw std::bad_array_new_length(); }); },
       "out of memory while optimising the circuit"},
      {[] { in_stage("writing the output", [] { in_stage("reading the circuit", [] { throw std::bad_alloc(); }); }); },
       "out of memory while reading the circuit"},
  };
  for (const Case& c : cases) {
    Raised raised = raise_through_boundary(c.thrower);
    EXPECT_EQ(raised.type, PyExc_MemoryError);
    EXPECT_EQ(raised.text, c.text);
    Py_XDECREF(raised.type);
  }
  // Other exceptions pass a stage unchanged.
  Raised raised = raise_through_boundary([] { in_stage("writing the output", [] { internal_fault("BUG"); }); });
  EXPECT_EQ(raised.type, panic_exception_class());
  EXPECT_EQ(raised.text, "BUG");
  Py_XDECREF(raised.type);
}

// CPython may end a thread inside a call with pthread_exit (when it takes the interpreter lock back
// while the interpreter exits). That forced unwind must pass the boundary on to CPython's frames,
// running the cleanups on its way: caught there, or stopped by a noexcept, it aborts the process.
TEST(PythonBoundary, AThreadEndedInsideACallPassesThrough) {
  struct Seen {
    bool cleaned_up = false;
    bool returned = false;
  } seen;
  auto thread_main = [](void* arg) -> void* {
    auto* seen = static_cast<Seen*>(arg);
    guarded([seen]() -> PyObject* {
      struct Cleanup {
        bool* done;
        ~Cleanup() { *done = true; }
      } cleanup{&seen->cleaned_up};
      pthread_exit(nullptr);
    });
    seen->returned = true;
    return seen;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, thread_main, &seen), 0);
  void* status = &seen;
  ASSERT_EQ(pthread_join(thread, &status), 0);
  EXPECT_EQ(status, nullptr);
  EXPECT_TRUE(seen.cleaned_up);
  EXPECT_FALSE(seen.returned);
}

TEST(PythonBoundary, ExceptionClassesAreCreatedOncePerProcess) {
  EXPECT_EQ(panic_exception_class(), panic_exception_class());
  EXPECT_EQ(vorn_error_class(), vorn_error_class());
  EXPECT_TRUE(PyErr_GivenExceptionMatches(qasm_error_class(), vorn_error_class()));
  EXPECT_TRUE(PyErr_GivenExceptionMatches(optimization_error_class(), vorn_error_class()));
}

}  // namespace
}  // namespace vorn::py
