#pragma once
// Colour reduction for palette formats (GIF, and PNG or TIFF asked for few colours):
// an exact palette when the image has few enough colours, else median cut over a
// 5-bit-per-channel histogram, each pixel mapped to the nearest palette entry.
#include "suite/bitmap/vxxBitmaps.h"

namespace vxquant {

// Fills dst (re-allocated as vx8p, palette of at most maxColors entries, 2..256) from src,
// which is read only; any format other than vx24RGB is read through a converted copy.
// False when dst cannot be allocated.
bool QuantizeToPalette(TVXBitmap& src, TVXBitmap& dst, int maxColors);

// True when every pixel of a vx24RGB bitmap has equal red, green and blue.
bool IsAllGrey(TVXBitmap& bmp);

}  // namespace vxquant
