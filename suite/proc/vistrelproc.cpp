// The processing component's life cycle, its links to a bitmap or a view, and the frame that
// every filter runs in.
#include "suite/proc/vistrelproc.h"

#include <algorithm>

#include "platform/core/exception.h"

namespace {
const char* const kNoBitmap = "Active layer does not contain bitmap";
// Change source passed to an attached view when a filter or an undo step has edited its image.
constexpr int kImageEditedChange = 1;
}  // namespace

TVistrelProc::TVistrelProc(TObject* Owner)
    : fOwner(Owner), fAutoUndo(Owner != nullptr), fVXBitmap(new TVXBitmap()), fVXBitmapCreated(true) {}

// Virtual calls in a destructor resolve to this class's versions, so overrides of the two clearing
// methods in a derived class do not run here.
TVistrelProc::~TVistrelProc() {
  ClearAllUndo();
  ClearAllRedo();
  fROIBitmap.reset();
  FreeOwnBitmap();
}

std::unique_ptr<TVistrelProc> TVistrelProc::CreateFromBitmap(TVXBitmap* Bitmap) {
  auto proc = std::make_unique<TVistrelProc>(nullptr);
  proc->SetAutoUndo(false);
  proc->SetAttachedVXBitmap(Bitmap);
  return proc;
}

std::unique_ptr<TVistrelProc> TVistrelProc::CreateFromBitmap(TDIBitmap* Bitmap) {
  auto proc = std::make_unique<TVistrelProc>(nullptr);
  proc->SetAutoUndo(false);
  proc->SetAttachedBitmap(Bitmap);
  return proc;
}

// Deletes the bitmap only if the component created it; a borrowed one is just forgotten. Either
// way fVXBitmap ends up null, so a caller that goes on working must set a new one.
void TVistrelProc::FreeOwnBitmap() {
  if (fVXBitmapCreated) delete fVXBitmap;
  fVXBitmapCreated = false;
  fVXBitmap = nullptr;
}

void TVistrelProc::SetAttachedVXBitmap(TVXBitmap* Value) {
  // Detaching by nil is ignored while a view or a platform bitmap supplies the image.
  if (!Value && (fVistrelView || fBitmap)) return;
  if (Value == fVXBitmap && !fVXBitmapCreated && !fVistrelView && !fBitmap) return;
  FreeOwnBitmap();
  fVXBitmap = Value;
  fBitmap = nullptr;
  if (Value) fVistrelView = nullptr;
}

void TVistrelProc::SetAttachedBitmap(TDIBitmap* Value) {
  if (!Value) {
    // Only the link is dropped: fVXBitmap stays, so the component goes on with the pixels it
    // copied last.
    fBitmap = nullptr;
    return;
  }
  // A borrowed bitmap must not be overwritten by the Assign below, so the component switches to
  // one of its own first.
  if (!fVXBitmapCreated) {
    fVXBitmap = new TVXBitmap();
    fVXBitmapCreated = true;
  }
  fVistrelView = nullptr;
  fBitmap = Value;
  fVXBitmap->Assign(fBitmap);
}

void TVistrelProc::SetAttachedVistrel(IVXProcView* Value) {
  if (Value == fVistrelView) return;
  if (Value) {
    FreeOwnBitmap();
    fBitmap = nullptr;
    fVistrelView = Value;
    fVXBitmap = Value->CurrentBitmap();
  } else {
    fVistrelView = nullptr;
    FreeOwnBitmap();
    fVXBitmap = new TVXBitmap();
    fVXBitmapCreated = true;
  }
}

void TVistrelProc::ViewRemoved(IVXProcView* View) {
  if (!View || View != fVistrelView) return;
  fVistrelView = nullptr;
  // The view's bitmaps go with it; until something else is attached there is nothing to process.
  if (!fVXBitmapCreated) fVXBitmap = nullptr;
}

// Fetches the pointer again because the view's current layer, and with it the bitmap, can differ
// from one operation to the next.
void TVistrelProc::SyncFromView() {
  if (fVistrelView) fVXBitmap = fVistrelView->CurrentBitmap();
}

void TVistrelProc::SetProgressTask(TVXTask v) {
  fProgressTask = v;
  if (fVistrelView) fVistrelView->RecordProgressTask(v);
}

// The wait comes before the pointer is fetched, so that the bitmap is the one present once a
// pending load has finished.
void TVistrelProc::ValidateBitmap() {
  if (fVistrelView) {
    fVistrelView->WaitForImageReady();
    SyncFromView();
  }
  if (!fVXBitmap || (fVistrelView && !fVistrelView->CurrentLayerHasBitmap())) throw EVXException(kNoBitmap);
}

// With validate a missing bitmap raises an exception; without it the same condition only returns
// false. A format outside the set is left to CheckFormat, which is told through fAutoConvertFormat
// whether it may convert.
bool TVistrelProc::PrepareForFormats(TVXPixelFormats allowedFormats, bool validate) {
  if (validate) {
    ValidateBitmap();
  } else if (fVistrelView) {
    fVistrelView->WaitForImageReady();
    SyncFromView();
    if (!fVistrelView->CurrentLayerHasBitmap()) return false;
  }
  if (!fVXBitmap) return false;
  if (fBitmap) fVXBitmap->Assign(fBitmap);  // the platform bitmap may have been drawn on since
  if (allowedFormats.Empty()) return true;
  return fVXBitmap->CheckFormat(allowedFormats, fAutoConvertFormat);
}

// Starts from the whole bitmap and narrows it to the view's mask or, without a view, to
// fSelectedRect. The mask pointer can be non-null even when the result is false.
bool TVistrelProc::GetReSel(int& SelX1, int& SelY1, int& SelX2, int& SelY2, TVXMask*& mask) {
  mask = nullptr;
  const int w = fVXBitmap ? fVXBitmap->Width() : 0;
  const int h = fVXBitmap ? fVXBitmap->Height() : 0;
  SelX1 = 0;
  SelY1 = 0;
  SelX2 = w;
  SelY2 = h;
  if (fVistrelView) {
    mask = fVistrelView->SelectionMask();
    if (fVistrelView->HasSelection() && mask && !mask->IsEmpty()) {
      // Clipped to the bitmap so that a mask of another size never leads a filter outside it.
      SelX1 = std::clamp(mask->X1(), 0, w);
      SelY1 = std::clamp(mask->Y1(), 0, h);
      // X2 and Y2 of the mask are inclusive, the result is exclusive: columns 10 to 19 give 10 and
      // 20. The lower clamp bound SelX1 makes a mask beyond the edge empty: 120 to 130 in a width
      // of 100 gives 100 and 100.
      SelX2 = std::clamp(mask->X2() + 1, SelX1, w);
      SelY2 = std::clamp(mask->Y2() + 1, SelY1, h);
      return true;
    }
    return false;
  }
  if (fSelected && fSelectedRect.Right > 0 && fSelectedRect.Bottom > 0) {
    SelX1 = std::max(fSelectedRect.Left, 0);
    SelY1 = std::max(fSelectedRect.Top, 0);
    SelX2 = std::min(fSelectedRect.Right, w);
    SelY2 = std::min(fSelectedRect.Bottom, h);
    return true;
  }
  return false;
}

bool TVistrelProc::GetReSel(int& SelX1, int& SelY1, int& SelX2, int& SelY2) {
  TVXMask* mask = nullptr;
  return GetReSel(SelX1, SelY1, SelX2, SelY2, mask);
}

namespace {

// A copy of the mask's bounding rectangle of source, in source's pixel format.
std::unique_ptr<TVXBitmap> ExtractRegion(TVXBitmap* source, const TVXMask& mask, bool withAlpha) {
  // Both mask corners are inclusive, hence the + 1: 10 to 19 is 10 pixels wide.
  const int w = mask.X2() - mask.X1() + 1, h = mask.Y2() - mask.Y1() + 1;
  auto roi = std::make_unique<TVXBitmap>(w, h, source->PixelFormat(), -1, 255);
  // Pixels of a palette format are indexes, so the copy needs the same palette for them to mean
  // the same colours.
  if (source->PixelFormat() == vx8p) source->CopyPaletteTo(roi.get());
  source->CopyRectTo(roi.get(), mask.X1(), mask.Y1(), 0, 0, w, h, withAlpha);
  return roi;
}

}  // namespace

bool TVistrelProc::BeginImageProcessing(TVXPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                        const std::string& OpName, TVXBitmap*& ProcBitmap, TVXMask*& mask,
                                        int OpID, bool ExtractROI) {
  ValidateBitmap();
  // The snapshot comes before the format check, so a refused filter still leaves one.
  if (fAutoUndo && OpID != -1) SaveUndo(OpName, vxuImage, true, OpID, nullptr);
  if (!PrepareForFormats(allowedFormats, true)) return false;
  GetReSel(x1, y1, x2, y2, mask);
  // Frees a region copy left behind when an earlier operation failed between its begin and end
  // steps.
  fROIBitmap.reset();
  ProcBitmap = fVXBitmap;
  // The rectangle restarts at 0, 0 because it now refers to the copy, while the mask keeps its
  // place in the full image; the end step needs that to put the result back.
  if (ExtractROI && mask && !mask->IsEmpty()) {
    fROIBitmap = ExtractRegion(fVXBitmap, *mask, true);
    ProcBitmap = fROIBitmap.get();
    x1 = 0;
    y1 = 0;
    x2 = ProcBitmap->Width();
    y2 = ProcBitmap->Height();
  }
  SetProgressTask(vxtProcessing);
  return true;
}

void TVistrelProc::EndImageProcessing(TVXBitmap* ProcBitmap, TVXMask* mask) {
  // A filter that worked directly on the image has nothing to merge and goes straight to Update.
  if (ProcBitmap && ProcBitmap != fVXBitmap && fVXBitmap) {
    if (mask) {
      mask->CopyVXBitmap(fVXBitmap, ProcBitmap, false, true, false);
      TVXBitmap* procAlpha = ProcBitmap->AlphaChannelOpt();
      // A copy without an alpha plane, or with one marked full, leaves the image's alpha as it
      // was. Otherwise the image's plane takes in values from a plane that is not full, so its own
      // mark is cleared too.
      if (procAlpha && !procAlpha->Full()) {
        TVXBitmap* alpha = fVXBitmap->AlphaChannel();
        mask->CopyVXBitmap(alpha, procAlpha, false, true, false);
        alpha->SetFull(false);
      }
    }
    // This frees ProcBitmap itself, so the caller's pointer must not be used afterwards.
    if (ProcBitmap == fROIBitmap.get()) fROIBitmap.reset();
  }
  Update();
}

// Unlike the processing frame it saves no undo snapshot, copies the region without alpha whenever
// the mask is not empty, and expects nothing to be merged back.
bool TVistrelProc::BeginImageAnalysis(TVXPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                      TVXBitmap*& ProcBitmap, TVXMask*& mask) {
  if (!PrepareForFormats(allowedFormats, true)) return false;
  GetReSel(x1, y1, x2, y2, mask);
  fROIBitmap.reset();
  ProcBitmap = fVXBitmap;
  if (mask && !mask->IsEmpty()) {
    fROIBitmap = ExtractRegion(fVXBitmap, *mask, false);
    ProcBitmap = fROIBitmap.get();
    x1 = 0;
    y1 = 0;
    x2 = ProcBitmap->Width();
    y2 = ProcBitmap->Height();
  }
  SetProgressTask(vxtAnalysis);
  return true;
}

void TVistrelProc::EndImageAnalysis(TVXBitmap* ProcBitmap) {
  if (ProcBitmap && ProcBitmap == fROIBitmap.get()) fROIBitmap.reset();
}

void TVistrelProc::Update() {
  if (!fVXBitmap) return;
  if (fBitmap) fVXBitmap->RemoveAlphaChannel(false);
  fVXBitmap->Changed();
  if (fVistrelView) {
    fVistrelView->CommitEffectsChain();
    // The reason applies to the next Update, so it has to be set before that call.
    fVistrelView->SetUpdateReason(vxurImageEdited);
    fVistrelView->Update();
    fVistrelView->ImageChange(kImageEditedChange);
  } else if (fBitmap) {
    // Copies the result back into the wrapped platform bitmap, which otherwise would keep its old
    // pixels and overwrite the result at the next PrepareForFormats.
    fVXBitmap->AssignTo(fBitmap);
    fBitmap->Modified = true;
  }
}

void TVistrelProc::NotifyFinishWork() {
  CallEvent(OnProgress, this, 100);
  CallEvent(OnFinishWork, this);
  SetProgressTask(vxtUnknown);
}

// The begin step on construction, the end step in Finish; a scope left by an exception frees
// the region copy and skips the end step, so a failed filter publishes nothing.
class TVistrelProc::TFrameScope {
public:
  TFrameScope(TVistrelProc& proc, const TFilterDescriptor& filter) : fProc(proc), fFilter(filter) {
    if (filter.Frame == TFilterFrame::Region) {
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      fBegun = proc.BeginImageProcessing(filter.Formats, x1, y1, x2, y2, filter.Caption(), fBitmap, fMask,
                                         filter.Operation, true);
      fRect = TRect{x1, y1, x2, y2};
      return;
    }
    // Here the format check precedes the snapshot, so a refused filter leaves no undo entry,
    // unlike in the region frame.
    if (!proc.PrepareForFormats(filter.Formats, true)) return;
    if (proc.fAutoUndo) proc.SaveUndo(filter.Caption(), vxuImage, true, filter.Operation, nullptr);
    proc.SetProgressTask(vxtProcessing);
    // Read only after PrepareForFormats, which may have replaced fVXBitmap with the view's current
    // bitmap.
    fBitmap = proc.fVXBitmap;
    fRect = TRect{0, 0, fBitmap->Width(), fBitmap->Height()};
    fBegun = true;
  }
  ~TFrameScope() {
    // fBegun is still set only if Finish did not complete its end step. The comparison limits the
    // cleanup to a region copy; the image itself is never freed here.
    if (fBegun && fBitmap == fProc.fROIBitmap.get()) fProc.fROIBitmap.reset();
  }
  TFrameScope(const TFrameScope&) = delete;
  TFrameScope& operator=(const TFrameScope&) = delete;

  bool Begun() const { return fBegun; }
  TVXBitmap& Bitmap() const { return *fBitmap; }
  const TRect& Rect() const { return fRect; }

  void Finish() {
    if (fFilter.Frame == TFilterFrame::Region)
      fProc.EndImageProcessing(fBitmap, fMask);
    else
      fProc.Update();
    // Cleared before the notification: the end step may already have freed the region copy, and an
    // exception from a finish handler must not lead the destructor back to it.
    fBegun = false;
    fProc.NotifyFinishWork();
  }

private:
  TVistrelProc& fProc;
  const TFilterDescriptor& fFilter;
  bool fBegun = false;
  TVXBitmap* fBitmap = nullptr;
  TVXMask* fMask = nullptr;
  TRect fRect{};
};

// Without a stop token the core runs with OnProgress untouched. With one, OnProgress is wrapped
// for the length of the run, and the exception thrown from the wrapper unwinds through the core
// and skips Finish.
void TVistrelProc::RunFilter(const TFilterDescriptor& Filter, const TFilterCore& core) {
  TFrameScope frame(*this, Filter);
  if (!frame.Begun()) return;
  if (!StopToken) {
    core(frame.Bitmap(), frame.Rect());
    frame.Finish();
    return;
  }
  // The core reports through OnProgress; for this run the handler reads the stop token first.
  if (StopToken->Requested()) throw EVXStopped();
  // Puts the caller's handler back on every way out, including an exception. It is declared after
  // frame, so it is destroyed first.
  struct TRestore {
    TVXProgressEvent& event;
    TVXProgressEvent kept;
    ~TRestore() { event = std::move(kept); }
  } restore{OnProgress, OnProgress};
  // The token is copied, so changing StopToken during the run has no effect on it. The reference
  // to restore.kept stays valid because the wrapper is replaced when restore is destroyed.
  OnProgress = [token = StopToken, &outer = restore.kept](TObject* Sender, int per) {
    // A report of 100 passes even after a stop request, because NotifyFinishWork sends it when the
    // result is already published.
    if (per < 100 && token->Requested()) throw EVXStopped();
    CallEvent(outer, Sender, per);
  };
  core(frame.Bitmap(), frame.Rect());
  frame.Finish();
}
