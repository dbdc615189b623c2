// The memory query: cgroup v1/v2 limits read from a fake tree, and the resource limits.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/core/sysmem.h"
#include "tests/child_process.h"

namespace fs = std::filesystem;

namespace {

// A folder standing in for "/": proc/self/{cgroup,mountinfo} and the cgroup files.
class FakeRoot {
public:
  // mkdtemp rewrites the X's in place, so it needs a writable string. root_ is set only once the
  // folder exists, and the destructor tests for that before deleting.
  FakeRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = (fs::path(tmp && *tmp ? tmp : "/tmp") / "sysmem-XXXXXX").string();
    if (mkdtemp(t.data())) root_ = t;
  }
  ~FakeRoot() {
    if (!root_.empty()) fs::remove_all(root_);
  }
  // rel must not start with a slash, or operator/ would drop root_ and write to the real file
  // system. A second Write to the same path replaces the text, which is how a test changes a limit
  // between two queries.
  void Write(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  const fs::path& Root() const { return root_; }

private:
  fs::path root_;
};

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// The memory controller is neither the first line nor the cgroup2 one, so the right mount has to
// be picked by the options at the end of its line.
const char* kMountsV1 =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// The parent's 3 GiB is tighter than the 5 GiB of the process's own group, so stopping at the leaf
// would give the wrong answer.
TEST(SysMem, CgroupV1TakesTheSmallestLimitOnThePathUp) {
  FakeRoot f;
  f.Write("proc/self/mountinfo", kMountsV1);
  f.Write("proc/self/cgroup", "4:memory:/jobs/one\n1:cpu:/\n0::/\n");
  f.Write("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");  // none
  f.Write("sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", std::to_string(3 * kGiB) + "\n");
  f.Write("sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes", std::to_string(5 * kGiB) + "\n");
  EXPECT_EQ(CgroupMemoryLimitBytes(f.Root()), 3 * kGiB);
}

TEST(SysMem, CgroupV2ReadsMemoryMaxAndItsAncestors) {
  FakeRoot f;
  f.Write("proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
  f.Write("proc/self/cgroup", "0::/user.slice/job.scope\n");
  // "max" means no limit at this level, and the mount point itself has no memory.max at all.
  // Neither may hide the 3 GiB set on the leaf.
  f.Write("sys/fs/cgroup/user.slice/memory.max", "max\n");
  f.Write("sys/fs/cgroup/user.slice/job.scope/memory.max", "3221225472\n");
  EXPECT_EQ(CgroupMemoryLimitBytes(f.Root()), 3 * kGiB);
  f.Write("sys/fs/cgroup/user.slice/job.scope/memory.max", "max\n");
  EXPECT_EQ(CgroupMemoryLimitBytes(f.Root()), kNoMemoryLimit);
}

TEST(SysMem, MountRootInsideANamespaceAndBrokenFilesAreHandled) {
  FakeRoot f;
  // The container sees only its own part of the hierarchy, mounted at the cgroup folder.
  f.Write("proc/self/mountinfo",
          "36 32 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
          "garbage line\n");
  // The group path equals the mount root, so nothing remains below the mount point and the limit
  // file lies directly in it.
  f.Write("proc/self/cgroup", "4:memory:/docker/abc\n");
  f.Write("sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n");
  EXPECT_EQ(CgroupMemoryLimitBytes(f.Root()), kGiB);
  // Text that does not parse must count as no limit; taken as 0 it would mean no memory at all.
  f.Write("sys/fs/cgroup/memory/memory.limit_in_bytes", "not a number\n");
  EXPECT_EQ(CgroupMemoryLimitBytes(f.Root()), kNoMemoryLimit);
  // Nothing to read at all: no limit, never a failure.
  FakeRoot empty;
  EXPECT_EQ(CgroupMemoryLimitBytes(empty.Root()), kNoMemoryLimit);
}

using vxtest::InChild;

TEST(SysMem, AvailableMemoryFollowsTheAddressSpaceAndDataLimits) {
  const std::uint64_t phys = PhysicalMemoryBytes();
  ASSERT_GT(phys, 0u);
  EXPECT_LE(AvailableMemoryBytes(), phys);
  EXPECT_GT(AvailableMemoryBytes(), 0u);
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    InChild([resource] {
      // Soft and hard limits both drop, which an unprivileged process cannot undo, hence the
      // child. The lower bound below also needs a machine with more than 1 GiB of physical memory.
      const rlimit rl{rlim_t(4) * kGiB, rlim_t(4) * kGiB};
      if (setrlimit(resource, &rl) != 0) return false;
      const std::uint64_t avail = AvailableMemoryBytes();
      // Below the limit by what the process already uses, but not absurdly so.
      return avail < 4 * kGiB && avail > kGiB;
    });
  }
}

}  // namespace
