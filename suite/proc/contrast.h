#pragma once
// Contrast: every channel is stretched (or flattened) around its mean over the whole image.
#include <array>

#include "suite/bitmap/vxxBitmaps.h"

// Mean red, green and blue (in that order) of a vx24RGB or vx32RGB bitmap: each row's sum is
// divided by the width (truncating) before it is accumulated, the total divided by the height.
// An empty bitmap, another format or a failure while reading gives 128 for all three.
std::array<int, 3> ChannelMeans(TVXBitmap& bmp);

// Gain for amount vv: vv / 10 + 1 for vv >= 0, else 1 - sqrt(-vv) / 10.
double ContrastGain(double vv);

// Maps every red, green and blue sample s of the rectangle to clamp(nearest(m + (s - m) * k))
// with m the channel's mean from means (red, green, blue) and k = ContrastGain(vv).
void ContrastCore(TVXBitmap& bmp, double vv, const std::array<int, 3>& means, const TRect& rect,
                  const TVXProgressEvent& onProgress, TObject* sender);
