#include "app/document.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"

namespace fs = std::filesystem;

std::string TDocument::WhyNotAFile(const fs::path& name) {
  if (name.empty()) return "no file name was given";
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0)
    return errno == ENOENT ? "the file does not exist" : std::strerror(errno);
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
  if (S_ISFIFO(st.st_mode)) return "it is a named pipe (FIFO), not a file";
  if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
  return "it is a device, not a file";
}

std::string TDocument::Load(const fs::path& name) {
  // A file the system refuses to open raises; it is a failed load like any other.
  try {
    if (fIO.LoadFromFile(name.native(), true)) return {};
    return fIO.LastError().empty() ? "the file could not be read" : fIO.LastError();
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string TDocument::Open(const fs::path& name) {
  if (std::string why = WhyNotAFile(name); !why.empty()) return why;
  fFileName = fs::absolute(name).lexically_normal();
  ++fGeneration;
  const std::string why = Load(fFileName);
  fUnread = !why.empty();
  return why;
}

std::string TDocument::Reset() {
  if (!HasFile()) return {};
  if (std::string why = WhyNotAFile(fFileName); !why.empty()) return why;
  ++fGeneration;
  const std::string why = Load(fFileName);
  fUnread = !why.empty();
  return why;
}

std::string TDocument::Write(const fs::path& name) {
  fIO.SaveToFile(name.native(), 0);
  if (!fIO.Aborting()) return {};
  return fIO.LastError().empty() ? "the file could not be written" : fIO.LastError();
}

std::string TDocument::Save() {
  if (!HasFile()) return {};
  if (!WhyNotAFile(fFileName).empty())
    return "the file no longer exists. Use \"SaveAs...\" to save the image under a new name";
  if (fUnread)
    return "the file could not be read when it was opened, and saving would replace it. Use \"SaveAs...\" to "
           "save the image under a new name";
  // A format read but not written here (camera raw): the way out is a new name.
  const TVXFileFormatInfo* format = FindFormatInfoByExtension(ExtractFileExt(fFileName.native()));
  if (format && format->Reader() && !format->Writer())
    return "the suite reads " + format->FullName + " files but does not write them. Use \"SaveAs...\" to save "
           "the image under a new name in a format it writes";
  return Write(fFileName);
}

std::string TDocument::SaveAs(const fs::path& name) {
  std::string why = Write(name);
  if (why.empty()) {
    fFileName = fs::absolute(name).lexically_normal();
    fUnread = false;
  }
  return why;
}
