// The memory that Linux's control groups still let this process take.
#pragma once

#include <cstdint>
#include <string>

// What cgroupMemoryHeadroom gives where no limit applies, or none can be
// read.
constexpr std::int64_t kNoMemoryLimit = -1;

// The least headroom, a limit less what is already charged against it, of
// the memory cgroup that holds this process and of each one above it:
// memory.max and memory.high under cgroup v2, memory.limit_in_bytes under
// v1's memory controller. The files are read under `root` ("" for the
// system's own; a test gives a tree of its own).
std::int64_t cgroupMemoryHeadroom(const std::string& root);
