/*
 * Shows one bitmap in a Qt widget, zoomed, aligned and scrolled, and links it to input/output and
 * processing components created on first use. Changes to size, zoom or content lead to Update,
 * which auto-fits, clamps the scroll offset, decides on the scroll bars, computes the placement
 * and marks the back buffer stale; a later paint renders that buffer and copies it out. The order
 * matters, because bar visibility changes the client size, which in turn changes the largest
 * offset and the placement. Work on another thread enters through the Post methods, which queue
 * calls to the view's own thread.
 */
#include "suite/view/vistrelview.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include "suite/view/iopreviews.h"

#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gui/exceptions.h"

namespace {

// Zoomed length of a side: nearest, halves to even, kept inside int.
int ZoomedLength(int len, double zoom) {
  // The product is formed in double so that a large side at a high zoom cannot overflow int. With
  // the default rounding mode, 333 at 50% gives 166.5 and becomes 166.
  const double v = std::nearbyint(double(len) * zoom / 100.0);
  // Written as a negated test so that NaN also ends up as 0.
  if (!(v > 0)) return 0;
  // Stopping at half the int range leaves callers room to add margins and offsets without
  // overflow.
  if (v > double(std::numeric_limits<int>::max() / 2)) return std::numeric_limits<int>::max() / 2;
  return int(v);
}

// Sets a flag for the lifetime of a scope and restores it, also on an exception.
class TFlagScope {
public:
  // The previous value is remembered rather than assumed false, so scopes on the same flag can
  // nest. The flag must outlive the scope.
  TFlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag_ = value; }
  ~TFlagScope() { flag_ = old_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& flag_;
  bool old_;
};

}  // namespace

TVistrelView::TVistrelView(QWidget* parent) : TVXView(parent) {
  InstallIOPreviewsDialog();  // an IO's DoPreviews shows the save options dialog
  setMouseTracking(true);
  fVXBitmap = std::make_unique<TVXBitmap>();
  // A 1 x 1 bitmap stands in until there is a picture, so the bitmap pointer is set from the
  // start. Fit and AutoFitStep do not scale to sides below 2, which keeps this placeholder from
  // being blown up.
  fVXBitmap->Allocate(1, 1, vx24RGB, -1);
  fVXBitmap->SetOwner(this);

  // Both bars are children of the widget, so Qt deletes them and the raw pointers need no cleanup
  // here.
  fHScroll = new QScrollBar(Qt::Horizontal, this);
  fVScroll = new QScrollBar(Qt::Vertical, this);
  fHScroll->hide();
  fVScroll->hide();
  // UpdateScrollBars sets range and value itself, and Qt reports that through the same signal as a
  // user's drag. The flag tells the two apart, so that a sync in progress does not come back as a
  // scroll request.
  connect(fHScroll, &QScrollBar::valueChanged, this, [this](int v) {
    if (!fSyncingScrollBars) GuardedCall([&] { SetViewX(v); });
  });
  connect(fVScroll, &QScrollBar::valueChanged, this, [this](int v) {
    if (!fSyncingScrollBars) GuardedCall([&] { SetViewY(v); });
  });

  // A handler set later reaches the components that already exist.
  OnProgress.SetObserver([this](const TVXProgressEvent& h) {
    // Only components that already exist are updated here; IO() and Proc() copy the current
    // handlers when they create theirs.
    if (fVistrelIO) fVistrelIO->OnProgress = h;
    if (fVistrelProc) fVistrelProc->OnProgress = h;
  });
  OnFinishWork.SetObserver([this](const TNotifyEvent& h) {
    if (fVistrelIO) fVistrelIO->OnFinishWork = h;
    if (fVistrelProc) fVistrelProc->OnFinishWork = h;
  });
  OnSaveUndo.SetObserver([this](const TVXSaveUndoEvent& h) {
    if (fVistrelProc) fVistrelProc->OnSaveUndo = h;
  });
  OnUndoRedo.SetObserver([this](const TVXOnUndoRedoEvent& h) {
    if (fVistrelProc) fVistrelProc->OnUndoRedo = h;
  });
}

TVistrelView::~TVistrelView() {
  // Set first, so that an Update triggered by the notifications below returns at once instead of
  // laying out a view that is being taken apart.
  fDestroying = true;
  try {
    CallBitmapChangeEvents(1);
  } catch (...) {
    // A component failing to let go must not keep the view alive.
  }
  // The processing component is told about the removal while it still exists, and both components
  // are destroyed before the bitmap they work on.
  if (fVistrelProc) fVistrelProc->ViewRemoved(this);
  fVistrelProc.reset();
  fVistrelIO.reset();
  if (fParkedBitmap) {
    (void)fVXBitmap.release();  // borrowed: its owner frees it
    fVXBitmap = std::move(fParkedBitmap);
  }
  // The bitmap's link back to this view is cut before the bitmap is destroyed.
  if (fVXBitmap) fVXBitmap->SetOwner(nullptr);
  fVXBitmap.reset();
}

void TVistrelView::BorrowBitmap(TVXBitmap* bitmap) {
  // Null and the bitmap already on show are ignored; the latter would otherwise be parked and held
  // by two owning pointers.
  if (!bitmap || bitmap == fVXBitmap.get()) return;
  // Borrowing again while a borrowing lasts just lets go of the earlier foreign bitmap. The view's
  // own bitmap is already parked and must not be overwritten.
  if (fParkedBitmap) (void)fVXBitmap.release();
  else fParkedBitmap = std::move(fVXBitmap);
  // The unique_ptr now holds a bitmap it does not own, so each path that replaces it has to call
  // release() first; letting it delete would free the lender's object.
  fVXBitmap.reset(bitmap);
  fBackBufferValid = false;
  CallBitmapChangeEvents(0);
  Update();
}

void TVistrelView::ReleaseBorrowedBitmap() {
  if (!fParkedBitmap) return;
  (void)fVXBitmap.release();
  fVXBitmap = std::move(fParkedBitmap);
  fBackBufferValid = false;
  CallBitmapChangeEvents(0);
  Update();
}

void TVistrelView::SaveUndoBeforeIOChange() {
  // The processing component is not created just for this: without one, no snapshot is taken.
  if (fVistrelProc && fVistrelProc->AutoUndo()) fVistrelProc->SaveUndo();
}

// ---------------------------------------------------------------------------- components

TVistrelIO* TVistrelView::IO() {
  if (!fVistrelIO) {
    // The component is set up in a local pointer, so if something throws before it is stored the
    // member stays null and the next call starts afresh.
    auto io = std::make_unique<TVistrelIO>();
    // A view shows photos upright: its loads turn the pixels as the file's orientation says.
    io->Params().EnableAdjustOrientation = true;
    io->OnProgress = OnProgress.Get();
    io->OnFinishWork = OnFinishWork.Get();
    fVistrelIO = std::move(io);
    // Attaching comes after the member is stored, so a call to IO() made during attachment returns
    // this object instead of creating a second one.
    fVistrelIO->SetAttachedVistrel(this);
  }
  return fVistrelIO.get();
}

TVistrelProc* TVistrelView::Proc() {
  if (!fVistrelProc) {
    // Owned by the view, so its AutoUndo is on (with the default limit of one snapshot).
    auto proc = std::make_unique<TVistrelProc>(this);
    proc->OnProgress = OnProgress.Get();
    proc->OnFinishWork = OnFinishWork.Get();
    proc->OnSaveUndo = OnSaveUndo.Get();
    proc->OnUndoRedo = OnUndoRedo.Get();
    fVistrelProc = std::move(proc);
    // As in IO(), attachment happens once the member is set, so that a nested Proc() finds the
    // component.
    fVistrelProc->SetAttachedVistrel(this);
  }
  return fVistrelProc.get();
}

void TVistrelView::AddIOListener(TVistrelIO* io) {
  // Null and duplicates are dropped, so one listener is told once per event however often it
  // registers.
  if (io && std::find(fIOListeners.begin(), fIOListeners.end(), io) == fIOListeners.end())
    fIOListeners.push_back(io);
}

void TVistrelView::RemoveIOListener(TVistrelIO* io) {
  fIOListeners.erase(std::remove(fIOListeners.begin(), fIOListeners.end(), io), fIOListeners.end());
}

void TVistrelView::CallBitmapChangeEvents(int kind) {
  TVXView::CallBitmapChangeEvents(kind);
  // A listener may unregister while it is told (kind 1 detaches it).
  const std::vector<TVistrelIO*> listeners = fIOListeners;
  // Each copied pointer is looked up in the live list again before use, because an earlier
  // listener may have unregistered it and it may no longer be valid.
  for (TVistrelIO* io : listeners)
    if (std::find(fIOListeners.begin(), fIOListeners.end(), io) != fIOListeners.end()) io->ViewBitmapChanged(kind);
}

void TVistrelView::IONotification(TVistrelIO* io, TVXIOWorkType work) {
  if (work == vxftBeforeLoad) CallEvent(OnBeforeLoadImage, this);
  if (work == vxftAfterLoad) {
    // Set before the handler runs, so that OnImageLoaded already sees ImageHasContent() as true.
    fImageHasContent = true;
    CallEvent(OnImageLoaded, this);
  }
  CallEvent(OnIONotify, this, io, work);
}

void TVistrelView::IOWorkStart(TVXIOWorkType work) { IONotification(fVistrelIO.get(), work); }
void TVistrelView::IOWorkEnd(TVXIOWorkType work) { IONotification(fVistrelIO.get(), work); }

void TVistrelView::PostUpdate() {
  // The view is the context object of the queued call, so Qt drops the call if the view is
  // destroyed before it runs. GuardedCall wraps the body because an exception must not escape into
  // Qt's event loop.
  QMetaObject::invokeMethod(this, [this] { GuardedCall([&] { Update(); }); }, Qt::QueuedConnection);
}

void TVistrelView::PostIONotification(TVXIOWorkType work) {
  // fVistrelIO is read when the queued call runs, not when it is posted, so handlers get the
  // component as it is then, which may be null.
  QMetaObject::invokeMethod(
      this, [this, work] { GuardedCall([&] { IONotification(fVistrelIO.get(), work); }); }, Qt::QueuedConnection);
}

void TVistrelView::PostProgress(int per) {
  QMetaObject::invokeMethod(
      this, [this, per] { GuardedCall([&] { OnProgress(static_cast<TObject*>(this), per); }); },
      Qt::QueuedConnection);
}

void TVistrelView::PostFinishWork() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        GuardedCall([&] {
          // The IO is reported as the sender when there is one, otherwise the view. The casts give
          // both branches of the conditional the same type.
          TObject* sender = fVistrelIO ? static_cast<TObject*>(fVistrelIO.get()) : static_cast<TObject*>(this);
          OnFinishWork(sender);
          // Cleared after the handler, which can therefore still read the finished task from
          // ProgressTask(). ComponentBusy consults this value too.
          fProgressTask = vxtUnknown;
        });
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------- bitmap

TDIBitmap* TVistrelView::GetBitmap() {
  // Null unless legacy mode is on and the bitmap is currently held in the matching storage, since
  // the location could have changed after the mode was set.
  if (!fLegacyBitmap || !fVXBitmap || fVXBitmap->Location() != vxTBitmap) return nullptr;
  return fVXBitmap->VclBitmap();
}

void TVistrelView::SetLegacyBitmap(bool v) {
  // The storage is switched before the flag, so if the switch throws, the flag keeps its old
  // value.
  fVXBitmap->SetLocation(v ? vxTBitmap : vxFile);
  fLegacyBitmap = v;
  CallBitmapChangeEvents(0);
  Update();
}

int TVistrelView::ImageWidth() const { return fVXBitmap ? fVXBitmap->Width() : 0; }
int TVistrelView::ImageHeight() const { return fVXBitmap ? fVXBitmap->Height() : 0; }

// ---------------------------------------------------------------------------- content

void TVistrelView::Clear() {
  // The pixels are overwritten in place, so the picture keeps its width and height; the alpha
  // channel is then removed without merging.
  if (BitmapValid()) fVXBitmap->Fill(double(fBackground));
  RemoveAlphaChannel(false);
  Update();
  ImageChange(2);
}

void TVistrelView::Assign(TObject* source) {
  if (!source) {
    Clear();
    return;
  }
  if (auto* view = dynamic_cast<TVistrelView*>(source)) {
    if (view == this) return;
    // Holds back Update while background, parameters and pixels change, so no layout runs on a
    // half-copied state. Both the normal and the exception path must unlock, or the view would
    // stop updating.
    LockUpdate();
    try {
      SetBackground(view->Background());
      // Calling IO() on both sides creates the component in either view if it does not have one
      // yet.
      IO()->Params().Assign(view->IO()->Params());
      fVXBitmap->Assign(view->VXBitmap());
      fImageHasContent = view->fImageHasContent;
    } catch (...) {
      UnlockUpdate();
      throw;
    }
    UnlockUpdate();
    ImageChange(2);
    return;
  }
  // Passing the view's own bitmap skips the copy but still refreshes and notifies, which suits
  // pixels that were edited in place.
  if (source != fVXBitmap.get()) fVXBitmap->Assign(source);
  fImageHasContent = true;
  Update();
  ImageChange(2);
}

void TVistrelView::RemoveAlphaChannel(bool merge) {
  if (BitmapValid()) fVXBitmap->RemoveAlphaChannel(merge, fBackground);
  Update();
}

void TVistrelView::ImageChange(int changeSource) {
  fModified = true;
  // Source 0 re-enables auto fit after a temporary suspension. Clear and Assign pass 2 and leave
  // the suspension as it is.
  if (changeSource == 0) fTempDisableAutoFit = false;
  CallEvent(OnImageChange, this);
  CallBitmapChangeEvents(2);
}

void TVistrelView::SetBackground(TColor v) {
  if (v == fBackground) return;
  fBackground = v;
  fBackBufferValid = false;
  Update();
}

void TVistrelView::SetScrollBars(TScrollStyle v) {
  if (v == fScrollBars) return;
  fScrollBars = v;
  Update();
}

// ---------------------------------------------------------------------------- sizes

int TVistrelView::GetClientWidth() const {
  // isHidden reports the bar's own state even while the view is not on screen; isVisible would be
  // false then and give too wide a client area.
  const int ext = fVScroll->isHidden() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return std::max(0, width() - 2 * FrameWidth() - ext);
}

int TVistrelView::GetClientHeight() const {
  const int ext = fHScroll->isHidden() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return std::max(0, height() - 2 * FrameWidth() - ext);
}

int TVistrelView::FitWidth() const {
  int w = width() - 2 * FrameWidth();
  // Bars that come and go are not subtracted. Otherwise the fit would depend on its own result: a
  // bar shrinks the area, the smaller zoom removes the bar, and the area grows again.
  if (fScrollBarsAlwaysVisible && (fScrollBars == ssVertical || fScrollBars == ssBoth))
    w -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return std::max(0, w);
}

int TVistrelView::FitHeight() const {
  int h = height() - 2 * FrameWidth();
  if (fScrollBarsAlwaysVisible && (fScrollBars == ssHorizontal || fScrollBars == ssBoth))
    h -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return std::max(0, h);
}

int TVistrelView::MaxViewX() const {
  // An 800 pixel wide image at 200% in an available width of 500 gives 1600 - 500 = 1100. An image
  // that fits gives 0, which pins the view to the start.
  return std::max(0, ZoomedLength(ImageWidth(), fZoomX) - std::max(0, AvailWidth()));
}

int TVistrelView::MaxViewY() const {
  return std::max(0, ZoomedLength(ImageHeight(), fZoomY) - std::max(0, AvailHeight()));
}

// ---------------------------------------------------------------------------- zoom and fit

void TVistrelView::SetZoomValue(double z) {
  fZoomX = fZoomY = z;
  fZoomD100X = fZoomD100Y = z / 100.0;
  // Divides by z, so callers must pass a positive zoom; ChangeZoom checks that first.
  f100DZoomX = f100DZoomY = 100.0 / z;
}

void TVistrelView::ChangeZoom(double zoom, bool insideUpdate) {
  // The negated test rejects zero, negative values and NaN, including the 0 that the ideal zoom
  // returns for an image without area.
  if (!(zoom > 0) || (zoom == fZoomX && zoom == fZoomY)) return;
  const int aw = std::max(0, AvailWidth());
  const int ah = std::max(0, AvailHeight());
  // The image point under the centre of the area stays there.
  const double cx = std::nearbyint(double(aw / 2 + fViewX + fOuterMargin - fOffX) * 100.0 / fZoomX);
  // fOffY already contains the outer margin, so adding fOuterMargin here cancels it and leaves the
  // pure alignment offset.
  const double cy = std::nearbyint(double(ah / 2 + fViewY + fOuterMargin - fOffY) * 100.0 / fZoomY);
  SetZoomValue(zoom);
  // With an available width of 400, an offset of 100 and 100% zoom, the centre is image column 200
  // + 100 = 300. At 200% that column lies at 600, so the new offset is 600 - 200 = 400, then
  // clamped to the range of the new zoom.
  const double vx = std::trunc(cx * zoom / 100.0 - aw / 2);
  const double vy = std::trunc(cy * zoom / 100.0 - ah / 2);
  fViewX = int(std::clamp(vx, 0.0, double(MaxViewX())));
  fViewY = int(std::clamp(vy, 0.0, double(MaxViewY())));
  fBackBufferValid = false;
  // AutoFitStep calls from within Update, which goes on to do the layout itself; calling Update
  // here would recurse.
  if (insideUpdate) return;

  LockPaint();
  try {
    fUpdateReason = vxurZoomed;
    Update();
    // The reason is set again because Update resets it to the default when it finishes. The second
    // pass works with the client size left by the first, which may have shown or hidden scroll
    // bars.
    fUpdateReason = vxurZoomed;
    Update();
    ViewChange(0);
  } catch (...) {
    NPUnlockPaint();
    throw;
  }
  UnlockPaint();
}

void TVistrelView::SetZoom(double v) { ChangeZoom(v, false); }

double TVistrelView::IdealZoomFor(double availW, double availH, double cropping) const {
  const int w = ImageWidth(), h = ImageHeight();
  if (w <= 0 || h <= 0) return 0;
  const double zx = availW / (double(w) / 100.0);
  const double zy = availH / (double(h) / 100.0);
  double z = std::min(zx, zy);
  // Cropping moves the zoom from the one that shows the whole image towards the one that fills the
  // area. A 400 x 300 image in 800 x 300 has 200% and 100%; cropping 0 gives 100, 0.5 gives 150
  // and 1 gives 200.
  if (cropping > 0) z = std::max(z, z + (std::max(zx, zy) - z) * cropping);
  return z;
}

double TVistrelView::GetIdealZoom(double cropping) const {
  double aw = FitWidth(), ah = FitHeight();
  if (cropping > 0 && !fScrollBarsAlwaysVisible) {
    // The cropped image overflows: keep room for the scroll bars that will appear.
    const int ext = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (fScrollBars == ssVertical || fScrollBars == ssBoth) aw = std::max(0.0, aw - ext);
    if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) ah = std::max(0.0, ah - ext);
  }
  return IdealZoomFor(aw, ah, cropping);
}

void TVistrelView::Fit(bool stretchSmall, double cropping) {
  if (ImageWidth() < 2 || ImageHeight() < 2) return;
  // With the bars hidden, ChangeZoom takes the centre of the whole area; the Update it runs shows
  // them again if needed.
  fHScroll->hide();
  fVScroll->hide();
  double zoom = GetIdealZoom(cropping);
  if (!stretchSmall && zoom > 100) zoom = 100;
  ChangeZoom(zoom, false);
  fTempDisableAutoFit = false;
}

void TVistrelView::AutoFitStep() {
  if (!(fAutoStretch || fAutoShrink) || fTempDisableAutoFit) return;
  const int w = ImageWidth(), h = ImageHeight();
  const int aw = FitWidth(), ah = FitHeight();
  // The default of 100 also applies when the enabled mode does not fit the case: with shrinking
  // alone, a small image is shown at 100%, not left at its former zoom.
  double zoom = 100;
  if (aw >= 1 && ah >= 1 && w >= 2 && h >= 2) {
    // The side that is tighter relative to the area decides. A 1000 x 500 image in 500 x 400 has
    // ratios 2 and 1.25, so the width counts, and shrinking gives 50%.
    if (double(w) / aw > double(h) / ah) {
      if ((aw < w && fAutoShrink) || (aw >= w && fAutoStretch)) zoom = GetIdealZoom(fFitCropping);
    } else {
      if ((ah < h && fAutoShrink) || (ah >= h && fAutoStretch)) zoom = GetIdealZoom(fFitCropping);
    }
  }
  // ChangeZoom ignores a zoom of 0, so a tiny positive one is used instead.
  if (zoom < 0.01) zoom = 0.01;
  const double old = fZoomX;
  ChangeZoom(zoom, true);
  if (fZoomX != old) ViewChange(0);
  // After an I/O update with cropping, the overflow is split evenly on both sides. The update
  // reason is still readable here because Update resets it on leaving.
  if (fUpdateReason == vxurIO && fFitCropping != 0 && Center()) {
    fViewX = MaxViewX() / 2;
    fViewY = MaxViewY() / 2;
  }
}

void TVistrelView::SetAutoShrink(bool v) {
  fAutoShrink = v;
  if (v) {
    fTempDisableAutoFit = false;
    Update();
  } else if (fZoomX < 100) {
    SetZoom(100);
  }
}

void TVistrelView::SetAutoStretch(bool v) {
  fAutoStretch = v;
  if (v) {
    fTempDisableAutoFit = false;
    Update();
  } else if (fZoomX > 100) {
    SetZoom(100);
  }
}

void TVistrelView::SetAutoFit(bool v) {
  SetAutoShrink(v);
  SetAutoStretch(v);
}

void TVistrelView::SetImageHorizAlignment(TVXHAlign v) {
  fImageHorizAlignment = v;
  Update();
}

void TVistrelView::SetImageVertAlignment(TVXVAlign v) {
  fImageVertAlignment = v;
  Update();
}

void TVistrelView::SetCenter(bool v) {
  fImageHorizAlignment = v ? vxhCenter : vxhLeft;
  fImageVertAlignment = v ? vxvCenter : vxvTop;
  Update();
}

void TVistrelView::SetZoomFilter(TResampleFilter v) {
  fZoomFilter = v;
  fBackBufferValid = false;
  Invalidate();
}

// ---------------------------------------------------------------------------- scrolling

void TVistrelView::mousePressEvent(QMouseEvent* e) {
  if (fMousePanning && e->button() == Qt::LeftButton && (MaxViewX() > 0 || MaxViewY() > 0)) {
    fPanning = true;
    fPanStart = e->position().toPoint();
    // The drag is measured from its starting offset rather than from the last move, so clamping at
    // an edge does not build up an error.
    fPanStartView = QPoint(fViewX, fViewY);
    setCursor(Qt::ClosedHandCursor);
    e->accept();
    return;
  }
  TVXView::mousePressEvent(e);
}

void TVistrelView::mouseMoveEvent(QMouseEvent* e) {
  if (fPanning) {
    // The picture follows the pointer.
    const QPoint d = e->position().toPoint() - fPanStart;
    // Moving the pointer 10 pixels right lowers ViewX by 10, so the picture moves right with it.
    SetViewX(fPanStartView.x() - d.x());
    SetViewY(fPanStartView.y() - d.y());
  }
  TVXView::mouseMoveEvent(e);
}

void TVistrelView::mouseReleaseEvent(QMouseEvent* e) {
  if (fPanning && e->button() == Qt::LeftButton) {
    fPanning = false;
    unsetCursor();
    e->accept();
    return;
  }
  TVXView::mouseReleaseEvent(e);
}

void TVistrelView::wheelEvent(QWheelEvent* e) {
  if (!fMousePanning || (MaxViewX() == 0 && MaxViewY() == 0)) {
    TVXView::wheelEvent(e);
    return;
  }
  QPoint steps = e->angleDelta();
  // Shift swaps the axes, so an ordinary vertical wheel scrolls sideways.
  if (e->modifiers() & Qt::ShiftModifier) steps = QPoint(steps.y(), steps.x());
  // One notch is 120 eighths of a degree; finer wheels send less.
  SetViewX(fViewX - steps.x() * kWheelStep / 120);
  // A positive delta scrolls towards the top: 120 units move the view by 60 pixels, 30 units by
  // 15.
  SetViewY(fViewY - steps.y() * kWheelStep / 120);
  e->accept();
}

void TVistrelView::SetViewX(int v) {
  v = std::clamp(v, 0, MaxViewX());
  // Nothing happens when the clamped offset is unchanged, so pushing against an edge causes
  // neither repaint nor notification.
  if (v == fViewX) return;
  fViewX = v;
  UpdateLayout();
  UpdateScrollBars();
  fBackBufferValid = false;
  Invalidate();
  ViewChange(0);
}

void TVistrelView::SetViewY(int v) {
  v = std::clamp(v, 0, MaxViewY());
  if (v == fViewY) return;
  fViewY = v;
  UpdateLayout();
  UpdateScrollBars();
  fBackBufferValid = false;
  Invalidate();
  // Raised last, so that handlers see layout, scroll bars and offset already in agreement.
  ViewChange(0);
}

void TVistrelView::ClampView(bool notify) {
  const int nx = std::clamp(fViewX, 0, MaxViewX());
  const int ny = std::clamp(fViewY, 0, MaxViewY());
  if (nx == fViewX && ny == fViewY) return;
  fViewX = nx;
  fViewY = ny;
  if (notify) ViewChange(0);
}

void TVistrelView::UpdateScrollBars() {
  const bool allowH = fScrollBars == ssHorizontal || fScrollBars == ssBoth;
  const bool allowV = fScrollBars == ssVertical || fScrollBars == ssBoth;
  const int ext = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Measured as if no bars were shown, since their visibility is what is being decided;
  // GetClientWidth would depend on their present state.
  const int cw = std::max(0, width() - 2 * FrameWidth()) - 2 * fOuterMargin;
  const int ch = std::max(0, height() - 2 * FrameWidth()) - 2 * fOuterMargin;
  const int zw = ZoomedLength(ImageWidth(), fZoomX);
  const int zh = ZoomedLength(ImageHeight(), fZoomY);
  bool showH = allowH && (fScrollBarsAlwaysVisible || zw > cw);
  const bool showV = allowV && (fScrollBarsAlwaysVisible || zh > ch - (showH ? ext : 0));
  // One bar can make the other necessary. With 100 x 100 free, bars 16 thick and a 95 x 120 image,
  // the height needs a vertical bar, which leaves 84 for the width, so the horizontal bar appears
  // too. The vertical bar is already on, so no further pass is needed.
  if (allowH && !showH && showV) showH = zw > cw - ext;

  TFlagScope syncing(fSyncingScrollBars, true);
  fHScroll->setVisible(showH);
  fVScroll->setVisible(showV);
  PlaceScrollBars();
  if (showH) {
    // Range and page step are read after both bars have their new visibility, because MaxViewX and
    // AvailWidth depend on it.
    fHScroll->setRange(0, MaxViewX());
    fHScroll->setPageStep(std::max(1, AvailWidth()));
    fHScroll->setSingleStep(16);
    fHScroll->setValue(fViewX);
  }
  if (showV) {
    fVScroll->setRange(0, MaxViewY());
    fVScroll->setPageStep(std::max(1, AvailHeight()));
    fVScroll->setSingleStep(16);
    fVScroll->setValue(fViewY);
  }
}

void TVistrelView::PlaceScrollBars() {
  const int fw = FrameWidth();
  const int ext = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const bool h = !fHScroll->isHidden(), v = !fVScroll->isHidden();
  // Each bar is shortened by the thickness of the other when both show, leaving a corner square
  // that paintEvent fills.
  if (h) fHScroll->setGeometry(fw, height() - fw - ext, std::max(0, width() - 2 * fw - (v ? ext : 0)), ext);
  if (v) fVScroll->setGeometry(width() - fw - ext, fw, ext, std::max(0, height() - 2 * fw - (h ? ext : 0)));
}

// ---------------------------------------------------------------------------- layout and update

void TVistrelView::UpdateLayout() {
  fZZWW = ZoomedLength(ImageWidth(), fZoomX);
  fZZHH = ZoomedLength(ImageHeight(), fZoomY);
  const int aw = std::max(0, AvailWidth());
  const int ah = std::max(0, AvailHeight());
  fExtX = std::min(fZZWW, aw);
  fExtY = std::min(fZZHH, ah);
  switch (fImageHorizAlignment) {
    case vxhLeft: fOffX = 0; break;
    // An image 300 wide in an available 500 starts at (500 - 300) / 2 = 100; one that fills or
    // exceeds the area starts at 0.
    case vxhCenter: fOffX = fExtX < aw ? (aw - fExtX) / 2 : 0; break;
    case vxhRight: fOffX = fZZWW < aw ? std::min(aw - fZZWW, aw - fOuterMargin) : 0; break;
  }
  switch (fImageVertAlignment) {
    case vxvTop: fOffY = 0; break;
    case vxvCenter: fOffY = fExtY < ah ? (ah - fExtY) / 2 : 0; break;
    case vxvBottom: fOffY = fZZHH < ah ? std::min(ah - fZZHH, ah - fOuterMargin) : 0; break;
  }
  // The margin is added after alignment, so the offsets are client coordinates and not relative to
  // the available area.
  fOffX += fOuterMargin;
  fOffY += fOuterMargin;
}

void TVistrelView::Update() {
  if (fLockUpdate > 0 || fDestroying || !fVXBitmap) return;
  struct Finish {
    TVistrelView& v;
    bool old;
    // Runs on each exit, also by exception: the reason lasts for one update, and restoring the old
    // flag keeps an outer Update marked as running when a nested one ends.
    ~Finish() {
      v.fUpdateReason = vxurDefault;
      v.fIsUpdating = old;
    }
  } finish{*this, fIsUpdating};
  fIsUpdating = true;

  // Comes first, since the zoom chosen here determines the offset limits, the bars and the layout
  // below.
  AutoFitStep();

  const int w = ImageWidth(), h = ImageHeight();
  if (w != fLastWidth || h != fLastHeight) {
    // A separate alpha plane must match the image size. On a mismatch it is allocated anew and
    // filled with 255, which is fully opaque, so its former contents are lost.
    TVXBitmap* alpha = fVXBitmap->AlphaChannelOpt();
    if (alpha && !fVXBitmap->IsAlpha() && (alpha->Width() != w || alpha->Height() != h))
      alpha->Allocate(w, h, vx8g, 255);
    fLastWidth = w;
    fLastHeight = h;
  }

  ClampView(true);
  UpdateScrollBars();
  // Clamped a second time because showing or hiding a bar changed the available area: when a bar
  // disappears, the area grows and the largest offset gets smaller.
  ClampView(true);
  UpdateLayout();
  fBackBufferValid = false;
  Invalidate();
}

void TVistrelView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  GuardedCall([&] {
    PlaceScrollBars();
    CallEvent(OnResize, this);
    // A resize that arrives during Update moves the bars and raises OnResize but does not start a
    // nested update.
    if (!fIsUpdating) {
      fUpdateReason = vxurComponentStuffChanged;
      Update();
    }
  });
}

// ---------------------------------------------------------------------------- painting

bool TVistrelView::ComponentBusy() const {
  // Looks at both the task recorded by the processing component and the IO's own, if an IO exists.
  return fProgressTask != vxtUnknown || (fVistrelIO && fVistrelIO->ProgressTask() != vxtUnknown);
}

const QImage& TVistrelView::BackBuffer() {
  if (!fBackBufferValid) RenderBackBuffer();
  return fBackBuffer;
}

void TVistrelView::paintEvent(QPaintEvent* e) {
  GuardedCall([&] {
    QPainter p(this);
    const int fw = FrameWidth();
    // While painting is locked, and while a component works on a file-backed bitmap (a
    // progress handler may let the event loop run mid-filter, and reading a row would move
    // the one valid row pointer under the filter), the last rendered buffer is shown as it
    // is; the paint that follows the end of the work renders afresh.
    if (!fBackBufferValid && fLockPaint == 0 && !(ComponentBusy() && !fVXBitmap->RowsAreStable()))
      RenderBackBuffer();
    const QRect client(fw, fw, GetClientWidth(), GetClientHeight());
    // The buffer's origin is the client's top left corner, inside the frame, so the dirty area is
    // cut to the client here and shifted back by the frame width when it is copied.
    const QRect target = e->rect() & client;
    if (!target.isEmpty() && !fBackBuffer.isNull())
      p.drawImage(target, fBackBuffer, target.translated(-fw, -fw));
    if (!fHScroll->isHidden() && !fVScroll->isHidden()) {
      const int ext = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
      p.fillRect(QRect(width() - fw - ext, height() - fw - ext, ext, ext), palette().button());
    }
    // The frame is drawn last, over the edge that the client rectangle leaves free.
    if (fw > 0) qDrawShadePanel(&p, rect(), palette(), true, fw);
  });
}
