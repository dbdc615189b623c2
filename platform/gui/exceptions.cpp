/*
 * Turns an escaped exception into text and passes it to a replaceable display, or to a modal
 * message box when none is set.
 */
#include "platform/gui/exceptions.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace {
TExceptionDisplay& CurrentDisplay() {
  static TExceptionDisplay d;
  return d;
}
}  // namespace

TExceptionDisplay SetExceptionDisplay(TExceptionDisplay display) {
  TExceptionDisplay old = std::move(CurrentDisplay());
  CurrentDisplay() = std::move(display);
  return old;
}

void ShowExceptionMessage(const std::string& msg) {
  if (CurrentDisplay()) {
    CurrentDisplay()(msg);
    return;
  }
  QString title = QApplication::applicationDisplayName();
  if (title.isEmpty()) title = QApplication::applicationName();
  QMessageBox::critical(QApplication::activeWindow(), title, QString::fromStdString(msg));
}

void HandleCurrentException() noexcept {
  std::string msg;
  try {
    // Rethrows the exception being handled to recover its type; with none in flight this would
    // call std::terminate.
    throw;
  } catch (const std::exception& e) {
    msg = e.what();
  } catch (...) {
    msg = "Unknown exception";
  }
  // An exception leaving this noexcept function would end the program.
  try {
    ShowExceptionMessage(msg);
  } catch (...) {
    // Nothing sensible is left to do when the display itself fails.
  }
}
