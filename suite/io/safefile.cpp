#include "suite/io/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace {

mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string Reason() { return std::strerror(errno); }

// A hidden name beside the target that does not exist yet.
fs::path CandidateName(const fs::path& dir, const fs::path& target, std::random_device& rd) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08X.tmp", unsigned(rd()));
  return dir / ("." + target.filename().string() + suffix);
}

}  // namespace

TVXSafeFileWriter::TVXSafeFileWriter(const fs::path& target) : target_(target) {
  std::error_code ec;
  // Saving through a symbolic link replaces the file it points to, not the link.
  if (fs::is_symlink(target_, ec)) {
    const fs::path resolved = fs::weakly_canonical(target_, ec);
    if (!ec) target_ = resolved;
  }
  dir_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw EFileError("Cannot create file \"" + target.string() + "\": it is a folder");
    mode_ = st.st_mode & 07777;
  } else {
    mode_ = DefaultFileMode();
  }
  int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    anonymous_ = true;
  } else {
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      const fs::path cand = CandidateName(dir_, target_, rd);
      fd = ::open(cand.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) named_ = cand;
      else if (errno != EEXIST) break;
    }
  }
  if (fd < 0) throw EFileError("Cannot create file \"" + target.string() + "\": " + Reason());
  stream_ = std::make_unique<TFileStream>(fd, target_);
}

TVXSafeFileWriter::~TVXSafeFileWriter() {
  stream_.reset();
  if (!committed_ && !named_.empty()) ::unlink(named_.c_str());
}

void TVXSafeFileWriter::Commit() {
  const int fd = stream_->Handle();
  if (::fchmod(fd, mode_t(mode_)) != 0) {
    // keep the private mode when the file system refuses
  }
  stream_->Flush();
  if (anonymous_) {
    // Give the nameless file a hidden name first: linkat cannot replace an existing name.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
      const fs::path cand = CandidateName(dir_, target_, rd);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, cand.c_str(), AT_SYMLINK_FOLLOW) == 0) named_ = cand;
      else if (errno != EEXIST) break;
    }
    if (named_.empty()) throw EFileError("Cannot create file \"" + target_.string() + "\": " + Reason());
  }
  if (::rename(named_.c_str(), target_.c_str()) != 0)
    throw EFileError("Cannot replace file \"" + target_.string() + "\": " + Reason());
  committed_ = true;
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
