#pragma once
// libtiff over our streams (TIFFClientOpen), with errors collected per handle instead of
// printed, and the memory cap of the decoders applied to every single allocation.
#include <memory>
#include <string>

#include <tiffio.h>

#include "suite/io/rowcodec.h"

// Loads libtiff, once a process (tiff_library.cpp): false with the reason when it cannot be.
bool VXLoadLibTiff(std::string& why);

class TStream;
class TVXBitmap;
struct TIOParams;
struct TProgressRec;

namespace vxtiff {

// A TIFF handle over s, whose current position is the start of the TIFF data. mode is
// libtiff's ("r", "w"). Closes on destruction.
class Handle {
public:
  Handle(TStream& s, const char* mode);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  TIFF* get() const { return tif_; }
  explicit operator bool() const { return tif_ != nullptr; }
  // The first error libtiff reported, empty when none; an error after a read that ran past the
  // end of the data is reported as the file ending early.
  const std::string& Error() const { return error_; }
  bool Failed() const { return !error_.empty(); }

  // internal
  TStream* stream_;
  long long base_;
  std::string error_;
  bool ended_ = false;  // a read asked for bytes past the end

private:
  TIFF* tif_ = nullptr;
};

// Reads the page params.ImageIndex (or TIFF_ImageIndex) of the TIFF at s's position; with
// headerOnly, only its directory (params as a read fills them; the empty bitmap only takes the
// pixel format).
bool Read(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress, bool headerOnly = false);
// Writes bmp as a one-page TIFF with the TIFF options of params.
bool Write(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress);

// The same a few rows at a time (row interfaces, rowcodec.h): null where Write would read or
// write something the rows cannot give (several pages, tiles, planes, a palette, alpha,
// a conversion).
std::unique_ptr<TVXRowReader> OpenRowReader(TStream& s, TIOParams& params);
std::unique_ptr<TVXRowWriter> OpenRowWriter(TStream& s, int width, int height, TVXPixelFormat pf,
                                            const TVXColorProfile& profile, TIOParams& params);

}  // namespace vxtiff
