#pragma once
// The ordered parallel loop: independent items run on the oneTBB pool while the calling thread
// runs each item's follow-up (a progress report, a sequential sum, a write) in increasing order,
// so results and the sequence of follow-ups are those of the plain loop.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "suite/bitmap/poolthreads.h"

// Runs work(i) for every i in [0, n), in parallel when parallel is true, and after(i) on the
// calling thread in increasing i, each after(i) once work(i) has finished. work must touch
// only what belongs to item i. Results and the sequence of after calls are those of the plain
// sequential loop.
//
// There is no barrier between parts of the work (a barrier waits for the slowest thread, which
// on a busy machine may have lost its core): the calling thread takes part in the loop and,
// each time it has finished a task of its own, runs after() for the items finished so far in
// order; whatever is left follows when the loop ends. An exception from after() cancels the
// loop and reaches the caller once the running tasks have ended. grain is the number of items
// per task.
template <class Work, class After>
void OrderedFor(int n, bool parallel, int grain, Work&& work, After&& after) {
  if (n <= 0) return;
  if (!parallel || VXPoolThreads() <= 1) {
    for (int i = 0; i < n; ++i) {
      work(i);
      after(i);
    }
    return;
  }
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[std::size_t(n)]());
  int next = 0;  // the first item whose after() has not run; only the calling thread uses it
  const std::thread::id caller = std::this_thread::get_id();
  auto drain = [&] {
    while (next < n && done[std::size_t(next)].load(std::memory_order_acquire)) after(next++);
  };
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, std::max(grain, 1)),
      [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i) {
          work(i);
          done[std::size_t(i)].store(true, std::memory_order_release);
        }
        if (std::this_thread::get_id() == caller) drain();
      },
      tbb::simple_partitioner());
  drain();
}
