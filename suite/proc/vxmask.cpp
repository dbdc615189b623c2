/*
 * Keeps a selection plane with one byte per pixel, whatever the declared depth, and copies bitmap
 * pixels through it. The methods that change pixels or size just mark the bounding box as stale;
 * the next query that needs the box rescans the plane and caches it in mutable fields. The masked
 * copy walks that box alone, so its cost follows the selected area. On one-bit masks writers turn
 * non-zero values into 255, while eight-bit masks keep the degree for blending.
 */
#include "suite/proc/vxmask.h"

#include <algorithm>
#include <cstring>

#include "suite/bitmap/vxxBitmaps.h"

void TVXMask::Allocate(int width, int height, int bitsPerPixel) {
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  fBitsPerPixel = bitsPerPixel == 1 ? 1 : 8;
  // The factors are widened to size_t before multiplying, so a large plane does not overflow int.
  fBits.assign(std::size_t(fWidth) * std::size_t(fHeight), 0);
  fBoundsValid = false;
}

void TVXMask::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An unchanged size keeps both the pixels and the cached box.
  if (width == fWidth && height == fHeight) return;
  std::vector<std::uint8_t> bits(std::size_t(width) * std::size_t(height), 0);
  const int w = std::min(width, fWidth), h = std::min(height, fHeight);
  // The row stride equals the width, so rows must be moved one by one. Going from 4x4 to 6x3
  // copies 4 bytes in 3 rows and leaves columns 4 and 5 at 0.
  for (int y = 0; y < h; ++y)
    std::memcpy(bits.data() + std::size_t(y) * std::size_t(width), fBits.data() + std::size_t(y) * std::size_t(fWidth),
                std::size_t(w));
  fBits.swap(bits);
  fWidth = width;
  fHeight = height;
  fBoundsValid = false;
}

void TVXMask::Assign(const TVXMask& source) {
  if (&source == this) return;
  fWidth = source.fWidth;
  fHeight = source.fHeight;
  fBitsPerPixel = source.fBitsPerPixel;
  fBits = source.fBits;
  fBoundsValid = false;
}

std::uint8_t TVXMask::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return 0;
  return fBits[std::size_t(y) * std::size_t(fWidth) + std::size_t(x)];
}

void TVXMask::SetPixel(int x, int y, std::uint8_t value) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  if (fBitsPerPixel == 1 && value) value = 255;
  fBits[std::size_t(y) * std::size_t(fWidth) + std::size_t(x)] = value;
  fBoundsValid = false;
}

void TVXMask::SetRectangle(int x1, int y1, int x2, int y2, std::uint8_t value) {
  if (fBitsPerPixel == 1 && value) value = 255;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  // A rectangle wholly outside the plane ends up with its start past its end after clipping. The x
  // test then keeps a negative length from turning into a huge size_t.
  for (int y = y1; y <= y2; ++y)
    if (x1 <= x2)
      std::memset(fBits.data() + std::size_t(y) * std::size_t(fWidth) + std::size_t(x1), value, std::size_t(x2 - x1 + 1));
  fBoundsValid = false;
}

void TVXMask::Fill(std::uint8_t value) {
  if (fBitsPerPixel == 1 && value) value = 255;
  std::fill(fBits.begin(), fBits.end(), value);
  fBoundsValid = false;
}

bool TVXMask::IsEmpty() const {
  SyncBounds();
  return fX2 < fX1;
}

void TVXMask::SyncBounds() const {
  if (fBoundsValid) return;
  // The start values are an inverted box, so the first selected pixel replaces them. Pixels (5, 1)
  // and (2, 3) give the box 2, 1, 5, 3.
  int x1 = fWidth, y1 = fHeight, x2 = -1, y2 = -1;
  for (int y = 0; y < fHeight; ++y) {
    const std::uint8_t* row = Scanline(y);
    int first = -1, last = -1;
    for (int x = 0; x < fWidth; ++x)
      if (row[x]) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    x1 = std::min(x1, first);
    x2 = std::max(x2, last);
    // Rows are scanned downwards, so the first selected one fixes the top and each later one moves
    // the bottom.
    if (y2 < 0) y1 = y;
    y2 = y;
  }
  if (x2 < 0) {
    fX1 = 0; fY1 = 0; fX2 = -1; fY2 = -1;
  } else {
    fX1 = x1; fY1 = y1; fX2 = x2; fY2 = y2;
  }
  fBoundsValid = true;
}

namespace {

bool HasByteChannels(TVXPixelFormat pf) {
  return pf == vx8g || pf == vx24RGB || pf == vx32RGB || pf == vxCMYK;
}

}  // namespace

void TVXMask::CopyVXBitmap(TVXBitmap* Dest, TVXBitmap* Source, bool DstOnlyMask, bool SrcOnlyMask,
                           bool UseAlphaChannel) {
  // IsEmpty also refreshes the box, which is why fX1 to fY2 can be read directly below.
  if (!Dest || !Source || Dest == Source || IsEmpty()) return;
  const TVXPixelFormat pf = Source->PixelFormat();
  if (pf == vxNull || pf != Dest->PixelFormat()) return;
  const int bits = PixelFormatBits(pf);
  const int bpp = bits / 8;  // bytes per pixel for whole-byte formats
  const bool blend = fBitsPerPixel == 8 && HasByteChannels(pf);
  // With the box starting at column 10, mask column 12 reads source column 2 if SrcOnlyMask is
  // set, else column 12.
  const int sx0 = SrcOnlyMask ? fX1 : 0, sy0 = SrcOnlyMask ? fY1 : 0;
  const int dx0 = DstOnlyMask ? fX1 : 0, dy0 = DstOnlyMask ? fY1 : 0;
  const int sw = Source->Width(), sh = Source->Height();
  const int dw = Dest->Width(), dh = Dest->Height();
  std::vector<std::uint8_t> srcRow(std::size_t(Source->RowLen()));

  for (int my = fY1; my <= fY2; ++my) {
    const int sy = my - sy0, dy = my - dy0;
    if (sy < 0 || sy >= sh || dy < 0 || dy >= dh) continue;
    const std::uint8_t* m = Scanline(my);
    // The source row is taken first, so at most one row of each bitmap is held at a time.
    std::memcpy(srcRow.data(), Source->Scanline(sy), srcRow.size());
    std::uint8_t* d = Dest->Scanline(dy);
    for (int mx = fX1; mx <= fX2; ++mx) {
      const std::uint8_t sel = m[mx];
      if (!sel) continue;
      const int sx = mx - sx0, dx = mx - dx0;
      if (sx < 0 || sx >= sw || dx < 0 || dx >= dw) continue;
      if (bits == 1) {
        if (sel < 128 && fBitsPerPixel == 8) continue;
        // The leftmost pixel is the highest bit: column 10 is in byte 1 under 0x80 >> 2, that is
        // 0x20.
        const bool on = (srcRow[std::size_t(sx >> 3)] & (0x80 >> (sx & 7))) != 0;
        std::uint8_t& b = d[dx >> 3];
        b = on ? std::uint8_t(b | (0x80 >> (dx & 7))) : std::uint8_t(b & ~(0x80 >> (dx & 7)));
        continue;
      }
      const std::uint8_t* s = srcRow.data() + std::size_t(sx) * std::size_t(bpp);
      std::uint8_t* t = d + std::size_t(dx) * std::size_t(bpp);
      if (sel == 255 || fBitsPerPixel == 1) {
        std::memcpy(t, s, std::size_t(bpp));
      } else if (blend) {
        // Adding 127 rounds to nearest. Source 200 over destination 100 at degree 128 gives (25600
        // + 12700 + 127) / 255 = 150.
        for (int c = 0; c < bpp; ++c) t[c] = std::uint8_t((s[c] * sel + t[c] * (255 - sel) + 127) / 255);
      } else if (sel >= 128) {
        std::memcpy(t, s, std::size_t(bpp));
      }
    }
  }

  if (UseAlphaChannel) {
    // The nested call passes false, so the recursion ends after one level.
    if (TVXBitmap* sa = Source->AlphaChannelOpt()) CopyVXBitmap(Dest->AlphaChannel(), sa, DstOnlyMask, SrcOnlyMask, false);
  }
}
