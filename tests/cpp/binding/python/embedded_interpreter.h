#pragma once
// The interpreter the tests of this folder run in: started once per test binary, before the first
// test, and finalised after the last.
#include <gtest/gtest.h>

#include "python/py_ref.h"

namespace vorn::py {

class EmbeddedInterpreter : public ::testing::Environment {
 public:
  void SetUp() override { Py_Initialize(); }
  void TearDown() override { Py_Finalize(); }
};

inline const auto* const kEmbeddedInterpreter = ::testing::AddGlobalTestEnvironment(new EmbeddedInterpreter);

}  // namespace vorn::py
