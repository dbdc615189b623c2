/*
 * Reduces a bitmap to at most 256 palette colours, or to one-bit black and white.
 * QuantizeToPalette first numbers the distinct colours; when they exceed maxColors it fills a
 * Histogram, MedianCut turns that into a palette, and pixels are mapped through a table indexed by
 * bin, there or in DitherRows. BinOf, the box loops and the lookup in DitherRows share one bin
 * layout, r << 10 | g << 5 | b, and must change together. Pixels are stored b, g, r, while boxes,
 * sums and errors run r, g, b. DitherToBlackWhite works without a palette, sharing InFormat and
 * the Bayer matrix.
 */
#include "suite/bitmap/quantize.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vxquant {
namespace {

constexpr int kBits = 5;
constexpr int kSide = 1 << kBits;
constexpr int kBins = kSide * kSide * kSide;

// Drops the low three bits of each channel: pure red (bytes 0, 0, 255) gives 31 << 10 = 31744.
int BinOf(const std::uint8_t* bgr) { return (bgr[2] >> 3) << 10 | (bgr[1] >> 3) << 5 | (bgr[0] >> 3); }

struct Box {
  int lo[3], hi[3];  // inclusive bin ranges for r, g, b
  // Pixels inside the box, not occupied bins; it weighs which box to split and where its median
  // lies.
  std::int64_t count;
};

struct Histogram {
  std::vector<std::uint32_t> count = std::vector<std::uint32_t>(kBins);
  // Sums of the full 8-bit values, so that a palette entry can be a true mean, finer than the bin
  // width of 8.
  std::vector<std::array<std::uint64_t, 3>> sum = std::vector<std::array<std::uint64_t, 3>>(kBins);  // r, g, b
};

std::int64_t CountIn(const Histogram& h, const Box& b) {
  std::int64_t n = 0;
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) n += h.count[std::size_t(r << 10 | g << 5 | bl)];
  return n;
}

// Shrinks a box to the bins that are occupied.
void Shrink(const Histogram& h, Box& b) {
  int lo[3] = {kSide, kSide, kSide}, hi[3] = {-1, -1, -1};
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl)
        if (h.count[std::size_t(r << 10 | g << 5 | bl)]) {
          const int v[3] = {r, g, bl};
          for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
        }
  // With no occupied bin there is nothing to shrink to, and the box keeps its ranges.
  if (hi[0] < 0) return;
  for (int k = 0; k < 3; ++k) b.lo[k] = lo[k], b.hi[k] = hi[k];
}

// Returns between 1 and maxColors entries (maxColors at least 1). Boxes are kept shrunk, so in an
// occupied box both end slices of any axis hold pixels and a split leaves neither half empty.
std::vector<TRGB> MedianCut(const Histogram& h, int maxColors) {
  std::vector<Box> boxes{{{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}, 0}};
  boxes[0].count = CountIn(h, boxes[0]);
  Shrink(h, boxes[0]);
  while (int(boxes.size()) < maxColors) {
    // Split the box with the most pixels that can still be split, on its longest side.
    int pick = -1;
    for (int i = 0; i < int(boxes.size()); ++i) {
      const Box& b = boxes[std::size_t(i)];
      const bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
      if (splittable && (pick < 0 || b.count > boxes[std::size_t(pick)].count)) pick = i;
    }
    // Each box left is a single bin, so the palette stays smaller than maxColors.
    if (pick < 0) break;
    Box b = boxes[std::size_t(pick)];
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (b.hi[k] - b.lo[k] > b.hi[axis] - b.lo[axis]) axis = k;
    // Median along the axis.
    std::vector<std::int64_t> slice(static_cast<std::size_t>(kSide));
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const int v[3] = {r, g, bl};
          slice[std::size_t(v[axis])] += h.count[std::size_t(r << 10 | g << 5 | bl)];
        }
    std::int64_t acc = 0;
    int cut = b.lo[axis];
    // Stops before hi, so the upper half keeps at least one slice. With slices 10, 50, 20, 20 on
    // 0..3 and count 100, acc reaches 60 at v = 1; 120 >= 100 ends the loop, giving 0..1 and 2..3.
    for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
      acc += slice[std::size_t(v)];
      cut = v;
      if (acc * 2 >= b.count) break;
    }
    Box a = b, c = b;
    a.hi[axis] = cut;
    c.lo[axis] = cut + 1;
    a.count = CountIn(h, a);
    c.count = b.count - a.count;
    Shrink(h, a);
    Shrink(h, c);
    boxes[std::size_t(pick)] = a;
    // Not true just for an empty histogram: there the one box narrows by an axis per round until
    // it cannot be split, and the loop ends.
    if (c.count > 0) boxes.push_back(c);
  }
  std::vector<TRGB> pal;
  for (const Box& b : boxes) {
    std::uint64_t s[3] = {0, 0, 0}, n = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const std::size_t i = std::size_t(r << 10 | g << 5 | bl);
          n += h.count[i];
          for (int k = 0; k < 3; ++k) s[k] += h.sum[i][std::size_t(k)];
        }
    if (n == 0) continue;
    // Adding n / 2 rounds the mean to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3. The
    // indices run 2, 1, 0 because TRGB is filled blue first.
    pal.push_back(TRGB{std::uint8_t((s[2] + n / 2) / n), std::uint8_t((s[1] + n / 2) / n), std::uint8_t((s[0] + n / 2) / n)});
  }
  if (pal.empty()) pal.push_back(TRGB{0, 0, 0});
  return pal;
}

// Squared distance weighted 3, 4, 2 for r, g, b. The strict comparison keeps the lowest index on a
// tie; pal must not be empty, as 0 would then be returned.
int Nearest(const std::vector<TRGB>& pal, int r, int g, int b) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < int(pal.size()); ++i) {
    const TRGB& p = pal[std::size_t(i)];
    const int d = (p.r - r) * (p.r - r) * 3 + (p.g - g) * (p.g - g) * 4 + (p.b - b) * (p.b - b) * 2;
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

// src itself when it has the pixel format pf, else a converted copy held in holder.
TVXBitmap* InFormat(TVXBitmap& src, TVXPixelFormat pf, std::unique_ptr<TVXBitmap>& holder) {
  // The result may point into holder, which has to outlive its use.
  if (src.PixelFormat() == pf) return &src;
  holder = std::make_unique<TVXBitmap>(&src);
  holder->SetPixelFormat(pf);
  return holder.get();
}

// The 4 x 4 Bayer matrix of the ordered dither (values 0..15).
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Maps every pixel of src (vx24RGB) to an entry of pal with an ordered dither or with
// Floyd-Steinberg error diffusion. A colour is looked up through its 5-bit bin, each bin
// mapped once to the entry nearest to the bin's centre.
void DitherRows(TVXBitmap& src, TVXBitmap& dst, const std::vector<TRGB>& pal, TVXDitherMethod dither) {
  const int w = src.Width(), h = src.Height();
  std::vector<std::int16_t> map(kBins, -1);
  auto lookup = [&](int r, int g, int b) {
    const std::size_t bin = std::size_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    // Clearing the low three bits and adding 4 gives the bin's centre: 203 becomes 200 + 4 = 204.
    // The first pixel of a bin fills the table, later ones reuse it; -1 marks a bin not yet
    // mapped.
    if (map[bin] < 0) map[bin] = std::int16_t(Nearest(pal, (r & ~7) + 4, (g & ~7) + 4, (b & ~7) + 4));
    return int(map[bin]);
  };
  // Offsets of the ordered dither, spread over about one palette step per channel.
  const double spread = 255.0 / std::cbrt(double(pal.size()));
  // With 8 entries spread is 127.5, so the offsets run from -59 to 59, balanced around zero.
  int bayerOffset[4][4];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) bayerOffset[j][i] = int((kBayer[j][i] - 7.5) / 16.0 * spread);
  // Error (in 1/16) of the current and the next row, per channel r, g, b, one guard cell each side.
  std::vector<int> err(3 * (std::size_t(w) + 2)), next(3 * (std::size_t(w) + 2));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = src.Scanline(y);
    std::fill(next.begin(), next.end(), 0);
    for (int x = 0; x < w; ++x, p += 3) {
      int c[3] = {p[2], p[1], p[0]};
      if (dither == vxOrdered) {
        const int off = bayerOffset[y & 3][x & 3];
        for (int& v : c) v = std::clamp(v + off, 0, 255);
      } else {
        // Pixel x reads cell x + 1, because of the guard cell on the left.
        for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] + err[3 * (std::size_t(x) + 1) + std::size_t(k)] / 16, 0, 255);
      }
      const int idx = lookup(c[0], c[1], c[2]);
      row[std::size_t(x)] = std::uint8_t(idx);
      if (dither == vxFloydSteinberg) {
        const TRGB& q = pal[std::size_t(idx)];
        // Measured from the clamped colour, so whatever clamping cut off is not passed on.
        const int e[3] = {c[0] - q.r, c[1] - q.g, c[2] - q.b};
        for (std::size_t k = 0; k < 3; ++k) {
          // The shares 7, 3, 5 and 1 add up to 16, the unit of the stored error: right, then below
          // left, below and below right. The guard cells take what falls outside the row.
          err[3 * (std::size_t(x) + 2) + k] += e[k] * 7;
          next[3 * std::size_t(x) + k] += e[k] * 3;
          next[3 * (std::size_t(x) + 1) + k] += e[k] * 5;
          next[3 * (std::size_t(x) + 2) + k] += e[k];
        }
      }
    }
    // The errors gathered for the row below become current; the used ones move to next, which is
    // cleared as the next row starts.
    err.swap(next);
    std::copy(row.begin(), row.end(), dst.Scanline(y));
  }
}

}  // namespace

// Steps three bytes per pixel without checking the format, so the caller must pass vx24RGB. A
// bitmap with no pixels counts as grey.
bool IsAllGrey(TVXBitmap& bmp) {
  for (int y = 0; y < bmp.Height(); ++y) {
    const std::uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// dither has no effect when the exact palette fits. dst is re-allocated before the pixels are
// read, so it must not be the source bitmap.
bool QuantizeToPalette(TVXBitmap& srcIn, TVXBitmap& dst, int maxColors, TVXDitherMethod dither) {
  maxColors = std::clamp(maxColors, 2, 256);
  std::unique_ptr<TVXBitmap> conv;
  TVXBitmap* src = InFormat(srcIn, vx24RGB, conv);
  const int w = src->Width(), h = src->Height();
  if (!dst.Allocate(w, h, vx8p)) return false;
  // Exact palette when the image has few colours.
  std::unordered_map<std::uint32_t, int> exact;
  bool fits = true;
  for (int y = 0; y < h && fits; ++y) {
    const std::uint8_t* p = src->Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const std::uint32_t key = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
      if (exact.count(key)) continue;
      // Tested before adding, so an image with exactly maxColors colours still fits.
      if (int(exact.size()) == maxColors) {
        fits = false;
        break;
      }
      const int idx = int(exact.size());
      exact.emplace(key, idx);
    }
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w));
  if (fits) {
    // Entries are placed by idx, the order of first appearance, so the map's own iteration order
    // does not matter.
    for (const auto& [key, idx] : exact)
      dst.SetPalette(idx, TRGB{std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16)});
    dst.SetPaletteUsed(std::max<int>(1, int(exact.size())));
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* p = src->Scanline(y);
      for (int x = 0; x < w; ++x, p += 3)
        row[std::size_t(x)] = std::uint8_t(exact[std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16]);
      std::copy(row.begin(), row.end(), dst.Scanline(y));
    }
    return true;
  }
  auto hist = std::make_unique<Histogram>();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = src->Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const std::size_t bin = std::size_t(BinOf(p));
      hist->count[bin]++;
      hist->sum[bin][0] += p[2];
      hist->sum[bin][1] += p[1];
      hist->sum[bin][2] += p[0];
    }
  }
  const std::vector<TRGB> pal = MedianCut(*hist, maxColors);
  for (int i = 0; i < int(pal.size()); ++i) dst.SetPalette(i, pal[std::size_t(i)]);
  dst.SetPaletteUsed(int(pal.size()));
  if (dither == vxThreshold) {
    // Each occupied bin maps to the entry nearest to its mean colour.
    std::vector<std::int16_t> map(kBins, -1);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* p = src->Scanline(y);
      for (int x = 0; x < w; ++x, p += 3) {
        const std::size_t bin = std::size_t(BinOf(p));
        if (map[bin] < 0) {
          // Not zero: the pixel at hand was itself counted in this bin.
          const std::uint64_t n = hist->count[bin];
          map[bin] = std::int16_t(Nearest(pal, int(hist->sum[bin][0] / n), int(hist->sum[bin][1] / n), int(hist->sum[bin][2] / n)));
        }
        row[std::size_t(x)] = std::uint8_t(map[bin]);
      }
      std::copy(row.begin(), row.end(), dst.Scanline(y));
    }
    return true;
  }
  DitherRows(*src, dst, pal, dither);
  return true;
}

bool DitherToBlackWhite(TVXBitmap& srcIn, TVXBitmap& dst, TVXDitherMethod dither) {
  std::unique_ptr<TVXBitmap> conv;
  TVXBitmap* src = InFormat(srcIn, vx8g, conv);
  const int w = src->Width(), h = src->Height();
  if (!dst.Allocate(w, h, vx1g)) return false;
  // Floyd-Steinberg error of the current and the next row, one guard cell on each side.
  std::vector<int> err(std::size_t(w) + 2), next(std::size_t(w) + 2);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* g = src->Scanline(y);
    std::uint8_t* out = dst.Scanline(y);
    // White pixels are only ORed in below, so the row must start black. A width of 10 clears (10 +
    // 7) / 8 = 2 bytes.
    std::fill(out, out + (w + 7) / 8, std::uint8_t(0));
    std::fill(next.begin(), next.end(), 0);
    for (int x = 0; x < w; ++x) {
      int v = g[x];
      // Offsets run from -120 to 120. Grey 128 turns white where the matrix holds 8 or more, half
      // of the cells; grey 7 stays black everywhere and grey 248 white everywhere.
      if (dither == vxOrdered) v += kBayer[y & 3][x & 3] * 16 - 120;
      else if (dither == vxFloydSteinberg) v = std::clamp(v + err[std::size_t(x) + 1] / 16, 0, 255);
      const bool white = v >= 128;
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if (white) out[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
      if (dither == vxFloydSteinberg) {
        // A grey of 100 turns black and leaves an error of 100, of which the right neighbour gets
        // 700 / 16 = 43.
        const int e = v - (white ? 255 : 0);
        err[std::size_t(x) + 2] += e * 7;
        next[std::size_t(x)] += e * 3;
        next[std::size_t(x) + 1] += e * 5;
        next[std::size_t(x) + 2] += e;
      }
    }
    err.swap(next);
  }
  return true;
}

}  // namespace vxquant
