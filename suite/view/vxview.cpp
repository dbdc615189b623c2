/*
 * Holds the settings and counters shared by the image views and turns changes to them into calls
 * on the derived class. A setter given a new value stores it before calling the virtual Update, so
 * the override already sees the new state. The setters don't test the update lock, which leaves
 * honouring it to the override.
 */
#include "suite/view/vxview.h"

#include <QMouseEvent>

#include "platform/gui/exceptions.h"

TVXView::TVXView(QWidget* parent) : QWidget(parent) {
  // The view paints every pixel of its client area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

TVXView::~TVXView() = default;

void TVXView::SetBorderStyle(TBorderStyle v) {
  if (v == fBorderStyle) return;
  fBorderStyle = v;
  Update();
}

void TVXView::SetBackground(TColor v) {
  if (v == fBackground) return;
  fBackground = v;
  Update();
}

void TVXView::SetBackgroundStyle(TVXBackgroundStyle v) {
  if (v == fBackgroundStyle) return;
  fBackgroundStyle = v;
  Update();
}

// Clamping comes before the comparison, so -5 on a margin of 0 counts as no change.
void TVXView::SetOuterMargin(int v) {
  if (v < 0) v = 0;
  if (v == fOuterMargin) return;
  fOuterMargin = v;
  Update();
}

void TVXView::SetScrollBars(TScrollStyle v) {
  if (v == fScrollBars) return;
  fScrollBars = v;
  Update();
}

void TVXView::SetScrollBarsAlwaysVisible(bool v) {
  if (v == fScrollBarsAlwaysVisible) return;
  fScrollBarsAlwaysVisible = v;
  Update();
}

void TVXView::ViewChange(int change) {
  OnViewChange(this, change);
}

int TVXView::LockPaint() { return ++fLockPaint; }

// With two locks held, the first call returns 1 and the second returns 0 and repaints. A surplus
// call stays at 0 but still repaints.
int TVXView::UnlockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  if (fLockPaint == 0) Invalidate();
  return fLockPaint;
}

int TVXView::NPUnlockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  return fLockPaint;
}

int TVXView::LockUpdate() { return ++fLockUpdate; }

// Runs Update before returning, whereas UnlockPaint only schedules a repaint.
int TVXView::UnlockUpdate() {
  if (fLockUpdate > 0) --fLockUpdate;
  if (fLockUpdate == 0) Update();
  return fLockUpdate;
}

void TVXView::CallBitmapChangeEvents(int kind) {
  // A handler may unregister itself (or another one) while being called.
  std::vector<int> ids;
  // Handlers registered during this round are not in the list and wait for the next one.
  ids.reserve(fBitmapChangeEvents.size());
  for (const auto& [id, e] : fBitmapChangeEvents) ids.push_back(id);
  for (int id : ids) {
    auto it = fBitmapChangeEvents.find(id);
    if (it == fBitmapChangeEvents.end() || !it->second) continue;
    // Called through a copy, because a handler that removes itself destroys the stored function
    // while it runs.
    TVXBitmapChangeEvent e = it->second;
    e(this, kind);
  }
}

bool TVXView::HasParentWindow() const {
  return parentWidget() != nullptr || testAttribute(Qt::WA_WState_Created);
}

void TVXView::Invalidate() {
  QWidget::update();
}

int TVXView::RegisterBitmapChangeEvent(TVXBitmapChangeEvent e) {
  // Ids are not reused after removal, so a stale id cannot remove a later handler.
  const int id = fNextBitmapChangeId++;
  fBitmapChangeEvents.emplace(id, std::move(e));
  return id;
}

void TVXView::RemoveBitmapChangeEvent(int id) {
  fBitmapChangeEvents.erase(id);
}

void TVXView::mouseMoveEvent(QMouseEvent* e) {
  GuardedCall([&] {
    // Client coordinates: the frame is not part of the client area.
    const QPoint p = e->position().toPoint() - QPoint(FrameWidth(), FrameWidth());
    // With a 2-pixel frame, a pointer at (1, 10) is reported as (-1, 8).
    CallEvent(OnMouseMove, this, ShiftStateFromQt(e->modifiers(), e->buttons()), p.x(), p.y());
  });
  QWidget::mouseMoveEvent(e);
}
