// The main thread's event loop is woken for a worker's synchronized call also when the system
// gives the process no descriptor for the wake-up. A program of its own, so that the queue is
// made here for the first time, under the descriptor limit.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/gui/thread.h"
#include "tests/suite/view/view_test_util.h"

namespace {

class TSyncThread : public TThread {
public:
  TSyncThread() : TThread(true) {}
  std::atomic<bool> Served{false};

protected:
  void Execute() override { Synchronize([this] { Served = true; }); }
};

TEST(ThreadWake, SynchronizedCallsReachTheEventLoopWithoutAWakeDescriptor) {
  // The lowest free descriptor becomes the limit, so the queue's eventfd cannot be made.
  const int next = ::dup(0);
  ASSERT_GE(next, 0);
  ::close(next);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = rlim_t(next);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int wake = TThread::MainThreadWakeDescriptor();
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_LT(wake, 0) << "the queue was made before the limit";

  TSyncThread t;
  t.Start();
  // Only the event loop runs here, as in the application.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!t.Served && std::chrono::steady_clock::now() < limit)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(t.Served) << "the synchronized call never reached the event loop";
  while (!t.Served) TThread::ServeMainThreadCalls(20);  // lets the worker go either way
  t.WaitFor();
}

}  // namespace
