#include "support/fault.h"

namespace vorn {

void internal_fault(std::string message) { throw InternalFault(std::move(message)); }

}  // namespace vorn
