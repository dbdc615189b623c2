#include "platform/gui/thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/gui/exceptions.h"

// One request to the main thread: a synchronized procedure (a worker waits for it) or the
// end of a thread (nobody waits; the main thread runs OnTerminate and may delete the thread).
struct TThread::TRequest {
  const std::function<void()>* Proc = nullptr;
  TThread* Ended = nullptr;
  std::exception_ptr Error;
  bool Done = false;
};

// The queue of requests to the main thread. Workers wait on Served; the main thread waits on
// Arrived while it serves calls outside its event loop. The event loop learns of a request
// through an eventfd watched by a socket notifier: a worker only writes to the descriptor, so
// no Qt object crosses threads and the queue's own lock is the only hand-over. When the system
// gives no descriptor (the process is out of them), or the write fails, the worker posts an
// event to the application object instead (Qt's posting is thread-safe), so a request never
// waits for a wake-up that cannot come.
struct TMainThreadQueue {
  std::mutex Lock;
  std::condition_variable Arrived;
  std::condition_variable Served;
  std::deque<TThread::TRequest*> Pending;
  int WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Main thread only; a child of the application object, so it goes with it.
  QPointer<QSocketNotifier> Notifier;

  static TMainThreadQueue& Get() {
    static TMainThreadQueue q;
    return q;
  }

  // Main thread: watches the descriptor from the current application's event loop.
  void Watch() {
    QCoreApplication* app = QCoreApplication::instance();
    if (Notifier || !app || WakeFd < 0) return;
    Notifier = new QSocketNotifier(WakeFd, QSocketNotifier::Read, app);
    QObject::connect(Notifier.data(), &QSocketNotifier::activated, [this] {
      std::uint64_t n = 0;
      while (read(WakeFd, &n, sizeof n) == sizeof n) {
      }
      TThread::ServeMainThreadCalls();
    });
  }

  void Post(TThread::TRequest* r) {
    {
      std::lock_guard g(Lock);
      Pending.push_back(r);
    }
    Arrived.notify_one();
    // A request that ServeMainThreadCalls took first leaves the wake-up with nothing to do.
    const std::uint64_t one = 1;
    if (WakeFd >= 0 && write(WakeFd, &one, sizeof one) == sizeof one) return;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { TThread::ServeMainThreadCalls(); }, Qt::QueuedConnection);
  }

  TThread::TRequest* Take() {
    std::lock_guard g(Lock);
    if (Pending.empty()) return nullptr;
    TThread::TRequest* r = Pending.front();
    Pending.pop_front();
    return r;
  }

  // Drops the end request of a thread that is being deleted before it was served.
  void Forget(TThread* t) {
    std::lock_guard g(Lock);
    for (auto it = Pending.begin(); it != Pending.end(); ++it) {
      if ((*it)->Ended == t) {
        delete *it;
        Pending.erase(it);
        return;
      }
    }
  }
};

namespace {

TThread::TThreadCreator& ThreadCreator() {
  static TThread::TThreadCreator creator;
  return creator;
}

}  // namespace

TThread::TThreadCreator TThread::SetThreadCreator(TThreadCreator creator) {
  TThreadCreator old = std::move(ThreadCreator());
  ThreadCreator() = std::move(creator);
  return old;
}

int TThread::MainThreadWakeDescriptor() { return TMainThreadQueue::Get().WakeFd; }

bool TThread::IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

int TThread::ServeMainThreadCalls(int timeoutMs) {
  TMainThreadQueue& q = TMainThreadQueue::Get();
  q.Watch();
  if (timeoutMs > 0) {
    std::unique_lock g(q.Lock);
    q.Arrived.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !q.Pending.empty(); });
  }
  int served = 0;
  while (TRequest* r = q.Take()) {
    ++served;
    if (r->Proc) {
      try {
        (*r->Proc)();
      } catch (...) {
        r->Error = std::current_exception();
      }
      {
        std::lock_guard g(q.Lock);
        r->Done = true;
      }
      q.Served.notify_all();
    } else {
      TThread* t = r->Ended;
      delete r;
      t->Finish();
    }
  }
  return served;
}

TThread::TThread(bool CreateSuspended) {
  if (!CreateSuspended) {
    fStartContext = std::make_unique<QObject>();
    QMetaObject::invokeMethod(fStartContext.get(), [this] { Start(); }, Qt::QueuedConnection);
  }
}

TThread::~TThread() {
  fDestroying = true;
  if (fStarted) {
    if (!Finished()) {
      Terminate();
      WaitFor();
    }
    // Joined first: once the worker has gone, its end request is in the queue (or served).
    if (fThread.joinable()) fThread.join();
    TMainThreadQueue::Get().Forget(this);
  }
}

void TThread::Start() {
  if (fStarted) return;
  fStarted = true;
  if (IsMainThread()) {
    TMainThreadQueue::Get().Watch();
  } else if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, [] { TMainThreadQueue::Get().Watch(); }, Qt::QueuedConnection);
  }
  fStartContext.reset();
  try {
    if (ThreadCreator())
      fThread = ThreadCreator()([this] { Run(); });
    else
      fThread = std::thread([this] { Run(); });
  } catch (const std::exception& e) {
    // No thread: it ends here, so that its end handler reports the failure and whoever waits
    // for it (a window that closes) is not kept waiting for ever.
    fFatalException = std::make_exception_ptr(EThread(std::string("Cannot start a thread: ") + e.what()));
    PostEnd();
  }
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    fFatalException = std::current_exception();
  }
  PostEnd();
}

void TThread::PostEnd() {
  // Posted under the queue's lock after Finished is set, so the main thread sees both.
  auto* r = new TRequest;
  r->Ended = this;
  fFinished.store(true, std::memory_order_release);
  TMainThreadQueue::Get().Post(r);
}

// Main thread, after Execute returned: OnTerminate, then the thread's own deletion.
void TThread::Finish() {
  if (fThread.joinable()) fThread.join();
  if (fDestroying) return;  // served while the destructor waits for this thread
  GuardedCall([this] { CallEvent(OnTerminate, this); });
  if (FreeOnTerminate()) delete this;
}

void TThread::Synchronize(const std::function<void()>& proc) {
  if (IsMainThread()) {
    proc();
    return;
  }
  TMainThreadQueue& q = TMainThreadQueue::Get();
  TRequest r;
  r.Proc = &proc;
  q.Post(&r);
  {
    std::unique_lock g(q.Lock);
    q.Served.wait(g, [&] { return r.Done; });
  }
  if (r.Error) std::rethrow_exception(r.Error);
}

void TThread::WaitFor() {
  if (!fStarted) return;
  if (IsMainThread()) {
    while (!Finished()) ServeMainThreadCalls(20);
  } else {
    while (!Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
