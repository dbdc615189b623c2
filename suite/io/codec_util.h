#pragma once
// Small helpers shared by our own codecs.
#include <memory>

#include "suite/bitmap/vxxBitmaps.h"

// Whether src has an alpha plane that is not fully opaque.
inline bool HasRealAlpha(TVXBitmap& src) {
  TVXBitmap* a = src.AlphaChannelOpt();
  if (!a || a->Full()) return false;
  if (a->Width() != src.Width() || a->Height() != src.Height()) return false;
  for (int y = 0; y < a->Height(); ++y) {
    const std::uint8_t* r = a->Scanline(y);
    for (int x = 0; x < a->Width(); ++x)
      if (r[x] != 255) return true;
  }
  return false;
}

// Starts a decode: drops any alpha plane and allocates w x h in pf. False on failure.
inline bool DecoderAllocate(TVXBitmap& bmp, int w, int h, TVXPixelFormat pf) {
  bmp.RemoveAlphaChannel(false);
  return bmp.Allocate(w, h, pf) && !bmp.IsEmpty();
}

// Adds an alpha plane (opaque) to a freshly allocated bitmap; null on failure.
inline TVXBitmap* DecoderAlpha(TVXBitmap& bmp) {
  TVXBitmap* a = bmp.AlphaChannel();
  if (!a || a->Width() != bmp.Width() || a->Height() != bmp.Height()) return nullptr;
  a->SetFull(false);
  return a;
}

// Dots per metre to dots per inch, to the nearest whole number; 0 stays 0.
inline int DpmToDpi(std::int64_t dpm) { return int((dpm * 254 + 5000) / 10000); }
inline std::int32_t DpiToDpm(int dpi) { return std::int32_t((std::int64_t(dpi) * 10000 + 127) / 254); }
