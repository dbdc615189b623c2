#pragma once
// Byte streams for the codecs: an abstract TStream, a file stream, a memory stream, a
// counting stream that keeps no data, and a buffered bounded reader for decoders.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/exception.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position. Throws EFileError when impossible.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Exactly count bytes or EFileError ("Stream read error" / "Stream write error").
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes (count <= 0: everything from the position to the end) from source.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

enum class TFileMode {
  fmOpenRead,        // existing file, read only, shared for reading
  fmCreate,          // create or truncate, read-write
  fmCreateExclusive, // create a new file (fails if it exists), mode 0600, read-write
  fmOpenReadWrite    // existing file, read-write
};

// A file opened through the operating system; failures throw EFileError.
class TFileStream : public TStream {
public:
  TFileStream(const std::filesystem::path& name, TFileMode mode);
  // Takes over an open descriptor (closed by the stream); name is for messages.
  TFileStream(int fd, const std::filesystem::path& name) : fd_(fd), name_(name) {}
  ~TFileStream() override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  int Handle() const { return fd_; }
  const std::filesystem::path& FileName() const { return name_; }
  // Flushes the data to the disk (fsync). Throws EFileError on failure.
  void Flush();
  void Close();

private:
  int fd_ = -1;
  std::filesystem::path name_;
};

// A stream over a growable memory buffer.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  TMemoryStream(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return std::int64_t(data_.size()); }
  const std::vector<std::uint8_t>& Data() const { return data_; }
  std::vector<std::uint8_t>& Data() { return data_; }
  void Clear() { data_.clear(); pos_ = 0; }
  bool LoadFromFile(const std::filesystem::path& name);

private:
  std::vector<std::uint8_t> data_;
  std::int64_t pos_ = 0;
};

// A read-only stream over borrowed memory (no copy).
class TBorrowedMemoryStream : public TStream {
public:
  TBorrowedMemoryStream(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(std::int64_t(size)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return size_; }

private:
  const std::uint8_t* data_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
};

// Counts the bytes written and keeps none (to learn the size of an encoding).
class TCountingStream : public TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return size_; }

private:
  std::int64_t size_ = 0, pos_ = 0;
};

// Buffered reader over a stream for decoders, 64 KiB by default. It never reads past the
// end of the data: a read beyond it delivers zeros and sets Eof(), so a decoder checks
// Eof() (or Remaining()) instead of trusting its header. The stream position is undefined
// while the reader works; Release() puts it back right after the last byte consumed.
class TVXReader {
public:
  explicit TVXReader(TStream& s, std::size_t bufferSize = 65536);
  ~TVXReader() { Release(); }
  TVXReader(const TVXReader&) = delete;
  TVXReader& operator=(const TVXReader&) = delete;

  // Bytes from the start of the reading to the current position, and total/left.
  std::int64_t Position() const { return consumed_ + std::int64_t(pos_); }
  std::int64_t Size() const { return size_; }
  std::int64_t Remaining() const { return size_ - Position(); }
  bool Eof() const { return eof_; }

  // Reads exactly n bytes; on a short read fills the rest with zeros, sets Eof and returns false.
  bool Read(void* dst, std::size_t n);
  bool Skip(std::int64_t n);
  // Moves to offset from the start of the reading (within the data). False when outside.
  bool SeekTo(std::int64_t offset);
  std::uint8_t U8();
  std::uint16_t U16LE();
  std::uint32_t U32LE();
  std::uint16_t U16BE();
  std::uint32_t U32BE();
  // Next byte without consuming; -1 at the end.
  int Peek();
  void Release();

private:
  bool Fill();
  TStream& s_;
  std::int64_t start_ = 0;     // stream position where the reading began
  std::int64_t size_ = 0;      // bytes available from start_
  std::int64_t consumed_ = 0;  // bytes before buf_[0]
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool released_ = false;
};

// Buffered writer for encoders; throws EFileError when the stream takes fewer bytes.
class TVXWriter {
public:
  explicit TVXWriter(TStream& s, std::size_t bufferSize = 65536) : s_(s) { buf_.reserve(bufferSize); cap_ = bufferSize; }
  ~TVXWriter();
  TVXWriter(const TVXWriter&) = delete;
  TVXWriter& operator=(const TVXWriter&) = delete;
  void Write(const void* src, std::size_t n);
  void U8(std::uint8_t v) { Write(&v, 1); }
  void U16LE(std::uint16_t v);
  void U32LE(std::uint32_t v);
  void Text(const std::string& t) { Write(t.data(), t.size()); }
  void Flush();

private:
  TStream& s_;
  std::vector<std::uint8_t> buf_;
  std::size_t cap_;
};
