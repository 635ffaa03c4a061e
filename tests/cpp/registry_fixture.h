#pragma once
// The fixture of the driver and pipeline tests: every test starts with none of the later
// rewriting passes registered (so a test registers exactly the fakes it wants) and the registry
// is restored afterwards.
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "optimize/registry.h"

namespace vorn::testing {

inline constexpr PassKind kRewritingKinds[] = {PassKind::CancelGates, PassKind::PhaseFoldRand,
                                               PassKind::PhaseFoldPauli, PassKind::CnotMin};

class EmptyRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (PassKind kind : kRewritingKinds) saved_.push_back(register_pass(kind, {}));
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) register_pass(kRewritingKinds[i], std::move(saved_[i]));
  }

 private:
  std::vector<PassFunction> saved_;
};

}  // namespace vorn::testing
