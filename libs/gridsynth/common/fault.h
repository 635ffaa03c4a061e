#pragma once
// Broken invariants inside grid synthesis. The library stands alone, so it has its own fault
// type; callers see a std::exception with a fixed text.
#include <stdexcept>
#include <string>

namespace gridsynth {

class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void internal_error(const std::string& message) { throw InternalError(message); }

}  // namespace gridsynth
