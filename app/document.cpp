/*
 * Keeps track of which file the image belongs to and turns file system and codec outcomes into
 * reason strings. An open and a reset each come in two halves around a read done elsewhere: the
 * first checks the name and raises fReading, the second lowers it and records the outcome. The
 * static read and write helpers touch no document state, only their arguments.
 */
#include "app/document.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"

namespace fs = std::filesystem;

std::string TDocument::WhyNotAFile(const fs::path& name) {
  if (name.empty()) return "no file name was given";
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes and a dangling one counts as
  // missing.
  if (::stat(name.c_str(), &st) != 0)
    return errno == ENOENT ? "the file does not exist" : std::strerror(errno);
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
  if (S_ISFIFO(st.st_mode)) return "it is a named pipe (FIFO), not a file";
  if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
  return "it is a device, not a file";
}

std::string TDocument::ReadImage(TVistrelIO& io, const fs::path& name) {
  // A file the system refuses to open raises; it is a failed load like any other.
  try {
    if (io.LoadFromFile(name.native(), true)) return {};
    // Said as such whatever the codec of its extension makes of no data.
    std::error_code ec;
    // The error_code overload does not throw, so a failed size query falls through to the codec's
    // own reason.
    if (fs::file_size(name, ec) == 0 && !ec) return "the file is empty";
    return io.LastError().empty() ? "the file could not be read" : io.LastError();
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string TDocument::WriteImage(TVistrelIO& io, const fs::path& name) {
  io.SaveToFile(name.native(), 0);
  // Failure is read from the abort flag, as the save call's result is not used.
  if (!io.Aborting()) return {};
  return io.LastError().empty() ? "the file could not be written" : io.LastError();
}

std::string TDocument::BeginOpen(const fs::path& name) {
  if (std::string why = WhyNotAFile(name); !why.empty()) return why;
  fReading = true;
  return {};
}

void TDocument::EndOpen(const fs::path& name, const std::string& why) {
  fReading = false;
  if (!why.empty()) return;
  // Made absolute so that a later change of working directory cannot redirect "Save": from
  // /home/pics, "../in/./a.png" is kept as /home/in/a.png.
  fFileName = fs::absolute(name).lexically_normal();
  fUnread = false;
  ++fGeneration;
}

std::string TDocument::BeginReset() {
  if (!HasFile()) return "no file is open";
  if (std::string why = WhyNotAFile(fFileName); !why.empty()) return why;
  // Raised before the read, unlike an open's, so results of jobs begun on the old image are
  // already stale; a failed or stopped reset keeps the new number.
  ++fGeneration;
  fReading = true;
  return {};
}

void TDocument::EndRead(const std::string& why) {
  fReading = false;
  fUnread = !why.empty();
}

std::string TDocument::WhyNotSave() const {
  if (!HasFile()) return "no file is open";
  if (!WhyNotAFile(fFileName).empty())
    return "the file no longer exists. Use \"SaveAs...\" to save the image under a new name";
  if (fUnread)
    return "the file could not be read when it was opened, and saving would replace it. Use \"SaveAs...\" to "
           "save the image under a new name";
  // A format read but not written here (camera raw): the way out is a new name.
  const TVXFileFormatInfo* format = FindFormatInfoByExtension(ExtractFileExt(fFileName.native()));
  // An extension with no known format gives null and is not refused here.
  if (format && format->Reader() && !format->Writer())
    return "the suite reads " + format->FullName + " files but does not write them. Use \"SaveAs...\" to save "
           "the image under a new name in a format it writes";
  return {};
}

void TDocument::SavedAs(const fs::path& name) {
  fFileName = fs::absolute(name).lexically_normal();
  // The generation stays, since the image itself has not changed.
  fUnread = false;
}
