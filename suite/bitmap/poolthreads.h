#pragma once
// How many threads the oneTBB pool runs work of the calling thread on: the concurrency of the
// arena the caller is in (an affinity mask, a cgroup quota or an arena of N threads lower it),
// capped by a global limit on the pool's parallelism (tbb::global_control), which the arena's
// own figure leaves out. Work is cut and parallel paths are chosen by this figure, so a limit
// of one thread runs the sequential paths.
#include <algorithm>
#include <cstddef>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

inline int VXPoolThreads() {
  const std::size_t arena = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return int(std::max<std::size_t>(1, std::min(arena, limit)));
}
