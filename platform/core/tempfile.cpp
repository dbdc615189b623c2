#include "platform/core/tempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::filesystem::path TemporaryDirectory(const fs::path& dir) {
  if (!dir.empty()) return dir;
  if (const char* t = std::getenv("TMPDIR"); t && *t) return fs::path(t);
  return fs::path("/tmp");
}

std::string MakeTemporaryName(const std::string& descriptor) {
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> dist(0, 2147483646u);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", dist(gen));
  return (descriptor.empty() ? std::string("~vxtemp") : descriptor) + "-" + hex + ".tmp";
}

TTemporaryFile::TTemporaryFile(TTemporaryFile&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }

TTemporaryFile& TTemporaryFile::operator=(TTemporaryFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    o.fd_ = -1;
  }
  return *this;
}

TTemporaryFile::~TTemporaryFile() { Close(); }

bool TTemporaryFile::Create(const std::string& descriptor, const fs::path& dir) {
  Close();
  const fs::path folder = TemporaryDirectory(dir);
#ifdef O_TMPFILE
  // A file that never has a name: nobody can open it, and it cannot outlive the handle.
  int tfd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (tfd >= 0) {
    fd_ = tfd;
    name_ = folder / MakeTemporaryName(descriptor);  // what it would have been called
    return true;
  }
#endif
  // File systems without nameless files: an exclusive name, removed at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = folder / MakeTemporaryName(descriptor);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(name.c_str());  // gone from the folder; the data lives until the handle closes
      fd_ = fd;
      name_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;  // drawn again only when the name is taken
  }
  return false;
}

void TTemporaryFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TTemporaryFile::SetSize(std::int64_t size) {
  return fd_ >= 0 && size >= 0 && ::ftruncate(fd_, size) == 0;
}

std::int64_t TTemporaryFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool TTemporaryFile::ReadAt(void* buf, std::size_t n, std::int64_t pos) const {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, n, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r; n -= std::size_t(r); pos += r;
  }
  return true;
}

bool TTemporaryFile::WriteAt(const void* buf, std::size_t n, std::int64_t pos) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::pwrite(fd_, p, n, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r; n -= std::size_t(r); pos += r;
  }
  return true;
}
