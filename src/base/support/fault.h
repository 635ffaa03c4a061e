#pragma once
// A broken internal invariant. Routine failures are returned as values; this is thrown only when
// the program itself is wrong, and the Python boundary turns it into an exception that
// `except Exception` does not catch.
#include <exception>
#include <string>
#include <string_view>

namespace vorn {

class InternalFault : public std::exception {
 public:
  explicit InternalFault(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void internal_fault(std::string message);

// The internal fault of a branch that the program's own checks rule out. Its message is
// "internal error: entered unreachable code: " followed by `what`, or without the colon and what
// follows when `what` is empty.
[[noreturn]] void unreachable(std::string_view what = {});

}  // namespace vorn
