#pragma once
// A broken internal invariant. Routine failures are returned as values; this is thrown only when
// the program itself is wrong, and the Python boundary turns it into an exception that
// `except Exception` does not catch.
#include <exception>
#include <string>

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

}  // namespace vorn
