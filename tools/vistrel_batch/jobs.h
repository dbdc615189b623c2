#pragma once
// Runs one job per file on a few threads. Each job first states how much memory it expects
// to need; a job starts only when that fits in the budget beside the jobs already running
// (a job runs alone when nothing else does, however large it is).
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/vistrel_batch/cli.h"

namespace vxbatch {

struct TJobLimits {
  int MaxJobs = 1;                 // threads, at least 1
  std::uint64_t MemoryBudget = 0;  // bytes; 0: no limit
};

// The cores this process may run on (its affinity mask and cgroup quota, as oneTBB counts
// them); at least 1.
int AllowedCores();

// The default limits: MaxJobs = requested, or when requested is 0 the allowed cores divided by
// threadsPerFile (all of them when that is 0); a budget of half the memory this process may have (AvailableMemoryBytes).
TJobLimits DefaultJobLimits(int requested, int threadsPerFile = 0);

// What became of one run of a job.
enum class TJobResult {
  Done,         // finished (successfully or not; the job reported it)
  OutOfMemory,  // ran out of memory beside the other jobs: worth one more try alone
};

// Calls work(index, slot, lastTry) for every index in 0..count-1, at most MaxJobs at a time;
// slot (0..MaxJobs-1) tells which thread runs it. estimate(index) is called on the same thread
// just before and gives the bytes the job will hold. Jobs are admitted in index order, so a
// large job is never starved by smaller ones behind it. A job that returns OutOfMemory is run
// once more when all the others are done, alone and in index order, with lastTry true (its
// result then is final).
// Exceptions of work or estimate are the callers' business: both must not throw.
void RunJobs(std::size_t count, const TJobLimits& limits,
             const std::function<std::uint64_t(std::size_t)>& estimate,
             const std::function<TJobResult(std::size_t index, int slot, bool lastTry)>& work);

// Bytes a run of the filter chain holds at its peak for an image of width x height (both
// above 0): the image, its alpha plane, and the working buffers of the heaviest step.
std::uint64_t ChainMemoryEstimate(std::int64_t width, std::int64_t height, const std::vector<TFilterSpec>& filters);

}  // namespace vxbatch
