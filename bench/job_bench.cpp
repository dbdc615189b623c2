// The main thread's share of a job on a 6000 x 4000 image: the time the fetch, status and
// finish steps (and the progress forwarding) hold the main thread, for an "Apply" and for a
// preview, and the longest stall of the event loop while an auto enhance 2 apply runs, seen by
// a timer that measures its own lateness. Peers in the same run: a plain copy of the image
// (TVXBitmap::Assign), the floor of the fetch and finish steps of an apply, and the undo
// snapshot of the image alone, the bulk of the status step of an apply.
//
// Run with QT_QPA_PLATFORM=offscreen (set here when unset). Undo snapshots go to a private
// temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/jobs.h"
#include "app/jobport.h"
#include "app/processingthread.h"
#include "bench/bench_util.h"
#include "suite/proc/filters.h"
#include "suite/view/vistrelview.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// Which step the main thread is serving, told by the first window call of each step.
enum TStep { stNone, stFetch, stStatus, stProgress, stFinish };

class TBenchWindow : public IVXJobPort {
public:
  TBenchWindow() {
    vxbench::FillPattern(Pristine, kW, kH);
    for (TVistrelView* v : {&FullView, &ThumbView}) {
      v->resize(991, 552);
      v->Proc()->SetAutoUndo(false);
      v->Proc()->SetUndoLimit(99);
    }
  }
  ~TBenchWindow() override { Registry.TerminateAndWait(); }

  TVXBitmap* JobPristineBitmap() override { return &Pristine; }
  void SetJobThreadCaption(const QString& text) override { Step = text.isEmpty() ? stFinish : stFetch; }
  void SetJobProcedureCaption(const QString&) override { Step = stStatus; }
  void SetJobGaugeProgress(int) override { Step = stProgress; }
  std::uint64_t JobImageGeneration() override { return 1; }
  void SetJobUndoCountText(const QString&) override {}
  void SetJobUndoHint(TJobTarget, const QString&) override {}
  void SetJobUndoEnabled(TJobTarget, bool) override {}
  // The defaults, and 40 for a slider's parameter.
  std::vector<double> JobArguments(const TFilterDescriptor& filter) override {
    std::vector<double> args;
    for (const TFilterParam& p : filter.Params) args.push_back(p.Required() ? 40 : p.Default);
    return args;
  }
  void SaveJobUndo(TJobTarget target, const std::string& caption) override {
    View(target).Proc()->SaveUndo(caption, vxuImage, false, 0, nullptr);
  }
  int JobUndoCount(TJobTarget target) override { return View(target).Proc()->UndoCount(); }
  bool JobCanUndo(TJobTarget target) override { return View(target).Proc()->CanUndo(); }
  void PublishJobResult(TJobTarget target, TVXBitmap& result) override {
    View(target).VXBitmap()->Assign(&result);
    View(target).Update();
  }
  TVistrelView& View(TJobTarget target) { return target == jtFullImage ? FullView : ThumbView; }
  TJobRegistry& JobRegistry() override { return Registry; }

  // Back to the state after opening the image: both views hold it, no snapshots.
  void Reset() {
    FullView.VXBitmap()->Assign(&Pristine);
    ThumbView.VXBitmap()->Assign(&Pristine);
    BuildApplicationThumbnailCard(ThumbView.VXBitmap());
    FullView.Proc()->ClearAllUndo();
    ThumbView.Proc()->ClearAllUndo();
  }

  TVXBitmap Pristine;
  TVistrelView FullView, ThumbView;
  TStep Step = stNone;

private:
  TJobRegistry Registry;
};

TBenchWindow& Window() {
  static TBenchWindow* w = new TBenchWindow;  // freed by main
  return *w;
}

TProcessingThread* StartJob(TImageProcessProcedure p, bool apply) {
  auto* job = new TProcessingThread(&Window(), true);
  job->SetApply(apply);
  job->SetImageProcessProcedure(p);
  job->Start();
  return job;
}

// Runs one job, serving its main-thread calls one at a time, and adds the time each step held
// the main thread to ms (by step).
void RunServed(TImageProcessProcedure p, bool apply, std::map<TStep, double>& ms) {
  TBenchWindow& w = Window();
  StartJob(p, apply);
  while (w.JobRegistry().Count() > 0) {
    w.Step = stNone;
    const auto t0 = std::chrono::steady_clock::now();
    const int served = TThread::ServeMainThreadCalls(0);
    const double dt = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (served > 0)
      ms[w.Step] += dt;
    else
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

void BM_JobMainThreadShare(benchmark::State& state) {
  const bool apply = state.range(0) != 0;
  const auto p = TImageProcessProcedure(state.range(1));
  std::map<TStep, double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    Window().Reset();
    state.ResumeTiming();
    std::map<TStep, double> one;
    RunServed(p, apply, one);
    double total = 0;
    for (auto& [step, t] : one) {
      ms[step] += t;
      if (step != stNone) total += t;
    }
    state.SetIterationTime(total / 1000.0);
  }
  const double n = double(state.iterations());
  state.counters["fetch_ms"] = ms[stFetch] / n;
  state.counters["status_ms"] = ms[stStatus] / n;
  state.counters["finish_ms"] = ms[stFinish] / n;
  state.counters["progress_ms"] = ms[stProgress] / n;
  state.counters["end_ms"] = ms[stNone] / n;  // termination and freeing of the job
  state.SetLabel(std::string(apply ? "apply " : "preview ") + (p == epTint ? "tint" : "auto enhance 2"));
}
BENCHMARK(BM_JobMainThreadShare)
    ->ArgsProduct({{1, 0}, {epTint, epAutoEnhance2}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The event loop runs normally while a job runs; a 2 ms timer records how late it fires.
void BM_EventLoopStallDuringApply(benchmark::State& state) {
  const auto p = TImageProcessProcedure(state.range(0));
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Window().Reset();
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      worst = std::max(worst, double(now - last) / 1e6 - 2.0);
      last = now;
    });
    tick.start(2);
    StartJob(p, true);
    while (Window().JobRegistry().Count() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    tick.stop();
  }
  state.counters["longest_stall_ms"] = worst;
  state.SetLabel(p == epTint ? "apply tint" : "apply auto enhance 2");
}
BENCHMARK(BM_EventLoopStallDuringApply)
    ->Arg(epAutoEnhance2)
    ->Arg(epTint)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Peer: one copy of the image, what the fetch and the finish step of an apply each do at least.
void BM_AssignPeer(benchmark::State& state) {
  TVXBitmap copy;
  for (auto _ : state) copy.Assign(&Window().Pristine);
  state.counters["MP"] = double(kW) * kH / 1e6;
}
BENCHMARK(BM_AssignPeer)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The status step's snapshot on its own: SaveUndo of the full view's 6000 x 4000 image.
void BM_SaveUndoAlone(benchmark::State& state) {
  TBenchWindow& w = Window();
  w.Reset();
  for (auto _ : state) {
    w.FullView.Proc()->SaveUndo("Tint Filter", vxuImage, false, 0, nullptr);
    state.PauseTiming();
    w.FullView.Proc()->ClearAllUndo();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveUndoAlone)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  namespace fs = std::filesystem;
  const char* t = std::getenv("TMPDIR");
  const fs::path dir = fs::path(t && *t ? t : fs::temp_directory_path().c_str()) /
                       ("vx-job-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  setenv("TMPDIR", dir.c_str(), 1);
  int rc = 0;
  {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      rc = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
    delete &Window();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
