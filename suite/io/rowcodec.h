#pragma once
// Row interfaces of the codecs: an image read from its top row down and written the same way, a
// few rows at a time, with no bitmap of the whole image.
//
// A row reader fills TIOParams as the format's whole-image reader does, gives the rows that
// reader would put into the bitmap and the colour profile it would give the bitmap itself (the
// IO's EndColorRead then does the rest, as after a whole-image read); a row writer writes the
// bytes that the format's whole-image writer writes for a bitmap of those rows and that
// profile with the same TIOParams. So the batch tool can pass
// rows from a reader through filters that work pixel by pixel into a writer and get the file of
// the whole-image path in a few megabytes.
//
// Rows are RowBytes(width, format) bytes each, without the bitmap's padding. One object serves
// one call at a time, from whichever thread. A false result is final and comes with Error();
// exceptions of the stream (EFileError) may pass through.
//
// Opening gives null when the format has no row interface, when this file or these rows need
// what only the whole-image path does (an interlaced or tiled file, an alpha plane, a palette,
// a conversion before writing), and when the header fails: the whole-image path then reads or
// writes the file, or gives the reason it cannot.
//
// A codec offers its interface through the OpenRowReader and OpenRowWriter of its format's
// declaration (format.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "suite/bitmap/colorprofile.h"
#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/vxstream.h"

// Bytes of one row of width pixels of pf, without padding.
std::size_t VXRowBytes(int width, TVXPixelFormat pf);

class TVXRowReader {
public:
  TVXRowReader(int width, int height, TVXPixelFormat pf) : fWidth(width), fHeight(height), fFormat(pf) {}
  virtual ~TVXRowReader() = default;
  TVXRowReader(const TVXRowReader&) = delete;
  TVXRowReader& operator=(const TVXRowReader&) = delete;

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  TVXPixelFormat PixelFormat() const { return fFormat; }
  std::size_t RowBytes() const { return VXRowBytes(fWidth, fFormat); }
  // The next count rows, top down, into rows[0..count-1].
  virtual bool ReadRows(std::uint8_t* const* rows, int count) = 0;
  // After the last row: the end of the image as the whole-image reader checks it.
  virtual bool Finish() { return true; }
  const std::string& Error() const { return fError; }
  // The profile the whole-image reader sets on the bitmap itself (beside InputICCProfile).
  const TVXColorProfile& Profile() const { return fProfile; }
  // Memory the decoder holds beside the rows it hands out (a progressive JPEG's coefficients).
  virtual std::uint64_t WorkBytes() const { return 0; }

protected:
  TVXColorProfile fProfile;
  bool Fail(const std::string& why) {
    if (fError.empty()) fError = why.empty() ? "Read Error" : why;
    return false;
  }

private:
  int fWidth, fHeight;
  TVXPixelFormat fFormat;
  std::string fError;
};

class TVXRowWriter {
public:
  TVXRowWriter() = default;
  virtual ~TVXRowWriter() = default;
  TVXRowWriter(const TVXRowWriter&) = delete;
  TVXRowWriter& operator=(const TVXRowWriter&) = delete;

  // The next count rows, top down.
  virtual bool WriteRows(const std::uint8_t* const* rows, int count) = 0;
  // After the last row: the end of the file, everything handed to the stream.
  virtual bool Finish() = 0;
  const std::string& Error() const { return fError; }
  // Memory the encoder holds beside the rows it is given (a progressive JPEG's coefficients).
  virtual std::uint64_t WorkBytes() const { return 0; }

protected:
  bool Fail(const std::string& why) {
    if (fError.empty()) fError = why.empty() ? "Write Error" : why;
    return false;
  }

private:
  std::string fError;
};

// A row writer over an encoder class of the codec's own with WriteRows, Finish, WorkBytes and
// Error of the meanings above.
template <class TEncoder>
class TVXEncoderRowWriter : public TVXRowWriter {
public:
  explicit TVXEncoderRowWriter(std::unique_ptr<TEncoder> enc) : fEnc(std::move(enc)) {}
  bool WriteRows(const std::uint8_t* const* rows, int count) override {
    return fEnc->WriteRows(rows, count) || Fail(fEnc->Error());
  }
  bool Finish() override { return fEnc->Finish() || Fail(fEnc->Error()); }
  std::uint64_t WorkBytes() const override { return std::uint64_t(fEnc->WorkBytes()); }

private:
  std::unique_ptr<TEncoder> fEnc;
};

// Reads the image at the stream's position; fills params (ResetInfo done by the caller).
using TVXRowReaderOpen = std::unique_ptr<TVXRowReader> (*)(TStream& stream, TIOParams& params);
// Starts a file of width x height rows of pf, of the colour profile given, in the stream with the
// options of params.
using TVXRowWriterOpen = std::unique_ptr<TVXRowWriter> (*)(TStream& stream, int width, int height,
                                                           TVXPixelFormat pf, const TVXColorProfile& profile,
                                                           TIOParams& params);

// Whether the format has a row interface (a reader, a writer or both).
bool VXHasRowInterface(TIOFileType fileType);

// Both null when the format has no such interface or the file or rows need the whole-image path.
std::unique_ptr<TVXRowReader> VXOpenRowReader(TIOFileType fileType, TStream& stream, TIOParams& params);
std::unique_ptr<TVXRowWriter> VXOpenRowWriter(TIOFileType fileType, TStream& stream, int width, int height,
                                              TVXPixelFormat pf, const TVXColorProfile& profile, TIOParams& params);
