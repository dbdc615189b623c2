#include "tools/vistrel_batch/jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/sysmem.h"

namespace vxbatch {

TJobLimits DefaultJobLimits(int requested) {
  TJobLimits l;
  l.MaxJobs = requested > 0 ? requested : int(std::max(1u, std::thread::hardware_concurrency()));
  const std::uint64_t phys = PhysicalMemoryBytes();
  // Without a figure from the system, assume a small machine rather than none at all.
  l.MemoryBudget = phys ? phys / 2 : (std::uint64_t(2) << 30);
  return l;
}

std::uint64_t ImageMemoryEstimate(std::uint64_t pixels, double extraBytesPerPixel) {
  // 4 bytes a pixel for a 24-bit image with an alpha plane, a quarter on top for codec
  // buffers and rounding, and a fixed part for the process's own needs.
  const double perPixel = (4.0 + std::max(0.0, extraBytesPerPixel)) * 1.25;
  return std::uint64_t(double(pixels) * perPixel) + (std::uint64_t(32) << 20);
}

void RunJobs(std::size_t count, const TJobLimits& limits,
             const std::function<std::uint64_t(std::size_t)>& estimate,
             const std::function<void(std::size_t, int)>& work) {
  if (count == 0) return;
  const int threads = int(std::min<std::size_t>(std::size_t(std::max(1, limits.MaxJobs)), count));

  std::mutex m;
  std::condition_variable cv;
  std::size_t nextIndex = 0;    // next index handed to a thread
  std::size_t nextAdmit = 0;    // next index allowed to start
  std::uint64_t inUse = 0;
  int running = 0;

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
      work(index, slot);
      {
        std::lock_guard lock(m);
        --running;
        inUse -= need;
      }
      cv.notify_all();
    }
  };

  std::vector<std::thread> pool;
  for (int s = 1; s < threads; ++s) pool.emplace_back(loop, s);
  loop(0);
  for (std::thread& t : pool) t.join();
}

}  // namespace vxbatch
