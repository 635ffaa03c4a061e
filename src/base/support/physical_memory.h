#pragma once
// The machine's physical memory, against which inputs whose size is not bounded by their own
// bytes are checked before anything is built for them.
#include <cstdint>

namespace vorn {

// The bytes of physical memory of this machine; UINT64_MAX when the system does not say.
std::uint64_t physical_memory_bytes();

}  // namespace vorn
