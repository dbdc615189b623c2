// Rendering of the view's back buffer: the background, and the visible part of the image
// sampled without interpolation. Only the source rows and columns that visible destination
// pixels map to are read, so the cost depends on the size of the control, not on the size of
// the image.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "suite/bitmap/rowcursor.h"
#include "suite/view/vistrelview.h"

namespace {

using Pixel = std::uint32_t;  // QImage::Format_RGB32: 0xffRRGGBB

constexpr Pixel Rgb(unsigned r, unsigned g, unsigned b) { return 0xff000000u | (r << 16) | (g << 8) | b; }

Pixel ColorPixel(TColor c) { return Rgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// A light and a dark shade of the background for the chessboard style.
Pixel Shade(TColor c, int delta) {
  auto ch = [delta](int v) { return unsigned(std::clamp(v + delta, 0, 255)); };
  return Rgb(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
}

std::uint8_t Clamp255(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return std::uint8_t(v);
}

// CIE L*a*b* (D65) to sRGB with the standard companding; l is 0..255 for L* 0..100.
Pixel LabPixel(std::uint8_t l, std::int8_t a, std::int8_t b) {
  const double L = l * 100.0 / 255.0;
  const double fy = (L + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - b / 200.0;
  auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  const double X = 0.95047 * finv(fx), Y = 1.0 * finv(fy), Z = 1.08883 * finv(fz);
  const double lin[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                         -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                         0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
  unsigned out[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::clamp(lin[i], 0.0, 1.0);
    const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    out[i] = Clamp255(s * 255.0 + 0.5);
  }
  return Rgb(out[0], out[1], out[2]);
}

// Fills dst[0..n) from one source row: dst[i] takes source pixel xmap[i].
template <typename Get>
void SampleRow(Pixel* dst, const int* xmap, int n, Get get) {
  for (int i = 0; i < n; ++i) dst[i] = get(xmap[i]);
}

void SampleImageRow(TVXPixelFormat pf, const std::uint8_t* row, const std::array<Pixel, 256>& palette,
                    Pixel* dst, const int* xmap, int n, bool rawCMYK) {
  switch (pf) {
    case vx24RGB:
      SampleRow(dst, xmap, n, [row](int x) { const auto* s = row + 3 * x; return Rgb(s[2], s[1], s[0]); });
      break;
    case vx32RGB:
      SampleRow(dst, xmap, n, [row](int x) { const auto* s = row + 4 * x; return Rgb(s[2], s[1], s[0]); });
      break;
    case vx8g:
      SampleRow(dst, xmap, n, [row](int x) { const unsigned v = row[x]; return Rgb(v, v, v); });
      break;
    case vx8p:
      SampleRow(dst, xmap, n, [row, &palette](int x) { return palette[row[x]]; });
      break;
    case vx1g:
      SampleRow(dst, xmap, n, [row](int x) {
        return ((row[x >> 3] >> (7 - (x & 7))) & 1) ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
      });
      break;
    case vx16g:  // little-endian words: the high byte is the second one
      SampleRow(dst, xmap, n, [row](int x) { const unsigned v = row[2 * x + 1]; return Rgb(v, v, v); });
      break;
    case vx32f:
      SampleRow(dst, xmap, n, [row](int x) {
        float f;
        std::memcpy(&f, row + 4 * x, 4);
        const unsigned v = Clamp255(std::trunc(double(f) * 255.0));
        return Rgb(v, v, v);
      });
      break;
    case vxCMYK:  // samples stored inverted: 255 means no ink
      if (rawCMYK) {  // the samples as they are, for the profile's transform
        SampleRow(dst, xmap, n, [row](int x) {
          Pixel p;
          std::memcpy(&p, row + 4 * x, 4);
          return p;
        });
        break;
      }
      SampleRow(dst, xmap, n, [row](int x) {
        const auto* s = row + 4 * x;
        const unsigned k = s[3];
        return Rgb(k * s[0] / 255, k * s[1] / 255, k * s[2] / 255);
      });
      break;
    case vx48RGB:  // words red, green, blue; high bytes at 1, 3, 5
      SampleRow(dst, xmap, n, [row](int x) { const auto* s = row + 6 * x; return Rgb(s[1], s[3], s[5]); });
      break;
    case vxCIELab:
      SampleRow(dst, xmap, n, [row](int x) {
        const auto* s = row + 3 * x;
        return LabPixel(s[0], std::int8_t(s[1]), std::int8_t(s[2]));
      });
      break;
    case vxNull:
      break;
  }
}

// The transform from the image's profile to sRGB that the sampled pixels of pf go through
// (they are 0xffRRGGBB words, or the raw samples for CMYK); null for an sRGB image. A palette
// is turned once, in its entries.
const TVXColorTransform* DisplayTransform(const TVXBitmap& bmp, TVXPixelFormat pf) {
  const TVXColorProfile& profile = bmp.ColorProfile();
  if (profile.IsSRGB()) return nullptr;
  switch (ColorModelOf(pf)) {
    case TVXColorModel::RGB: return profile.ToSRGB(TVXSampleLayout::BGRA8, TVXSampleLayout::BGRA8);
    case TVXColorModel::Gray: return profile.ToSRGB(TVXSampleLayout::Gray8In4, TVXSampleLayout::BGRA8);
    case TVXColorModel::CMYK: return profile.ToSRGB(TVXSampleLayout::CMYK8, TVXSampleLayout::BGRA8);
    default: return nullptr;
  }
}

// Sampled words (0xffRRGGBB, or raw CMYK samples) to opaque sRGB pixels, in place. The CMYK
// and grey transforms of Little CMS leave the fourth byte alone.
void ConvertWords(const TVXColorTransform& t, Pixel* p, int n) {
  t.Apply(p, p, std::size_t(n));
  for (int x = 0; x < n; ++x) p[x] |= 0xff000000u;
}


// Lays dst over the background by the alpha samples a(xmap[i]).
template <typename GetAlpha>
void BlendRow(Pixel* dst, const int* xmap, int n, Pixel bg, GetAlpha alphaAt) {
  const unsigned br = (bg >> 16) & 0xff, bgg = (bg >> 8) & 0xff, bb = bg & 0xff;
  for (int i = 0; i < n; ++i) {
    const unsigned a = alphaAt(xmap[i]);
    if (a == 255) continue;
    const unsigned p = dst[i], ia = 255 - a;
    const unsigned r = (((p >> 16) & 0xff) * a + br * ia + 127) / 255;
    const unsigned g = (((p >> 8) & 0xff) * a + bgg * ia + 127) / 255;
    const unsigned b = ((p & 0xff) * a + bb * ia + 127) / 255;
    dst[i] = Rgb(r, g, b);
  }
}

// Source coordinate of each destination pixel: the source pixel under its centre.
std::vector<int> SourceMap(int view, int count, double inverseZoom, int sourceLen) {
  std::vector<int> map(std::size_t(std::max(0, count)));
  for (int i = 0; i < count; ++i) {
    const double s = std::floor((double(view) + i + 0.5) * inverseZoom);
    map[std::size_t(i)] = int(std::clamp(s, 0.0, double(sourceLen - 1)));
  }
  return map;
}

}  // namespace

// The colours shown of a profiled image, for each destination pixel of the image area (rows
// from the top of the area): the sample taken there and what the transform made of it. They
// are kept only while the view stays put (the same area, zoom, scroll offset and transform),
// and a render then compares each new sample with the one kept and converts only where they
// differ, so that repainting an unchanged picture costs little more than sampling it. The
// comparison, not a notice of change, decides: pixels written by any means show as they are.
// A view that moves between renders (a pan, a zoom, a resize) keeps nothing and converts as
// if there were no such store.
struct TVistrelView::TShownColours {
  struct TKey {
    const TVXColorTransform* Words = nullptr;  // what the samples go through
    int X0 = 0, Y0 = 0, Width = 0, Rows = 0, ViewX = 0, ViewY = 0;
    double ZoomX = 0, ZoomY = 0;
    friend bool operator==(const TKey&, const TKey&) = default;
  };
  TKey Last;                 // the view of the latest render
  TVXColorProfile Profile;   // keeps Last.Words alive, so that its address names it
  bool Ready = false;        // Sample, Shown and RowKept are laid out for Last
  std::vector<Pixel> Sample, Shown;
  std::vector<std::uint8_t> RowKept;  // row i of Sample and Shown holds a render

  // Whether this render keeps and uses colours: only when it shows what the latest one did.
  bool Prepare(const TKey& key, const TVXColorProfile& profile) {
    if (!(key == Last)) {
      Last = key;
      Profile = profile;
      Ready = false;
      return false;
    }
    if (Ready) return true;
    const std::size_t n = std::size_t(key.Width) * std::size_t(key.Rows);
    // Two words a pixel shown: a window of 16 megapixels at most (a 4K screen has 8.3).
    if (n > (std::size_t(1) << 24)) return false;
    try {
      Sample.resize(n);
      Shown.resize(n);
      RowKept.assign(std::size_t(key.Rows), 0);
    } catch (const std::bad_alloc&) {
      Sample = {};
      Shown = {};
      RowKept = {};
      return false;
    }
    Ready = true;
    return true;
  }
};

void TVistrelView::RenderBackBuffer() {
  const int cw = GetClientWidth(), ch = GetClientHeight();
  if (fBackBuffer.width() != cw || fBackBuffer.height() != ch)
    fBackBuffer = QImage(std::max(cw, 0), std::max(ch, 0), QImage::Format_RGB32);
  fBackBufferValid = true;
  if (cw <= 0 || ch <= 0 || fBackBuffer.isNull()) return;

  const Pixel bg = ColorPixel(fBackground);
  const bool chess = fBackgroundStyle == vxbsChessboard;
  const Pixel light = Shade(fBackground, 24), dark = Shade(fBackground, -24);
  auto fillBackground = [&](Pixel* row, int y, int from, int to) {
    if (chess) {
      for (int x = from; x < to; ++x) row[x] = (((x >> 3) ^ (y >> 3)) & 1) ? dark : light;
    } else {
      std::fill(row + from, row + to, bg);
    }
  };
  uchar* const bits = fBackBuffer.bits();  // detach once, before any parallel work
  const qsizetype stride = fBackBuffer.bytesPerLine();
  auto bufferRow = [bits, stride](int y) { return reinterpret_cast<Pixel*>(bits + stride * y); };

  // The visible part of the image, clipped to the buffer.
  const int w = ImageWidth(), h = ImageHeight();
  TVXBitmap* bmp = fVXBitmap.get();
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (BitmapValid() && w > 0 && h > 0 && bmp->PixelFormat() != vxNull) {
    x0 = std::max(0, fOffX), y0 = std::max(0, fOffY);
    x1 = std::min(cw, fOffX + fExtX), y1 = std::min(ch, fOffY + fExtY);
  }
  if (x1 <= x0 || y1 <= y0) {
    for (int y = 0; y < ch; ++y) fillBackground(bufferRow(y), y, 0, cw);
    return;
  }
  for (int y = 0; y < y0; ++y) fillBackground(bufferRow(y), y, 0, cw);
  for (int y = y1; y < ch; ++y) fillBackground(bufferRow(y), y, 0, cw);

  const int n = x1 - x0;
  const std::vector<int> xmap = SourceMap(fViewX + (x0 - fOffX), n, f100DZoomX, w);
  const std::vector<int> ymap = SourceMap(fViewY + (y0 - fOffY), y1 - y0, f100DZoomY, h);
  const TVXPixelFormat pf = bmp->PixelFormat();
  std::array<Pixel, 256> palette{};
  // Only the pixels shown go through the colour transform, right after sampling and before
  // the blend over the background (which is sRGB).
  const TVXColorTransform* colour = DisplayTransform(*bmp, pf);
  const bool rawCMYK = colour && pf == vxCMYK;
  if (pf == vx8p) {
    for (int i = 0; i < 256 && i < bmp->GetPaletteLen(); ++i) {
      const TRGB c = bmp->GetPalette(i);
      palette[std::size_t(i)] = Rgb(c.r, c.g, c.b);
    }
    if (colour) colour->Apply(palette.data(), palette.data(), palette.size());
    colour = nullptr;
  }
  // 8-bit colour rows that have no kept colours are sampled and converted in one pass.
  const TVXColorTransform* gather = nullptr;
  if (colour && pf == vx24RGB) gather = bmp->ColorProfile().ToSRGB(TVXSampleLayout::BGR8, TVXSampleLayout::BGRA8);
  else if (colour && pf == vx32RGB) gather = colour;
  TShownColours* shown = nullptr;
  if (colour) {
    if (!fShownColours) fShownColours = std::make_shared<TShownColours>();
    const TShownColours::TKey key{colour, x0, y0, n, y1 - y0, fViewX, fViewY, fZoomX, fZoomY};
    if (fShownColours->Prepare(key, bmp->ColorProfile())) shown = fShownColours.get();
  } else {
    fShownColours.reset();
  }
  // A plane of the image's size is blended whatever its Full flag says: decoders and filters
  // write alpha rows through Scanline, which leaves the flag set. Opaque samples cost a compare.
  TVXBitmap* alpha = bmp->AlphaChannelOpt();
  if (alpha && (alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;
  const bool rgbaAlpha = !alpha && pf == vx32RGB && bmp->AlphaLocation() == iaRGBA;

  // Every destination pixel depends on its source pixel only, so rows may be rendered in any
  // order. The source rows of the visible rows come through row cursors over the zoom map (for
  // a file-backed bitmap, a block of them at a time, mapped read-only; otherwise the bitmap's
  // own rows, taken on this thread, as a bitmap in platform storage re-reads its geometry in
  // Scanline). The image and its alpha plane move block by block together. Blocks of about
  // 1 MiB of file rows stay in cache while they are drawn.
  constexpr std::int64_t kBlockBytes = std::int64_t(1) << 20;
  TRowCursor imageRows(*bmp, TRowUse::Read, ymap, kBlockBytes);
  std::optional<TRowCursor> alphaRows;
  if (alpha) alphaRows.emplace(*alpha, TRowUse::Read, ymap, kBlockBytes);
  const int blockRows = alpha ? std::min(imageRows.BlockRows(), alphaRows->BlockRows()) : imageRows.BlockRows();

  // Rows [from, to) of the image area, within the current block. Destination rows that map to
  // the same source row are copied from the first of them.
  auto renderRows = [&](int from, int to) {
    int lastSource = -1;
    const Pixel* lastRow = nullptr;
    for (int y = from; y < to; ++y) {
      Pixel* row = bufferRow(y);
      fillBackground(row, y, 0, x0);
      fillBackground(row, y, x1, cw);
      Pixel* d = row + x0;
      const int i = y - y0;
      const int sy = ymap[std::size_t(i)];
      if (sy == lastSource && lastRow) {
        std::memcpy(d, lastRow, std::size_t(n) * sizeof(Pixel));
        continue;
      }
      const std::uint8_t* src = imageRows.Row(i);
      Pixel* kept = shown ? &shown->Sample[std::size_t(i) * std::size_t(n)] : nullptr;
      Pixel* keptShown = shown ? &shown->Shown[std::size_t(i) * std::size_t(n)] : nullptr;
      // Converts pixels [x, x + len) of the row (samples left in kept when it is given).
      auto convert = [&](int x, int len, Pixel* keep) {
        if (gather) {
          gather->ApplyGather(src, xmap.data() + x, d + x, std::size_t(len), keep ? keep + x : nullptr);
          if (pf == vx32RGB)  // RGB32 words: opaque whatever the fourth byte holds
            for (int k = x; k < x + len; ++k) d[k] |= 0xff000000u;
          return;
        }
        SampleImageRow(pf, src, palette, d + x, xmap.data() + x, len, rawCMYK);
        if (keep) std::memcpy(keep + x, d + x, std::size_t(len) * sizeof(Pixel));
        if (colour) ConvertWords(*colour, d + x, len);
      };
      if (shown && shown->RowKept[std::size_t(i)]) {
        // Runs of pixels whose samples are the kept ones take the kept colours; the others
        // are converted (their samples, just read, are still in the cache) and kept.
        constexpr int kRun = 64;
        Pixel run[kRun];
        for (int x = 0; x < n; x += kRun) {
          const int len = std::min(kRun, n - x);
          const std::size_t bytes = std::size_t(len) * sizeof(Pixel);
          SampleImageRow(pf, src, palette, run, xmap.data() + x, len, rawCMYK);
          if (std::memcmp(run, kept + x, bytes) == 0) {
            std::memcpy(d + x, keptShown + x, bytes);
          } else {
            convert(x, len, kept);
            std::memcpy(keptShown + x, d + x, bytes);
          }
        }
      } else {
        convert(0, n, kept);
        if (shown) {
          std::memcpy(keptShown, d, std::size_t(n) * sizeof(Pixel));
          shown->RowKept[std::size_t(i)] = 1;
        }
      }
      if (rgbaAlpha) {
        BlendRow(d, xmap.data(), n, bg, [src](int x) { return unsigned(src[4 * x + 3]); });
      } else if (alpha) {
        const std::uint8_t* arow = alphaRows->Row(i);
        BlendRow(d, xmap.data(), n, bg, [arow](int x) { return unsigned(arow[x]); });
      }
      lastSource = sy;
      lastRow = d;
    }
  };

  int begin = 0, end = 0, alphaBegin = 0, alphaEnd = 0;
  while (imageRows.Next(begin, end, blockRows)) {
    if (alpha) alphaRows->Next(alphaBegin, alphaEnd, blockRows);  // the same items: the same map and limit
    const int from = y0 + begin, to = y0 + end;
    if (std::int64_t(to - from) * n >= 65536) {
      tbb::parallel_for(tbb::blocked_range<int>(from, to, 16),
                        [&](const tbb::blocked_range<int>& r) { renderRows(r.begin(), r.end()); });
    } else {
      renderRows(from, to);
    }
  }
}
