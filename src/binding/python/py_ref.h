#pragma once
// A small owning handle over CPython object references, so that every early return releases what
// it holds.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <utility>

namespace vorn::py {

// Whether the interpreter has begun to exit or is gone. CPython ends a thread that asks for the
// lock only once that thread has read the mark of the exit, so the thread sees it here too. After
// the exit, PyGILState_Check answers true on every thread and cannot tell on its own.
inline bool interpreter_exiting() {
#if PY_VERSION_HEX >= 0x030D0000
  return !Py_IsInitialized() || Py_IsFinalizing();
#else
  return !Py_IsInitialized() || _Py_IsFinalizing();
#endif
}

// What this thread knows of its own hold on the interpreter lock, which CPython cannot tell before
// 3.12 (below): the thread state it entered the module with (EnteredWithTheLock), and whether it
// has let the lock go since (without_interpreter_lock). Constant-initialised, so no guard.
inline constinit thread_local PyThreadState* entered_with_state = nullptr;
inline constinit thread_local bool lock_let_go = false;

// Whether this thread holds the interpreter lock. Not PyGILState_Check, which answers true on every
// thread once a subinterpreter has been made.
inline bool holds_interpreter_lock() {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
  return _PyThreadState_UncheckedGet() != nullptr;
#else
  // Before 3.12 the current thread state is one value for the whole process, the state of whichever
  // thread holds the lock, and a thread may run a state made on another thread (a subinterpreter's
  // first state is run so), so the state itself cannot tell whose it is. The binding's code runs
  // with the lock except where it has let it go, on Python's threads, which have a state of their
  // own, and on plain threads (the pool's), which have none; a plain thread that took up a state
  // made elsewhere holds the lock when it is in the module with that state.
  PyThreadState* current = _PyThreadState_UncheckedGet();
  if (current == nullptr || lock_let_go) return false;
  return PyGILState_GetThisThreadState() != nullptr || current == entered_with_state;
#endif
}

// Marks, while it lives, that this thread is in the module holding the lock with its current thread
// state: Python calls the module's functions, and runs its set-up, with the lock held.
class EnteredWithTheLock {
 public:
  EnteredWithTheLock() : outer_(std::exchange(entered_with_state, PyThreadState_Get())) {}
  ~EnteredWithTheLock() { entered_with_state = outer_; }
  EnteredWithTheLock(const EnteredWithTheLock&) = delete;
  EnteredWithTheLock& operator=(const EnteredWithTheLock&) = delete;

 private:
  PyThreadState* const outer_;
};

// A reference dropped without the interpreter lock while the interpreter runs. A debug build
// reports it on stderr and aborts; a release build leaves the reference alone. Defined in
// errors.cpp, out of line so that PyRef reads the same in every translation unit, whatever NDEBUG
// each is compiled with.
[[gnu::cold]] void dropped_without_lock();

class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference (may be null, which signals a pending Python error).
  static PyRef steal(PyObject* o) { return PyRef(o); }
  static PyRef borrow(PyObject* o) {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      drop();
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  ~PyRef() { drop(); }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* o) : obj_(o) {}
  // A thread that asks for the interpreter lock while the interpreter exits may be ended there by
  // CPython with a forced unwind (see without_interpreter_lock), which passes through here without
  // the lock and perhaps after the interpreter's state is gone: the reference is then left alone,
  // as every reference is from the start of the exit on, the exiting thread's too. That is the one
  // time a reference is dropped without the lock; at any other time it is a fault of the binding,
  // never released, as that would race with the thread holding the lock.
  void drop() {
    if (obj_ == nullptr || interpreter_exiting()) return;
    if (holds_interpreter_lock())
      Py_DECREF(obj_);
    else
      dropped_without_lock();
  }
  PyObject* obj_ = nullptr;
};

// Marks a function whose handler `catch (abi::__forced_unwind&) { throw; }` lets a forced unwind
// pass. Such an unwind carries no object, so the handler binds a null reference, which GCC's
// sanitizer builds check and stop at; the check is off in the function, which stays out of line
// because inlined code takes the checks of the function it lands in.
#define VORN_LETS_FORCED_UNWIND_THROUGH __attribute__((no_sanitize("null"), noinline))

// Runs `body` with the interpreter lock released and takes the lock back when it ends, also when it
// throws: its exception comes out after the lock is retaken. The lock is retaken in normal flow,
// never in a destructor, because of what CPython may do there to a thread that asks for the lock
// while the interpreter exits (a daemon thread): return, block the thread forever, or end it with
// pthread_exit. The last is a forced unwind through the C++ frames of the call up to CPython's own:
// a destructor (implicitly noexcept) or a destructor run while another exception unwinds would turn
// it into std::terminate. `body` must not touch Python objects, nor make or drop a PyRef. PyRefs
// of the frames around it live on across it, and only such a forced unwind drops them without the
// lock (PyRef::drop).
template <class F>
VORN_LETS_FORCED_UNWIND_THROUGH void without_interpreter_lock(F&& body) {
  std::exception_ptr failure;
  lock_let_go = true;
  PyThreadState* state = PyEval_SaveThread();
  try {
    body();
  } catch (abi::__forced_unwind&) {
    // The thread is being ended while it does not hold the lock: it must leave without it.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  PyEval_RestoreThread(state);
  lock_let_go = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorn::py
