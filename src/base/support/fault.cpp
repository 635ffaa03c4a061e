/*
 * Throws InternalFault for broken invariants; unreachable adds the given reason to a fixed
 * message, or leaves it bare when the reason is empty.
 */
#include "support/fault.h"

namespace vorn {

void internal_fault(std::string message) { throw InternalFault(std::move(message)); }

void unreachable(std::string_view what) {
  std::string message = "internal error: entered unreachable code";
  if (!what.empty()) message.append(": ").append(what);
  internal_fault(std::move(message));
}

}  // namespace vorn
