#pragma once
// The last line of defence between our code and Qt's event loop: every event handler of a
// Qt-side control runs its work through GuardedCall, which catches whatever escapes and
// shows it as the platform's default exception display does, in a message box.
#include <exception>
#include <functional>
#include <string>

// Shows msg to the user (a modal message box by default).
void ShowExceptionMessage(const std::string& msg);

// Replaces the display (tests record the message instead of opening a modal box).
// An empty function restores the message box. Returns the previous handler.
using TExceptionDisplay = std::function<void(const std::string& msg)>;
TExceptionDisplay SetExceptionDisplay(TExceptionDisplay display);

// Passes the exception in flight to the display; call only inside a catch block.
void HandleCurrentException() noexcept;

template <typename F>
void GuardedCall(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    HandleCurrentException();
  }
}
