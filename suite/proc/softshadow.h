#pragma once
// Soft drop shadow from the alpha plane, and the separable Gaussian blur it is made with.
#include <array>
#include <utility>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/vistrelproc.h"  // TVXShadowPosition, SoftShadowExtent

// Gaussian of standard deviation r sampled at -100..100 in 16.16 fixed point (w[k + 100]),
// trimmed to the half-width K: the largest k <= 100 with a non-zero weight at +-k, at least 1.
struct TGaussKernel {
  std::array<int, 201> w{};
  int K = 1;
  int operator[](int k) const { return w[std::size_t(k + 100)]; }
};
TGaussKernel GaussianKernel(double r);

// Blurs a vx8g or vx24RGB bitmap with a Gaussian of standard deviation r: a horizontal pass
// row by row, then a vertical pass column by column, edges repeating the outermost sample.
// Nothing happens for r <= 0, an empty bitmap or another format. Progress: after row i of the
// first pass trunc(i * 100 / (W + H)), after column j of the second trunc((j + H) * 100 / (W + H)).
void GaussianBlurCore(TVXBitmap& bmp, double r, const TVXProgressEvent& onProgress, TObject* sender);

// Offsets (x, y) of a shadow at position with distance |offset|; (0, 0) for all round and inner.
std::pair<int, int> ShadowOffsets(TVXShadowPosition position, int offset);

struct TSoftShadowParams {
  double Radius = 4;
  int OffsetX = 0, OffsetY = 0;
  bool AdaptSize = true;
  TColor ShadowColor = clBlack;
  int Intensity = 100;         // 0..100, values outside are clamped
  int BGAlphaThreshold = 0;    // object alpha below this counts as background
};

// Lays a shadow of the object (the alpha plane; a bitmap without one is opaque everywhere)
// under it: the plane is blurred, shifted, and composited with the object for vx24RGB and vx1g.
// Other formats keep their pixels and end with the blurred, shifted plane.
void SoftShadowCore(TVXBitmap& bmp, const TSoftShadowParams& p, const TVXProgressEvent& onProgress, TObject* sender);

// Darkens the object inside its edges, as if light fell past a raised rim: the transparent
// surroundings (and everything outside the bitmap) are blurred, shifted and laid over the
// object's pixels in the shadow colour. The alpha plane is kept. vx24RGB only.
void InnerShadowCore(TVXBitmap& bmp, double radius, int ox, int oy, TColor shadowColor,
                     const TVXProgressEvent& onProgress, TObject* sender);
