#pragma once
// The platform's base exception and the suite's exception class. Messages are UTF-8.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};

// Raised by the image suite for programming errors and impossible requests.
class EVXException : public Exception {
public:
  using Exception::Exception;
};

// An operating-system failure on a file (open, read, write, rename).
class EFileError : public Exception {
public:
  using Exception::Exception;
};

// Memory (or, for an image, a temporary file) that an operation needed and could not get. The
// operation left its image as it was; the message says what it needed.
class EOutOfMemory : public Exception {
public:
  using Exception::Exception;
};
