// The thread class: the synchronous main-thread call, exceptions across it, the order of the
// end (Execute, OnTerminate, deletion), FatalException and the deferred start.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/exception.h"
#include "platform/gui/thread.h"
#include "tests/suite/view/view_test_util.h"

namespace {

// A thread whose Execute is a function, recording its deletion in a shared log.
class TFnThread : public TThread {
public:
  TFnThread(std::function<void(TFnThread&)> body, std::vector<std::string>* log = nullptr, bool suspended = true)
      : TThread(suspended), fBody(std::move(body)), fLog(log) {}
  ~TFnThread() override {
    if (fLog) fLog->push_back("deleted");
  }
  using TThread::Synchronize;

protected:
  void Execute() override { fBody(*this); }

private:
  std::function<void(TFnThread&)> fBody;
  std::vector<std::string>* fLog;
};

void ProcessUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(Thread, SynchronizeRunsOnMainThreadAndBlocksTheWorker) {
  std::vector<std::string> log;  // written by both threads, one at a time by construction
  std::atomic<bool> ended{false};
  auto* t = new TFnThread([&](TFnThread& self) {
    log.push_back("worker before");
    for (int i = 0; i < 3; ++i)
      self.Synchronize([&, i] {
        EXPECT_TRUE(TThread::IsMainThread());
        log.push_back("main " + std::to_string(i));
      });
    log.push_back("worker after");
    self.SetFreeOnTerminate(true);
  }, &log);
  t->OnTerminate = [&](TObject*) { ended = true; };
  t->Start();
  ProcessUntil([&] { return ended.load(); });
  ProcessUntil([&] { return log.size() == 6; });
  EXPECT_EQ(log, (std::vector<std::string>{"worker before", "main 0", "main 1", "main 2", "worker after", "deleted"}));
}

TEST(Thread, SynchronizeOnTheMainThreadRunsAtOnce) {
  TFnThread t([](TFnThread&) {});
  bool ran = false;
  t.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// Exceptions of either side keep their type and message.
TEST(Thread, ExceptionsKeepTypeAndMessageAcrossTheHandOver) {
  struct TCase {
    const char* name;
    std::function<void()> raise;
    bool platform;  // derived from Exception
  };
  const std::vector<TCase> cases = {
      {"suite", [] { throw EVXException("Invalid Gamma value"); }, true},
      {"file", [] { throw EFileError("Write Error"); }, true},
      {"other", [] { throw std::logic_error("not ours"); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Raised in a synchronized step: raised again in the worker, which lets it end Execute.
    std::string caughtInWorker;
    std::exception_ptr fatal;
    bool ended = false;
    auto* t = new TFnThread([&](TFnThread& self) {
      self.SetFreeOnTerminate(true);
      try {
        self.Synchronize(c.raise);
      } catch (const std::exception& e) {
        caughtInWorker = e.what();
        throw;
      }
    });
    t->OnTerminate = [&, t](TObject*) {
      fatal = t->FatalException();
      ended = true;
    };
    t->Start();
    ProcessUntil([&] { return ended; });
    ASSERT_TRUE(fatal);
    bool isPlatform = false;
    std::string msg;
    try {
      std::rethrow_exception(fatal);
    } catch (const Exception& e) {
      isPlatform = true;
      msg = e.Message();
    } catch (const std::exception& e) {
      msg = e.what();
    }
    EXPECT_EQ(isPlatform, c.platform);
    EXPECT_EQ(msg, caughtInWorker);
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(msg, e.what());
    }
  }
}

TEST(Thread, EndsWithExecuteThenOnTerminateOnTheMainThreadThenDeletion) {
  std::vector<std::string> log;
  bool ended = false;
  auto* t = new TFnThread([&](TFnThread& self) {
    self.SetFreeOnTerminate(true);
    log.push_back("execute returns");
  }, &log);
  t->OnTerminate = [&, t](TObject* Sender) {
    EXPECT_TRUE(TThread::IsMainThread());
    EXPECT_EQ(Sender, t);
    EXPECT_TRUE(t->Finished());
    EXPECT_FALSE(t->FatalException());
    log.push_back("terminate");
    ended = true;
  };
  t->Start();
  ProcessUntil([&] { return ended; });
  EXPECT_EQ(log, (std::vector<std::string>{"execute returns", "terminate", "deleted"}));
}

TEST(Thread, TerminateOnlySetsTheFlag) {
  std::atomic<int> loops{0};
  TFnThread t([&](TFnThread& self) {
    while (!self.Terminated()) {
      ++loops;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  t.Start();
  while (loops < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST(Thread, CreatedRunningStartsFromTheEventLoopAfterConstruction) {
  std::atomic<bool> ran{false};
  TFnThread t([&](TFnThread&) { ran = true; }, nullptr, false);
  EXPECT_FALSE(t.Started());
  ProcessUntil([&] { return t.Started(); });
  t.WaitFor();
  EXPECT_TRUE(ran);
}

TEST(Thread, DeletedBeforeItsDeferredStartNeverRuns) {
  std::atomic<bool> ran{false};
  delete new TFnThread([&](TFnThread&) { ran = true; }, nullptr, false);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// Deleting a running thread from the main thread terminates it and serves its synchronized
// calls until it has returned; its OnTerminate then never runs.
TEST(Thread, DeletingARunningThreadServesItsCallsUntilItEnds) {
  std::atomic<int> served{0};
  bool terminated = false;
  auto* t = new TFnThread([&](TFnThread& self) {
    while (!self.Terminated()) self.Synchronize([&] { ++served; });
    self.Synchronize([&] { ++served; });
  });
  t->OnTerminate = [&](TObject*) { terminated = true; };
  t->Start();
  ProcessUntil([&] { return served > 2; });
  delete t;
  const int after = served;
  QCoreApplication::processEvents();
  EXPECT_EQ(served, after);
  EXPECT_FALSE(terminated);
}

// A thread deleted after Execute returned but before its end was served: the end request goes
// with it, and OnTerminate never runs against the freed object.
TEST(Thread, DeletingAFinishedThreadDropsItsPendingEnd) {
  bool terminated = false;
  auto* t = new TFnThread([](TFnThread&) {});
  t->OnTerminate = [&](TObject*) { terminated = true; };
  t->Start();
  while (!t->Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  delete t;
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(terminated);
}

}  // namespace
