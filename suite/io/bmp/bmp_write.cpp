// Windows bitmap writer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/io/bmp/bmp.h"
#include "suite/io/codec_util.h"
#include "suite/io/formats.h"
#include "suite/bitmap/quantize.h"

extern const TVXFormat kBMPFormat;

namespace {

// One row of palette indices (one byte a pixel) as RLE8 or RLE4 (bits 8 or 4), ending with an
// end-of-line escape. Runs of two or more equal indices are encoded; stretches between them
// of three or more pixels go as absolute runs (padded to a 16-bit boundary), shorter ones as
// runs of one or two (RLE4 packs two different indices into one run of two).
void EncodeRLERow(const std::uint8_t* idx, int w, int bits, std::vector<std::uint8_t>& out) {
  auto pair = [bits](std::uint8_t a, std::uint8_t b) { return bits == 8 ? a : std::uint8_t((a << 4) | (b & 0x0F)); };
  int x = 0;
  while (x < w) {
    int run = 1;
    while (x + run < w && run < 255 && idx[x + run] == idx[x]) ++run;
    if (run >= 2) {
      out.push_back(std::uint8_t(run));
      out.push_back(pair(idx[x], idx[x]));
      x += run;
      continue;
    }
    int lit = 1;
    while (x + lit < w && lit < 255 && !(x + lit + 1 < w && idx[x + lit] == idx[x + lit + 1])) ++lit;
    if (lit < 3) {
      if (bits == 4 && lit == 2) {
        out.push_back(2);
        out.push_back(pair(idx[x], idx[x + 1]));
      } else {
        for (int i = 0; i < lit; ++i) {
          out.push_back(1);
          out.push_back(pair(idx[x + i], 0));
        }
      }
    } else {
      out.push_back(0);
      out.push_back(std::uint8_t(lit));
      const std::size_t at = out.size();
      if (bits == 8) out.insert(out.end(), idx + x, idx + x + lit);
      else
        for (int i = 0; i < lit; i += 2) out.push_back(pair(idx[x + i], i + 1 < lit ? idx[x + i + 1] : 0));
      if ((out.size() - at) & 1) out.push_back(0);
    }
    x += lit;
  }
  out.push_back(0);
  out.push_back(0);
}

void Put16(std::uint8_t* p, std::uint32_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); p[2] = std::uint8_t(v >> 16); p[3] = std::uint8_t(v >> 24);
}

// The depth the file gets. A single sample of 1, up to 4 or 8 bits in Params (the "Colors"
// the user chose, or the input's depth) lowers the bitmap's own depth; four samples ask for
// 32 bits; otherwise the bitmap's depth stays (32 bits for a transparent alpha plane).
int TargetBits(TVXBitmap& b, const TIOParams& params, bool alpha) {
  int natural = 24;
  switch (b.PixelFormat()) {
    case vx1g: natural = 1; break;
    case vx8p: case vx8g: natural = 8; break;
    case vx32RGB: natural = 32; break;
    default: natural = alpha ? 32 : 24; break;
  }
  if (params.SamplesPerPixel == 4) return 32;
  // (A palette or grey bitmap has one sample whatever Params say of the samples.)
  if ((params.SamplesPerPixel != 1 && natural > 8) || params.BitsPerSample < 1) return natural;
  const int want = params.BitsPerSample == 1 ? 1 : params.BitsPerSample <= 4 ? 4 : 8;
  return std::min(want, natural);
}

// The bitmap whose pixels the file stores for a depth of 1, 4 or 8 bits: b itself where its
// pixels already fit, else a reduced copy in holder (black and white, a grey ramp for grey
// colour, or a palette of at most 16 or 256 colours). Null when no copy could be made.
TVXBitmap* PaletteSource(TVXBitmap& b, int bits, std::unique_ptr<TVXBitmap>& holder) {
  const TVXPixelFormat pf = b.PixelFormat();
  if (bits == 1) {
    if (pf == vx1g) return &b;
    holder = std::make_unique<TVXBitmap>(&b);
    holder->SetPixelFormat(vx1g);
    return holder->PixelFormat() == vx1g ? holder.get() : nullptr;
  }
  if (pf == vx8g && bits == 8) return &b;
  if (pf == vx8p) {
    int maxIdx = 0;
    for (int y = 0; y < b.Height() && maxIdx < (1 << bits); ++y) {
      const std::uint8_t* r = b.Scanline(y);
      for (int x = 0; x < b.Width(); ++x) maxIdx = std::max<int>(maxIdx, r[x]);
    }
    if (maxIdx < (1 << bits)) return &b;
  }
  holder = std::make_unique<TVXBitmap>();
  if (bits == 8 && pf == vx24RGB && vxquant::IsAllGrey(b)) {
    holder->Assign(&b);
    holder->SetPixelFormat(vx8g);
    return holder->PixelFormat() == vx8g ? holder.get() : nullptr;
  }
  return vxquant::QuantizeToPalette(b, *holder, 1 << bits) ? holder.get() : nullptr;
}

}  // namespace

void WriteBMP(TStream& s, TVXBitmap& src, TIOParams& params, TProgressRec& p) {
  std::unique_ptr<TVXBitmap> holder, reduced;
  TVXBitmap* in = &VXWritableSource(kBMPFormat, src, holder);
  const int w = in->Width(), h = in->Height();
  if (w <= 0 || h <= 0) { CodecFail(p); return; }
  TVXBitmap* alpha = (in->PixelFormat() == vx24RGB && HasRealAlpha(src)) ? src.AlphaChannelOpt() : nullptr;
  const int bpp = TargetBits(*in, params, alpha != nullptr);
  if (bpp <= 8) {
    in = PaletteSource(*in, bpp, reduced);
    if (!in) { CodecFail(p, "not enough memory to reduce the colours"); return; }
  }
  TVXBitmap& b = *in;
  const TVXPixelFormat pf = b.PixelFormat();
  std::vector<TRGB> pal;
  if (bpp == 1) {
    pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  } else if (bpp <= 8) {
    const int n = 1 << bpp;
    for (int i = 0; i < n; ++i)
      pal.push_back(pf == vx8g ? TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)} : b.GetPalette(i));
  }
  // RLE exists for 4 and 8 bits only; other depths are written uncompressed.
  const bool rle = (bpp == 4 || bpp == 8) && params.BMP_Compression == ioBMP_RLE;
  const std::int64_t rowBytes = ((std::int64_t(w) * bpp + 31) / 32) * 4;

  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
  std::vector<std::uint8_t> arow(alpha ? std::size_t(w) : 0);
  for (int fy = 0; fy < h; ++fy) {
    const int y = h - 1 - fy;
    std::fill(row.begin(), row.end(), 0);
    if (alpha) std::memcpy(arow.data(), alpha->Scanline(y), std::size_t(w));
    const std::uint8_t* r = b.Scanline(y);
    if (rle) {
      EncodeRLERow(r, w, bpp, pixels);
      if (!CodecRowProgress(p, fy, h)) return;
      continue;
    }
    switch (bpp) {
      case 1: std::memcpy(row.data(), r, std::size_t((w + 7) / 8)); break;
      case 4:
        for (int x = 0; x < w; ++x) row[std::size_t(x >> 1)] |= std::uint8_t((r[x] & 0x0F) << ((x & 1) ? 0 : 4));
        break;
      case 8: std::memcpy(row.data(), r, std::size_t(w)); break;
      case 24: std::memcpy(row.data(), r, std::size_t(w) * 3); break;
      default:
        if (pf == vx32RGB) {
          std::memcpy(row.data(), r, std::size_t(w) * 4);
          if (!(src.AlphaLocation() == iaRGBA)) for (int x = 0; x < w; ++x) row[std::size_t(4 * x + 3)] = 255;
        } else {
          for (int x = 0; x < w; ++x) {
            std::memcpy(&row[std::size_t(4 * x)], r + 3 * x, 3);
            row[std::size_t(4 * x + 3)] = alpha ? arow[std::size_t(x)] : 255;
          }
        }
    }
    pixels.insert(pixels.end(), row.begin(), row.end());
    if (!CodecRowProgress(p, fy, h)) return;
  }
  if (rle) {
    if (!pixels.empty()) pixels.resize(pixels.size() - 2);  // the last end-of-line becomes end-of-bitmap
    pixels.push_back(0);
    pixels.push_back(1);
  }

  const std::uint32_t palBytes = std::uint32_t(pal.size() * 4);
  const std::uint32_t offset = 14 + 40 + palBytes;
  if (pixels.size() > 0xFFFFFFFFull - offset) { CodecFail(p); return; }
  std::uint8_t hdr[54] = {};
  hdr[0] = 'B';
  hdr[1] = 'M';
  Put32(hdr + 2, std::uint32_t(offset + pixels.size()));
  Put32(hdr + 10, offset);
  Put32(hdr + 14, 40);
  Put32(hdr + 18, std::uint32_t(w));
  Put32(hdr + 22, std::uint32_t(h));
  Put16(hdr + 26, 1);
  Put16(hdr + 28, std::uint32_t(bpp));
  Put32(hdr + 30, !rle ? 0 : bpp == 8 ? 1 : 2);  // BI_RGB, BI_RLE8, BI_RLE4
  Put32(hdr + 34, std::uint32_t(pixels.size()));
  Put32(hdr + 38, std::uint32_t(DpiToDpm(params.DpiX > 0 ? params.DpiX : 96)));
  Put32(hdr + 42, std::uint32_t(DpiToDpm(params.DpiY > 0 ? params.DpiY : 96)));
  Put32(hdr + 46, std::uint32_t(pal.size()));
  TVXWriter out(s);
  out.Write(hdr, sizeof hdr);
  for (const TRGB& c : pal) {
    const std::uint8_t q[4] = {c.b, c.g, c.r, 0};
    out.Write(q, 4);
  }
  out.Write(pixels.data(), pixels.size());
  out.Flush();
  params.BitsPerSample = bpp <= 8 ? bpp : 8;
  params.SamplesPerPixel = bpp <= 8 ? 1 : bpp == 32 ? 4 : 3;
  CodecProgress(p, 100);
}
