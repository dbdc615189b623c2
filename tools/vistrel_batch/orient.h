#pragma once
// --auto-orient: turns the pixels as the EXIF orientation tag says and resets the tag, so that
// viewers that honour the tag and viewers that do not show the same picture.
#include <cstdint>
#include <vector>

class TVXBitmap;

namespace vxbatch {

// The orientation (1..8) stored in an EXIF block ("Exif\0\0" and a TIFF structure, as
// TIOParams::EXIF_Data holds it); 1 when the block has none or it is out of range.
int ExifOrientation(const std::vector<std::uint8_t>& exif);

// Stores orientation 1 in the block's tag, in place; nothing when the block has no such tag.
void ResetExifOrientation(std::vector<std::uint8_t>& exif);

// Turns bmp (and its alpha plane) from the stored orientation to the upright one:
// 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter turn clockwise, 7 transverse,
// 8 quarter turn anticlockwise. Pixel formats below 8 bits become 24-bit colour first.
void ApplyOrientation(TVXBitmap& bmp, int orientation);

}  // namespace vxbatch
