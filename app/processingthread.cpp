#include "app/processingthread.h"

#include <cmath>
#include <memory>
#include <vector>

#include "app/jobs.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/filters.h"
#include "suite/proc/vistrelproc.h"
#include "suite/view/vxxHelperFunctions_view.h"

const TJobProcedure* FindJobProcedure(TImageProcessProcedure p) {
  // The texts a job shows and stores, and the filter it runs with the descriptor's defaults and
  // the panel's values (the automatic enhancements take their defaults only).
  static const TJobProcedure kProcedures[] = {
      {epAutoEnhance1, "Applying Auto Image Enhance Filter", "Auto Image Enhance Filter", "Auto Image Enhance Filter",
       FindFilter("autoenhance1")},
      {epAutoEnhance2, "Applying Auto Image Enhance 2 Filter", "Auto Image Enhance Filter",
       "Auto Image Enhance Filter", FindFilter("autoenhance2")},
      {epAutoEnhance3, "Applying Auto Image Enhance 3 Filter", "Auto Image Enhance Filter",
       "Auto Image Enhance Filter", FindFilter("autoenhance3")},
      {epTint, "Applying Tint Filter", "Tint Filter", "Tint Filter", FindFilter("tint")},
      {epContrast, "Applying Contrast Filter", "Contrast Filter", "Contrast Filter", FindFilter("contrast")},
      {epBrightness, "Applying Brightness Filter", "Brighten Filter", "Brightness Filter", FindFilter("brightness")},
      {epGammaSaturation, "Applying Gamma and Saturation Filter", "Gamma and Saturation Filter",
       "Gamma and Saturation Filter", FindFilter("gamma")},
  };
  for (const TJobProcedure& row : kProcedures)
    if (row.Procedure == p) return &row;
  return nullptr;
}

// The card arguments, the same in every call of the application.
namespace card {
constexpr int kWidth = 640, kHeight = 480, kShadowRadius = 4, kShadowOffset = 4;
}

void BuildApplicationThumbnailCard(TVXBitmap* Bitmap) {
  FitApplicationThumbnailCard(Bitmap);
  FinishApplicationThumbnailCard(Bitmap);
}

void FitApplicationThumbnailCard(TVXBitmap* Bitmap) {
  FitThumbnailCardImage(Bitmap, card::kWidth, card::kHeight, true, rfNone, true, true, card::kShadowRadius,
                        card::kShadowOffset);
}

void FinishApplicationThumbnailCard(TVXBitmap* Bitmap) {
  FinishThumbnailCard(Bitmap, true, clWhite, true, card::kShadowRadius, card::kShadowOffset, clBlack, clWhite);
}

TProcessingThread::TProcessingThread(IVXJobPort* Port, bool CreateSuspended) : TThread(CreateSuspended), fPort(Port) {
  // Also set by Execute; set here too so that a job whose thread could not be created, and
  // which therefore never executes, is freed after its end handler like any other.
  SetFreeOnTerminate(true);
  fPort->JobRegistry().Add(this);
  fTicket = fPort->JobRegistry().TakeTicket();
}

TProcessingThread::~TProcessingThread() { fPort->JobRegistry().Remove(this); }

void TProcessingThread::Execute() {
  // The state the synchronized steps share with Execute; it lives until Execute returns.
  struct TJobState {
    TProcessingThread* Thread;
    std::unique_ptr<TVXBitmap> iVXBitmap;
    std::vector<double> iValues;       // the filter's arguments, read in the status step
    std::uint64_t iGeneration = 0;     // the image the copy was taken from
  } state{this, nullptr, {}, 0};
  SetFreeOnTerminate(true);

  const TJobProcedure* procedure = FindJobProcedure(AImageProcessProcedure);
  if (!procedure || !procedure->Filter || Terminated()) return;
  IVXJobPort* w = fPort;
  const TJobTarget target = Target();
  // Main thread: true (and the result dropped) once the image copied is no longer the one shown.
  auto replaced = [&] {
    if (w->JobImageGeneration() != state.iGeneration) fResultDropped = true;
    return fResultDropped;
  };

  state.iVXBitmap = std::make_unique<TVXBitmap>();
  bool fitted = false;  // the copy is the pristine card, fitted already
  Synchronize([&] {
    w->SetJobThreadCaption(QStringLiteral("Thread is running..."));
    state.iGeneration = w->JobImageGeneration();
    // A preview copies the pristine card where the window keeps one: a small copy, where the
    // image's would take as long as the image is large, on this main-thread step.
    TVXBitmap* card = AApply ? nullptr : w->JobPristineCard();
    fitted = card && !card->IsEmpty();
    TVXBitmap* source = fitted ? card : w->JobPristineBitmap();
    state.iVXBitmap->Assign(source);
    // A copy that got no storage must fail the job, not give an empty result.
    if (state.iVXBitmap->IsEmpty() && source && !source->IsEmpty())
      throw EOutOfMemory("Cannot copy the image for the job: " + state.iVXBitmap->StorageFailure());
  });
  if (!AApply) {
    // A preview works on a card: fitted here, as costly as the image is large, then framed and
    // shadowed on the main thread.
    if (!fitted) FitApplicationThumbnailCard(state.iVXBitmap.get());
    Synchronize([&] { FinishApplicationThumbnailCard(state.iVXBitmap.get()); });
  }

  {
    // Declared after the bitmap's owner, so it is freed first on every path.
    std::unique_ptr<TVistrelProc> proc = TVistrelProc::CreateFromBitmap(state.iVXBitmap.get());
    proc->SetAutoUndo(false);
    proc->SetUndoLimit(99);
    proc->OnProgress = [this](TObject* Sender, int per) { VistrelProcProgress(Sender, per); };
    proc->OnFinishWork = [this](TObject* Sender) { VistrelProcFinishWork(Sender); };

    bool run = false;
    if (!Terminated()) {
      Synchronize([&] {
        // A job whose image was replaced stores no snapshot of the new one and runs no filter.
        if (replaced()) return;
        run = true;
        w->SetJobProcedureCaption(QString::fromUtf8(procedure->StatusText));
        w->SaveJobUndo(target, procedure->UndoCaption);
        w->SetJobUndoHint(target, QString::fromUtf8(procedure->UndoHint));
        w->SetJobUndoCountText(QStringLiteral("Undo: ") + QString::number(w->JobUndoCount(target)));
        w->SetJobUndoEnabled(target, w->JobCanUndo(target));
        state.iValues = w->JobArguments(*procedure->Filter);
      });
    }
    if (run) {
      for (std::size_t i = 0; i < state.iValues.size(); ++i)
        if (!std::isfinite(state.iValues[i]))
          throw EVXException("No value for " + std::string(procedure->Filter->Params[i].Name));
      if (fFilterCall)
        fFilterCall(*proc, state.iValues);
      else
        procedure->Filter->Apply(*proc, state.iValues);
    }

    Synchronize([&] {
      // A result older than one already shown on the view (a newer request ended first) is
      // dropped too: the view keeps what was asked for last.
      if (!replaced() && w->JobRegistry().ClaimView(target, fTicket)) w->PublishJobResult(target, *state.iVXBitmap);
      w->SetJobThreadCaption(QString());
    });
  }
}

void TProcessingThread::VistrelProcProgress(TObject*, int per) {
  Synchronize([this, per] { fPort->SetJobGaugeProgress(per); });
}

void TProcessingThread::VistrelProcFinishWork(TObject*) {
  Synchronize([this] { fPort->SetJobGaugeProgress(0); });
}
