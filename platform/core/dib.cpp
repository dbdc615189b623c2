/*
 * Holds a bitmap's pixels in one owned memory block and draws on them through a canvas that refers
 * back to the bitmap. Resizing builds a complete new block before replacing the old one, and the
 * drawing code reaches pixels through the bitmap's current row pointers. Rows lie bottom-up in
 * memory while callers count y from the top. Lines and the general fill go through the
 * single-pixel writer, which does the flipping, clipping and conversion to the pixel depth.
 */
#include "platform/core/dib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

TDIBitmap::TDIBitmap() : canvas_(*this) {
  SetGrayPalette();
  SetSize(1, 1, 24);
}

TDIBitmap::~TDIBitmap() = default;

void TDIBitmap::SetGrayPalette() {
  for (int i = 0; i < 256; ++i) palette_[i] = TRGBQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
}

// On an unsupported depth, negative size or failed allocation it returns false and leaves the
// bitmap as it was. An unchanged size returns true with the pixels kept and Modified untouched.
bool TDIBitmap::SetSize(int w, int h, int bits) {
  if (w < 0 || h < 0 || (bits != 1 && bits != 8 && bits != 24 && bits != 32)) return false;
  if (w == width_ && h == height_ && bits == bits_ && bits_ptr_) return true;
  const std::int64_t rowlen = RowLenFor(w, bits);
  const std::int64_t size = rowlen * h;
  // The 64 extra bytes also keep the block non-empty when width or height is 0.
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[std::size_t(size) + 64]);
  if (!block) return false;
  std::uint8_t* p = block.get();
  std::memset(p, 0, std::size_t(size) + 64);
  // Old pixels survive only at an unchanged depth, anchored top left. Growing from 2 to 4 rows
  // puts row 0 at offset 3 * rowlen and leaves new rows 2 and 3 zero. This must run before the
  // members change, because Scanline and RowLen still have to describe the old block.
  if (bits == bits_ && bits_ptr_) {
    const std::int64_t oldLen = RowLen();
    const std::int64_t n = std::min(oldLen, rowlen);
    for (int r = 0; r < std::min(h, height_); ++r)
      std::memcpy(p + std::int64_t(h - 1 - r) * rowlen, Scanline(r), std::size_t(n));
  }
  block_ = std::move(block);
  bits_ptr_ = p;
  width_ = w;
  height_ = h;
  bits_ = bits;
  Modified = true;
  return true;
}

namespace {
// The weights add up to 100, so white stays 255; pure red gives 53 and pure green 181.
int NearestGrey(TColor c) { return (GetRValue(c) * 21 + GetGValue(c) * 71 + GetBValue(c) * 8) / 100; }
}  // namespace

void TDIBCanvas::SetPixel(int x, int y, TColor c) {
  if (FlipY) y = bmp_.Height() - 1 - y;
  if (x < 0 || y < 0 || x >= bmp_.Width() || y >= bmp_.Height()) return;
  std::uint8_t* row = bmp_.Scanline(y);
  switch (bmp_.BitCount()) {
    case 1: {
      // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20.
      const std::uint8_t m = std::uint8_t(0x80 >> (x & 7));
      if (NearestGrey(c) >= 128) row[x >> 3] |= m; else row[x >> 3] &= std::uint8_t(~m);
      break;
    }
    case 8: {
      // nearest palette entry
      const auto& pal = bmp_.Palette();
      int best = 0, bestd = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        int dr = pal[i].r - GetRValue(c), dg = pal[i].g - GetGValue(c), db = pal[i].b - GetBValue(c);
        int d = dr * dr + dg * dg + db * db;
        // The strict comparison gives ties to the lowest index, and an exact match ends the
        // search.
        if (d < bestd) { bestd = d; best = i; if (d == 0) break; }
      }
      row[x] = std::uint8_t(best);
      break;
    }
    case 24:
      row[3 * x] = GetBValue(c); row[3 * x + 1] = GetGValue(c); row[3 * x + 2] = GetRValue(c);
      break;
    case 32:
      row[4 * x] = GetBValue(c); row[4 * x + 1] = GetGValue(c); row[4 * x + 2] = GetRValue(c);
      break;
  }
  bmp_.Modified = true;
}

TColor TDIBCanvas::GetPixel(int x, int y) const {
  if (FlipY) y = bmp_.Height() - 1 - y;
  // Outside the bitmap the answer is clNone, not an error.
  if (x < 0 || y < 0 || x >= bmp_.Width() || y >= bmp_.Height()) return clNone;
  const std::uint8_t* row = bmp_.Scanline(y);
  switch (bmp_.BitCount()) {
    case 1: return (row[x >> 3] & (0x80 >> (x & 7))) ? clWhite : clBlack;
    case 8: { const auto& q = bmp_.Palette()[row[x]]; return RGBColor(q.r, q.g, q.b); }
    case 24: return RGBColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: return RGBColor(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
  }
}

void TDIBCanvas::FillRect(const TRect& r) {
  const int x1 = std::max(r.Left, 0), x2 = std::min(r.Right, bmp_.Width());
  const int y1 = std::max(r.Top, 0), y2 = std::min(r.Bottom, bmp_.Height());
  if (x1 >= x2 || y1 >= y2) return;
  // This path writes rows directly and would ignore FlipY, so flipped canvases take the per-pixel
  // loop below.
  if (bmp_.BitCount() == 24 && !FlipY) {
    const std::uint8_t b = GetBValue(BrushColor), g = GetGValue(BrushColor), rr = GetRValue(BrushColor);
    for (int y = y1; y < y2; ++y) {
      std::uint8_t* p = bmp_.Scanline(y) + 3 * x1;
      for (int x = x1; x < x2; ++x, p += 3) { p[0] = b; p[1] = g; p[2] = rr; }
    }
    bmp_.Modified = true;
    return;
  }
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) SetPixel(x, y, BrushColor);
}

void TDIBCanvas::Polyline(const std::vector<TPoint>& pts) {
  // A line whose points all coincide would draw nothing at all; it draws its one point, so
  // that a frame round a 1 x 1 image covers that pixel as it covers the edges of larger ones.
  if (pts.size() >= 2 && std::all_of(pts.begin(), pts.end(), [&](const TPoint& p) { return p == pts.front(); })) {
    SetPixel(pts.front().X, pts.front().Y, PenColor);
    return;
  }
  // Bresenham between consecutive points; each segment leaves out its end point, which the
  // next segment starts with, so only the last point of the whole line is not drawn.
  for (std::size_t i = 1; i < pts.size(); ++i) {
    int x0 = pts[i - 1].X, y0 = pts[i - 1].Y;
    const int x1 = pts[i].X, y1 = pts[i].Y;
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
      SetPixel(x0, y0, PenColor);
      // Both tests use the error from before the step, so one step can move diagonally. From (0,0)
      // to (3,1), err starts at 2 and the pixels drawn are (0,0), (1,0) and (2,1).
      const int e2 = 2 * err;
      if (e2 >= dy) { err += dy; x0 += sx; }
      if (e2 <= dx) { err += dx; y0 += sy; }
    }
  }
}
