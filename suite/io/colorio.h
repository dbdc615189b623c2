#pragma once
// What loads and saves do about an image's colour profile and orientation, whatever the
// format: the IO calls these around every codec.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/vxxBitmaps.h"

// The orientation (1..8) of an EXIF block ("Exif\0\0" and a TIFF structure, as
// TIOParams::EXIF_Data holds it); 0 when it has none or a value out of range.
int ExifOrientation(const std::vector<std::uint8_t>& exif);
// Stores orientation 1 in the block's tag, in place; nothing when the block has no such tag.
void ResetExifOrientation(std::vector<std::uint8_t>& exif);
// Makes the block describe the image written with it, in place: the thumbnail directory is
// unlinked (it shows the picture as it was read, maybe turned or before a filter) and the pixel
// dimensions of the EXIF directory become width and height.
void FitExifToImage(std::vector<std::uint8_t>& exif, int width, int height);

// Whether the format stores a colour profile, as its declaration says (JPEG, PNG, TIFF, WebP,
// JPEG 2000, HEIF).
bool FormatCarriesColorProfile(TIOFileType fileType);

// Before a codec reads into bmp: the image has no profile until the file gives one.
void BeginColorRead(TVXBitmap& bmp);
// After a successful read: the bitmap takes params.InputICCProfile when the codec set no
// profile of its own; a profile that cannot be used is dropped and the reason added to
// warnings. With params.EnableAdjustOrientation the pixels are turned upright and the
// orientation in params (EXIF, TIFF) becomes 1.
void EndColorRead(TVXBitmap& bmp, TIOParams& params, std::vector<std::string>& warnings);

// The bitmap a writer of fileType gets: bmp itself, or, when the format cannot carry bmp's
// profile, a copy converted to sRGB without one (held by holder).
TVXBitmap& ColorForWrite(TVXBitmap& bmp, TIOFileType fileType, std::unique_ptr<TVXBitmap>& holder);

// An ICC profile as JPEG APP2 payloads ("ICC_PROFILE\0", sequence number, count, data),
// at most 65519 data bytes each; none for an empty or a too large profile.
std::vector<std::vector<std::uint8_t>> JpegICCChunks(const std::vector<std::uint8_t>& icc);
