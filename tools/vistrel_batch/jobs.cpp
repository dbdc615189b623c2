#include "tools/vistrel_batch/jobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <tbb/info.h>

#include "platform/core/sysmem.h"
#include "suite/bitmap/resample_op.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/filters.h"

namespace vxbatch {

int AllowedCores() { return std::max(1, tbb::info::default_concurrency()); }

TJobLimits DefaultJobLimits(int requested, int threadsPerFile) {
  TJobLimits l;
  l.MaxJobs = requested > 0 ? requested : std::max(1, AllowedCores() / std::max(1, threadsPerFile));
  // The memory this process may really have (a cgroup or ulimit may allow far less than the
  // machine holds). Without a figure, assume a small machine rather than none at all.
  const std::uint64_t avail = AvailableMemoryBytes();
  l.MemoryBudget = avail ? avail / 2 : (std::uint64_t(2) << 30);
  return l;
}

std::uint64_t ChainMemoryEstimate(std::int64_t width, std::int64_t height, const std::vector<TFilterSpec>& filters) {
  double w = double(std::max<std::int64_t>(1, width)), h = double(std::max<std::int64_t>(1, height));
  double peak = 0;
  for (const TFilterSpec& f : filters) {
    double extra = 0;  // bytes held beside the image while this step runs
    if (f.Filter) {
      extra = f.Filter->WorkBytes(w, h, f.Args);
      if (f.Filter->ResultSize) f.Filter->ResultSize(w, h, f.Args);
    } else {  // resample
      double nw = w, nh = h;
      VXResampleResultSize(nw, nh, f.Args);
      extra = nw * nh * 3 + (TResampleFilter(f.Args[2]) != rfNone ? nw * h * 12 : 0);  // target, float work image
      w = nw;
      h = nh;
    }
    peak = std::max(peak, extra);
  }
  // 3 bytes a pixel for a 24-bit image (at the largest size the chain reaches), 15 % on top for
  // the codecs and the allocator, and a fixed part for the process itself.
  //
  // Peaks measured by bench/batch_memory_bench (one PPM file, -j 1, 15 cores, load 29) and this
  // estimate; the filters' own figures are their descriptors' work bytes per megapixel:
  //   filter                     peak 6 MP   est.   ratio   peak 24 MP   est.   ratio
  //   (load and save only)           24 MiB   36     1.46        76 MiB    95     1.25
  //   autoenhance1                   26       38     1.45        77       103     1.34
  //   autoenhance2 (luma)            82      102     1.23       293       358     1.22
  //   autoenhance2 (RGB)            185      220     1.19       705       832     1.18
  //   autoenhance3                   77       98     1.27       283       345     1.22
  //   tint, contrast, intensity   25-27       36  1.35-1.40   77-78        95  1.22-1.24
  //   softshadow=4,4                 50       70     1.39       181       229     1.27
  //   innershadow=4                  38       55     1.47       134       174     1.30
  //   resample to 1000 high, lanczos3 63      80     1.27       149       179     1.20
  //   resample to 1000 high, none    27       41     1.51        78       100     1.28
  const double image = std::max(double(width) * double(height), w * h) * 3;
  return std::uint64_t((image + peak) * 1.15) + (std::uint64_t(16) << 20);
}

void RunJobs(std::size_t count, const TJobLimits& limits,
             const std::function<std::uint64_t(std::size_t)>& estimate,
             const std::function<TJobResult(std::size_t, int, bool)>& work) {
  if (count == 0) return;
  const int threads = int(std::min<std::size_t>(std::size_t(std::max(1, limits.MaxJobs)), count));

  std::mutex m;
  std::condition_variable cv;
  std::size_t nextIndex = 0;    // next index handed to a thread
  std::size_t nextAdmit = 0;    // next index allowed to start
  std::uint64_t inUse = 0;
  int running = 0;
  std::vector<std::size_t> retry;  // jobs that ran out of memory beside others

  auto loop = [&](int slot) {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(m);
        if (nextIndex >= count) return;
        index = nextIndex++;
      }
      const std::uint64_t need = estimate(index);
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] {
          if (nextAdmit != index) return false;
          return running == 0 || limits.MemoryBudget == 0 || inUse + need <= limits.MemoryBudget;
        });
        ++nextAdmit;
        ++running;
        inUse += need;
      }
      cv.notify_all();
      const TJobResult result = work(index, slot, false);
      {
        std::lock_guard lock(m);
        --running;
        inUse -= need;
        if (result == TJobResult::OutOfMemory) retry.push_back(index);
      }
      cv.notify_all();
    }
  };

  std::vector<std::thread> pool;
  for (int s = 1; s < threads; ++s) pool.emplace_back(loop, s);
  loop(0);
  for (std::thread& t : pool) t.join();

  std::sort(retry.begin(), retry.end());
  for (std::size_t index : retry) (void)work(index, 0, true);
}

}  // namespace vxbatch
