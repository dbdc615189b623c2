#include "platform/gui/exceptions.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/gui/application.h"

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
  // Captioned with the application's title, as every other message box is.
  QString title = Application.Title();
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
