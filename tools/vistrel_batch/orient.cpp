/*
 * Finds the orientation value inside an EXIF block, reads or rewrites it there, and turns bitmaps
 * to match. Reading and resetting share one parser that yields a byte offset and the byte order,
 * so both reach the same two bytes. For the pixels, ApplyOrientation settles the format and sets
 * the alpha plane aside, then Orient rearranges image and plane alike. The value has to be read
 * before it is reset, as the block reports 1 afterwards.
 */
#include "tools/vistrel_batch/orient.h"

#include <cstring>
#include <memory>

#include "suite/bitmap/vxxBitmaps.h"

namespace vxbatch {
namespace {

constexpr std::size_t kExifHeader = 6;  // "Exif\0\0"

// Offset in exif of the value of the orientation entry of the first directory, or 0.
std::size_t OrientationValueOffset(const std::vector<std::uint8_t>& exif, bool& littleEndian) {
  const std::size_t n = exif.size();
  // 14 bytes are the least that hold the prefix and the 8-byte TIFF header, so the reads of t[0]
  // to t[7] below stay inside the block.
  if (n < kExifHeader + 8 || std::memcmp(exif.data(), "Exif\0\0", kExifHeader) != 0) return 0;
  const std::uint8_t* t = exif.data() + kExifHeader;
  const std::size_t size = n - kExifHeader;
  if (t[0] == 'I' && t[1] == 'I') littleEndian = true;
  else if (t[0] == 'M' && t[1] == 'M') littleEndian = false;
  else return 0;
  auto u16 = [&](std::size_t at) {
    return littleEndian ? std::uint32_t(t[at] | t[at + 1] << 8) : std::uint32_t(t[at] << 8 | t[at + 1]);
  };
  auto u32 = [&](std::size_t at) {
    return littleEndian ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  const std::size_t ifd = u32(4);
  if (ifd < 8 || ifd + 2 > size) return 0;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    // The entry count comes from the file, so each entry is checked to fit before it is read. With
    // ifd 8, entry 0 starts at 10 and its value at 18; the result is then 24, as offsets in the
    // TIFF part count from t.
    if (e + 12 > size) return 0;
    // Tag 0x0112, type SHORT, one value, held in the entry itself.
    if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) return kExifHeader + e + 8;
  }
  return 0;
}

}  // namespace

int ExifOrientation(const std::vector<std::uint8_t>& exif) {
  bool le = false;
  const std::size_t at = OrientationValueOffset(exif, le);
  if (at == 0) return 1;
  const int v = le ? exif[at] | exif[at + 1] << 8 : exif[at] << 8 | exif[at + 1];
  return v >= 1 && v <= 8 ? v : 1;
}

void ResetExifOrientation(std::vector<std::uint8_t>& exif) {
  bool le = false;
  const std::size_t at = OrientationValueOffset(exif, le);
  if (at == 0) return;
  exif[at] = le ? 1 : 0;
  exif[at + 1] = le ? 0 : 1;
}

namespace {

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
  // Format and palette are saved before Allocate gives the bitmap its new size, then put back.
  const TVXPixelFormat pf = bmp.PixelFormat();
  std::vector<TRGB> palette;
  for (int i = 0; i < bmp.GetPaletteLen(); ++i) palette.push_back(bmp.GetPalette(i));
  const int paletteUsed = bmp.GetPaletteUsed();
  bmp.Allocate(nw, nh, pf);
  for (int i = 0; i < int(palette.size()) && i < bmp.GetPaletteLen(); ++i) bmp.SetPalette(i, palette[std::size_t(i)]);
  bmp.SetPaletteUsed(paletteUsed);

  // Each target pixel looks up its source. A 3x2 image with orientation 6 becomes 2x3: target (0,
  // 0) takes source (0, 1), the bottom left, and target (1, 2) takes (2, 0), the top right.
  for (int y = 0; y < nh; ++y) {
    std::uint8_t* row = bmp.Scanline(y);
    for (int x = 0; x < nw; ++x) {
      int sx = x, sy = y;  // the source pixel of (x, y)
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(row + std::size_t(x) * bpp, &src[std::size_t(sy) * rowBytes + std::size_t(sx) * bpp], bpp);
    }
  }
}

}  // namespace

void ApplyOrientation(TVXBitmap& bmp, int orientation) {
  if (orientation < 2 || orientation > 8 || bmp.IsEmpty()) return;
  // Orient moves whole bytes: at 1 bit per pixel its bpp would be 0 and nothing would be copied.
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
    // The copy has been turned too, so its width and height now equal those of bmp.
    TVXBitmap* a = bmp.AlphaChannel();
    for (int y = 0; y < alpha->Height(); ++y) std::memcpy(a->Scanline(y), alpha->Scanline(y), std::size_t(alpha->Width()));
    a->SetFull(alphaFull);
  }
}

}  // namespace vxbatch
