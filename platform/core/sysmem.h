#pragma once
// How much memory this process may have: the machine's physical memory, narrowed by the
// memory cgroup the process runs in and by its address-space and data-size limits.
#include <cstdint>
#include <filesystem>
#include <string>

// Total physical memory of the machine in bytes; 0 when it cannot be told.
std::uint64_t PhysicalMemoryBytes();

// Each figure that bounds the process's memory; kNoMemoryLimit where there is none.
inline constexpr std::uint64_t kNoMemoryLimit = UINT64_MAX;
struct TMemoryLimits {
  std::uint64_t Physical = kNoMemoryLimit;      // 0 is reported as "unknown", i.e. no limit
  std::uint64_t Cgroup = kNoMemoryLimit;        // memory.max (v2) / memory.limit_in_bytes (v1)
  std::uint64_t AddressSpace = kNoMemoryLimit;  // RLIMIT_AS less the address space in use
  std::uint64_t Data = kNoMemoryLimit;          // RLIMIT_DATA less the data segment in use
};
TMemoryLimits QueryMemoryLimits();

// The smallest limit of the memory cgroup(s) of this process and of their ancestors,
// read below root (the file system root; a test passes a folder holding proc/self/cgroup,
// proc/self/mountinfo and the cgroup files). Both cgroup v1 and v2 hierarchies are read.
std::uint64_t CgroupMemoryLimitBytes(const std::filesystem::path& root = "/");

// The folder of this process's own memory cgroup, below root: in the v1 memory hierarchy
// when one is mounted, else in the v2 one (V2 true). Empty when the process is in none.
struct TCgroupDir {
  std::filesystem::path Dir;
  bool V2 = false;
};
TCgroupDir OwnMemoryCgroup(const std::filesystem::path& root = "/");

// The memory this process may really use: the smallest figure of QueryMemoryLimits();
// 0 when nothing at all could be told. Storage placement, the image size cap and the
// batch tool's job budget use this figure.
std::uint64_t AvailableMemoryBytes();

// A size for messages: "864 MiB", "16.0 GiB".
std::string VXByteSizeText(std::int64_t bytes);
