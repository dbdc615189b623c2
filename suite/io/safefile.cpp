#include "suite/io/safefile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/core/tempfile.h"
#include "suite/bitmap/vxxBitmaps.h"

namespace fs = std::filesystem;

namespace {

mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

[[noreturn]] void Fail(const char* what, const fs::path& p, int err) {
  throw EFileError(std::string(what) + " " + Quoted(p) + ": " + FileErrorText(err));
}

[[noreturn]] void Fail(const char* what, const fs::path& p, const char* why) {
  throw EFileError(std::string(what) + " " + Quoted(p) + ": " + why);
}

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

// The file the encoder writes: a temporary file of ours, shown under the target's name in
// messages. The first failing write is kept, for encoders that report only "failed".
class TSpoolStream : public TFileStream {
public:
  TSpoolStream(int fd, const fs::path& shown) : TFileStream(fd, shown) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    try {
      if (const std::int64_t limit = TempFileWriteLimit(); limit >= 0 && Position() + count > limit) {
        errno = ENOSPC;
        throw EFileError("Write error on " + Quoted(FileName()) + ": " + FileErrorText(ENOSPC));
      }
      return TFileStream::Write(buffer, count);
    } catch (const EFileError& e) {
      if (failure_.empty()) failure_ = e.what();
      throw;
    }
  }
  const std::string& Failure() const { return failure_; }

private:
  std::string failure_;
};

// The folders whose leftovers this process has removed already: a folder is swept the first
// time a save goes into it (keyed by device, inode and name, so a new folder that reuses an
// inode number is swept again).
void SweepFolderOnce(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  static std::mutex m;
  static std::set<std::tuple<dev_t, ino_t, std::string>> swept;
  {
    std::lock_guard lock(m);
    std::error_code ec;
    const fs::path where = fs::absolute(dir, ec);
    if (!swept.emplace(st.st_dev, st.st_ino, (ec ? dir : where).lexically_normal().string()).second) return;
  }
  RemoveStaleTempFiles(dir);
}

// Saves committed with AtMakeDurable since the last MakeSavesDurable: the files that wait
// under a hidden name for their rename, and the files written in place.
std::atomic<int> gDurability{int(TSaveDurability::EachSave)};
struct TWaitingSave {
  std::string given;
  fs::path hidden, target;  // hidden empty: written in place, nothing to rename
};
std::mutex gPendingMutex;
std::vector<TWaitingSave> gWaiting;

void WaitForDurability(TWaitingSave save) {
  std::lock_guard lock(gPendingMutex);
  gWaiting.push_back(std::move(save));
}

void SyncFolder(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

void SetSaveDurability(TSaveDurability d) { gDurability.store(int(d)); }
TSaveDurability SaveDurability() { return TSaveDurability(gDurability.load()); }

std::vector<TSaveFailure> MakeSavesDurable() {
  std::vector<TWaitingSave> waiting;
  {
    std::lock_guard lock(gPendingMutex);
    waiting.swap(gWaiting);
  }
  // Each file is flushed on its own (a flush of the whole file system would also wait for
  // everything other programs have written to it), several at once, so that the file system
  // commits their metadata together; their writeback started when they were saved.
  std::vector<int> flushErr(waiting.size(), 0);
  std::atomic<std::size_t> next{0};
  auto flushSome = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < waiting.size();) {
      const fs::path& name = waiting[i].hidden.empty() ? waiting[i].target : waiting[i].hidden;
      const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      flushErr[i] = fd < 0 || ::fsync(fd) != 0 ? (errno ? errno : EIO) : 0;
      if (fd >= 0) ::close(fd);
    }
  };
  {
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min<std::size_t>(waiting.size(), 8); ++t) helpers.emplace_back(flushSome);
    flushSome();
    for (std::thread& t : helpers) t.join();
  }
  std::vector<TSaveFailure> failed;
  std::set<fs::path> folders;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const TWaitingSave& w = waiting[i];
    if (flushErr[i] != 0) {
      // Not known to be on the disk: nothing is put in place.
      failed.push_back({w.given, "cannot flush the new file to the disk: " + FileErrorText(flushErr[i])});
      if (!w.hidden.empty()) ::unlink(w.hidden.c_str());
      continue;
    }
    if (!w.hidden.empty() && ::rename(w.hidden.c_str(), w.target.c_str()) != 0) {
      failed.push_back({w.given, "cannot replace file " + Quoted(w.target) + ": " + FileErrorText(errno)});
      ::unlink(w.hidden.c_str());
      continue;
    }
    folders.insert(w.target.has_parent_path() ? w.target.parent_path() : fs::path("."));
  }
  for (const fs::path& f : folders) SyncFolder(f);
  return failed;
}

fs::path FollowLinks(const fs::path& path) {
  fs::path p = path;
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return p;
    const fs::path next = to.is_absolute() ? to : (p.parent_path() / to).lexically_normal();
    // The links of /proc/self/fd and the like name what they reach in words ("pipe:[1234]")
    // that are no path; the kernel still follows them, so the walk ends at the link itself.
    struct stat reached {};
    if (::lstat(next.c_str(), &reached) != 0 && ::stat(p.c_str(), &reached) == 0) return p;
    p = next;
  }
  Fail("Cannot create file", path, ELOOP);
}

TVXSafeFileWriter::TVXSafeFileWriter(const fs::path& target) : given_(target), target_(FollowLinks(target)) {
  dir_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  // Opened without creating, truncating or waiting: whether an existing target may be written
  // at all, what it is, and a descriptor for writing in place or through. A FIFO opened for
  // writing without blocking fails with ENXIO while nobody has it open for reading.
  const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int openErr = errno;
  struct stat st {};
  if (fd < 0) {
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (!exists) {
      mode_ = DefaultFileMode();
      OpenReplacement();
      return;
    }
    if (S_ISDIR(st.st_mode)) Fail("Cannot create file", target, "it is a folder");
    if (S_ISFIFO(st.st_mode) && openErr == ENXIO)
      Fail("Cannot write to", target, "nobody is reading from the pipe (a FIFO without a reader)");
    if (S_ISSOCK(st.st_mode)) Fail("Cannot create file", target, "it is a socket");
    if (S_ISREG(st.st_mode) && openErr == ETXTBSY) {
      // a running program: it cannot be opened for writing, but a rename replaces it
      mode_ = st.st_mode & 07777;
      OpenReplacement();
      return;
    }
    if (S_ISREG(st.st_mode) && (openErr == EACCES || openErr == EPERM) && (st.st_mode & 0222) == 0)
      Fail("Cannot save over", target, "the file is read-only");
    Fail(S_ISREG(st.st_mode) ? "Cannot save over" : "Cannot write to", target, openErr);
  }
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Fail("Cannot create file", target, err);
  }
  if (!S_ISREG(st.st_mode)) {
    OpenThrough(fd);
    return;
  }
  // Root may open any file; one without a single write permission bit was made read-only on
  // purpose and is refused as it would be to everyone else.
  if (::geteuid() == 0 && (st.st_mode & 0222) == 0) {
    ::close(fd);
    Fail("Cannot save over", target, "the file is read-only");
  }
  dest_ = fd;
  mode_ = st.st_mode & 07777;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
  // A new file in the file's place would not be the file its other names see.
  if (st.st_nlink > 1) plan_ = TPlan::InPlace;
  OpenReplacement();
}

void TVXSafeFileWriter::OpenThrough(int fd) {
  plan_ = TPlan::Through;
  dest_ = fd;
  // From here on writes may wait for the reader like any writer to a pipe.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The new content is complete before the first byte goes out: formats that go back to
  // fill in offsets cannot do that on a pipe, and a failed encoding sends nothing.
  OpenSpool(false);
}

void TVXSafeFileWriter::OpenReplacement() {
  if (plan_ == TPlan::InPlace) {
    OpenSpool(true);
    return;
  }
  try {
    OpenSpool(true);
  } catch (const EFileError&) {
    // A folder that takes no new file: an existing file we may write is written in place.
    if (dest_ < 0) throw;
    plan_ = TPlan::InPlace;
    OpenSpool(false);
  }
}

void TVXSafeFileWriter::OpenSpool(bool inTargetFolder) {
  int fd = -1;
  if (inTargetFolder) {
    SweepFolderOnce(dir_);
#ifdef O_TMPFILE
    if (NamelessTempFiles()) fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd >= 0) {
      anonymous_ = true;
    } else if (plan_ == TPlan::InPlace) {
      OpenSpool(false);  // the copy need not have a name in the folder
      return;
    } else {
      fd = CreateOwnedTempFile(dir_, "." + target_.filename().string(), named_);
    }
    if (fd < 0) Fail("Cannot create file", target_, errno);
  } else {
    TTemporaryFile tmp;
    if (!tmp.Create("~vxsave", VXGlobalSettings().TempPath)) {
      const int err = errno;
      Fail("Cannot write", target_,
           ("no room for the new content in the temporary folder " + Quoted(TemporaryDirectory(VXGlobalSettings().TempPath)) +
            ": " + FileErrorText(err)).c_str());
    }
    fd = tmp.Release();
  }
  spool_ = fd;
  stream_ = std::make_unique<TSpoolStream>(fd, target_);
}

TVXSafeFileWriter::~TVXSafeFileWriter() {
  stream_.reset();
  if (dest_ >= 0) ::close(dest_);
  if (!committed_ && !named_.empty()) ::unlink(named_.c_str());
}

TStream& TVXSafeFileWriter::Stream() { return *stream_; }

std::string TVXSafeFileWriter::WriteFailure() const {
  return stream_ ? static_cast<const TSpoolStream&>(*stream_).Failure() : std::string();
}

void TVXSafeFileWriter::Commit() {
  if (committed_) return;
  switch (plan_) {
    case TPlan::Through:
      CopySpoolTo(dest_, false);  // a pipe or device has no fsync
      break;
    case TPlan::InPlace:
      CopySpoolTo(dest_, true);
      if (SaveDurability() == TSaveDurability::EachSave) {
        if (::fsync(dest_) != 0) Fail("Cannot write", target_, errno);
      } else {
        WaitForDurability({given_.string(), {}, target_});
      }
      break;
    case TPlan::Replace:
      CommitReplacement();
      return;
  }
  committed_ = true;
}

void TVXSafeFileWriter::CommitReplacement() {
  const bool eachSave = SaveDurability() == TSaveDurability::EachSave;
  struct stat own {};
  if (dest_ >= 0 && ::fstat(spool_, &own) == 0 && (own.st_uid != uid_ || own.st_gid != gid_)) {
    // The replacement keeps the file's owner and group (root can give any; a user only a
    // group of theirs). Where that is refused, the file is written in place instead, so that
    // it stays the owner's file.
    if (::fchown(spool_, uid_t(uid_), gid_t(gid_)) != 0) {
      if (!named_.empty() && ::unlink(named_.c_str()) == 0) named_.clear();  // the copy needs no name
      plan_ = TPlan::InPlace;
      Commit();
      return;
    }
  }
  // After fchown, which clears the set-user-ID and set-group-ID bits.
  if (::fchmod(spool_, mode_t(mode_)) != 0) {
    // keep the private mode when the file system refuses
  }
  if (!eachSave) {
    // Under a hidden name until MakeSavesDurable has the data on the disk; its writeback starts
    // now, without waiting, so that the flush later finds it mostly done.
    ::sync_file_range(spool_, 0, 0, SYNC_FILE_RANGE_WRITE);
    NameHidden();
    committed_ = true;
    WaitForDurability({given_.string(), named_, target_});
    return;
  }
  // The data is on the disk before a name, new or replaced, points at it.
  if (::fsync(spool_) != 0) Fail("Cannot write", target_, errno);
  const std::string proc = "/proc/self/fd/" + std::to_string(spool_);
  if (anonymous_ && dest_ < 0 &&
      ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    committed_ = true;  // a new name, atomically: no hidden name, nothing to rename
  } else {
    NameHidden();
    if (::rename(named_.c_str(), target_.c_str()) != 0) Fail("Cannot replace file", target_, errno);
    committed_ = true;
  }
  SyncFolder(dir_);
}

// Gives a nameless new file a hidden name of ours in the target's folder (linkat cannot
// replace an existing name); a named one has it already.
void TVXSafeFileWriter::NameHidden() {
  if (!anonymous_ || !named_.empty()) return;
  const std::string proc = "/proc/self/fd/" + std::to_string(spool_);
  const std::size_t nameMax = FolderNameMax(dir_);
  for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
    const fs::path cand = dir_ / MakeOwnedTempName("." + target_.filename().string(), nameMax);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, cand.c_str(), AT_SYMLINK_FOLLOW) == 0) named_ = cand;
    else if (errno != EEXIST) break;
  }
  if (named_.empty()) Fail("Cannot create file", target_, errno);
}

void TVXSafeFileWriter::CopySpoolTo(int fd, bool regular) {
  struct stat st {};
  if (::fstat(spool_, &st) != 0) Fail("Cannot write", target_, errno);
  const off_t size = st.st_size;
  if (regular) {
    // Room for a longer file first, so that the copy does not stop halfway on a full disk.
    struct stat old {};
    if (::fstat(fd, &old) == 0 && size > old.st_size) {
      int r;
      while ((r = ::fallocate(fd, 0, old.st_size, size - old.st_size)) != 0 && errno == EINTR) {
      }
      if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int err = errno;
        if (::ftruncate(fd, old.st_size) != 0) {
          // the old length could not be put back; the old bytes themselves are untouched
        }
        Fail("Cannot write", target_, err);
      }
    }
  }
  std::vector<char> buf(std::size_t(1) << 20);
  bool inKernel = regular;  // copy_file_range, where both files allow it
  for (off_t at = 0; at < size;) {
    if (inKernel) {
      off_t in = at, out = at;
      const ssize_t n = ::copy_file_range(spool_, &in, fd, &out, std::size_t(size - at), 0);
      if (n > 0) {
        at += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        Fail("Cannot write", target_, errno);
      inKernel = false;
    }
    const ssize_t got = ::pread(spool_, buf.data(), std::min<std::size_t>(buf.size(), std::size_t(size - at)), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail("Cannot write", target_, got < 0 ? errno : EIO);
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = regular ? ::pwrite(fd, buf.data() + done, std::size_t(got - done), at + done)
                                : WriteNoSigpipe(fd, buf.data() + done, std::size_t(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("Cannot write", target_, n < 0 ? errno : EIO);
      done += n;
    }
    at += got;
  }
  if (regular && ::ftruncate(fd, size) != 0) Fail("Cannot write", target_, errno);
}
