#pragma once
// The PNG codec's calls into libpng. libpng reports errors by longjmp: each
// call into it sits in a C-style function of png_decode.cpp / png_encode.cpp that keeps no
// C++ object with a destructor alive across its setjmp; failures come back as false.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"

class TStream;
struct TProgressRec;

namespace vxpng {

struct DecodeResult {
  int width = 0, height = 0;
  int bitDepth = 0, colorType = 0;  // as in the file (PNG_COLOR_TYPE_*)
  bool interlaced = false;
  bool hasBackground = false;
  TRGB background{255, 255, 255};
  int dpiX = 0, dpiY = 0;           // 0: no pHYs in metres
  std::vector<std::string> textKeys, textValues;
  std::vector<std::uint8_t> icc, exif;
  // The colour chunks besides iCCP: sRGB, gAMA (the stored exponent, 0 when absent) and
  // cHRM (white, red, green, blue as x, y).
  bool srgb = false;
  double gamma = 0;
  bool hasChromaticities = false;
  double chromaticities[8] = {};
  std::string error;
};

// Decodes a PNG into bitmap: palette -> vx8p, 1-bit grey -> vx1g, 2..8-bit grey -> vx8g,
// 16-bit grey -> vx16g, 8-bit colour -> vx24RGB, 16-bit colour -> vx48RGB; alpha (an alpha
// channel or tRNS) goes to the alpha plane, 16-bit alpha rounded to 8 bits.
bool Decode(TStream& stream, TVXBitmap& bitmap, DecodeResult& result, TProgressRec& progress);

// The decoder of Decode a row at a time, for non-interlaced images without alpha and palette
// (the caller checks after Open).
class TDecoder {
public:
  TDecoder();
  ~TDecoder();
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;
  // Reads everything before the pixels into result and makes the checks of Decode on the size
  // (the one of the memory only with checkMemory: a header read reports what the file says).
  bool Open(TStream& stream, DecodeResult& result, bool checkMemory = true);
  TVXPixelFormat PixelFormat() const;  // as Decode allocates the bitmap
  bool HasAlpha() const;
  bool Interlaced() const;
  // Before the first row.
  bool Start();
  // The next row, as Decode puts it into the bitmap (RowBytes of its format).
  bool ReadRow(std::uint8_t* row);
  // After the last row: the rest of the file.
  bool Finish();
  const std::string& Error() const;

private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

struct EncodeOptions {
  bool interlaced = false;
  int filter = 0;        // 0 none, 1 sub, 2 Paeth
  int compression = 5;   // zlib level 0..9
  bool writeBackground = false;
  TRGB background{255, 255, 255};
  int dpiX = 0, dpiY = 0;  // 0: no pHYs
  std::vector<std::string> textKeys, textValues;
  std::vector<std::uint8_t> exif;  // an eXIf chunk: the TIFF structure of an EXIF block
  // iCCP when icc is not empty; else an sRGB chunk, or gAMA and cHRM when set.
  std::vector<std::uint8_t> icc;
  bool srgb = false;
  double gamma = 0;
  bool hasChromaticities = false;
  double chromaticities[8] = {};
};

// Encodes bitmap as it is: vx1g, vx8g, vx8p, vx16g, vx24RGB, vx48RGB, each with its alpha
// plane when it has one. Other formats are refused (the caller converts a copy).
bool Encode(TStream& stream, TVXBitmap& bitmap, const EncodeOptions& opt, TProgressRec& progress,
            std::string& error);

// The encoder of Encode a few rows at a time, for non-interlaced images without alpha and
// palette (vx1g, vx8g, vx16g, vx24RGB, vx48RGB rows as a bitmap holds them).
class TEncoder {
public:
  TEncoder();
  ~TEncoder();
  TEncoder(const TEncoder&) = delete;
  TEncoder& operator=(const TEncoder&) = delete;
  // Everything before the pixels; false with Error() (also for an interlaced request).
  bool Open(TStream& stream, int width, int height, TVXPixelFormat pf, const EncodeOptions& opt);
  bool WriteRows(const std::uint8_t* const* rows, int count);
  // After the last row: the end of the file.
  bool Finish();
  // The compression's blocks and states beside the rows.
  std::uint64_t WorkBytes() const;
  const std::string& Error() const;

private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

}  // namespace vxpng
