#pragma once
// TDocument: the image the window works on, as a file, apart from the widgets. It holds the
// file's name (the bytes the file system knows it by, which need not be UTF-8), whether its
// last read failed (so that "Save" would replace a file with what it did not read), and a
// number that changes whenever the image is replaced by an open or a reset, so that a job's
// result goes only to the image it started from. It reads and writes through the full view's
// IO; every operation returns "" on success, else the reason in words for a message.
#include <cstdint>
#include <filesystem>
#include <string>

class TVistrelIO;

class TDocument {
public:
  explicit TDocument(TVistrelIO& io) : fIO(io) {}

  const std::filesystem::path& FileName() const { return fFileName; }
  bool HasFile() const { return !fFileName.empty(); }
  // The last open or reset of the file failed.
  bool Unread() const { return fUnread; }
  // An image was read from the file and is shown: the commands that work on it may run.
  bool HasImage() const { return HasFile() && !fUnread; }
  std::uint64_t Generation() const { return fGeneration; }

  // Why name cannot be opened as an image file, found without opening it (a FIFO would wait
  // for a writer): "" for a regular file.
  static std::string WhyNotAFile(const std::filesystem::path& name);

  // Loads name (its format from its extension, then from its content) into the IO's bitmap. A
  // regular file becomes the document's also when it cannot be read; anything else (missing, a
  // folder, a FIFO) is refused before anything changes.
  std::string Open(const std::filesystem::path& name);
  // Loads the document's file again.
  std::string Reset();
  // Writes the image over the document's file (in the format of its extension); never creates
  // a file and never replaces one that could not be read.
  std::string Save();
  // Writes the image under name, in the format of its extension; on success it becomes the
  // document's file.
  std::string SaveAs(const std::filesystem::path& name);

private:
  std::string Load(const std::filesystem::path& name);
  std::string Write(const std::filesystem::path& name);

  TVistrelIO& fIO;
  std::filesystem::path fFileName;
  bool fUnread = false;
  std::uint64_t fGeneration = 0;
};
