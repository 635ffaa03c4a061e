#include "support/physical_memory.h"

#include <unistd.h>

namespace vorn {

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  const auto count = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(page_size);
  return count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

}  // namespace vorn
