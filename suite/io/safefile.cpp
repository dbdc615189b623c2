#include "suite/io/safefile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/tempfile.h"

namespace fs = std::filesystem;

namespace {

mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string Reason() { return std::strerror(errno); }

std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// A write to a pipe whose reader has gone must fail with EPIPE, not end the process:
// SIGPIPE is blocked for this thread during the write and a signal it raised is consumed.
ssize_t WriteNoSigpipe(int fd, const void* buf, std::size_t n) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  const ssize_t r = ::write(fd, buf, n);
  const int err = errno;
  if (r < 0 && err == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return r;
}

// The stream onto a target that is not a regular file: bytes go straight through. The
// position moves only forward; a seek elsewhere works only where the node allows it.
class TThroughStream : public TStream {
public:
  TThroughStream(int fd, fs::path name) : fd_(fd), name_(std::move(name)) {}
  ~TThroughStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    std::int64_t done = 0;
    auto* p = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
      const ssize_t n = WriteNoSigpipe(fd_, p + done, std::size_t(std::min<std::int64_t>(count - done, 1 << 30)));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EFileError("Write error on " + Quoted(name_) + ": " + Reason());
      }
      if (n == 0) break;
      done += n;
    }
    pos_ += done;
    end_ = std::max(end_, pos_);
    return done;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t want = origin == TSeekOrigin::soBeginning ? offset
                              : origin == TSeekOrigin::soCurrent ? pos_ + offset
                                                                 : end_ + offset;
    if (want == pos_) return pos_;
    if (want < 0 || ::lseek(fd_, off_t(want), SEEK_SET) < 0) {
      errno = ESPIPE;
      throw EFileError("Cannot seek on " + Quoted(name_) + ": it is not a regular file, and this format needs to go back");
    }
    pos_ = want;
    return pos_;
  }
  std::int64_t Size() override { return end_; }

private:
  int fd_;
  fs::path name_;
  std::int64_t pos_ = 0, end_ = 0;
};

}  // namespace

fs::path FollowLinks(const fs::path& path) {
  fs::path p = path;
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return p;
    p = to.is_absolute() ? to : (p.parent_path() / to).lexically_normal();
  }
  errno = ELOOP;
  throw EFileError("Cannot create file " + Quoted(path) + ": " + Reason());
}

TVXSafeFileWriter::TVXSafeFileWriter(const fs::path& target) : target_(FollowLinks(target)) {
  dir_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw EFileError("Cannot create file " + Quoted(target) + ": it is a folder");
    // A device, FIFO or socket: opened as it is (a FIFO waits for its reader, as cp does).
    // Neither created nor truncated: it exists and is not a file.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw EFileError("Cannot create file " + Quoted(target) + ": " + Reason());
    struct stat now {};
    if (::fstat(fd, &now) == 0 && !S_ISREG(now.st_mode)) {
      OpenThrough(fd);
      return;
    }
    ::close(fd);  // replaced by a regular file meanwhile: the atomic path below
  }
  mode_ = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : DefaultFileMode();
  OpenReplacement();
}

void TVXSafeFileWriter::OpenThrough(int fd) {
  direct_ = true;
  fd_ = fd;
  stream_ = std::make_unique<TThroughStream>(fd, target_);
}

void TVXSafeFileWriter::OpenReplacement() {
  int fd = -1;
#ifdef O_TMPFILE
  if (NamelessTempFiles()) fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd >= 0) {
    anonymous_ = true;
  } else {
    // The named fallback: what a process that died mid-save left here goes first.
    RemoveStaleTempFiles(dir_);
    fd = CreateOwnedTempFile(dir_, "." + target_.filename().string(), named_);
  }
  if (fd < 0) throw EFileError("Cannot create file " + Quoted(target_) + ": " + Reason());
  fd_ = fd;
  stream_ = std::make_unique<TFileStream>(fd, target_);
}

TVXSafeFileWriter::~TVXSafeFileWriter() {
  stream_.reset();
  if (!committed_ && !named_.empty()) ::unlink(named_.c_str());
}

void TVXSafeFileWriter::Commit() {
  if (direct_) {
    committed_ = true;  // everything went through already; a pipe or device has no fsync
    return;
  }
  if (::fchmod(fd_, mode_t(mode_)) != 0) {
    // keep the private mode when the file system refuses
  }
  static_cast<TFileStream&>(*stream_).Flush();
  if (anonymous_) {
    // Give the nameless file a hidden name first: linkat cannot replace an existing name.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
      const fs::path cand = dir_ / MakeOwnedTempName("." + target_.filename().string());
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, cand.c_str(), AT_SYMLINK_FOLLOW) == 0) named_ = cand;
      else if (errno != EEXIST) break;
    }
    if (named_.empty()) throw EFileError("Cannot create file " + Quoted(target_) + ": " + Reason());
  }
  if (::rename(named_.c_str(), target_.c_str()) != 0)
    throw EFileError("Cannot replace file " + Quoted(target_) + ": " + Reason());
  committed_ = true;
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
