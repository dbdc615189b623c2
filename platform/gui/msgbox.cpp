/*
 * Shows a message through the installed display if there is one, else in a modal Qt box that
 * blocks until it is closed.
 */
#include "platform/gui/msgbox.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/gui/application.h"

namespace {
TMessageDisplay& CurrentDisplay() {
  static TMessageDisplay d;
  return d;
}
}  // namespace

TMessageDisplay SetMessageDisplay(TMessageDisplay display) {
  TMessageDisplay old = std::move(CurrentDisplay());
  CurrentDisplay() = std::move(display);
  return old;
}

void MessageDlg(const QString& Msg, TMsgDlgType DlgType) {
  // A replacement gets the message and type but no caption, as title and icon are worked out only
  // for the box.
  if (CurrentDisplay()) {
    CurrentDisplay()(Msg, DlgType);
    return;
  }
  QString title = Application.Title();
  if (title.isEmpty()) title = QApplication::applicationName();
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (DlgType) {
    case mtWarning: icon = QMessageBox::Warning; break;
    case mtError: icon = QMessageBox::Critical; break;
    case mtInformation: icon = QMessageBox::Information; break;
    case mtConfirmation: icon = QMessageBox::Question; break;
    // Keeps NoIcon, so the boxes of ShowMessage carry no icon.
    case mtCustom: break;
  }
  QMessageBox box(icon, title, Msg, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

void ShowMessage(const QString& Msg) { MessageDlg(Msg, mtCustom); }
