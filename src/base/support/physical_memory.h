#pragma once
// The machine's physical memory, and the memory this process may use under its memory cgroup,
// against which inputs whose size is not bounded by their own bytes are checked before anything
// is built for them.
#include <cstdint>
#include <filesystem>

namespace vorn {

// The bytes of physical memory of this machine; UINT64_MAX when the system does not say.
std::uint64_t physical_memory_bytes();

// The smallest of `physical` and the limits of the memory cgroups this process is in, as read
// under `cgroup_root` (the cgroup mount, /sys/fs/cgroup) for the cgroups `self_cgroup` (a file of
// the form of /proc/self/cgroup) names: cgroup v2's memory.max and cgroup v1's
// memory/memory.limit_in_bytes, at the process's own path, at each cgroup above it, and at the
// root, which is what a container in its own cgroup namespace sees as its own. "max", an absent
// or unreadable file and anything but a decimal number set no limit.
std::uint64_t memory_limit_bytes(std::uint64_t physical, const std::filesystem::path& cgroup_root,
                                 const std::filesystem::path& self_cgroup);
// The memory this process may use: on Linux the smaller of physical memory and its memory cgroup's
// limit (a container's limit can be far below the host's memory, and passing it gets the process
// killed rather than refused); elsewhere physical memory.
std::uint64_t memory_limit_bytes();

// On a machine without a memory cgroup limit, a caller that read physical memory in place of
// memory_limit_bytes() would go unnoticed. A test may hand memory_limit_bytes() a limit of its own,
// counted as a cgroup's limit would be (0 takes it away); it is only ever set before anything in
// the process reads the limit.
void set_memory_limit_for_testing(std::uint64_t bytes);

}  // namespace vorn
