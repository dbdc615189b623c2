#pragma once
// The JPEG codec's calls into libjpeg. The library reports errors by longjmp,
// so every call into it sits in a C-style function of jpeg_decode.cpp / jpeg_encode.cpp
// that keeps no C++ object with a destructor alive across its setjmp; failures come back
// as a false result with a message, never as an exception through the library's frames.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"

class TStream;
class TVXBitmap;
struct TProgressRec;

namespace vxjpeg {

// One saved marker: code 0xE0..0xEF (APP0..APP15) or 0xFE (COM) and its payload.
struct TMarker {
  int code = 0;
  std::vector<std::uint8_t> data;
};

enum class TColorModel { RGB, Gray, YCbCr, CMYK, YCCK };
enum class TDctMethod { Slow, Fast, Float };

struct TDecodeRequest {
  int scaleDenom = 1;               // 1, 2, 4 or 8
  std::uint64_t maxBytes = 0;       // largest decoded image (bytes) allowed; 0: any
  bool wantMarkers = true;
  bool headerOnly = false;          // fill the header fields and stop
};

struct TDecodeResult {
  int width = 0, height = 0;        // as stored in the file
  int outWidth = 0, outHeight = 0;  // after scaling
  int components = 0;
  TColorModel fileColor = TColorModel::YCbCr;
  bool progressive = false;
  int quality = 0;                  // estimated from the luminance table, 0 when unknown
  int densityUnit = 0, xDensity = 0, yDensity = 0;
  std::vector<TMarker> markers;
  std::string error;
};

// Decodes the JPEG at the stream's position into bitmap: vx8g for grey, vx24RGB for colour,
// vxCMYK (ink values, Adobe inversion undone) for CMYK and YCCK. The stream is left right
// after the bytes the decoder consumed. False with result.error on any failure, including a
// truncated file, an image larger than maxBytes allows and library buffers (a progressive
// file's coefficients) beyond the decoders' memory budget (decodemem.h); progress runs 0..100
// and a set abort flag stops the decode (false).
bool Decode(TStream& stream, TVXBitmap& bitmap, const TDecodeRequest& req, TDecodeResult& result,
            TProgressRec& progress);

// The decoder of Decode, a few rows at a time, for callers without a bitmap of the image.
class TDecoder {
public:
  TDecoder();
  ~TDecoder();  // puts the stream right after the bytes the decoder consumed
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;
  // Reads the header into result and, unless req.headerOnly, makes the checks of Decode
  // (the size against the data and req.maxBytes). False with Error().
  bool Open(TStream& stream, const TDecodeRequest& req, TDecodeResult& result);
  // The rows' format: vx8g, vx24RGB or vxCMYK, as Decode allocates it.
  TVXPixelFormat PixelFormat() const;
  // The library's own memory: its row buffers, and the whole-image coefficient buffer of a
  // multi-scan (progressive) file.
  std::int64_t WorkBytes() const;
  bool MultiScan() const;
  // What the library may take for its buffers; beyond it, it fails instead of allocating.
  void SetMemoryLimit(std::int64_t bytes);
  // The next rows from one call of the library, at most count (and 16); how many, at least
  // one, or 0 on failure.
  int ReadSome(std::uint8_t* const* rows, int count);
  // After the last row: the end of the image.
  bool Finish();
  const std::string& Error() const;

private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

struct TEncodeOptions {
  int quality = 80;
  TColorModel colorSpace = TColorModel::YCbCr;
  TDctMethod dct = TDctMethod::Slow;
  bool optimalHuffman = false;
  bool progressive = false;
  int smooth = 0;
  int hSampling = 2, vSampling = 2;  // luminance sampling factors for YCbCr and YCCK: 2x2 is 4:2:0
  int densityUnit = 1, xDensity = 96, yDensity = 96;
  // Written after the JFIF/Adobe headers the library writes itself, in this order.
  std::vector<TMarker> markers;
};

// Encodes bitmap (vx24RGB, vx8g, vx1g or vxCMYK; anything else is refused) into the stream.
bool Encode(TStream& stream, TVXBitmap& bitmap, const TEncodeOptions& opt, TProgressRec& progress,
            std::string& error);

// The encoder of Encode, a few rows at a time, for callers without a bitmap of the image.
class TEncoder {
public:
  TEncoder();
  ~TEncoder();
  TEncoder(const TEncoder&) = delete;
  TEncoder& operator=(const TEncoder&) = delete;
  // Starts the file (headers and opt.markers) for width x height rows of pf (vx24RGB, vx8g,
  // vx1g or vxCMYK). False with Error().
  bool Open(TStream& stream, int width, int height, TVXPixelFormat pf, const TEncodeOptions& opt);
  bool WriteRows(const std::uint8_t* const* rows, int count);
  // After the last row: the end of the file.
  bool Finish();
  // The whole-image coefficient buffer of a progressive or optimised file, 0 for others.
  std::uint64_t WorkBytes() const;
  const std::string& Error() const;

private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

}  // namespace vxjpeg
