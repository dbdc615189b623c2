/*
 * Translates Qt's input state into shift sets and prepares the font and background colour of
 * controls.
 */
#include "platform/gui/controls.h"

#include <QFontDatabase>
#include <QWidget>

// The result never holds ssDouble, since neither argument tells of a double click.
TShiftState ShiftStateFromQt(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
  TShiftState s;
  if (mods & Qt::ShiftModifier) s.Include(ssShift);
  if (mods & Qt::AltModifier) s.Include(ssAlt);
  if (mods & Qt::ControlModifier) s.Include(ssCtrl);
  if (buttons & Qt::LeftButton) s.Include(ssLeft);
  if (buttons & Qt::RightButton) s.Include(ssRight);
  if (buttons & Qt::MiddleButton) s.Include(ssMiddle);
  return s;
}

QFont FormFont(bool bold) {
  QFont f;
  if (QFontDatabase::hasFamily(QStringLiteral("Segoe UI"))) {
    f.setFamily(QStringLiteral("Segoe UI"));
  } else {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setStyleHint(QFont::SansSerif);
  }
  f.setPixelSize(12);
  f.setBold(bold);
  return f;
}

void SetBackgroundColor(QWidget* w, const QColor& color) {
  // Without auto-fill a child widget does not paint its Window role, so the colour set below would
  // not show.
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
}
