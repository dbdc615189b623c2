#include "app/filejob.h"

#include <utility>

#include "app/document.h"
#include "app/jobs.h"
#include "app/processingthread.h"
#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/vistrelio.h"

std::function<void(TFileJob&)> TFileJob::BeforeWork;

namespace {

// An empty bitmap that stores its pixels where like would (in memory or in a temporary file by
// size, or as a platform bitmap, which holds the 8-bit forms of deeper images only).
std::unique_ptr<TVXBitmap> BitmapLike(const TVXBitmap& like) {
  auto b = std::make_unique<TVXBitmap>();
  b->SetMinFileSize(like.MinFileSize());
  b->SetLocation(like.Location());
  return b;
}

}  // namespace

TFileJob::TFileJob(TJobRegistry& Jobs, std::filesystem::path Name, const TIOParams& Params,
                   const TVXBitmap& ImageLike, const TVXBitmap& PristineLike, const TVXBitmap& CardLike)
    : TThread(true), fJobs(Jobs), fKind(fjRead), fName(std::move(Name)), fImage(BitmapLike(ImageLike)),
      fPristine(BitmapLike(PristineLike)), fCard(BitmapLike(CardLike)), fParams(std::make_unique<TIOParams>(Params)) {
  SetFreeOnTerminate(true);
  fJobs.Add(this);
}

TFileJob::TFileJob(TJobRegistry& Jobs, std::filesystem::path Name, TVXBitmap& Snapshot, const TIOParams& Params)
    : TThread(true), fJobs(Jobs), fKind(fjWrite), fName(std::move(Name)), fImage(BitmapLike(Snapshot)),
      fParams(std::make_unique<TIOParams>(Params)) {
  fImage->TakeOver(Snapshot);
  SetFreeOnTerminate(true);
  fJobs.Add(this);
}

TFileJob::~TFileJob() { fJobs.Remove(this); }

void TFileJob::Execute() {
  if (BeforeWork) BeforeWork(*this);
  if (fKind == fjRead) Read();
  else Write();
}

void TFileJob::Read() {
  TVistrelIO io(fImage.get());
  io.Params().Assign(*fParams);
  io.SetStopToken(&fStop);
  // The decoding is most of the work; the copies and the fitting take the gauge's last tenth.
  io.OnProgress = [this](TObject*, int per) { fProgress.store(per * 9 / 10, std::memory_order_relaxed); };
  fFailure = fStop.Requested() ? "the read was stopped" : TDocument::ReadImage(io, fName);
  fParams->Assign(io.Params());
  if (fFailure.empty() && fStop.Requested()) fFailure = "the read was stopped";
  if (!fFailure.empty()) return;
  // The copies the window would otherwise make on its own thread: the pristine image the
  // filters start from, and the card, fitted here (as costly as the image is large); its frame
  // and shadow are added on the main thread.
  fPristine->Assign(fImage.get());
  fCard->Assign(fImage.get());
  for (TVXBitmap* copy : {fPristine.get(), fCard.get()})
    if (copy->IsEmpty() && !fImage->IsEmpty()) {
      fFailure = "no room for a copy of the image: " + copy->StorageFailure();
      return;
    }
  fProgress.store(95, std::memory_order_relaxed);
  if (fStop.Requested()) {
    fFailure = "the read was stopped";
    return;
  }
  FitApplicationThumbnailCard(fCard.get());
  fProgress.store(100, std::memory_order_relaxed);
}

void TFileJob::Write() {
  TVistrelIO io(fImage.get());
  io.Params().Assign(*fParams);
  io.SetStopToken(&fStop);
  io.OnProgress = [this](TObject*, int per) { fProgress.store(per, std::memory_order_relaxed); };
  fFailure = fStop.Requested() ? "the write was stopped" : TDocument::WriteImage(io, fName);
}
