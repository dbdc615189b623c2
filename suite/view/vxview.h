#pragma once
// TVXView: the base of the suite's image views, an owner-painted Qt widget. It holds what
// every view shares (frame, background, margin, scroll style, the update reason and the
// paint/update lock counters) and declares the operations a concrete view implements.
#include <QWidget>

#include <functional>
#include <map>
#include <utility>

#include "platform/core/tobject.h"
#include "platform/gui/controls.h"
#include "suite/bitmap/vxxBitmaps.h"

class TVXBitmap;
class TDIBitmap;

enum TVXBackgroundStyle { vxbsSolid, vxbsChessboard };
enum TVXFitMode { vxfmBoth, vxfmWidth, vxfmHeight };

// An event member whose assignment can be observed, so that a view can pass a new handler
// on to the components it has already created. Reads and calls like a std::function.
template <typename F>
class TVXEventProperty {
public:
  TVXEventProperty() = default;
  TVXEventProperty(const TVXEventProperty&) = delete;
  TVXEventProperty& operator=(const TVXEventProperty&) = delete;

  TVXEventProperty& operator=(F f) {
    fHandler = std::move(f);
    CallEvent(fOnSet, fHandler);
    return *this;
  }
  explicit operator bool() const { return bool(fHandler); }
  const F& Get() const { return fHandler; }
  template <typename... A>
  void operator()(A&&... a) const {
    CallEvent(fHandler, std::forward<A>(a)...);
  }
  // Called with the new handler after every assignment.
  void SetObserver(std::function<void(const F&)> observer) { fOnSet = std::move(observer); }

private:
  F fHandler;
  std::function<void(const F&)> fOnSet;
};

using TVXViewChangeEvent = std::function<void(TObject* Sender, int Change)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// Kind 0: the view's bitmap object was replaced; 1: the view is going away; 2: the image changed.
using TVXBitmapChangeEvent = std::function<void(TObject* Sender, int Kind)>;

class TVXView : public QWidget, public TObject {
  Q_OBJECT
public:
  explicit TVXView(QWidget* parent = nullptr);
  ~TVXView() override;

  // Width of the frame drawn with bsSingle, on every side.
  static constexpr int kFrameWidth = 2;

  TBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TBorderStyle v);
  int FrameWidth() const { return fBorderStyle == bsNone ? 0 : kFrameWidth; }
  TColor Background() const { return fBackground; }
  virtual void SetBackground(TColor v);
  TVXBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TVXBackgroundStyle v);
  int OuterMargin() const { return fOuterMargin; }
  void SetOuterMargin(int v);
  TScrollStyle ScrollBars() const { return fScrollBars; }
  virtual void SetScrollBars(TScrollStyle v);
  bool ScrollBarsAlwaysVisible() const { return fScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool v);
  TVXUpdateReason UpdateReason() const { return fUpdateReason; }
  virtual void SetUpdateReason(TVXUpdateReason r) { fUpdateReason = r; }

  // The platform bitmap that holds the pixels when the bitmap lives in one, else null.
  virtual TDIBitmap* GetBitmap() { return nullptr; }
  virtual TVXBitmap* VXBitmap() = 0;

  virtual double Zoom() const = 0;
  virtual void SetZoom(double v) = 0;
  virtual int ViewX() const = 0;
  virtual void SetViewX(int v) = 0;
  virtual int ViewY() const = 0;
  virtual void SetViewY(int v) = 0;

  // Raises OnViewChange.
  virtual void ViewChange(int change);
  // Nesting counters; each returns the new count. UnlockPaint repaints when the count
  // reaches 0, NPUnlockPaint does not; UnlockUpdate runs Update when it reaches 0.
  virtual int LockPaint();
  virtual int UnlockPaint();
  virtual int NPUnlockPaint();
  virtual int LockUpdate();
  virtual int UnlockUpdate();
  int PaintLocked() const { return fLockPaint; }
  int UpdateLocked() const { return fLockUpdate; }
  virtual void ImageChange(int changeSource) = 0;
  // Tells every registered component that the bitmap changed in the given way.
  virtual void CallBitmapChangeEvents(int kind);
  // True when the view sits in a window that exists (a parent, or a native window of its own).
  virtual bool HasParentWindow() const;

  // Recomputes the layout and repaints.
  virtual void Update() = 0;
  // Schedules a repaint of the whole control.
  virtual void Invalidate();

  // Components that must hear of bitmap changes register here; the id removes them.
  int RegisterBitmapChangeEvent(TVXBitmapChangeEvent e);
  void RemoveBitmapChangeEvent(int id);

  TVXEventProperty<TVXViewChangeEvent> OnViewChange;
  TNotifyEvent OnResize;
  TMouseMoveEvent OnMouseMove;

protected:
  void mouseMoveEvent(QMouseEvent* e) override;

  TBorderStyle fBorderStyle = bsSingle;
  TVXUpdateReason fUpdateReason = vxurDefault;
  TColor fBackground = clBtnFace;
  TVXBackgroundStyle fBackgroundStyle = vxbsSolid;
  int fOuterMargin = 0;
  TScrollStyle fScrollBars = ssBoth;
  bool fScrollBarsAlwaysVisible = false;
  int fLockPaint = 0;
  int fLockUpdate = 0;

private:
  std::map<int, TVXBitmapChangeEvent> fBitmapChangeEvents;
  int fNextBitmapChangeId = 1;
};
