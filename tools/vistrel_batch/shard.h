#pragma once
// Splitting a set of inputs among the tasks of a job array. The part a name falls in depends
// on its bytes alone, so every task computes the same partition without talking to the others,
// and adding or removing a name moves no other name.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vxbatch {

struct TShard {
  std::uint32_t Index = 0;  // 0-based, below Count
  std::uint32_t Count = 1;  // at least 1
};

// The part (0..count-1) that a name falls in, for count >= 1. Fixed for all versions of the
// tool: a 64-bit FNV-1a hash of the bytes, mixed by the MurmurHash3 finaliser so that names
// that differ in their last byte spread over every part, then scaled to count by a 64 x 64
// bit multiplication whose upper half is the part.
std::uint32_t ShardOfName(std::string_view name, std::uint32_t count);

// Parses "K/N" (0 <= K < N). Throws EUsage naming the text.
TShard ParseShard(std::string_view text);

// Where a task's shard comes from when --shard is not given.
struct TShardFromEnvironment {
  std::optional<TShard> Shard;  // none: the environment names no array task
  std::string Source;           // the variables used, for the line on standard error
  std::string Error;            // non-empty: the environment is set but unusable, for this reason
};

// Reads the scheduler's variables through getenv (which returns null for an unset name):
// Kubernetes' JOB_COMPLETION_INDEX with shardCount (--shard-count) as the number of parts, else
// Slurm's SLURM_ARRAY_TASK_ID within SLURM_ARRAY_TASK_MIN, _MAX, _STEP and _COUNT (a task
// array whose ids are not evenly spaced cannot be mapped and gives an Error).
TShardFromEnvironment ShardFromEnvironment(const std::function<const char*(const char*)>& getenv,
                                           std::optional<std::uint32_t> shardCount);

}  // namespace vxbatch
