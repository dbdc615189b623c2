#pragma once
// TVistrelView: the image view. It owns one bitmap, shows it zoomed and placed on a
// background, fits it to the control on request or automatically, and carries an
// input/output and a processing component, each created on first use.
//
// Painting never touches more of the image than is visible: the control renders into a
// back buffer of its client size, reading only the source rows and columns that the
// visible destination pixels map to, and keeps that buffer between paints.
#include <QImage>

#include <memory>
#include <vector>

#include "suite/io/vistrelio.h"
#include "suite/proc/vistrelproc.h"
#include "suite/view/vxview.h"

class QScrollBar;

using TVXIONotifyEvent = std::function<void(TObject* Sender, TVistrelIO* IO, TVXIOWorkType Work)>;

class TVistrelView : public TVXView, public IVXBitmapOwner, public IVXProcView, public IVXIOView {
  Q_OBJECT
public:
  explicit TVistrelView(QWidget* parent = nullptr);
  ~TVistrelView() override;

  // --- the bitmap
  TVXBitmap* VXBitmap() override { return fVXBitmap.get(); }
  TDIBitmap* GetBitmap() override;
  // True while the current layer holds a usable bitmap.
  bool BitmapValid() const { return fVXBitmap && fVXBitmapValid; }
  bool LegacyBitmap() const { return fLegacyBitmap; }
  void SetLegacyBitmap(bool v);
  bool ImageHasContent() const { return fImageHasContent; }
  void SetImageHasContent(bool v) { fImageHasContent = v; }
  bool Modified() const { return fModified; }
  void SetModified(bool v) { fModified = v; }
  // Shows a bitmap that belongs to someone else, without copying it, until
  // ReleaseBorrowedBitmap; the view's own bitmap waits aside meanwhile. The borrowed bitmap
  // must outlive the borrowing, and the view must not be assigned to while it lasts.
  void BorrowBitmap(TVXBitmap* bitmap);
  void ReleaseBorrowedBitmap();
  bool HasBorrowedBitmap() const { return fParkedBitmap != nullptr; }

  // --- the components, created on first use and owned by the view
  TVistrelIO* IO();
  TVistrelProc* Proc();
  bool HasIO() const { return fVistrelIO != nullptr; }
  bool HasProc() const { return fVistrelProc != nullptr; }
  // The task the processing component last reported (vxtUnknown when idle).
  TVXTask ProgressTask() const { return fProgressTask; }

  // --- content operations
  void Clear();
  // A TVistrelView, a bitmap (anything TVXBitmap::Assign accepts) or null (Clear).
  void Assign(TObject* source);
  void RemoveAlphaChannel(bool merge);

  // --- zoom, fit and layout
  double Zoom() const override { return fZoomX; }
  void SetZoom(double v) override;
  double ZoomX() const { return fZoomX; }
  double ZoomY() const { return fZoomY; }
  int ViewX() const override { return fViewX; }
  void SetViewX(int v) override;
  int ViewY() const override { return fViewY; }
  void SetViewY(int v) override;
  void Fit(bool stretchSmall = true, double cropping = 0);
  // The zoom at which the image fits the control (see Fit), 0 for an image without area.
  double GetIdealZoom(double cropping = 0) const;
  bool AutoShrink() const { return fAutoShrink; }
  void SetAutoShrink(bool v);
  bool AutoStretch() const { return fAutoStretch; }
  void SetAutoStretch(bool v);
  bool AutoFit() const { return fAutoShrink && fAutoStretch; }
  void SetAutoFit(bool v);
  double FitCropping() const { return fFitCropping; }
  void SetFitCropping(double v) { fFitCropping = v; }
  bool TempDisableAutoFit() const { return fTempDisableAutoFit; }
  void SetTempDisableAutoFit(bool v) { fTempDisableAutoFit = v; }
  TVXHAlign ImageHorizAlignment() const { return fImageHorizAlignment; }
  void SetImageHorizAlignment(TVXHAlign v);
  TVXVAlign ImageVertAlignment() const { return fImageVertAlignment; }
  void SetImageVertAlignment(TVXVAlign v);
  bool Center() const { return fImageHorizAlignment == vxhCenter && fImageVertAlignment == vxvCenter; }
  void SetCenter(bool v);
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter v);

  // Client area (the control less its frame and the visible scroll bars).
  int GetClientWidth() const;
  int GetClientHeight() const;
  int ClientWidth() const { return GetClientWidth(); }
  int ClientHeight() const { return GetClientHeight(); }
  void UpdateLayout();
  void Update() override;
  bool IsUpdating() const { return fIsUpdating; }

  // Layout results: image placement in client pixels and the zoomed image size.
  int OffX() const { return fOffX; }
  int OffY() const { return fOffY; }
  int ExtX() const { return fExtX; }
  int ExtY() const { return fExtY; }
  int ZoomedWidth() const { return fZZWW; }
  int ZoomedHeight() const { return fZZHH; }
  // Largest scroll offset for the current zoom and client size.
  int MaxViewX() const;
  int MaxViewY() const;

  // --- notifications
  void SetUpdateReason(TVXUpdateReason r) override { TVXView::SetUpdateReason(r); }
  void ImageChange(int changeSource) override;
  void SetBackground(TColor v) override;
  void SetScrollBars(TScrollStyle v) override;

  // Called by the IO before and after its work: raises OnBeforeLoadImage (before a load),
  // OnImageLoaded (after a load) and OnIONotify (always).
  void IONotification(TVistrelIO* io, TVXIOWorkType work);

  // Thread-safe entry points for work running on another thread: each call is queued and
  // runs on the view's thread (update, I/O notification, progress, finish).
  void PostUpdate();
  void PostIONotification(TVXIOWorkType work);
  void PostProgress(int per);
  void PostFinishWork();

  TNotifyEvent OnImageChange;
  TNotifyEvent OnImageLoaded;
  TNotifyEvent OnBeforeLoadImage;
  TVXIONotifyEvent OnIONotify;
  // Handlers passed on to the components: set when they are created and again whenever
  // the view's handler changes.
  TVXEventProperty<TVXProgressEvent> OnProgress;
  TVXEventProperty<TNotifyEvent> OnFinishWork;
  TVXEventProperty<TVXSaveUndoEvent> OnSaveUndo;
  TVXEventProperty<TVXOnUndoRedoEvent> OnUndoRedo;

  void CallBitmapChangeEvents(int kind) override;
  bool HasParentWindow() const override { return TVXView::HasParentWindow(); }

  // --- the processing component's side of the link
  TVXBitmap* CurrentBitmap() override { return BitmapValid() ? fVXBitmap.get() : nullptr; }
  bool CurrentLayerHasBitmap() override { return BitmapValid(); }
  int CurrentLayerIndex() override { return 0; }
  int LayerCount() override { return 1; }
  TVXBitmap* LayerBitmap(int index) override { return index == 0 ? fVXBitmap.get() : nullptr; }
  TVXMask* SelectionMask() override { return nullptr; }
  bool HasSelection() override { return false; }
  void WaitForImageReady() override {}
  void RecordProgressTask(TVXTask task) override { fProgressTask = task; }

  // --- the IO's side of the link
  TVXBitmap* IOBitmap() override { return fVXBitmap.get(); }
  bool IOBitmapValid() override { return BitmapValid(); }
  bool HasParentWindow() override { return TVXView::HasParentWindow(); }
  void IOWorkStart(TVXIOWorkType work) override;
  void IOWorkEnd(TVXIOWorkType work) override;
  void ClearModified() override { fModified = false; }
  void SaveUndoBeforeIOChange() override;
  void AddIOListener(TVistrelIO* io) override;
  void RemoveIOListener(TVistrelIO* io) override;

  // The back buffer as last rendered (for inspection); rendered first when out of date.
  const QImage& BackBuffer();

  // When on, a drag with the left button pans a picture larger than the control and the wheel
  // scrolls it (down and up; across with Shift or a sideways wheel), as in every viewer. Off
  // by default. The pointer is a hand while it drags.
  bool MousePanning() const { return fMousePanning; }
  void SetMousePanning(bool v) { fMousePanning = v; }
  // Client pixels scrolled by one notch of the wheel.
  static constexpr int kWheelStep = 60;

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

private:
  void ChangeZoom(double zoom, bool insideUpdate);
  void AutoFitStep();
  void ClampView(bool notify);
  void UpdateScrollBars();
  void PlaceScrollBars();
  // Available area of the layout: client size less the outer margin on both sides.
  int AvailWidth() const { return GetClientWidth() - 2 * fOuterMargin; }
  int AvailHeight() const { return GetClientHeight() - 2 * fOuterMargin; }
  // Size used by the ideal zoom: the control less its frame (and scroll bars that are
  // always there).
  int FitWidth() const;
  int FitHeight() const;
  double IdealZoomFor(double availW, double availH, double cropping) const;
  void SetZoomValue(double z);
  void RenderBackBuffer();
  bool ComponentBusy() const;
  int ImageWidth() const;
  int ImageHeight() const;

  std::unique_ptr<TVXBitmap> fVXBitmap;
  // The view's own bitmap while fVXBitmap holds a borrowed one (released, never deleted).
  std::unique_ptr<TVXBitmap> fParkedBitmap;
  // Declared after the bitmap so that they go first.
  std::unique_ptr<TVistrelIO> fVistrelIO;
  std::unique_ptr<TVistrelProc> fVistrelProc;
  std::vector<TVistrelIO*> fIOListeners;
  TVXTask fProgressTask = vxtUnknown;
  bool fLegacyBitmap = false;
  bool fVXBitmapValid = true;
  bool fIsUpdating = false;
  TVXHAlign fImageHorizAlignment = vxhCenter;
  TVXVAlign fImageVertAlignment = vxvCenter;
  TResampleFilter fZoomFilter = rfNone;
  bool fDelayZoomFilter = false;
  bool fModified = false;
  bool fImageHasContent = false;
  double fZoomX = 100, fZoomY = 100;
  double fZoomD100X = 1, f100DZoomX = 1, fZoomD100Y = 1, f100DZoomY = 1;
  int fOffX = 0, fOffY = 0;
  int fExtX = 0, fExtY = 0;
  int fZZWW = 0, fZZHH = 0;
  int fViewX = 0, fViewY = 0;
  bool fAutoStretch = false, fAutoShrink = false;
  double fFitCropping = 0;
  TVXFitMode fFitMode = vxfmBoth;
  bool fTempDisableAutoFit = false;
  bool fDestroying = false;

  // Bitmap size at the last Update (for the alpha-plane check).
  int fLastWidth = -1, fLastHeight = -1;

  QScrollBar* fHScroll = nullptr;
  QScrollBar* fVScroll = nullptr;
  bool fSyncingScrollBars = false;

  QImage fBackBuffer;
  bool fBackBufferValid = false;
  // What the colour transform made of the pixels shown of a profiled image, kept between
  // renders so that a repaint converts only the pixels whose samples changed (view_paint.cpp).
  struct TShownColours;
  std::shared_ptr<TShownColours> fShownColours;

  bool fMousePanning = false;
  bool fPanning = false;
  QPoint fPanStart;       // the pointer where the drag began
  QPoint fPanStartView;   // ViewX, ViewY then
};
