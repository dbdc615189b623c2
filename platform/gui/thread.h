#pragma once
// TThread: a worker thread object with the platform thread's life cycle. Execute runs on a
// thread of its own; Synchronize hands a procedure to the main (GUI) thread and blocks until it
// has run there; when Execute has returned, OnTerminate runs on the main thread and a thread
// with FreeOnTerminate then deletes itself, also on the main thread.
//
// The main thread serves these calls from its event loop (a queued call per request) or, while
// it waits for threads to end, through ServeMainThreadCalls, which runs nothing but them.
// A QCoreApplication must exist before a thread is started.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "platform/core/exception.h"
#include "platform/core/tobject.h"

class QObject;

// A thread that could not be started.
class EThread : public Exception {
public:
  using Exception::Exception;
};

class TThread : public TObject {
public:
  // CreateSuspended False starts the thread from the creating thread's event loop once the
  // constructors have completed (Execute is virtual, so it cannot start inside them).
  explicit TThread(bool CreateSuspended);
  // Deleting a running thread (on the main thread) sets Terminated and waits for Execute to
  // return, serving synchronized calls meanwhile; OnTerminate does not run then.
  ~TThread() override;

  // Starts a suspended thread; a second call, or a call on a started thread, does nothing.
  // When the system cannot create the thread (the process's thread limit, no memory for its
  // stack), the thread ends at once as if Execute had raised EThread: OnTerminate runs from
  // the main thread's queue with that FatalException, and a FreeOnTerminate thread is freed.
  void Start();
  // Sets Terminated, nothing more: Execute decides when to look at it.
  void Terminate() { fTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }
  bool Started() const { return fStarted; }
  // True once Execute has returned.
  bool Finished() const { return fFinished.load(std::memory_order_acquire); }

  bool FreeOnTerminate() const { return fFreeOnTerminate.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool v) { fFreeOnTerminate.store(v, std::memory_order_release); }

  // Runs on the main thread after Execute returned, with the thread as Sender, before a
  // FreeOnTerminate thread deletes itself. An exception it raises is shown (HandleCurrentException).
  TNotifyEvent OnTerminate;

  // The exception that ended Execute, or null. Readable once the thread has finished (in
  // OnTerminate, for instance).
  std::exception_ptr FatalException() const { return fFatalException; }

  // Runs proc on the main thread and returns when it has run; an exception it raises is raised
  // again here, with its type. On the main thread proc runs at once.
  void Synchronize(const std::function<void()>& proc);

  // Blocks the calling (non-main) thread until Execute has returned; on the main thread it
  // keeps serving synchronized calls meanwhile. OnTerminate of a waited-for thread still runs
  // from the main thread's queue afterwards, unless the thread is deleted first.
  void WaitFor();

  // True on the thread that runs the application's event loop.
  static bool IsMainThread();

  // Creates the system's thread that runs body. Replaceable so that a test can make the
  // creation fail as the system would (std::system_error); returns the previous creator.
  using TThreadCreator = std::function<std::thread(std::function<void()> body)>;
  static TThreadCreator SetThreadCreator(TThreadCreator creator);
  // The descriptor that wakes the main thread's event loop, or -1 when the system gave none
  // (the loop is then woken by posted events).
  static int MainThreadWakeDescriptor();
  // Main thread only: runs every synchronized call and thread end that is waiting. With
  // timeoutMs above 0 it first waits up to that long for one to arrive. Returns how many ran.
  static int ServeMainThreadCalls(int timeoutMs = 0);

protected:
  virtual void Execute() = 0;

private:
  struct TRequest;
  friend struct TMainThreadQueue;
  void Run();
  void PostEnd();
  void Finish();

  std::thread fThread;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::atomic<bool> fFreeOnTerminate{false};
  bool fStarted = false;
  bool fDestroying = false;
  std::exception_ptr fFatalException;
  // Context of a deferred start (CreateSuspended False); its deletion cancels the start.
  std::unique_ptr<QObject> fStartContext;
};
