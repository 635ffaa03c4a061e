// The interpreter lock around the optimiser, inside an embedded interpreter: the body runs without
// the lock, and the lock is back before anything after it touches Python, however the body ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "embedded_interpreter.h"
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

// A thread that CPython ends while it takes the lock back unwinds without the lock: a reference
// dropped then is left alone rather than released in a race with the thread holding the lock.
TEST(InterpreterLock, AReferenceDroppedWithoutTheLockIsLeftAlone) {
  PyRef list = PyRef::steal(PyList_New(0));
  ASSERT_TRUE(list);
  const Py_ssize_t alone = Py_REFCNT(list.get());
  PyRef extra = PyRef::borrow(list.get());
  without_interpreter_lock([&] { PyRef dropped = std::move(extra); });
  EXPECT_EQ(Py_REFCNT(list.get()), alone + 1);
  Py_DECREF(list.get());
  // With the lock, a dropped reference is released.
  { PyRef again = PyRef::borrow(list.get()); }
  EXPECT_EQ(Py_REFCNT(list.get()), alone);
}

}  // namespace
}  // namespace vorn::py
