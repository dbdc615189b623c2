// Windows bitmap writer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/io/bmp/bmp.h"
#include "suite/io/codec_util.h"

namespace {

// RLE8 of one row of indices, ending with an end-of-line escape.
void EncodeRLE8Row(const std::uint8_t* row, int w, std::vector<std::uint8_t>& out) {
  // Each pass emits one run or one literal stretch, both limited to 255 because the count is one
  // byte. The row 5, 5, 5, 7, 8, 9 becomes 3, 5, then 0, 3, 7, 8, 9 with pad 0, then the
  // end-of-line pair 0, 0.
  int x = 0;
  while (x < w) {
    int run = 1;
    while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 2) {
      out.push_back(std::uint8_t(run));
      out.push_back(row[x]);
      x += run;
      continue;
    }
    // literal stretch up to the next run of at least two
    int lit = 1;
    while (x + lit < w && lit < 255 && !(x + lit + 1 < w && row[x + lit] == row[x + lit + 1])) ++lit;
    // After a zero byte the counts 1 and 2 mean end of bitmap and delta, so such short stretches
    // are written as runs of one.
    if (lit < 3) {
      for (int i = 0; i < lit; ++i) {
        out.push_back(1);
        out.push_back(row[x + i]);
      }
    } else {
      out.push_back(0);
      out.push_back(std::uint8_t(lit));
      out.insert(out.end(), row + x, row + x + lit);
      // Literal data must fill an even number of bytes; DecodeRLE skips this pad byte.
      if (lit & 1) out.push_back(0);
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

}  // namespace

void WriteBMP(TStream& s, TVXBitmap& src, TIOParams& params, TProgressRec& p) {
  std::unique_ptr<TVXBitmap> holder;
  TVXBitmap& b = EncoderSource(src, {vx1g, vx8p, vx8g, vx24RGB, vx32RGB}, vx24RGB, holder);
  const int w = b.Width(), h = b.Height();
  if (w <= 0 || h <= 0) { CodecFail(p); return; }
  const TVXPixelFormat pf = b.PixelFormat();
  // The alpha plane comes from src because b may be a converted copy.
  TVXBitmap* alpha = (pf == vx24RGB && HasRealAlpha(src)) ? src.AlphaChannelOpt() : nullptr;
  int bpp = 24;
  std::vector<TRGB> pal;
  if (pf == vx1g) {
    bpp = 1;
    pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  } else if (pf == vx8g) {
    bpp = 8;
    for (int i = 0; i < 256; ++i) pal.push_back(TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  } else if (pf == vx8p) {
    // The highest index actually used decides whether 4 bits are enough; a single pixel with index
    // 16 forces 8 bits.
    int maxIdx = 0;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* r = b.Scanline(y);
      for (int x = 0; x < w; ++x) maxIdx = std::max<int>(maxIdx, r[x]);
    }
    bpp = (params.BitsPerSample == 4 && maxIdx < 16) ? 4 : 8;
    const int n = bpp == 4 ? 16 : 256;
    for (int i = 0; i < n; ++i) pal.push_back(b.GetPalette(i));
  } else if (pf == vx32RGB || alpha) {
    bpp = 32;
  }
  const bool rle = bpp == 8 && params.BMP_Compression == ioBMP_RLE;
  const std::int64_t rowBytes = ((std::int64_t(w) * bpp + 31) / 32) * 4;

  // The pixel block is built in memory first, because the header written ahead of it carries its
  // size.
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
  std::vector<std::uint8_t> arow(alpha ? std::size_t(w) : 0);
  for (int fy = 0; fy < h; ++fy) {
    // Rows go out bottom first, which matches the positive height in the header.
    const int y = h - 1 - fy;
    // Clears the padding and the previous row; the 4-bit case needs this since it merges nibbles
    // with OR.
    std::fill(row.begin(), row.end(), 0);
    if (alpha) std::memcpy(arow.data(), alpha->Scanline(y), std::size_t(w));
    const std::uint8_t* r = b.Scanline(y);
    switch (bpp) {
      case 1: std::memcpy(row.data(), r, std::size_t((w + 7) / 8)); break;
      case 4:
        // Even columns take the high nibble: indices 3 and 10 share the byte 0x3A.
        for (int x = 0; x < w; ++x) row[std::size_t(x >> 1)] |= std::uint8_t((r[x] & 0x0F) << ((x & 1) ? 0 : 4));
        break;
      case 8: std::memcpy(row.data(), r, std::size_t(w)); break;
      case 24: std::memcpy(row.data(), r, std::size_t(w) * 3); break;
      default:
        if (pf == vx32RGB) {
          std::memcpy(row.data(), r, std::size_t(w) * 4);
          // The fourth byte is kept only if it holds alpha. Otherwise it is set to 255, since
          // ReadBMP takes that byte as alpha and leftover values would show as transparency.
          if (!(src.AlphaLocation() == iaRGBA)) for (int x = 0; x < w; ++x) row[std::size_t(4 * x + 3)] = 255;
        } else {
          for (int x = 0; x < w; ++x) {
            std::memcpy(&row[std::size_t(4 * x)], r + 3 * x, 3);
            row[std::size_t(4 * x + 3)] = arow[std::size_t(x)];
          }
        }
    }
    // The encoder gets w bytes, not rowBytes, so row padding never enters the RLE data.
    if (rle) EncodeRLE8Row(row.data(), w, pixels);
    else pixels.insert(pixels.end(), row.begin(), row.end());
    if (!CodecRowProgress(p, fy, h)) return;
  }
  if (rle) {
    if (!pixels.empty()) pixels.resize(pixels.size() - 2);  // the last end-of-line becomes end-of-bitmap
    pixels.push_back(0);
    pixels.push_back(1);
  }

  const std::uint32_t palBytes = std::uint32_t(pal.size() * 4);
  // For a 4-bit image this is 54 + 16 * 4 = 118.
  const std::uint32_t offset = 14 + 40 + palBytes;
  // The file size field has 32 bits, so a larger total fails before anything is written to the
  // stream.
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
  Put32(hdr + 30, rle ? 1 : 0);
  Put32(hdr + 34, std::uint32_t(pixels.size()));
  // Resolution is stored in dots per metre; the default of 96 becomes 3780.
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
  // Reports the depth actually written, which can differ from the one requested.
  params.BitsPerSample = bpp <= 8 ? bpp : 8;
  params.SamplesPerPixel = bpp <= 8 ? 1 : bpp == 32 ? 4 : 3;
  CodecProgress(p, 100);
}

// Listed in the format table (formats.cpp).
extern const TVXCodec kBMPCodec = {ioBMP, "BMP", ReadBMP, WriteBMP};
