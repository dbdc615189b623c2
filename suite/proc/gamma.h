#pragma once
// Gamma and saturation: a gamma curve on every channel, then the colour moved away from (or
// towards) its grey by a percentage, the photo editor's two basic tone controls in one pass.
#include "suite/bitmap/vxxBitmaps.h"

// For every pixel of the rectangle (Right and Bottom exclusive, clipped) of a vx24RGB bitmap,
// each channel c becomes g = nearest(255 * (c / 255)^(1 / gamma)) (gamma above 1 brightens),
// then with the luma Y = (299 r + 587 g + 114 b) / 1000 of those values every channel becomes
// nearest(Y + (g - Y) * (1 + saturation / 100)), clamped to 0..255, all in double precision.
// Saturation -100 leaves the grey, 0 the colour, 100 doubles its distance from the grey.
// Other formats are left alone. After each row the percentage trunc(n * 100 / rows) goes to
// ReportProgress.
void GammaSaturationCore(TVXBitmap& bmp, double gamma, double saturation, const TRect& rect,
                         const TVXProgressEvent& onProgress, TObject* sender);
