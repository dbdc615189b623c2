/*
 * Connects the application object to Qt's, with the path query and the event pass doing nothing
 * until a Qt application exists.
 */
#include "platform/gui/application.h"

#include <QCoreApplication>

#include "platform/gui/exceptions.h"

TApplication Application;

QString TApplication::ExeName() const {
  return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception& e) { ShowExceptionMessage(e.what()); }
