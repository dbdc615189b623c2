#pragma once
// Runs a test body in a child process, so that resource limits and process-wide caches set
// there stay there.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vxtest {

// Runs body (returning bool) in a forked child and expects it to exit with true.
template <class F>
void InChild(F body) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What a child of RunInChild did: whether it ended normally, the text it reported and its
// peak resident size.
struct TChildRun {
  bool Exited = false;
  std::string Report;
  long PeakKiB = 0;
};

// Runs body (returning a std::string) in a forked child, under an address-space limit of
// addressSpace bytes when that is not 0, and gives back the string and how the child ended.
template <class F>
TChildRun RunInChild(F body, std::uint64_t addressSpace = 0) {
  TChildRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    close(fds[0]);
    if (addressSpace) {
      const rlimit rl{rlim_t(addressSpace), rlim_t(addressSpace)};
      if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
    }
    const std::string report = body();
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.Report.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return r;
  r.Exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.PeakKiB = ru.ru_maxrss;
  return r;
}

}  // namespace vxtest
