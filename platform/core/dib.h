#pragma once
// The device-independent bitmap: a bottom-up pixel block whose rows are padded to
// 4 bytes, in 1, 8, 24 or 32 bits per pixel, with a 256-entry palette for the 8-bit
// and 1-bit kinds, and the small drawing canvas the suite needs over it.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/tobject.h"

struct TRGBQuad {
  std::uint8_t b = 0, g = 0, r = 0, reserved = 0;
};

class TDIBitmap;

// Draws on a TDIBitmap with GDI's conventions: FillRect covers [Left, Right) x [Top, Bottom),
// Polyline joins the points with one-pixel lines and leaves out the very last point (a
// polyline of two or more points that are all equal draws that point).
class TDIBCanvas {
public:
  explicit TDIBCanvas(TDIBitmap& bmp) : bmp_(bmp) {}
  TColor PenColor = clBlack;
  TColor BrushColor = clWhite;
  // Flips every y coordinate (y -> Height - 1 - y), for bitmaps whose first picture row
  // is the first storage row.
  bool FlipY = false;

  void FillRect(const TRect& r);
  void Polyline(const std::vector<TPoint>& points);
  void SetPixel(int x, int y, TColor c);
  TColor GetPixel(int x, int y) const;

private:
  TDIBitmap& bmp_;
};

class TDIBitmap : public TObject {
public:
  TDIBitmap();
  ~TDIBitmap() override;

  // Reallocates to w x h at bits per pixel (1, 8, 24, 32); the content of the rows that
  // both sizes share is kept (anchored at the top-left corner). False on a bad argument or
  // when the memory cannot be had; the bitmap is then unchanged.
  bool SetSize(int w, int h, int bits);
  bool SetBitCount(int bits) { return SetSize(width_, height_, bits); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bits_; }
  std::int64_t RowLen() const { return RowLenFor(width_, bits_); }
  static std::int64_t RowLenFor(int w, int bits) { return ((std::int64_t(w) * bits + 31) / 32) * 4; }

  // Picture row 0 is the top row; storage is bottom-up, so Bits() is the bottom row.
  std::uint8_t* Scanline(int row) { return bits_ptr_ + (std::int64_t(height_ - 1 - row)) * RowLen(); }
  const std::uint8_t* Scanline(int row) const { return bits_ptr_ + (std::int64_t(height_ - 1 - row)) * RowLen(); }
  std::uint8_t* Bits() { return bits_ptr_; }

  std::array<TRGBQuad, 256>& Palette() { return palette_; }
  const std::array<TRGBQuad, 256>& Palette() const { return palette_; }
  void SetGrayPalette();

  TDIBCanvas& Canvas() { return canvas_; }
  bool Modified = false;

private:
  int width_ = 0, height_ = 0, bits_ = 24;
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint8_t* bits_ptr_ = nullptr;
  std::array<TRGBQuad, 256> palette_{};
  TDIBCanvas canvas_;
};
