#pragma once
// Temporary files in the configured folder or the system temporary directory, mode 0600,
// that the operating system removes when the handle closes, also after a crash. Where the
// file system allows, the file never has a name (O_TMPFILE); elsewhere it is created
// exclusively as DESCRIPTOR-XXXXXXXX.tmp (eight upper-case hex digits) and unlinked at once.
// Nobody else can open them by name.
#include <cstdint>
#include <filesystem>
#include <string>

class TTemporaryFile {
public:
  TTemporaryFile() = default;
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  TTemporaryFile(TTemporaryFile&& o) noexcept;
  TTemporaryFile& operator=(TTemporaryFile&& o) noexcept;
  ~TTemporaryFile();

  // Creates a new file in dir (empty: the system temporary directory). False on failure.
  bool Create(const std::string& descriptor, const std::filesystem::path& dir = {});
  void Close();
  // Hands the descriptor over to the caller, who closes it; the file is then no longer ours.
  int Release();
  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  // The name the file had when created (it no longer exists in the folder).
  const std::filesystem::path& FileName() const { return name_; }

  bool SetSize(std::int64_t size);
  // Reserves disk space for the first size bytes, so that later writes cannot run out of
  // it. False only when the file system says there is no room; true where it cannot
  // reserve at all (the writes are checked then).
  bool Reserve(std::int64_t size);
  std::int64_t Size() const;
  // Positional I/O of exactly n bytes; false on any short read or write.
  bool ReadAt(void* buf, std::size_t n, std::int64_t pos) const;
  bool WriteAt(const void* buf, std::size_t n, std::int64_t pos);

private:
  int fd_ = -1;
  std::filesystem::path name_;
};

// For tests: writes to temporary files (and to the files a save writes its new content to)
// that would end beyond bytes fail as on a full disk (ENOSPC); a negative value (the
// default) lifts the limit.
void SetTempFileWriteLimit(std::int64_t bytes);
std::int64_t TempFileWriteLimit();

// Whether files without a name (O_TMPFILE) are tried at all. On by default; off when the
// environment variable VX_NO_NAMELESS_TEMPFILES is set to 1 or after SetNamelessTempFiles(false),
// which makes every temporary file take the named path that file systems such as NFS,
// vfat or exFAT need (tests force that path this way).
bool NamelessTempFiles();
void SetNamelessTempFiles(bool allowed);

// A named temporary file that a crash may leave behind must be recognisable as ours: its
// name is PREFIX.vx-HOST-PID-XXXXXXXX.tmp (host and process id of its creator, eight
// upper-case hex digits). The prefix is cut (at a character boundary) where the whole name
// would be longer than nameMax bytes, so that a temporary name exists for every name the
// folder accepts. CreateOwnedTempFile creates one exclusively (mode 0600) in dir and returns
// its descriptor (-1 with errno on failure) and name.
std::string MakeOwnedTempName(const std::string& prefix, std::size_t nameMax = 255);
int CreateOwnedTempFile(const std::filesystem::path& dir, const std::string& prefix, std::filesystem::path& name);
// The longest file name the folder dir takes (pathconf), 255 where it cannot be told.
std::size_t FolderNameMax(const std::filesystem::path& dir);
// Removes the files of CreateOwnedTempFile in dir whose creator ran on this host and no
// longer exists. Returns how many were removed; errors are ignored.
int RemoveStaleTempFiles(const std::filesystem::path& dir);

// Why a file operation failed, in words for a message: the strerror text, with the causes a
// user can act on said plainly ("no space left on the device", "the reading end of the pipe
// was closed", ...).
std::string FileErrorText(int err);

// The directory temporary files go to: dir when not empty, else $TMPDIR, else /tmp.
std::filesystem::path TemporaryDirectory(const std::filesystem::path& dir = {});
// The next candidate name: DESCRIPTOR-XXXXXXXX.tmp with a random number below 2147483647.
std::string MakeTemporaryName(const std::string& descriptor);
