#pragma once
// Automatic colour equalisation by local contrast.
//
// Each channel of each pixel is pushed away from the values around it, nearer pixels counting
// more. The comparison is quadratic in the pixel count, so it runs on a copy reduced to about
// SubsampledSize pixels wide; the result is carried back to full size by matching every
// full-size value against the unenhanced reduced values in a small window.
#include <cstdint>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"

// The reduced copy and its equalised counterpart: w x h pixels of three bytes each
// (blue, green, red), rows adjacent.
struct TAutoEnhance1Reduced {
  int w = 0, h = 0;
  int factor = 1;                    // reduction factor, at least 1
  std::vector<std::uint8_t> S;       // reduced, unenhanced
  std::vector<std::uint8_t> E;       // reduced, equalised
  std::uint8_t s(int x, int y, int c) const { return S[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(c)]; }
  std::uint8_t e(int x, int y, int c) const { return E[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(c)]; }
};

// Gain of the comparison for a slope in degrees, and its saturation level for a cut in percent.
double AutoEnhance1Gain(int Slope);
double AutoEnhance1Limit(int Slope, int Cut);

// Reduction factor trunc(W / SubsampledSize), at least 1, and the nearest-pixel reduction of a
// vx24RGB bitmap by it (the top-left source pixel of every cell, as rfNone resampling takes it).
int AutoEnhance1Factor(int W, int SubsampledSize);
TAutoEnhance1Reduced AutoEnhance1Reduce(TVXBitmap& bmp, int SubsampledSize);

// Equalises r.S into r.E; reports trunc(y / h * 50) after each reduced row through lastPer.
void AutoEnhance1Equalise(TAutoEnhance1Reduced& r, int Slope, int Cut, const TVXProgressEvent& OnProgress,
                          TObject* Sender, int& lastPer);

// Carries the equalisation of r back to the full-size vx24RGB bitmap; reports
// trunc(Y / H * 50 + 50) through lastPer (for every pixel; the value changes only with the row).
void AutoEnhance1CarryBack(TVXBitmap& bmp, const TAutoEnhance1Reduced& r, int Neighbour,
                           const TVXProgressEvent& OnProgress, TObject* Sender, int& lastPer);

// The new value of a full-size sample q given its window's best candidates (found = false when
// the window held none above, or none below, q).
std::uint8_t AutoEnhance1Map(int q, bool foundUpper, int upperSource, int upperTarget, bool foundLower,
                             int lowerSource, int lowerTarget);

// The whole filter on a vx24RGB bitmap. Only colour bytes change; the alpha plane is not touched.
void AutoImageEnhance1Core(TVXBitmap& bmp, int SubsampledSize, int Slope, int Cut, int Neighbour,
                           const TVXProgressEvent& OnProgress, TObject* Sender);
