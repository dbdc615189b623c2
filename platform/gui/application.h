#pragma once
// The application object: its title (used for message captions), the executable's name,
// processing pending events and the standard display of an exception.
#include <QString>

#include <exception>
#include <string>

#include "platform/core/exception.h"

class TApplication {
public:
  const QString& Title() const { return fTitle; }
  // The window captions are the windows' own; the title names the application in its
  // message boxes.
  void SetTitle(const QString& v) { fTitle = v; }
  // Full path of the running executable (empty before the Qt application exists).
  QString ExeName() const;
  // Runs every pending event (paints included) and returns.
  void ProcessMessages();
  // Shows e's message as the platform's default exception handler does.
  void ShowException(const std::exception& e);

private:
  QString fTitle;
};

extern TApplication Application;

// The platform's assertion failure: the message, the source unit and the line.
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(const std::string& message, const std::string& unit, int line)
      : Exception(message + " (" + unit + ", line " + std::to_string(line) + ")"), Unit(unit), Line(line) {}
  std::string Unit;
  int Line;
};
