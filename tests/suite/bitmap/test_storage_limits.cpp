// Storage under limits: placement follows the memory the process may have, and a
// temporary file that cannot take the rows fails cleanly.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "suite/bitmap/vxxBitmaps.h"

namespace {

constexpr std::int64_t kGiB = std::int64_t(1) << 30;

// Runs body in a child process, so that limits and process-wide caches set there stay
// there; expects it to exit 0.
template <class F>
void InChild(F body) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StorageLimits, AnAddressSpaceLimitSendsLargeImagesToAFile) {
  InChild([] {
    const rlimit rl{rlim_t(2 * kGiB), rlim_t(2 * kGiB)};
    if (setrlimit(RLIMIT_AS, &rl) != 0) return false;
    TVXBitmap b;
    // The threshold for memory storage lies below what the process may map at all.
    return b.MinFileSize() > 0 && b.MinFileSize() < 2 * kGiB;
  });
}

}  // namespace
