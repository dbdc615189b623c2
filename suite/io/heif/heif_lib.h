#pragma once
// The part of the HEIF codec that talks to libheif: the header, the decoder and the encoder.
// Nothing here throws; a failure comes back as false with a reason in plain words.
#include <cstdint>
#include <string>
#include <vector>

#include "suite/bitmap/progress.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/heif/heif_boxes.h"

class TStream;
struct heif_error;

namespace vxheif {

struct TLibHeif;

// The colour description of an image by code points (ITU-T H.273), as the nclx box holds it.
struct TNclx {
  bool present = false;
  int primaries = 2, transfer = 2, matrix = 2;  // 2: unspecified
  bool fullRange = true;
};

// What the file says about its primary image, as shown (after rotation, mirroring and crop).
struct THeader {
  TLayout layout;
  int width = 0, height = 0;
  int bitDepth = 8;
  bool alpha = false;
  bool monochrome = false;
  int imageCount = 1;                 // top-level images
  std::vector<std::uint8_t> icc;      // the ICC profile (prof or rICC), empty when none
  TNclx nclx;
  std::vector<std::uint8_t> exif;     // "Exif\0\0" and the TIFF structure, empty when none
  std::string xmp;
};

// Reads the header (container walk and libheif's parse of the meta box; no pixels).
bool ReadHeader(TStream& stream, THeader& header, std::string& why);

// Decodes the primary image into bmp: 8-bit images as vx24RGB (vx8g for a monochrome one),
// deeper ones as vx48RGB (vx16g) with the samples scaled to 16 bits; alpha to the alpha plane.
// The image's own rotation, mirroring and crop are applied (libheif's default).
bool Decode(TStream& stream, TVXBitmap& bmp, THeader& header, TProgressRec& progress, std::string& why);

struct TEncodeOptions {
  TCoding coding = TCoding::HEVC;
  int quality = 50;       // 1..100
  int bitDepth = 8;       // 8 or 10 (AV1: always 8)
  std::vector<std::uint8_t> icc;
  TNclx nclx;             // primaries and transfer written when present (and no ICC profile)
  std::vector<std::uint8_t> exif;  // as THeader::exif
  std::string xmp;
  int orientation = 1;  // how the stored pixels are to be shown (EXIF values 1..8), as irot/imir
};

// Encodes bmp (vx24RGB, vx48RGB, vx8g or vx16g, with or without alpha) as the primary image.
bool Encode(TStream& stream, TVXBitmap& bmp, const TEncodeOptions& options, TProgressRec& progress, std::string& why);

// Whether this build of libheif can decode / encode the coding.
bool CanDecode(const TLibHeif& heif, TCoding coding);
bool CanEncode(const TLibHeif& heif, TCoding coding);

// Whether e is a failure; then why says what failed ("what: libheif's message").
bool Failed(const heif_error& e, std::string& why, const char* what);
// The largest width or height libheif is allowed to allocate (its own default); the area and
// memory checks are ours and come first.
constexpr int kMaxImageSide = 32768;

}  // namespace vxheif
