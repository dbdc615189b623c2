/*
 * Computes target sizes for resizing images. One routine fits a size into a box with a single
 * scale factor; the other turns a requested size with its special codes into a concrete one and
 * passes it to the first when the aspect ratio must be kept. Products are taken in double or
 * 64-bit and clamped at the end, so huge sizes saturate instead of overflowing int.
 */
#include "suite/bitmap/vxxHelperFunctions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Nearest integer, halves to even, kept inside the int range.
int RoundToInt(double v) {
  const double r = std::nearbyint(v);
  if (r >= double(INT_MAX)) return INT_MAX;
  if (r <= double(INT_MIN)) return INT_MIN;
  return int(r);
}

int ClampToInt(std::int64_t v) {
  return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

void FitSizeInBox(int W, int H, int BoxWidth, int BoxHeight, bool CanStretch, bool Fill,
                  int& NewWidth, int& NewHeight) {
  if (W == 0 || H == 0 || BoxWidth == 0 || BoxHeight == 0) {
    NewWidth = 0;
    NewHeight = 0;
    return;
  }
  // The larger image-to-box ratio marks the tighter side: 400 x 200 in 100 x 100 gives 4 > 2, so
  // the width sets s = 0.25 and the result is 100 x 50. With Fill the height sets s = 0.5, giving
  // 200 x 100.
  bool widthLimits = double(W) / double(BoxWidth) > double(H) / double(BoxHeight);
  if (Fill) widthLimits = !widthLimits;

  double s = 0;
  bool scaled = false;
  if (widthLimits) {
    if (W > BoxWidth || CanStretch) {
      s = double(BoxWidth) / double(W);
      scaled = true;
    }
  } else {
    if (H > BoxHeight || CanStretch) {
      s = double(BoxHeight) / double(H);
      scaled = true;
    }
  }
  if (scaled) {
    NewWidth = RoundToInt(double(W) * s);
    NewHeight = RoundToInt(double(H) * s);
  } else {
    NewWidth = W;
    NewHeight = H;
  }
}

void ResolveResampleSize(int& w, int& h, int W, int H, bool maintainAspectRatio) {
  // Must be tested before the codes are replaced, because afterwards both sizes are positive.
  if (w < 1 || h < 1) maintainAspectRatio = false;
  if (w < 0 && h < 0) return;

  if (w == -1)
    w = H != 0 ? ClampToInt(std::int64_t(h) * W / H) : 0;
  else if (w == 0)
    w = W;
  else if (w < 0)
    w = ClampToInt(-std::int64_t(w));
  if (w < 1) w = 1;

  // The width is final by now, so for an 800 x 600 image a request of 400 x -1 gives h = 400 * 600
  // / 800 = 300.
  if (h == -1)
    h = W != 0 ? ClampToInt(std::int64_t(w) * H / W) : 0;
  else if (h == 0)
    h = H;
  else if (h < 0)
    h = ClampToInt(-std::int64_t(h));
  if (h < 1) h = 1;

  if (maintainAspectRatio) {
    int fw = 0, fh = 0;
    FitSizeInBox(W, H, w, h, true, false, fw, fh);
    w = std::max(fw, 1);
    h = std::max(fh, 1);
  }
}
