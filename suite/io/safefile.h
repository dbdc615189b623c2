#pragma once
// Writing a save target.
//
// The encoder always writes into a temporary file of ours, so that the target is touched only
// when the new content is complete; how it then reaches the target depends on the target:
//
// - A regular file, or a name that does not exist yet, is replaced atomically: the new content
//   goes to a file in the target's folder that has no name yet (O_TMPFILE; where the file system
//   cannot do that, an exclusively created hidden name that carries this process's id, mode
//   0600, see CreateOwnedTempFile). Commit gives it the target's mode (as root also its owner
//   and group), links a new target into place or renames the file over an existing one.
// - An existing file that we may not write is refused, as the editors and GLib's replace do:
//   a rename would need write permission only on the folder. Without root that is the
//   permission to open it for writing; root (who may open anything) is refused a file that has
//   no write permission bit at all (chmod a-w), the mark of a file made read-only on purpose.
// - An existing file whose replacement could not be the same file to its other names (it has
//   hard links, or it belongs to someone whose ownership we cannot give the new file), or whose
//   folder takes no new file, is written in place: the complete new content is copied over the
//   old one at Commit, so that every name sees the new image. A failure before Commit leaves
//   it as it was; the room a longer file needs is reserved before the first byte is copied.
//   A crash or an I/O error during the copy itself can leave a mix of old and new.
// - A target that exists and is not a regular file (a character device, a FIFO, or a link to
//   one) is written through at Commit: a device node or pipe is never replaced by a file. A
//   FIFO that nobody reads is refused at once instead of waiting for a reader.
//
// Without Commit nothing appears in the folder and the target stays as it was. Named
// leftovers of processes that died during a save (in the middle of a save in named mode, or
// between naming the nameless file and the rename) are removed the first time this process
// saves into that folder.
//
// Durability. With TSaveDurability::EachSave (the default) a committed save is on the disk,
// under its name, when Commit returns (the file and its folder are flushed). With
// AtMakeDurable a commit costs no wait: the complete new file gets a hidden name of ours in the
// target's folder, and MakeSavesDurable flushes all such files together and only then renames
// them into place. So a file under its final name is always complete: a crash before
// MakeSavesDurable leaves the old file (or none) and a leftover that the next save sweeps,
// never a new file whose data did not reach the disk.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "suite/io/vxstream.h"

enum class TSaveDurability { EachSave, AtMakeDurable };

// Process-wide; the batch tool chooses AtMakeDurable, the application keeps EachSave.
void SetSaveDurability(TSaveDurability d);
TSaveDurability SaveDurability();

// Makes every save committed so far (with AtMakeDurable) durable: the new files flushed (their
// writeback started together, then each waited for), renamed into place, and their folders
// flushed once each. Returns
// the saves that failed on the way, by the name given to the writer, with the reason; those
// did not replace anything. A save committed before a call that did not list it survives a
// crash of the machine under its name. Safe to call from any thread; cheap when nothing waits.
struct TSaveFailure {
  std::string Name, Reason;
};
std::vector<TSaveFailure> MakeSavesDurable();

class TVXSafeFileWriter {
public:
  // Throws EFileError when the target cannot be written: a folder, a socket, a link chain that
  // does not end, a read-only file, a FIFO without a reader, no room for the temporary file.
  explicit TVXSafeFileWriter(const std::filesystem::path& target);
  ~TVXSafeFileWriter();
  TVXSafeFileWriter(const TVXSafeFileWriter&) = delete;
  TVXSafeFileWriter& operator=(const TVXSafeFileWriter&) = delete;

  // Where the encoder writes (a seekable file).
  TStream& Stream();
  // The name written to in the end: the target with its links followed.
  const std::filesystem::path& Target() const { return target_; }
  // True when the target is written through (not a regular file).
  bool WritesThrough() const { return plan_ == TPlan::Through; }
  // True when an existing regular file is overwritten in place (see above).
  bool WritesInPlace() const { return plan_ == TPlan::InPlace; }
  // The first write failure of the stream as a message ("Cannot write "x": no space left on
  // the device"); empty when none. Encoders that swallow the exception leave it here.
  std::string WriteFailure() const;
  // Puts the new content in the target's place. Throws EFileError on failure; a target that is
  // replaced is then unchanged.
  void Commit();

private:
  enum class TPlan { Replace, InPlace, Through };
  void OpenThrough(int fd);
  void OpenReplacement();
  void OpenSpool(bool inTargetFolder);
  void CommitReplacement();
  void CopySpoolTo(int fd, bool regular);
  void NameHidden();

  std::filesystem::path given_, target_, dir_, named_;
  std::unique_ptr<TStream> stream_;
  int spool_ = -1;   // the descriptor inside stream_
  int dest_ = -1;    // the target, open, for InPlace and Through
  TPlan plan_ = TPlan::Replace;
  bool anonymous_ = false;
  bool committed_ = false;
  unsigned mode_ = 0644;
  unsigned uid_ = 0, gid_ = 0;
};

// The name a path finally refers to, its symbolic links followed (also a dangling last
// one). Throws EFileError for a chain of more than 40 links.
std::filesystem::path FollowLinks(const std::filesystem::path& path);
