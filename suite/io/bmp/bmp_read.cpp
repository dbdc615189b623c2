// Windows bitmap reader: 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8, bit fields,
// the core header and the info headers of every version.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "suite/io/bmp/bmp.h"
#include "suite/io/codec_util.h"

namespace {

// One colour field of a packed pixel. Set derives the position and width of the field from its
// mask, and Get depends on both: mask 0x03E0 gives shift 5 and bits 5.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0, bits = 0;
  void Set(std::uint32_t m) {
    mask = m;
    shift = bits = 0;
    // A zero mask has no set bit at which the search below could stop. It leaves bits at 0, and
    // Get then returns 0 for every pixel.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  // The field of v scaled to 0..255.
  std::uint8_t Get(std::uint32_t v) const {
    if (!bits) return 0;
    const std::uint32_t f = (v & mask) >> shift;
    // Wide fields lose their low bits, while narrow ones are scaled with rounding so that their
    // maximum becomes 255. A 5-bit value of 16 gives (16 * 255 + 15) / 31 = 132.
    if (bits >= 8) return std::uint8_t(f >> (bits - 8));
    const std::uint32_t max = (1u << bits) - 1;
    return std::uint8_t((f * 255 + max / 2) / max);
  }
};

bool Fail(TProgressRec& p, const TVXReader& r) { return CodecFail(p, r); }

// Decodes RLE8 (bpp 8) or RLE4 (bpp 4) data straight into the bitmap's rows, one row held at
// a time (file row 0 is the bottom row unless topDown). Pixels that the data skips (delta and
// end codes) are index 0.
bool DecodeRLE(TVXReader& r, int bpp, int w, int h, bool topDown, TVXBitmap& bmp, TProgressRec& p) {
  std::vector<std::uint8_t> line(static_cast<std::size_t>(w), 0);
  int lineY = 0;  // the file row that `line` holds; the rows before it are written
  auto moveTo = [&](int fy) {  // writes `line` and the skipped rows up to file row fy
    for (; lineY < fy && lineY < h; ++lineY) {
      std::memcpy(bmp.Scanline(topDown ? lineY : h - 1 - lineY), line.data(), line.size());
      std::fill(line.begin(), line.end(), 0);
    }
  };
  int x = 0, y = 0;
  auto put = [&](int v) {
    if (x < w) line[std::size_t(x)] = std::uint8_t(v);
    ++x;
  };
  int lastRow = -1;
  while (y < h) {
    if (r.Remaining() < 2) return false;  // data ends before the image is complete
    const int n = r.U8(), c = r.U8();
    if (n > 0) {
      for (int i = 0; i < n && x < w; ++i) put(bpp == 8 ? c : (i & 1) ? (c & 0x0F) : (c >> 4));
    } else if (c == 0) {
      x = 0;
      ++y;
    } else if (c == 1) {
      break;
    } else if (c == 2) {
      const int dx = r.U8(), dy = r.U8();
      x += dx;
      y += dy;
    } else {
      const int bytes = bpp == 8 ? c : (c + 1) / 2;
      std::uint8_t buf[256];
      if (!r.Read(buf, std::size_t(bytes))) return false;
      for (int i = 0; i < c; ++i) put(bpp == 8 ? buf[i] : (i & 1) ? (buf[i / 2] & 0x0F) : (buf[i / 2] >> 4));
      if (bytes & 1) r.U8();
    }
    if (y != lastRow) {
      moveTo(y);
      lastRow = y;
      if (!CodecRowProgress(p, y, h)) return false;
    }
  }
  moveTo(h);
  return true;
}

}  // namespace

void ReadBMPFile(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p, bool headerOnly) {
  TVXReader r(s);
  std::uint8_t fh[14];
  if (!r.Read(fh, 14) || fh[0] != 'B' || fh[1] != 'M') { Fail(p, r); return; }
  const std::uint32_t dataOffset = std::uint32_t(fh[10]) | (std::uint32_t(fh[11]) << 8) |
                                   (std::uint32_t(fh[12]) << 16) | (std::uint32_t(fh[13]) << 24);
  const std::uint32_t hsize = r.U32LE();
  std::int64_t w = 0, h = 0;
  int bpp = 0;
  std::uint32_t comp = 0, colorsUsed = 0;
  std::int32_t dpmX = 0, dpmY = 0;
  Mask rm, gm, bm, am;
  bool core = false;
  if (hsize == 12) {
    core = true;
    w = r.U16LE();
    h = r.U16LE();
    if (r.U16LE() != 1) { Fail(p, r); return; }
    bpp = r.U16LE();
  } else if (hsize >= 16 && hsize <= 4096) {
    std::vector<std::uint8_t> hd(hsize - 4, 0);
    if (!r.Read(hd.data(), hd.size())) { Fail(p, r); return; }
    auto u32 = [&](std::size_t o) -> std::uint32_t {
      if (o + 4 > hd.size()) return 0;
      return std::uint32_t(hd[o]) | (std::uint32_t(hd[o + 1]) << 8) | (std::uint32_t(hd[o + 2]) << 16) |
             (std::uint32_t(hd[o + 3]) << 24);
    };
    auto u16 = [&](std::size_t o) -> std::uint32_t { return o + 2 > hd.size() ? 0 : hd[o] | (hd[o + 1] << 8); };
    w = std::int32_t(u32(0));
    h = std::int32_t(u32(4));
    if (u16(8) != 1) { Fail(p, r); return; }
    bpp = int(u16(10));
    comp = u32(12);
    dpmX = std::int32_t(u32(20));
    dpmY = std::int32_t(u32(24));
    colorsUsed = u32(28);
    if (hsize >= 52) {
      rm.Set(u32(36));
      gm.Set(u32(40));
      bm.Set(u32(44));
    }
    if (hsize >= 56) am.Set(u32(48));
    if (hsize == 40 && (comp == 3 || comp == 6)) {
      rm.Set(r.U32LE());
      gm.Set(r.U32LE());
      bm.Set(r.U32LE());
      if (comp == 6) am.Set(r.U32LE());
    }
  } else {
    Fail(p, r);
    return;
  }
  const bool topDown = h < 0;
  if (topDown) h = -h;
  const bool rle = (comp == 1 && bpp == 8) || (comp == 2 && bpp == 4);
  const bool fields = comp == 3 || comp == 6;
  if (!(comp == 0 || rle || (fields && (bpp == 16 || bpp == 32)))) { Fail(p, r); return; }
  if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) { Fail(p, r); return; }
  // Whether a 32-bit image carries transparency is told by its pixels only: its header read
  // reads them.
  const bool wantAlpha = bpp == 32 && (am.mask != 0 || !fields);  // BI_RGB 32-bit: alpha when any byte is non-zero
  const bool headerAlone = headerOnly && !wantAlpha;
  if (!(headerAlone ? VXImageDimensionsValid(p, w, h) : VXImageSizeAllowed(p, w, h, std::max(bpp, 8)))) return;
  if (r.Eof()) { Fail(p, r); return; }
  if (bpp == 16 && !fields) {
    rm.Set(0x7C00);
    gm.Set(0x03E0);
    bm.Set(0x001F);
  }
  if (bpp == 32 && !fields) {
    rm.Set(0x00FF0000);
    gm.Set(0x0000FF00);
    bm.Set(0x000000FF);
  }

  // palette
  std::vector<TRGB> pal;
  if (bpp <= 8) {
    std::uint32_t n = colorsUsed ? colorsUsed : (1u << bpp);
    if (n > 256) n = 256;
    const int entry = core ? 3 : 4;
    const std::int64_t palEnd = r.Position() + std::int64_t(n) * entry;
    // A palette that runs into the pixel data is cut at the data offset.
    if (dataOffset >= r.Position() && palEnd > std::int64_t(dataOffset)) n = std::uint32_t((dataOffset - r.Position()) / entry);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t e[4];
      if (!r.Read(e, std::size_t(entry))) { Fail(p, r); return; }
      pal.push_back(TRGB{e[0], e[1], e[2]});
    }
    if (pal.empty()) {
      for (int i = 0; i < (1 << bpp); ++i) {
        const std::uint8_t v = std::uint8_t(i * 255 / ((1 << bpp) - 1));
        pal.push_back(TRGB{v, v, v});
      }
    }
  }
  if (dataOffset < 14 + 12) { Fail(p, r); return; }
  if (!r.SeekTo(dataOffset)) { CodecFailEndsEarly(p); return; }

  const std::int64_t rowBytes = ((w * bpp + 31) / 32) * 4;
  if (rle && !VXCompressedSizePlausible(p, w * h, r.Remaining())) return;
  if (!rle) {
    // The last row may lack its padding; anything shorter is a truncated file.
    const std::int64_t need = rowBytes * (h - 1) + (w * bpp + 7) / 8;
    if (r.Remaining() < need) { CodecFailEndsEarly(p); return; }
  }

  auto fillParams = [&](bool alphaPlane) {
    params.Width = int(w);
    params.Height = int(h);
    params.BitsPerSample = bpp <= 8 ? bpp : 8;
    params.SamplesPerPixel = bpp <= 8 ? 1 : (alphaPlane ? 4 : 3);
    params.ImageCount = 1;
    params.BMP_Compression = rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
    params.BMP_Version = core ? 2 : hsize <= 40 ? 3 : hsize <= 108 ? 4 : 5;
    const int dx = DpmToDpi(dpmX), dy = DpmToDpi(dpmY);
    params.DpiX = dx > 0 ? dx : 96;
    params.DpiY = dy > 0 ? dy : 96;
    params.DpiStored = dx > 0 && dy > 0;
  };
  const bool mono = bpp == 1 && pal.size() == 2 && pal[0] == TRGB{0, 0, 0} && pal[1] == TRGB{255, 255, 255};
  const bool monoInv = bpp == 1 && pal.size() == 2 && pal[1] == TRGB{0, 0, 0} && pal[0] == TRGB{255, 255, 255};
  TVXPixelFormat pf = bpp > 8 ? vx24RGB : (mono || monoInv) ? vx1g : vx8p;
  if (headerAlone) {
    fillParams(false);
    bmp.SetPixelFormat(pf);
    return;
  }
  if (!DecoderAllocate(bmp, int(w), int(h), pf)) { Fail(p, r); return; }
  if (pf == vx8p) {
    for (int i = 0; i < 256; ++i) bmp.SetPalette(i, i < int(pal.size()) ? pal[std::size_t(i)] : TRGB{0, 0, 0});
    bmp.SetPaletteUsed(int(std::max<std::size_t>(pal.size(), 1)));
  }

  // The alpha bytes go straight to an alpha plane, which is dropped again when they say nothing.
  TVXBitmap* alpha = nullptr;
  if (wantAlpha && !(alpha = DecoderAlpha(bmp))) { Fail(p, r); return; }
  bool anyAlpha = false, opaque = true;
  if (bpp == 32 && !fields) am.Set(0xFF000000);

  if (rle) {
    // (a stream that ends before the last row, or before the end marker when rows remain, fails)
    if (!DecodeRLE(r, bpp, int(w), int(h), topDown, bmp, p)) { Fail(p, r); return; }
  } else {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    for (std::int64_t fy = 0; fy < h; ++fy) {
      r.Read(row.data(), row.size());  // a missing last padding reads as zeros
      const int y = int(topDown ? fy : h - 1 - fy);
      std::uint8_t* dst = bmp.Scanline(y);
      std::uint8_t* alphaRow = alpha ? alpha->Scanline(y) : nullptr;
      switch (bpp) {
        case 1:
          if (mono) std::memcpy(dst, row.data(), std::size_t((w + 7) / 8));
          else if (monoInv) for (std::int64_t i = 0; i < (w + 7) / 8; ++i) dst[i] = std::uint8_t(~row[std::size_t(i)]);
          else for (std::int64_t x = 0; x < w; ++x) dst[x] = (row[std::size_t(x >> 3)] >> (7 - (x & 7))) & 1;
          break;
        case 4:
          for (std::int64_t x = 0; x < w; ++x) dst[x] = (x & 1) ? (row[std::size_t(x >> 1)] & 0x0F) : (row[std::size_t(x >> 1)] >> 4);
          break;
        case 8: std::memcpy(dst, row.data(), std::size_t(w)); break;
        case 24: std::memcpy(dst, row.data(), std::size_t(w * 3)); break;
        default:
          for (std::int64_t x = 0; x < w; ++x) {
            std::uint32_t v;
            if (bpp == 16) v = row[std::size_t(2 * x)] | (row[std::size_t(2 * x + 1)] << 8);
            else v = std::uint32_t(row[std::size_t(4 * x)]) | (std::uint32_t(row[std::size_t(4 * x + 1)]) << 8) |
                     (std::uint32_t(row[std::size_t(4 * x + 2)]) << 16) | (std::uint32_t(row[std::size_t(4 * x + 3)]) << 24);
            dst[3 * x] = bm.Get(v);
            dst[3 * x + 1] = gm.Get(v);
            dst[3 * x + 2] = rm.Get(v);
            if (alpha) {
              const std::uint8_t a = am.Get(v);
              alphaRow[x] = a;
              anyAlpha |= a != 0;
              opaque &= a == 255;
            }
          }
      }
      if (!CodecRowProgress(p, fy, h)) return;
    }
  }
  if (CodecAborted(p)) return;
  // 32-bit data whose alpha bytes are all zero carries no transparency (that is what writers
  // mean), nor does data that is opaque everywhere.
  if (alpha && (!anyAlpha || opaque)) bmp.RemoveAlphaChannel();
  fillParams(bmp.AlphaChannelOpt() != nullptr);
  CodecProgress(p, 100);
}

void ReadBMP(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) { ReadBMPFile(s, bmp, params, p, false); }

void ReadBMPHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) {
  TVXBitmap pixels;  // used only by a 32-bit image, whose transparency its pixels tell
  ReadBMPFile(s, pixels, params, p, true);
  bmp.SetPixelFormat(pixels.PixelFormat());
}
