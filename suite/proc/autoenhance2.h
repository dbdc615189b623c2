#pragma once
// Multi-scale retinex with colour restoration.
//
// For each blur scale the difference of the logarithms of the image and of its Gaussian blur
// is accumulated; the average is weighted by a colour restoration term and stretched to 0..255
// around its mean by Variance standard deviations. The blur is a recursive (Young - van Vliet)
// approximation whose cost does not depend on the scale. With Luminance only the luma is
// processed and every pixel keeps its own chroma.
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"

// Recursive blur coefficients for one sigma, single precision.
struct TAutoEnhance2Coeffs {
  float b0 = 0, c1 = 0, c2 = 0, c3 = 0, B = 0;
};
TAutoEnhance2Coeffs AutoEnhance2Coefficients(float sigma);

// The scale table: ScaleCount + 1 entries (at least two) of which the first ScaleCount are used.
std::vector<float> AutoEnhance2Scales(int ScaleCount, int ScaleCurve, int ScaleHigh);

// Blurs one line of n samples (read and written with the given strides) through the mirrored
// sequence of 3n samples. work must hold 3n floats.
void AutoEnhance2BlurLine(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int n,
                          const TAutoEnhance2Coeffs& k, float* work);

// Blurs a W x H plane src into dst: every row, then every column of dst in place.
void AutoEnhance2Blur(const float* src, float* dst, int W, int H, const TAutoEnhance2Coeffs& k);

// The whole filter on a vx24RGB bitmap. ScaleCount below 1 raises EVXException before any
// change. Only colour bytes change; the alpha plane is not touched.
void AutoImageEnhance2Core(TVXBitmap& bmp, int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh,
                           bool Luminance, const TVXProgressEvent& OnProgress, TObject* Sender);
