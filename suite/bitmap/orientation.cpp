/*
 * Turns an image upright by reading from a copy of its pixels: for each destination row it finds
 * the source pixel the row starts with and a signed byte step to the next, so mirrors, half turns
 * and quarter turns share the same copying. OrientBitmap brings the pixels to whole bytes first,
 * and puts the alpha plane through the same Orient as the image.
 */
#include "suite/bitmap/orientation.h"

#include <cstring>
#include <memory>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"

namespace {

// step is signed because several orientations walk the source backwards; N fixes the size of each
// memcpy at compile time.
template <std::size_t N>
void CopyPixels(std::uint8_t* d, const std::uint8_t* s, std::ptrdiff_t step, int n) {
  for (int x = 0; x < n; ++x, d += N, s += step) std::memcpy(d, s, N);
}

// Turns one bitmap of whole-byte pixels.
void Orient(TVXBitmap& bmp, int orientation) {
  const int w = bmp.Width(), h = bmp.Height();
  const std::size_t bpp = std::size_t(bmp.BitCount() / 8);
  const std::size_t rowBytes = std::size_t(w) * bpp;
  // The source rows are copied out first: the storage may hand out one row at a time.
  std::vector<std::uint8_t> src(rowBytes * std::size_t(h));
  for (int y = 0; y < h; ++y) std::memcpy(&src[std::size_t(y) * rowBytes], bmp.Scanline(y), rowBytes);

  const bool swap = orientation >= 5;
  const int nw = swap ? h : w, nh = swap ? w : h;
  const TVXPixelFormat pf = bmp.PixelFormat();
  // Palette and used count are read before Allocate gives the bitmap its new size, and put back
  // after it.
  const std::vector<TRGB> palette(bmp.GetPaletteBuffer(), bmp.GetPaletteBuffer() + bmp.GetPaletteLen());
  const int paletteUsed = bmp.GetPaletteUsed();
  if (!bmp.Allocate(nw, nh, pf)) throw std::bad_alloc();
  for (int i = 0; i < int(palette.size()) && i < bmp.GetPaletteLen(); ++i) bmp.SetPalette(i, palette[std::size_t(i)]);
  bmp.SetPaletteUsed(paletteUsed);

  const auto at = [&](int sx, int sy) { return &src[std::size_t(sy) * rowBytes + std::size_t(sx) * bpp]; };
  const std::ptrdiff_t px = std::ptrdiff_t(bpp), line = std::ptrdiff_t(rowBytes);
  for (int y = 0; y < nh; ++y) {
    // Destination row y walks the source from `first` by `step` bytes per pixel.
    const std::uint8_t* first = nullptr;
    std::ptrdiff_t step = 0;
    switch (orientation) {
      case 2: first = at(w - 1, y); step = -px; break;
      case 3: first = at(w - 1, h - 1 - y); step = -px; break;
      case 4: first = at(0, h - 1 - y); step = px; break;
      case 5: first = at(y, 0); step = line; break;
      // With w = 3, h = 2 and 3-byte pixels, rowBytes is 9: destination row 0 starts at byte 9,
      // the lower left pixel, and steps by -9 to byte 0, so the left column read upwards becomes
      // the top row.
      case 6: first = at(y, h - 1); step = -line; break;
      case 7: first = at(w - 1 - y, h - 1); step = -line; break;
      case 8: first = at(w - 1 - y, 0); step = line; break;
      default: first = at(0, y); step = px; break;
    }
    std::uint8_t* d = bmp.Scanline(y);
    switch (bpp) {
      case 1: CopyPixels<1>(d, first, step, nw); break;
      case 2: CopyPixels<2>(d, first, step, nw); break;
      case 3: CopyPixels<3>(d, first, step, nw); break;
      case 4: CopyPixels<4>(d, first, step, nw); break;
      case 6: CopyPixels<6>(d, first, step, nw); break;
      default:
        for (int x = 0; x < nw; ++x) std::memcpy(d + std::size_t(x) * bpp, first + x * step, bpp);
    }
  }
}

}  // namespace

void OrientBitmap(TVXBitmap& bmp, int orientation) {
  if (orientation < 2 || orientation > 8 || bmp.IsEmpty()) return;
  // Orient addresses whole bytes; at 4 bits per pixel its bpp would come out as 0.
  if (bmp.BitCount() % 8 != 0) bmp.SetPixelFormat(vx24RGB);
  // The alpha plane is turned on a copy of its own, since a new size of the image resets it.
  std::unique_ptr<TVXBitmap> alpha;
  bool alphaFull = true;
  if (TVXBitmap* a = bmp.AlphaChannelOpt(); a && !a->IsEmpty() && a->Width() == bmp.Width() &&
                                            a->Height() == bmp.Height()) {
    alpha = std::make_unique<TVXBitmap>(a->Width(), a->Height(), vx8g);
    for (int y = 0; y < a->Height(); ++y) std::memcpy(alpha->Scanline(y), a->Scanline(y), std::size_t(a->Width()));
    alphaFull = a->Full();
    Orient(*alpha, orientation);
  }
  Orient(bmp, orientation);
  if (alpha) {
    // Must follow the turn of bmp: the rows copied here have the turned width and height.
    TVXBitmap* a = bmp.AlphaChannel();
    for (int y = 0; y < alpha->Height(); ++y) std::memcpy(a->Scanline(y), alpha->Scanline(y), std::size_t(alpha->Width()));
    a->SetFull(alphaFull);
  }
  bmp.Changed();
}
