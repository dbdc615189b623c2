/*
 * Hands out scratch files reached through a descriptor, and named files that can be traced to the
 * process that made them. TTemporaryFile::Create tries for a file without a name and otherwise
 * unlinks an exclusive one at once, so the data lives as long as the descriptor.
 * CreateOwnedTempFile leaves its file in the folder, under a name from which RemoveStaleTempFiles
 * later reads host and process id. The layout built by MakeOwnedTempName and that parsing must
 * therefore change together. The write limit and the nameless setting are process-wide atomics.
 */
#include "platform/core/tempfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <climits>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::filesystem::path TemporaryDirectory(const fs::path& dir) {
  if (!dir.empty()) return dir;
  // A TMPDIR that is set but empty counts as unset.
  if (const char* t = std::getenv("TMPDIR"); t && *t) return fs::path(t);
  return fs::path("/tmp");
}

std::string MakeTemporaryName(const std::string& descriptor) {
  // One generator per thread needs no lock. Names can still collide, so callers create with O_EXCL
  // and draw again.
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> dist(0, 2147483646u);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", dist(gen));
  return (descriptor.empty() ? std::string("~vxtemp") : descriptor) + "-" + hex + ".tmp";
}

namespace {

std::atomic<int>& NamelessSetting() {
  // The environment is read once, on the first use of the setting; later changes to the variable
  // have no effect.
  static std::atomic<int> v{[] {
    const char* e = std::getenv("VX_NO_NAMELESS_TEMPFILES");
    return (e && std::string(e) == "1") ? 0 : 1;
  }()};
  return v;
}

std::string HostName() {
  // Zero-filled and passed one byte short, so that a cut-off host name still ends in a null.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !*host) return "localhost";
  std::string h(host);
  // A slash would turn the temporary name into a path.
  for (char& c : h)
    if (c == '/') c = '_';
  return h;
}

constexpr const char* kOwnedMark = ".vx-";

// SetTempFileWriteLimit's bound; negative: none.
std::atomic<std::int64_t> gWriteLimit{-1};

}  // namespace

void SetTempFileWriteLimit(std::int64_t bytes) { gWriteLimit.store(bytes); }
std::int64_t TempFileWriteLimit() { return gWriteLimit.load(); }

bool NamelessTempFiles() { return NamelessSetting().load() != 0; }
void SetNamelessTempFiles(bool allowed) { NamelessSetting().store(allowed ? 1 : 0); }

std::string MakeOwnedTempName(const std::string& prefix, std::size_t nameMax) {
  thread_local std::mt19937 gen{std::random_device{}()};
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", unsigned(gen()));
  const std::string tail = kOwnedMark + HostName() + "-" + std::to_string(::getpid()) + "-" + hex + ".tmp";
  std::string head = prefix;
  if (head.size() + tail.size() > nameMax) {
    // The prefix gives way, not the tail, which the stale search needs whole: with nameMax 255 and
    // a tail of 30 bytes, 225 bytes of prefix stay.
    std::size_t keep = nameMax > tail.size() ? nameMax - tail.size() : 0;
    // never in the middle of a UTF-8 sequence
    while (keep > 0 && keep < head.size() && (static_cast<unsigned char>(head[keep]) & 0xC0) == 0x80) --keep;
    head.resize(std::min(keep, head.size()));
  }
  return head + tail;
}

std::size_t FolderNameMax(const fs::path& dir) {
  // pathconf gives -1 both on an error and for "no limit"; either way 255 is used.
  const long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? std::size_t(n) : 255;
}

std::string FileErrorText(int err) {
  switch (err) {
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "the disk quota is exceeded";
    case EPIPE: return "the reading end of the pipe was closed";
    case EFBIG: return "the file is larger than the file system allows";
    case EROFS: return "the file system is read-only";
    case EIO: return "an input/output error on the device";
    default: return std::strerror(err);
  }
}

int CreateOwnedTempFile(const fs::path& dir, const std::string& prefix, fs::path& name) {
  const std::size_t nameMax = FolderNameMax(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path cand = dir / MakeOwnedTempName(prefix, nameMax);
    const int fd = ::open(cand.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name = cand;
      return fd;
    }
    // Only a taken name is worth another draw; for other errors errno is left for the caller.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int RemoveStaleTempFiles(const fs::path& dir) {
  const std::string host = HostName();
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Parsed from the right: ...{kOwnedMark}HOST-PID-XXXXXXXX.tmp
    const std::string n = it->path().filename().string();
    // With at least 14 characters, hexAt is 2 or more and hexAt - 2 below cannot wrap around.
    if (n.size() < 14 || n.compare(n.size() - 4, 4, ".tmp") != 0) continue;
    const std::size_t hexAt = n.size() - 12;
    if (n[hexAt - 1] != '-') continue;
    bool hex = true;
    for (std::size_t i = hexAt; i < hexAt + 8; ++i) hex = hex && std::isxdigit(static_cast<unsigned char>(n[i]));
    if (!hex) continue;
    // Prefix and host may hold dashes themselves, so the search runs backwards. In
    // "a.vx-pc-1234-0A1B2C3D.tmp" hexAt is 13 and pidDash 7, which gives the four characters
    // "1234".
    const std::size_t pidDash = n.rfind('-', hexAt - 2);
    if (pidDash == std::string::npos) continue;
    const std::string pidText = n.substr(pidDash + 1, hexAt - 2 - pidDash);
    // Nine digits at most keep the number within a 32-bit pid_t and std::stol from throwing.
    if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string mark = std::string(kOwnedMark) + host;
    // The mark must end right before the process id's dash. Another host's process id says nothing
    // about the processes here, so its files stay.
    if (pidDash < mark.size() || n.compare(pidDash - mark.size(), mark.size(), mark) != 0) continue;
    const pid_t pid = pid_t(std::stol(pidText));
    // Process id 0 would make kill address the caller's own process group.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Only a process that certainly no longer exists; one we may not signal still runs.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (it->is_regular_file(ec) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

// The source gives up its descriptor, so that its destructor does not close the file now held
// here.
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
  // An earlier file is given up even when creating the new one fails.
  Close();
  const fs::path folder = TemporaryDirectory(dir);
#ifdef O_TMPFILE
  // A file that never has a name: nobody can open it, and it cannot outlive the handle.
  int tfd = !NamelessTempFiles() ? -1 : ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Whatever the reason for a failure here, the named way below is tried next.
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

// Close and the destructor then leave the descriptor alone, while FileName keeps its value.
int TTemporaryFile::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void TTemporaryFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TTemporaryFile::SetSize(std::int64_t size) {
  // Growing this way adds zeros without claiming disk space; Reserve does that.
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
    // Zero means the file ended before n bytes; buf may then be partly filled.
    if (r <= 0) return false;
    p += r; n -= std::size_t(r); pos += r;
  }
  return true;
}

bool TTemporaryFile::Reserve(std::int64_t size) {
  if (fd_ < 0 || size < 0) return false;
  // fallocate rejects a length of zero.
  if (size == 0) return true;
  int r;
  // Mode 0 also lengthens a shorter file to size, but never cuts a longer one.
  while ((r = ::fallocate(fd_, 0, 0, off_t(size))) != 0 && errno == EINTR) {
  }
  return r == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
}

bool TTemporaryFile::WriteAt(const void* buf, std::size_t n, std::int64_t pos) {
  // Checked before any byte is written. With a limit of 100, 60 bytes at position 40 pass and 61
  // fail.
  if (const std::int64_t limit = gWriteLimit.load(); limit >= 0 && pos + std::int64_t(n) > limit) {
    errno = ENOSPC;
    return false;
  }
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::pwrite(fd_, p, n, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // pwrite may take fewer bytes than asked, so the rest goes out in further rounds.
    p += r; n -= std::size_t(r); pos += r;
  }
  return true;
}
