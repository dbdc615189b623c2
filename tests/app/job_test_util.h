#pragma once
// Helpers of the job tests: a test window that offers a job what the main window does and
// records what the job shows on it, a pristine image with some structure, and waiting for jobs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/jobport.h"
#include "app/jobs.h"
#include "app/processingthread.h"
#include "suite/proc/filters.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/vistrelproc.h"
#include "suite/view/vistrelview.h"
#include "tests/suite/view/view_test_util.h"

namespace jobtest {

// A w x h vx24RGB image of soft gradients with a little texture, so that every filter of a job
// changes it.
inline void FillPicture(TVXBitmap& b, int w, int h) {
  b.Allocate(w, h, vx24RGB, 0.0);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = b.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] = std::uint8_t(60 + (x * 97 / std::max(w, 1)) + ((x * 7 + y * 3) % 11));
      p[1] = std::uint8_t(70 + (y * 89 / std::max(h, 1)) + ((x * 5 + y * 13) % 9));
      p[2] = std::uint8_t(90 + ((x + y) * 60 / std::max(w + h, 1)) + ((x ^ y) % 13));
    }
  }
}

// The visible bytes of every row, with the size in front, so that two images of different sizes
// never compare equal.
inline std::vector<std::uint8_t> Pixels(TVXBitmap& b) {
  std::vector<std::uint8_t> out{std::uint8_t(b.Width()), std::uint8_t(b.Width() >> 8), std::uint8_t(b.Height()),
                                std::uint8_t(b.Height() >> 8), std::uint8_t(b.PixelFormat())};
  const int bytes = (b.Width() * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + bytes);
  return out;
}

// The test window's three sliders, as the main window's panel has them.
enum TJobSlider { jsTint, jsContrast, jsBrightness };

// Offers a job what the main window does; every call is checked to come from the main thread
// and, once Close has run, not to come at all.
class TTestWindow : public IVXJobPort {
public:
  TTestWindow() {
    for (TVistrelView* v : {&FullView, &ThumbView}) {
      v->Proc()->SetAutoUndo(false);
      v->Proc()->SetUndoLimit(99);
    }
  }
  ~TTestWindow() override { Close(); }

  // What the window's close does: end every job, then refuse every further call.
  void Close() {
    Registry.TerminateAndWait();
    Closed = true;
  }

  TVXBitmap* JobPristineBitmap() override {
    Check();
    if (OnFetch) OnFetch();
    return &Pristine;
  }
  void SetJobThreadCaption(const QString& text) override {
    Check();
    ThreadCaptions.push_back(text.toStdString());
    if (OnThreadCaption) OnThreadCaption(text.toStdString());
  }
  void SetJobProcedureCaption(const QString& text) override {
    Check();
    ProcedureCaptions.push_back(text.toStdString());
  }
  void SetJobGaugeProgress(int per) override {
    Check();
    Gauge.push_back(per);
  }
  void SetJobUndoCountText(const QString& text) override {
    Check();
    StatusPanels.emplace_back(4, text.toStdString());
  }
  void SetJobUndoHint(TJobTarget target, const QString& hint) override {
    Check();
    UndoHint[target] = hint.toStdString();
  }
  void SetJobUndoEnabled(TJobTarget target, bool enabled) override {
    Check();
    UndoEnabled[target] = enabled;
  }
  // The descriptor's defaults, and the slider of tint, contrast or brightness.
  std::vector<double> JobArguments(const TFilterDescriptor& filter) override {
    Check();
    std::vector<double> args;
    for (const TFilterParam& p : filter.Params) args.push_back(p.Default);
    const std::pair<const char*, TJobSlider> sliders[] = {
        {"tint", jsTint}, {"contrast", jsContrast}, {"brightness", jsBrightness}};
    for (const auto& [name, slider] : sliders)
      if (filter.Name == name) {
        SliderReads.push_back(Slider[slider]);
        args[0] = Slider[slider];
      }
    return args;
  }
  std::uint64_t JobImageGeneration() override {
    Check();
    return Generation;
  }
  void SaveJobUndo(TJobTarget target, const std::string& caption) override {
    Check();
    View(target).Proc()->SaveUndo(caption, vxuImage, false, 0, nullptr);
  }
  int JobUndoCount(TJobTarget target) override { return View(target).Proc()->UndoCount(); }
  bool JobCanUndo(TJobTarget target) override { return View(target).Proc()->CanUndo(); }
  void PublishJobResult(TJobTarget target, TVXBitmap& result) override {
    Check();
    View(target).VXBitmap()->Assign(&result);
    View(target).Update();
  }
  TVistrelView& View(TJobTarget target) { return target == jtFullImage ? FullView : ThumbView; }
  TJobRegistry& JobRegistry() override { return Registry; }

  TVXBitmap Pristine;
  TVistrelView FullView;
  TVistrelView ThumbView;
  int Slider[3] = {0, 0, 0};
  std::vector<int> SliderReads;
  std::vector<std::string> ThreadCaptions, ProcedureCaptions;
  std::vector<int> Gauge;
  std::vector<std::pair<int, std::string>> StatusPanels;
  std::string UndoHint[2];
  bool UndoEnabled[2] = {false, false};
  std::function<void()> OnFetch;
  std::function<void(const std::string&)> OnThreadCaption;
  bool Closed = false;
  int LateCalls = 0;
  std::uint64_t Generation = 1;  // the image copied; a change stands for an open or a reset

private:
  void Check() {
    EXPECT_TRUE(TThread::IsMainThread());
    if (Closed) ++LateCalls;
  }
  // Declared last: destroyed first, so no job outlives the views and the pristine bitmap.
  TJobRegistry Registry;
};

// What the termination handler saw of one job.
struct TJobEnd {
  bool Ran = false;
  std::exception_ptr Error;
  bool SenderWasJob = false;
};

// A job configured as the window's commands do (created suspended, target, procedure,
// termination handler), started unless told otherwise.
inline TProcessingThread* StartJob(TTestWindow& w, TImageProcessProcedure p, bool apply, TJobEnd* end = nullptr,
                                   bool start = true) {
  auto* job = new TProcessingThread(&w, true);
  job->SetApply(apply);
  job->SetImageProcessProcedure(p);
  job->OnTerminate = [job, end](TObject* Sender) {
    if (!end) return;
    end->Ran = true;
    end->SenderWasJob = Sender == job;
    end->Error = job->FatalException();
  };
  if (start) job->Start();
  return job;
}

// Runs the Qt event loop (which serves the jobs' main-thread calls) until no job of w is left.
inline void RunUntilIdle(TTestWindow& w) {
  while (w.JobRegistry().Count() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The filter of a procedure with the job's arguments, called on proc.
inline void CallFilter(TVistrelProc& proc, TImageProcessProcedure p, int value) {
  switch (p) {
    case epAutoEnhance1: proc.AutoImageEnhance1(60, 20, 25, 2); break;
    case epAutoEnhance2: proc.AutoImageEnhance2(3, 2, 1.8, 200, true); break;
    case epAutoEnhance3: proc.AutoImageEnhance3(0.35, 80); break;
    case epTint: proc.AdjustTint(value); break;
    case epContrast: proc.Contrast(double(value)); break;
    case epBrightness: proc.IntensityRGBAll(value, value, value); break;
    case epGammaSaturation: proc.GammaSaturation(value / 100.0, 0); break;  // gamma in hundredths, as its slider
    case epNone: break;
  }
}

// The filter of a procedure run directly on a private component over bmp.
inline void RunFilterDirectly(TVXBitmap& bmp, TImageProcessProcedure p, int value) {
  CallFilter(*TVistrelProc::CreateFromBitmap(&bmp), p, value);
}

// The image a job of p with slider value produces from pristine: the filter on a copy (apply)
// or on a freshly built card (preview).
inline std::vector<std::uint8_t> ExpectedResult(TVXBitmap& pristine, TImageProcessProcedure p, bool apply, int value) {
  TVXBitmap b;
  b.Assign(&pristine);
  if (!apply) BuildApplicationThumbnailCard(&b);
  RunFilterDirectly(b, p, value);
  return Pixels(b);
}

}  // namespace jobtest
