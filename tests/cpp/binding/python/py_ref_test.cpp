// The interpreter lock around the optimiser, inside an embedded interpreter: the body runs without
// the lock, and the lock is back before anything after it touches Python, however the body ends.
// A reference is released only with the lock, and left alone without it only as the interpreter
// exits.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include "embedded_interpreter.h"
#include "python/errors.h"
#include "python/py_ref.h"

namespace vorn::py {
namespace {

TEST(InterpreterLock, TheBodyRunsWithoutTheLockAndTheLockIsBackAfterIt) {
  struct Case {
    const char* name;
    bool throws;
  } cases[] = {{"returns", false}, {"throws", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int held_inside = -1;
    int held_at_catch = -1;
    try {
      without_interpreter_lock([&] {
        held_inside = PyGILState_Check();
        if (c.throws) throw std::runtime_error("from the optimiser");
      });
    } catch (const std::runtime_error& e) {
      held_at_catch = PyGILState_Check();
      EXPECT_STREQ(e.what(), "from the optimiser");
    }
    EXPECT_EQ(held_inside, 0);
    EXPECT_EQ(held_at_catch, c.throws ? 1 : -1);
    EXPECT_EQ(PyGILState_Check(), 1);
  }
}

// What becomes of a reference dropped with or without the lock. Each case runs in a child process
// of its own, as some end the interpreter or the process, on an object of the test's own that holds
// one reference besides the dropped one: released, it has 1 left; left alone, 2.
constexpr int kReleased = 1;
constexpr int kLeftAlone = 2;
constexpr int kStops = 0;
// A case whose drop did not happen as its name says.
constexpr int kNotAsDescribed = 99;

// Without the lock while the interpreter runs is a fault of the binding: a debug build stops on it,
// a release build leaves the reference alone. errors.cpp, which decides, is built like this file.
#ifdef NDEBUG
constexpr int kDroppedWithoutTheLock = kLeftAlone;
#else
constexpr int kDroppedWithoutTheLock = kStops;
#endif

bool drop_with_the_lock(PyRef ref) {
  PyRef dropped = std::move(ref);
  return true;
}

bool drop_without_the_lock(PyRef ref) {
  without_interpreter_lock([&] { PyRef dropped = std::move(ref); });
  return true;
}

// A subinterpreter made by this thread, which goes on with the main interpreter's state; it is
// ended as it goes.
class Subinterpreter {
 public:
  Subinterpreter() : main_(PyThreadState_Get()), state_(Py_NewInterpreter()) { PyThreadState_Swap(main_); }
  ~Subinterpreter() {
    if (state_ == nullptr) return;
    PyThreadState_Swap(state_);
    Py_EndInterpreter(state_);
    PyThreadState_Swap(main_);
  }
  Subinterpreter(const Subinterpreter&) = delete;
  Subinterpreter& operator=(const Subinterpreter&) = delete;
  // Its first thread state; null when it could not be made.
  PyThreadState* state() const { return state_; }

 private:
  PyThreadState* const main_;
  PyThreadState* const state_;
};

// Once a subinterpreter has been made, PyGILState_Check answers true on every thread, so a drop
// without the lock must be told by the thread's own state.
bool drop_without_the_lock_once_a_subinterpreter_was_made(PyRef ref) {
  if (Subinterpreter sub; sub.state() == nullptr) return false;
  bool check_blind = false;
  without_interpreter_lock([&] {
    check_blind = PyGILState_Check() == 1;
    PyRef dropped = std::move(ref);
  });
  return check_blind;
}

// Before 3.12 the current thread state is one value for the whole process: while the main thread
// holds the lock it is the main thread's, on this thread too.
bool drop_without_the_lock_while_another_thread_holds_it(PyRef ref) {
  bool dropped = false;
  std::thread plain([&] {
    PyRef moved = std::move(ref);
    dropped = true;
  });
  plain.join();
  return dropped && PyGILState_Check() == 1;
}

// The module's thread lets the lock go for its body, and another Python thread takes the lock
// meanwhile: the current thread state is then the other thread's, and both threads have their own.
bool drop_in_the_lockless_body_while_another_thread_holds_it(PyRef ref) {
  std::atomic<bool> holding{false};
  std::atomic<bool> dropped{false};
  without_interpreter_lock([&] {
    std::thread other([&] {
      const PyGILState_STATE own = PyGILState_Ensure();
      holding = true;
      holding.notify_all();
      dropped.wait(false);
      PyGILState_Release(own);
    });
    holding.wait(false);
    { PyRef moved = std::move(ref); }
    dropped = true;
    dropped.notify_all();
    other.join();
  });
  return true;
}

// A thread running in a subinterpreter holds the lock with a thread state other than the one
// CPython 3.11 keeps for the thread (the first made on it).
bool drop_with_the_lock_in_a_subinterpreter(PyRef ref) {
  const Subinterpreter sub;
  if (sub.state() == nullptr) return false;
  PyThreadState* main_state = PyThreadState_Swap(sub.state());
  { PyRef dropped = std::move(ref); }
  PyThreadState_Swap(main_state);
  return true;
}

// A Python thread runs a subinterpreter's first thread state, made on the main thread, as CPython
// 3.11's own subinterpreter module does to run code there.
bool drop_with_the_lock_in_a_subinterpreter_from_another_thread(PyRef ref) {
  const Subinterpreter sub;
  if (sub.state() == nullptr) return false;
  bool ran = false;
  std::thread other([&] {
    const PyGILState_STATE own = PyGILState_Ensure();
    PyThreadState* own_state = PyThreadState_Swap(sub.state());
    { PyRef dropped = std::move(ref); }
    PyThreadState_Swap(own_state);
    PyGILState_Release(own);
    ran = true;
  });
  without_interpreter_lock([&] { other.join(); });
  return ran;
}

// A plain thread takes up a thread state made on the main thread and calls into the module with it.
bool drop_with_the_lock_in_the_module_on_a_thread_with_a_state_made_elsewhere(PyRef ref) {
  PyThreadState* made_elsewhere = PyThreadState_New(PyThreadState_GetInterpreter(PyThreadState_Get()));
  if (made_elsewhere == nullptr) return false;
  bool ran = false;
  std::thread plain([&] {
    PyEval_RestoreThread(made_elsewhere);
    guarded([&]() -> PyObject* {
      PyRef dropped = std::move(ref);
      ran = true;
      return nullptr;
    });
    PyThreadState_Clear(made_elsewhere);
    PyThreadState_DeleteCurrent();
  });
  without_interpreter_lock([&] { plain.join(); });
  return ran;
}

bool drop_after_the_exit(PyRef ref) {
  // Once the interpreter is gone, PyGILState_Check answers true on every thread.
  Py_FinalizeEx();
  PyRef dropped = std::move(ref);
  return PyGILState_Check() == 1;
}

// A thread waits without the lock, as in the optimiser, holding a reference in the frame that
// called it, while the interpreter exits; CPython ends it with a forced unwind when it asks for the
// lock back, which drops the reference on the way out.
struct ExitScene {
  PyRef ref;
  pthread_t thread{};
  std::atomic<bool> waiting{false};
  std::atomic<bool> exiting{false};
  bool returned = false;
  bool joined = false;
};

void* wait_without_the_lock(void* arg) {
  auto* scene = static_cast<ExitScene*>(arg);
  PyGILState_Ensure();
  PyRef held = std::move(scene->ref);
  without_interpreter_lock([&] {
    scene->waiting = true;
    scene->waiting.notify_all();
    scene->exiting.wait(false);
  });
  scene->returned = true;
  return nullptr;
}

// Run by the exiting thread once the exit has begun, when the interpreter drops its last reference
// to the capsule that holds the scene.
void end_of_scene(PyObject* capsule) {
  auto* scene = static_cast<ExitScene*>(PyCapsule_GetPointer(capsule, "exit_scene"));
  scene->exiting = interpreter_exiting();
  scene->exiting.notify_all();
  if (scene->exiting) scene->joined = pthread_join(scene->thread, nullptr) == 0;
}

bool drop_as_the_exit_ends_the_thread(PyRef ref) {
  static ExitScene scene;
  scene.ref = std::move(ref);
  if (pthread_create(&scene.thread, nullptr, wait_without_the_lock, &scene) != 0) return false;
  without_interpreter_lock([] { scene.waiting.wait(false); });
  PyObject* capsule = PyCapsule_New(&scene, "exit_scene", end_of_scene);
  if (capsule == nullptr || PyObject_SetAttrString(PyImport_AddModule("__main__"), "exit_scene", capsule) < 0)
    return false;
  Py_DECREF(capsule);
  Py_FinalizeEx();
  return scene.joined && !scene.returned;
}

TEST(PyRefDeathTest, AReferenceIsReleasedWithTheLockAndLeftAloneOnlyAsTheInterpreterExits) {
  struct Case {
    const char* name;
    bool (*drop)(PyRef);
    int references_left;  // kStops: the process stops, saying why
  } cases[] = {
    {"with the lock", drop_with_the_lock, kReleased},
    {"without the lock while the interpreter runs", drop_without_the_lock, kDroppedWithoutTheLock},
    {"without the lock while another thread holds it", drop_without_the_lock_while_another_thread_holds_it,
     kDroppedWithoutTheLock},
    {"in the lock-less body while another thread holds the lock",
     drop_in_the_lockless_body_while_another_thread_holds_it, kDroppedWithoutTheLock},
    {"without the lock once a subinterpreter was made", drop_without_the_lock_once_a_subinterpreter_was_made,
     kDroppedWithoutTheLock},
    {"with the lock, in a subinterpreter", drop_with_the_lock_in_a_subinterpreter, kReleased},
    {"with the lock, in a subinterpreter from another thread",
     drop_with_the_lock_in_a_subinterpreter_from_another_thread, kReleased},
    {"with the lock, in the module on a thread with a state made elsewhere",
     drop_with_the_lock_in_the_module_on_a_thread_with_a_state_made_elsewhere, kReleased},
    {"after the interpreter has exited", drop_after_the_exit, kLeftAlone},
#if PY_VERSION_HEX < 0x030E0000
    // From 3.14 on, CPython blocks such a thread for good instead of ending it.
    {"by a thread that the exit ends as it asks for the lock", drop_as_the_exit_ends_the_thread, kLeftAlone},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      PyObject object{};
      Py_SET_TYPE(&object, &PyBaseObject_Type);
      Py_SET_REFCNT(&object, 1);
      const bool as_described = c.drop(PyRef::borrow(&object));
      std::_Exit(as_described ? static_cast<int>(Py_REFCNT(&object)) : kNotAsDescribed);
    };
    if (c.references_left == kStops)
      EXPECT_EXIT(run(), testing::KilledBySignal(SIGABRT), "dropped without the interpreter lock");
    else
      EXPECT_EXIT(run(), testing::ExitedWithCode(c.references_left), "");
  }
}

}  // namespace
}  // namespace vorn::py
