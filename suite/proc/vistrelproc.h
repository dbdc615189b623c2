#pragma once
// TVistrelProc, the image processing component: the frame every filter runs in, the undo and
// redo histories, and the filters themselves (one .cpp file per filter in this folder).
//
// A component works on one bitmap: its own, one it was given (AttachedVXBitmap), a platform
// bitmap it wraps (AttachedBitmap), or the current bitmap of an attached view, reached through
// the IVXProcView interface so that this layer stays free of the GUI toolkit.
#include <functional>
#include <memory>
#include <string>

#include "platform/core/dib.h"
#include "platform/core/tobject.h"
#include "suite/bitmap/progress.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/filters.h"
#include "suite/proc/messages.h"
#include "suite/proc/undo.h"
#include "suite/proc/vxmask.h"

enum TVXShadowPosition {
  vxspTopLeft, vxspTopRight, vxspBottomLeft, vxspBottomRight, vxspAll, vxspInner
};

class TVistrelProc;

// What an image view offers to the processing component attached to it. Implemented by the
// view; every call runs on the thread that owns the view.
class IVXProcView {
public:
  virtual ~IVXProcView() = default;

  // The bitmap of the current layer; null when that layer holds none.
  virtual TVXBitmap* CurrentBitmap() = 0;
  // Whether the current layer holds a valid bitmap to process.
  virtual bool CurrentLayerHasBitmap() = 0;
  virtual int CurrentLayerIndex() = 0;
  virtual int LayerCount() = 0;
  // The bitmap of layer index; null for a layer without one.
  virtual TVXBitmap* LayerBitmap(int index) = 0;
  // The selection mask (of the bitmap's size), may be null; and whether a selection is active.
  virtual TVXMask* SelectionMask() = 0;
  virtual bool HasSelection() = 0;
  // Blocks until a pending asynchronous load has finished.
  virtual void WaitForImageReady() = 0;

  // Publishing a change: the reason of the next Update, the repaint, the image-change notice.
  virtual void SetUpdateReason(TVXUpdateReason reason) = 0;
  virtual void Update() = 0;
  virtual void ImageChange(int changeSource) = 0;
  // The component's current task, recorded by the view.
  virtual void RecordProgressTask(TVXTask task) = 0;
  // When the view keeps a chain of non-destructive effects, empties it and makes the
  // processed image its new starting image.
  virtual void CommitEffectsChain() {}

  // Snapshots of view-only state for the undo history. A Save returns false when the view has
  // nothing to store; a Restore reads what the matching Save wrote.
  virtual bool SaveSelectionUndo(TVXUndoStream& stream) { (void)stream; return false; }
  virtual void RestoreSelectionUndo(TVXUndoStream& stream) { (void)stream; }
  virtual bool SaveLayersUndo(TVXUndoStream& stream, bool currentWithPixels) {
    (void)stream; (void)currentWithPixels; return false;
  }
  virtual void RestoreLayersUndo(TVXUndoStream& stream) { (void)stream; }
  virtual bool SaveObjectsUndo(TVXUndoStream& stream, bool withLayers) {
    (void)stream; (void)withLayers; return false;
  }
  virtual void RestoreObjectsUndo(TVXUndoStream& stream, bool withLayers) { (void)stream; (void)withLayers; }
};

using TVXSaveUndoEvent = std::function<void(TObject* Sender, TVXUndoSource Source)>;
using TVXOnUndoRedoEvent = std::function<void(TObject* Sender, bool bIsUndo, TVXUndoSource Source,
                                              TObject* UndoObj, int iIndex, bool& Handled)>;

class TVistrelProc : public TObject {
public:
  // Create: an own empty bitmap, AutoUndo exactly when Owner is given.
  explicit TVistrelProc(TObject* Owner = nullptr);
  ~TVistrelProc() override;

  // A component without owner and with AutoUndo off, working on Bitmap, which it does not own.
  static std::unique_ptr<TVistrelProc> CreateFromBitmap(TVXBitmap* Bitmap);
  // The same around a platform bitmap, wrapped into the component's own bitmap.
  static std::unique_ptr<TVistrelProc> CreateFromBitmap(TDIBitmap* Bitmap);

  TObject* Owner() const { return fOwner; }

  // --- what is processed
  TVXBitmap* AttachedVXBitmap() const { return fVXBitmap; }
  void SetAttachedVXBitmap(TVXBitmap* Value);
  TDIBitmap* AttachedBitmap() const { return fBitmap; }
  // Wraps a platform bitmap: the own bitmap takes its pixels before every operation and gives
  // them back when the image changes. Null detaches it.
  void SetAttachedBitmap(TDIBitmap* Value);
  IVXProcView* AttachedVistrel() const { return fVistrelView; }
  // Attaches a view: its current bitmap is processed from now on. Null detaches it and gives
  // the component a new own bitmap.
  void SetAttachedVistrel(IVXProcView* Value);
  // Called by a view that is going away: the component lets go of it.
  void ViewRemoved(IVXProcView* View);

  // --- settings
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool v) { fAutoUndo = v; }
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { fAutoConvertFormat = v; }
  bool Selected() const { return fSelected; }
  void SetSelected(bool v) { fSelected = v; }
  const TRect& SelectedRect() const { return fSelectedRect; }
  void SetSelectedRect(const TRect& r) { fSelectedRect = r; }
  TVXTask ProgressTask() const { return fProgressTask; }
  // Also records the task in an attached view.
  void SetProgressTask(TVXTask v);
  int MViewIndex() const { return fMViewIndex; }
  void SetMViewIndex(int v) { fMViewIndex = v; }

  // --- events
  TVXProgressEvent OnProgress;
  // A request of StopToken ends a running filter at its next progress report below 100: it
  // throws EVXStopped, and nothing is published (may be null).
  const TVXStopToken* StopToken = nullptr;
  TNotifyEvent OnFinishWork;
  TVXSaveUndoEvent OnSaveUndo;
  TVXOnUndoRedoEvent OnUndoRedo;

  // --- the frame around every filter
  // Checks and prepares the image, saves the automatic undo snapshot and chooses the region:
  // x1, y1 inclusive, x2, y2 exclusive, in ProcBitmap's coordinates. False when the filter must
  // not run (format not accepted and not converted).
  bool BeginImageProcessing(TVXPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                            const std::string& OpName, TVXBitmap*& ProcBitmap, TVXMask*& mask,
                            int OpID, bool ExtractROI);
  // Merges a region copy back through the mask and publishes the change.
  void EndImageProcessing(TVXBitmap* ProcBitmap, TVXMask* mask);
  // The same frame for operations that only read the image.
  bool BeginImageAnalysis(TVXPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                          TVXBitmap*& ProcBitmap, TVXMask*& mask);
  void EndImageAnalysis(TVXBitmap* ProcBitmap);
  // The region to process and whether a selection is active.
  virtual bool GetReSel(int& SelX1, int& SelY1, int& SelX2, int& SelY2, TVXMask*& mask);
  virtual bool GetReSel(int& SelX1, int& SelY1, int& SelX2, int& SelY2);
  // Raises EVXException "Active layer does not contain bitmap" when there is nothing to work on.
  void ValidateBitmap();
  // Whether the bitmap is present and in (or converted to) one of the formats; an empty set
  // accepts every format.
  bool PrepareForFormats(TVXPixelFormats allowedFormats, bool validate);
  // Publishes a change of the image to its owner.
  void Update();
  // Progress 100, then OnFinishWork, then the task becomes vxtUnknown.
  virtual void NotifyFinishWork();
  // Runs core inside the frame Filter declares: the begin step (checks, snapshot, region copy,
  // task), core on the bitmap and rectangle it hands out (Right and Bottom exclusive), the end
  // step (merge, publish) and NotifyFinishWork. Nothing happens when the format is refused;
  // when core throws, the end step and the finish notification do not happen.
  using TFilterCore = std::function<void(TVXBitmap& Bitmap, const TRect& Rect)>;
  void RunFilter(const TFilterDescriptor& Filter, const TFilterCore& core);

  // --- undo history (position 0 is the most recent entry)
  virtual bool CanUndo() const { return fUndoStore.Count() > 0; }
  virtual bool CanRedo() const { return fRedoStore.Count() > 0; }
  virtual int UndoCount() const { return fUndoStore.Count(); }
  virtual int RedoCount() const { return fRedoStore.Count(); }
  virtual std::string GetRedoCaptions(int index) const;
  virtual std::string GetUndoCaptions(int index) const;
  std::string UndoCaptions(int index) const { return GetUndoCaptions(index); }
  std::string RedoCaptions(int index) const { return GetRedoCaptions(index); }
  void SetUndoCaptions(int index, const std::string& value);
  void SetRedoCaptions(int index, const std::string& value);

  virtual void SaveUndo(TVXUndoSource Source = vxuImage, bool ClearRedo = true);
  virtual void SaveUndo(const std::string& Caption, TVXUndoSource Source = vxuImage, bool ClearRedo = true,
                        int Operation = 0, TVXBitmap* UndoBmp = nullptr);
  void SaveUndoCaptioned(const std::string& Caption, TVXUndoSource Source = vxuImage);
  virtual void ClearUndo();
  void ClearUndoAt(int Position);
  virtual void ClearAllUndo();
  virtual void Undo(bool AutoUndoRedo = false);
  virtual void UndoAt(int Position, bool AutoUndoRedo = false);
  virtual void GetUndoInfo(int index, TVXUndoSource& UndoSource, int& UndoOperation, std::string& UndoCaption,
                           int& UndoIndex) const;
  virtual void GetUndoInfo(int index, TVXUndoSource& UndoSource, int& UndoIndex) const;
  virtual void SaveRedo(const std::string& Caption, TVXUndoSource Source = vxuImage);
  virtual void SaveRedo(TVXUndoSource Source = vxuImage);
  void SaveRedoCaptioned(const std::string& Caption, TVXUndoSource Source = vxuImage);
  virtual void ClearAllRedo();
  virtual void ClearRedo();
  virtual void ClearRedoAt(int Position);
  virtual void Redo(bool AutoUndoRedo = false);
  virtual void RedoAt(int Position, bool AutoUndoRedo = false);
  virtual void GetRedoInfo(int index, TVXUndoSource& RedoSource, int& RedoOperation, std::string& RedoCaption,
                           int& RedoIndex) const;
  virtual void GetRedoInfo(int index, TVXUndoSource& RedoSource, int& RedoIndex) const;
  // Removes every image entry of both lists taken from layer LayerIdx.
  void ClearUndoOfLayer(int LayerIdx);

  int UndoLimit() const { return fUndoLimit; }
  // Stored as given; a limit of 0 or below disables saving.
  void SetUndoLimit(int v) { fUndoLimit = v; }
  TVXLocation UndoLocation() const { return fUndoLocation; }
  // A different location first drops the most recent undo entry.
  void SetUndoLocation(TVXLocation v);

  // --- filters
  void AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neighbour);
  void AutoImageEnhance2(int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh, bool Luminance);
  void AutoImageEnhance3(double Gamma, int Saturation);
  void Contrast(double vv);
  void IntensityRGBAll(int R, int G, int B);
  // Gamma 0.1 to 10 (above 1 brightens), then Saturation -100 (grey) to 100 percent.
  void GammaSaturation(double Gamma, double Saturation);
  void AdjustTint(int Amount);
  // Pixels whose red, green and blue all lie within the bounds (inclusive) stay untouched.
  void AdjustTint(int Amount, TRGB FixedColorStart, TRGB FixedColorEnd);
  // The same with both bounds the colour of the processed bitmap's pixel at FixedColorPos.
  void AdjustTint(int Amount, TPoint FixedColorPos);
  void AddSoftShadow(double Radius, int Offset, TVXShadowPosition Position, bool AdaptSize, TColor ShadowColor,
                     int Intensity, int BGAlphaThreshold);
  void AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize, TColor ShadowColor, int Intensity,
                     int BGAlphaThreshold);
  void AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor ShadowColor);
  // Gaussian blur of a vx8g or vx24RGB bitmap (other formats stay unchanged), reporting to OnProgress.
  void GaussianBlur(TVXBitmap* Bitmap, double Radius);

private:
  class TFrameScope;  // the begin and end steps of RunFilter

  // The bitmap to work on: the attached view's current one when a view is attached.
  void SyncFromView();
  void FreeOwnBitmap();
  // Stores a snapshot of Source in store; true when one was stored.
  bool StoreSnapshot(TVXUndoStore& store, const std::string* Caption, TVXUndoSource Source, int Operation,
                     TVXBitmap* UndoBmp);
  void ApplyEntry(bool isUndo, int Position, bool AutoUndoRedo);
  void RestoreSnapshot(TVXUndoSource Source, TObject* obj, int LayerIndex);
  static void ReadInfo(const TVXUndoStore& store, int index, TVXUndoSource& Source, int& Operation,
                       std::string& Caption, int& Index);

  TObject* fOwner = nullptr;
  bool fAutoUndo = false;
  IVXProcView* fVistrelView = nullptr;
  TVXBitmap* fVXBitmap = nullptr;
  bool fVXBitmapCreated = false;
  bool fAutoConvertFormat = true;
  bool fSelected = false;
  TRect fSelectedRect;
  TVXUndoStore fUndoStore;
  TVXUndoStore fRedoStore;
  int fUndoLimit = 1;
  TVXLocation fUndoLocation = vxFile;
  int fMViewIndex = -1;
  TDIBitmap* fBitmap = nullptr;
  TVXTask fProgressTask = vxtUnknown;
  // A region-of-interest copy handed out by a begin step; freed by the end step, or by the
  // next begin step or the destructor when a filter failed in between.
  std::unique_ptr<TVXBitmap> fROIBitmap;
};

// Margin added on each axis by a soft shadow with AdaptSize:
// max(1, 2 * max(|OffsetX|, |OffsetY|) + trunc(5 * Radius)).
int SoftShadowExtent(int OffsetX, int OffsetY, double Radius);
