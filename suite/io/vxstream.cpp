/*
 * Gives byte access to files, growable memory and borrowed memory, counts bytes without storing
 * them, and adds a buffered reader and writer on top of such streams. Read and Write report how
 * much they moved; ReadBuffer and WriteBuffer turn a short count into EFileError. The reader
 * instead fills missing data with zeros and sets eof_, so a parser can read several fields and
 * check once. Reader and writer keep bytes of their own, so the stream beneath is out of step with
 * them until Release or Flush has run.
 */
#include "suite/io/vxstream.h"

#include "platform/core/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
// Takes its reason from errno, so call it right after the failed system call, before another call
// can overwrite the value.
std::string ErrText(const std::string& what, const std::filesystem::path& name) {
  return what + " \"" + name.string() + "\": " + FileErrorText(errno);
}
}  // namespace

// Measures by seeking to the end and back, so the stream must be seekable; the caller's position
// is restored.
std::int64_t TStream::Size() {
  const std::int64_t pos = Position();
  const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EFileError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EFileError("Stream write error");
}

// A count of zero or less copies until the source ends; a positive count must be met in full or it
// throws, after the bytes that did arrive were written. Copying starts at the source's current
// position, without a rewind: 100000 bytes go as 65536 and then 34464.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  std::vector<std::uint8_t> buf(1 << 16);
  std::int64_t done = 0;
  for (;;) {
    std::int64_t want = std::int64_t(buf.size());
    if (count > 0) want = std::min(want, count - done);
    if (want <= 0) break;
    const std::int64_t got = source.Read(buf.data(), want);
    if (got <= 0) break;
    WriteBuffer(buf.data(), got);
    done += got;
  }
  if (count > 0 && done != count) throw EFileError("Stream read error");
  return done;
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::filesystem::path& name, TFileMode mode) : name_(name) {
  // Keeps the descriptor from leaking into programs started with exec.
  int flags = O_CLOEXEC;
  mode_t perm = 0666;
  switch (mode) {
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    // O_EXCL makes the open fail when the name already exists, so an existing file is never
    // truncated here; 0600 keeps the new file private to its owner.
    case TFileMode::fmCreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; perm = 0600; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
  }
  fd_ = ::open(name.c_str(), flags, perm);
  if (fd_ < 0) {
    throw EFileError(ErrText(mode == TFileMode::fmOpenRead || mode == TFileMode::fmOpenReadWrite
                                 ? "Cannot open file" : "Cannot create file", name));
  }
  // POSIX lets a directory be opened read-only and fails only at the first read, so it is refused
  // here.
  if (mode == TFileMode::fmOpenRead) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      // The destructor does not run when a constructor throws, hence the close by hand. errno is
      // set after it because fstat succeeded and left no reason for ErrText to report.
      fd_ = -1;
      errno = EISDIR;
      throw EFileError(ErrText("Cannot open file", name));
    }
  }
}

TFileStream::~TFileStream() { Close(); }

void TFileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Loops because the system may deliver less than asked for; a result below count therefore means
// the end of the file, while errors throw.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, p + done, std::size_t(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      // A signal arrived before any byte was moved; the same request is simply repeated.
      if (errno == EINTR) continue;
      throw EFileError(ErrText("Read error on", name_));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* p = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, std::size_t(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(ErrText("Write error on", name_));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd_, off_t(offset), whence);
  if (r < 0) throw EFileError(ErrText("Seek error on", name_));
  return std::int64_t(r);
}

// Asks the system for the size, so unlike the base version it does not move the file position.
std::int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EFileError(ErrText("Cannot query", name_));
  return std::int64_t(st.st_size);
}

// Waits until the system has passed the data to the device; on a closed stream it does nothing.
void TFileStream::Flush() {
  if (fd_ >= 0 && ::fsync(fd_) != 0) throw EFileError(ErrText("Cannot flush", name_));
}

// ---------------------------------------------------------------- memory streams

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || pos_ >= Size()) return 0;
  const std::int64_t n = std::min(count, Size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, std::size_t(n));
  pos_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the block, and resize zeroes any gap: with 10 bytes held and pos_
  // at 14, writing 4 gives 18 bytes, of which 10 to 13 are zero.
  if (pos_ + count > Size()) data_.resize(std::size_t(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, std::size_t(count));
  pos_ += count;
  return count;
}

// A position beyond the end is allowed: Read there returns 0 and Write fills the gap. A negative
// one throws and leaves pos_ as it was.
std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : Size();
  if (base + offset < 0) throw EFileError("Invalid stream position");
  pos_ = base + offset;
  return pos_;
}

bool TMemoryStream::LoadFromFile(const std::filesystem::path& name) {
  TFileStream f(name, TFileMode::fmOpenRead);
  data_.assign(std::size_t(f.Size()), 0);
  // Trims the block to what was really read, in case the file became shorter after its size was
  // taken.
  data_.resize(std::size_t(f.Read(data_.data(), std::int64_t(data_.size()))));
  pos_ = 0;
  return true;
}

// Copies straight out of data_, so that memory must stay valid for as long as the stream is read.
std::int64_t TBorrowedMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || pos_ >= size_) return 0;
  const std::int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, data_ + pos_, std::size_t(n));
  pos_ += n;
  return n;
}

std::int64_t TBorrowedMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size_;
  if (base + offset < 0) throw EFileError("Invalid stream position");
  pos_ = base + offset;
  return pos_;
}

std::int64_t TCountingStream::Write(const void*, std::int64_t count) {
  if (count <= 0) return 0;
  pos_ += count;
  // Size is the furthest point reached, not the sum of the writes: 100 bytes, a seek back to 10
  // and 4 more still give 100.
  size_ = std::max(size_, pos_);
  return count;
}

std::int64_t TCountingStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size_;
  if (base + offset < 0) throw EFileError("Invalid stream position");
  pos_ = base + offset;
  return pos_;
}

// ---------------------------------------------------------------- TVXReader

TVXReader::TVXReader(TStream& s, std::size_t bufferSize) : s_(s), buf_(std::max<std::size_t>(bufferSize, 16)) {
  // Reader offsets count from where the stream stood at construction, so an image embedded in a
  // larger stream starts at 0.
  start_ = s_.Position();
  size_ = std::max<std::int64_t>(0, s_.Size() - start_);
}

// buf_[0] lies at reader offset consumed_, and the stream beneath stands just after the len_
// buffered bytes. Unread bytes move to the front before more are fetched. The request is capped by
// size_: with 100 bytes and a 64-byte buffer, the fills ask for 64 and then 36.
bool TVXReader::Fill() {
  consumed_ += std::int64_t(pos_);
  const std::size_t keep = len_ - pos_;
  if (keep) std::memmove(buf_.data(), buf_.data() + pos_, keep);
  pos_ = 0;
  len_ = keep;
  const std::int64_t want = std::min<std::int64_t>(std::int64_t(buf_.size() - len_), size_ - consumed_ - std::int64_t(len_));
  if (want > 0) len_ += std::size_t(std::max<std::int64_t>(0, s_.Read(buf_.data() + len_, want)));
  return len_ > 0;
}

bool TVXReader::Read(void* dst, std::size_t n) {
  auto* d = static_cast<std::uint8_t*>(dst);
  while (n > 0) {
    if (pos_ == len_ && !Fill()) {
      // The missing tail is zeroed, so the integer readers never see uninitialised bytes: with
      // only 34 12 (hex) left, U32LE gives 0x1234.
      std::memset(d, 0, n);
      eof_ = true;
      return false;
    }
    const std::size_t k = std::min(n, len_ - pos_);
    std::memcpy(d, buf_.data() + pos_, k);
    pos_ += k;
    d += k;
    n -= k;
  }
  return true;
}

bool TVXReader::Skip(std::int64_t n) {
  if (n < 0) return SeekTo(Position() + n);
  return SeekTo(Position() + n);
}

bool TVXReader::SeekTo(std::int64_t offset) {
  if (offset < 0 || offset > size_) {
    eof_ = true;
    return false;
  }
  // A target inside the buffer only moves pos_: with consumed_ 64 and len_ 36, offset 70 gives
  // pos_ 6. The buffer's end counts too, since the next Fill continues exactly there.
  if (offset >= consumed_ && offset <= consumed_ + std::int64_t(len_)) {
    pos_ = std::size_t(offset - consumed_);
    return true;
  }
  s_.SetPosition(start_ + offset);
  consumed_ = offset;
  pos_ = len_ = 0;
  return true;
}

// Returns -1 at the end without setting eof_, so looking ahead does not count as a failed read.
int TVXReader::Peek() {
  if (pos_ == len_ && !Fill()) return -1;
  return buf_[pos_];
}

std::uint8_t TVXReader::U8() {
  if (pos_ < len_) return buf_[pos_++];
  std::uint8_t v;
  Read(&v, 1);
  return v;
}

std::uint16_t TVXReader::U16LE() {
  std::uint8_t b[2];
  Read(b, 2);
  return std::uint16_t(b[0] | (b[1] << 8));
}

std::uint32_t TVXReader::U32LE() {
  std::uint8_t b[4];
  Read(b, 4);
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would
  // overflow when shifted by 24.
  return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}

std::uint16_t TVXReader::U16BE() {
  std::uint8_t b[2];
  Read(b, 2);
  return std::uint16_t((b[0] << 8) | b[1]);
}

std::uint32_t TVXReader::U32BE() {
  std::uint8_t b[4];
  Read(b, 4);
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

// Undoes the read-ahead: with 64 bytes buffered and 10 used, the stream goes back to start_ + 10
// for its next user. Only the first call acts, and a failing seek is swallowed.
void TVXReader::Release() {
  if (released_) return;
  released_ = true;
  try {
    s_.SetPosition(start_ + Position());
  } catch (...) {
  }
}

// ---------------------------------------------------------------- TVXWriter

TVXWriter::~TVXWriter() {
  try {
    Flush();
  } catch (...) {
  }
}

void TVXWriter::Write(const void* src, std::size_t n) {
  // Flushing first keeps the bytes in order, also for blocks of cap_ or more, which bypass the
  // buffer. With cap_ 64 and 50 bytes held, 20 more send out the 50 and then wait in the buffer.
  if (buf_.size() + n > cap_) Flush();
  if (n >= cap_) {
    s_.WriteBuffer(src, std::int64_t(n));
    return;
  }
  const auto* p = static_cast<const std::uint8_t*>(src);
  buf_.insert(buf_.end(), p, p + n);
}

void TVXWriter::U16LE(std::uint16_t v) {
  const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
  Write(b, 2);
}

void TVXWriter::U32LE(std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  Write(b, 4);
}

void TVXWriter::Flush() {
  if (buf_.empty()) return;
  const std::int64_t n = std::int64_t(buf_.size());
  try {
    s_.WriteBuffer(buf_.data(), n);
  } catch (...) {
    buf_.clear();  // a failed write is not repeated by the destructor
    throw;
  }
  buf_.clear();
}
