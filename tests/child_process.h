#pragma once
// Runs a test body in a child process, so that resource limits and process-wide caches set
// there stay there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace vxtest
