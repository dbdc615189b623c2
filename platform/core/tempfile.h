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
  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  // The name the file had when created (it no longer exists in the folder).
  const std::filesystem::path& FileName() const { return name_; }

  bool SetSize(std::int64_t size);
  std::int64_t Size() const;
  // Positional I/O of exactly n bytes; false on any short read or write.
  bool ReadAt(void* buf, std::size_t n, std::int64_t pos) const;
  bool WriteAt(const void* buf, std::size_t n, std::int64_t pos);

private:
  int fd_ = -1;
  std::filesystem::path name_;
};

// The directory temporary files go to: dir when not empty, else $TMPDIR, else /tmp.
std::filesystem::path TemporaryDirectory(const std::filesystem::path& dir = {});
// The next candidate name: DESCRIPTOR-XXXXXXXX.tmp with a random number below 2147483647.
std::string MakeTemporaryName(const std::string& descriptor);
