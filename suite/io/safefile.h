#pragma once
// Writing a save target.
//
// A regular file (or a name that does not exist yet) is replaced only when its new content
// is complete. The new content goes to a file in the target's folder that has no name yet
// (O_TMPFILE; where the file system cannot do that, an exclusively created hidden name that
// carries this process's id, mode 0600, see CreateOwnedTempFile); Commit gives it the
// target's mode (or the mode the umask allows for a new file), flushes it to the disk and
// renames it over the target. Without Commit nothing appears in the folder and the target
// stays as it was. Named leftovers of processes that died during a save into the same
// folder are removed on the way.
//
// A symbolic link is followed, as cp does, to the name it finally points to; a dangling
// link thus creates the file it names. A target that exists and is not a regular file
// (a character device, a FIFO, or a link to one) is written through, as a stream, with no
// temporary file and no rename: a device node or pipe is never replaced by a file.
#include <filesystem>
#include <memory>
#include <string>

#include "suite/io/vxstream.h"

class TVXSafeFileWriter {
public:
  // Throws EFileError when the folder cannot take a new file, the target is a folder or a
  // node that cannot be opened for writing (a socket), or a link chain does not end.
  explicit TVXSafeFileWriter(const std::filesystem::path& target);
  ~TVXSafeFileWriter();
  TVXSafeFileWriter(const TVXSafeFileWriter&) = delete;
  TVXSafeFileWriter& operator=(const TVXSafeFileWriter&) = delete;

  TStream& Stream() { return *stream_; }
  // The name written to in the end: the target with its links followed.
  const std::filesystem::path& Target() const { return target_; }
  // True when the target is written through (not a regular file).
  bool WritesThrough() const { return direct_; }
  // Puts the new content in the target's place. Throws EFileError on failure (a regular
  // target is then unchanged).
  void Commit();

private:
  void OpenThrough(int fd);
  void OpenReplacement();

  std::filesystem::path target_, dir_, named_;
  std::unique_ptr<TStream> stream_;
  int fd_ = -1;  // the descriptor inside stream_
  bool anonymous_ = false;
  bool direct_ = false;
  bool committed_ = false;
  unsigned mode_ = 0644;
};

// The name a path finally refers to, its symbolic links followed (also a dangling last
// one). Throws EFileError for a chain of more than 40 links.
std::filesystem::path FollowLinks(const std::filesystem::path& path);
