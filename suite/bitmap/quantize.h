#pragma once
// Colour reduction for palette formats (GIF, and PNG, TIFF or BMP asked for few colours), for
// the save options dialog's preview and for the batch tool's depth of a result: an exact
// palette when the image has few enough colours, else median cut over a 5-bit-per-channel
// histogram, each pixel mapped to a palette entry by the dither method (vxThreshold: the nearest entry; vxOrdered: the nearest entry after a
// 4 x 4 Bayer offset; vxFloydSteinberg: error diffusion).
#include "suite/bitmap/vxxBitmaps.h"

namespace vxquant {

// Fills dst (re-allocated as vx8p, palette of at most maxColors entries, 2..256) from src,
// which is read only; any format other than vx24RGB is read through a converted copy.
// False when dst cannot be allocated.
bool QuantizeToPalette(TVXBitmap& src, TVXBitmap& dst, int maxColors, TVXDitherMethod dither = vxThreshold);

// Fills dst (re-allocated as vx1g: 1 white, 0 black) from the grey of src, with the dither
// method (vxThreshold: grey at or above 128 is white). False when dst cannot be allocated.
bool DitherToBlackWhite(TVXBitmap& src, TVXBitmap& dst, TVXDitherMethod dither);

// True when every pixel of a vx24RGB bitmap has equal red, green and blue.
bool IsAllGrey(TVXBitmap& bmp);

}  // namespace vxquant
