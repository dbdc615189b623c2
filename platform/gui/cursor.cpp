/*
 * Mirrors the chosen cursor onto Qt's override stack, popping its earlier entry before pushing so
 * that entries never pile up.
 */
#include "platform/gui/cursor.h"

#include <QCursor>
#include <QGuiApplication>

TScreen Screen;

void TScreen::SetCursor(TCursor v) {
  if (v == fCursor) return;
  const bool haveApp = QGuiApplication::instance() != nullptr;
  if (haveApp) {
    if (fCursor != crDefault) QGuiApplication::restoreOverrideCursor();
    if (v == crHourGlass) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  }
  fCursor = v;
}
