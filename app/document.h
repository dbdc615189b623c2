#pragma once
// TDocument: the image the window works on, as a file, apart from the widgets. It holds the
// file's name (the bytes the file system knows it by, which need not be UTF-8), whether its
// last reset failed (so that "Save" would replace a file with what it did not read), whether a
// read is under way, and a number that changes whenever the image is replaced by an open or a
// reset, so that a job's result goes only to the image it started from. The reads and writes
// themselves run on a file job's thread (filejob.h) through ReadImage and WriteImage; every
// operation returns "" on success, else the reason in words for a message.
#include <cstdint>
#include <filesystem>
#include <string>

class TVistrelIO;

class TDocument {
public:
  const std::filesystem::path& FileName() const { return fFileName; }
  bool HasFile() const { return !fFileName.empty(); }
  // The last reset of the file failed (a failed open leaves the document as it was).
  bool Unread() const { return fUnread; }
  // An open or a reset is reading the file.
  bool Reading() const { return fReading; }
  // An image was read from the file and is shown: the commands that work on it may run.
  bool HasImage() const { return HasFile() && !fUnread && !fReading; }
  std::uint64_t Generation() const { return fGeneration; }

  // Why name cannot be opened as an image file, found without opening it (a FIFO would wait
  // for a writer): "" for a regular file.
  static std::string WhyNotAFile(const std::filesystem::path& name);

  // The start of an open of name: a regular file is read while the document stays as it is;
  // anything else (missing, a folder, a FIFO) is refused.
  std::string BeginOpen(const std::filesystem::path& name);
  // The end of the read an open began: read (why is ""), name becomes the document's file and
  // its image replaces the one shown; not read, the document is left as it was.
  void EndOpen(const std::filesystem::path& name, const std::string& why);
  // The start of a read of the document's file again; the image shown is replaced.
  std::string BeginReset();
  // The end of the read a reset began, with its outcome.
  void EndRead(const std::string& why);
  // The end of a reset's read that was stopped: the document is as it was before it.
  void CancelRead() { fReading = false; }
  // Why "Save" must not write over the document's file: it never creates a file, never
  // replaces one that could not be read, nor a file in a format only read here.
  std::string WhyNotSave() const;
  // A "SaveAs..." under name succeeded: name is the document's file from now on.
  void SavedAs(const std::filesystem::path& name);

  // Loads name (its format from its extension, then from its content) into io's bitmap.
  static std::string ReadImage(TVistrelIO& io, const std::filesystem::path& name);
  // Writes io's bitmap under name, in the format of its extension.
  static std::string WriteImage(TVistrelIO& io, const std::filesystem::path& name);

private:
  std::filesystem::path fFileName;
  bool fUnread = false;
  bool fReading = false;
  std::uint64_t fGeneration = 0;
};
