#include "app/processingthread.h"

#include <memory>
#include <optional>

#include "app/jobs.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/vistrelproc.h"
#include "suite/view/vistrelview.h"
#include "suite/view/vxxHelperFunctions_view.h"

namespace {

// What one filter of a job shows and stores, where its amount comes from, and its call.
struct TJobFilter {
  const char* StatusText;
  const char* UndoCaption;
  const char* UndoHint;
  std::optional<TJobSlider> Slider;
  void (*Call)(TVistrelProc& Proc, int Value);
};

const TJobFilter* FindJobFilter(TImageProcessProcedure p) {
  static const TJobFilter kFilters[] = {
      {"Applying Auto Image Enhance Filter", "Auto Image Enhance Filter", "Auto Image Enhance Filter", std::nullopt,
       [](TVistrelProc& proc, int) { proc.AutoImageEnhance1(60, 20, 25, 2); }},
      {"Applying Auto Image Enhance 2 Filter", "Auto Image Enhance Filter", "Auto Image Enhance Filter", std::nullopt,
       [](TVistrelProc& proc, int) { proc.AutoImageEnhance2(3, 2, 1.8, 200, true); }},
      {"Applying Auto Image Enhance 3 Filter", "Auto Image Enhance Filter", "Auto Image Enhance Filter", std::nullopt,
       [](TVistrelProc& proc, int) { proc.AutoImageEnhance3(0.35, 80); }},
      {"Applying Tint Filter", "Tint Filter", "Tint Filter", jsTint,
       [](TVistrelProc& proc, int v) { proc.AdjustTint(v); }},
      {"Applying Contrast Filter", "Contrast Filter", "Contrast Filter", jsContrast,
       [](TVistrelProc& proc, int v) { proc.Contrast(double(v)); }},
      {"Applying Brightness Filter", "Brighten Filter", "Brightness Filter", jsBrightness,
       [](TVistrelProc& proc, int v) { proc.IntensityRGBAll(v, v, v); }},
  };
  if (p < epAutoEnhance1 || p > epBrightness) return nullptr;
  return &kFilters[p - epAutoEnhance1];
}

}  // namespace

void BuildApplicationThumbnailCard(TVXBitmap* Bitmap) {
  BuildThumbnailCard(Bitmap, 640, 480, true, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
}

TProcessingThread::TProcessingThread(IVXJobWindow* Window, bool CreateSuspended)
    : TThread(CreateSuspended), fWindow(Window) {
  // Also set by Execute; set here too so that a job whose thread could not be created, and
  // which therefore never executes, is freed after its end handler like any other.
  SetFreeOnTerminate(true);
  fWindow->JobRegistry().Add(this);
}

TProcessingThread::~TProcessingThread() { fWindow->JobRegistry().Remove(this); }

void TProcessingThread::Execute() {
  // The state the synchronized steps share with Execute; it lives until Execute returns.
  struct TJobState {
    TProcessingThread* Thread;
    std::unique_ptr<TVXBitmap> iVXBitmap;
    int iValue = 0;
  } state{this, nullptr, 0};
  SetFreeOnTerminate(true);

  const TJobFilter* filter = FindJobFilter(AImageProcessProcedure);
  if (!filter || Terminated()) return;
  IVXJobWindow* w = fWindow;
  const TJobTarget target = Target();

  state.iVXBitmap = std::make_unique<TVXBitmap>();
  Synchronize([&] {
    w->SetJobThreadCaption(QStringLiteral("Thread is running..."));
    state.iVXBitmap->Assign(w->JobPristineBitmap());
    if (!AApply) BuildApplicationThumbnailCard(state.iVXBitmap.get());
  });

  {
    // Declared after the bitmap's owner, so it is freed first on every path.
    std::unique_ptr<TVistrelProc> proc = TVistrelProc::CreateFromBitmap(state.iVXBitmap.get());
    proc->SetAutoUndo(false);
    proc->SetUndoLimit(99);
    proc->OnProgress = [this](TObject* Sender, int per) { VistrelProcProgress(Sender, per); };
    proc->OnFinishWork = [this](TObject* Sender) { VistrelProcFinishWork(Sender); };

    if (!Terminated()) {
      Synchronize([&] {
        TVistrelView* view = w->JobView(target);
        w->SetJobProcedureCaption(QString::fromUtf8(filter->StatusText));
        view->Proc()->SaveUndo(filter->UndoCaption, vxuImage, false, 0, nullptr);
        w->SetJobUndoHint(target, QString::fromUtf8(filter->UndoHint));
        w->SetJobStatusPanelText(4, QStringLiteral("Undo: ") + QString::number(view->Proc()->UndoCount()));
        w->SetJobUndoEnabled(target, view->Proc()->CanUndo());
        if (filter->Slider) state.iValue = w->JobSliderPosition(*filter->Slider);
      });
      if (fFilterCall)
        fFilterCall(*proc, state.iValue);
      else
        filter->Call(*proc, state.iValue);
    }

    Synchronize([&] {
      TVistrelView* view = w->JobView(target);
      view->VXBitmap()->Assign(state.iVXBitmap.get());
      view->Update();
      w->SetJobThreadCaption(QString());
    });
  }
}

void TProcessingThread::VistrelProcProgress(TObject*, int per) {
  Synchronize([this, per] { fWindow->SetJobGaugeProgress(per); });
}

void TProcessingThread::VistrelProcFinishWork(TObject*) {
  Synchronize([this] { fWindow->SetJobGaugeProgress(0); });
}
