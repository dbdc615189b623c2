#pragma once
// Replacing a file only when its new content is complete. The new content goes to a file
// in the target's folder that has no name yet (O_TMPFILE; where the file system cannot do
// that, an exclusively created hidden name, mode 0600); Commit gives it the target's mode
// (or the mode the umask allows for a new file), flushes it to the disk and renames it over
// the target. Without Commit nothing appears in the folder and the target stays as it was.
#include <filesystem>
#include <memory>
#include <string>

#include "suite/io/vxstream.h"

class TVXSafeFileWriter {
public:
  // Throws EFileError when the folder cannot take a new file or the target is a folder.
  explicit TVXSafeFileWriter(const std::filesystem::path& target);
  ~TVXSafeFileWriter();
  TVXSafeFileWriter(const TVXSafeFileWriter&) = delete;
  TVXSafeFileWriter& operator=(const TVXSafeFileWriter&) = delete;

  TFileStream& Stream() { return *stream_; }
  // Puts the new content in the target's place. Throws EFileError on failure (the target is
  // then unchanged).
  void Commit();

private:
  std::filesystem::path target_, dir_, named_;
  std::unique_ptr<TFileStream> stream_;
  bool anonymous_ = false;
  bool committed_ = false;
  unsigned mode_ = 0644;
};
