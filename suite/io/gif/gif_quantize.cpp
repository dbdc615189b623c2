/*
 * Turns a bitmap into an 8-bit palette image, without loss when its distinct colours fit the
 * limit. Otherwise one pass sums the pixels into coarse colour bins, median cut splits the
 * occupied bins into boxes, and each box gives its mean colour as a palette entry. A second pass
 * over the pixels replaces each by the entry chosen for its bin. Both passes must compute bins the
 * same way, because the second relies on the counts and sums of the first.
 */
#include "suite/io/gif/gif_quantize.h"

#include <algorithm>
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

// Pixels are stored blue first, while the index has red in its top five bits. Red 8, green 128,
// blue 255 give 1, 16 and 31, so the bin is 1024 + 512 + 31 = 1567. The loops below that build an
// index from r, g and bl depend on this layout.
int BinOf(const std::uint8_t* bgr) { return (bgr[2] >> 3) << 10 | (bgr[1] >> 3) << 5 | (bgr[0] >> 3); }

struct Box {
  int lo[3], hi[3];  // inclusive bin ranges for r, g, b
  std::int64_t count;
};

// The sums keep the full 8-bit channel values, so means are exact averages of the pixels and not
// the centres of bins.
struct Histogram {
  std::vector<std::uint32_t> count = std::vector<std::uint32_t>(kBins);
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
  // Starts inverted, so the first occupied bin sets both ends; hi still at -1 afterwards means
  // that the box holds no pixels, and it is then left as it was.
  int lo[3] = {kSide, kSide, kSide}, hi[3] = {-1, -1, -1};
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl)
        if (h.count[std::size_t(r << 10 | g << 5 | bl)]) {
          const int v[3] = {r, g, bl};
          for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
        }
  if (hi[0] < 0) return;
  for (int k = 0; k < 3; ++k) b.lo[k] = lo[k], b.hi[k] = hi[k];
}

// Starts from one box around all occupied bins and splits until there are maxColors boxes or each
// is a single bin. The result can therefore be shorter than maxColors, but has at least one entry.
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
      // The strict comparison lets the earlier box win a tie, which keeps the result repeatable.
      if (splittable && (pick < 0 || b.count > boxes[std::size_t(pick)].count)) pick = i;
    }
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
    // Stops before the last slice so that the upper half keeps at least one. With slices 10, 0, 0,
    // 90 over 0..3, half of the pixels is never reached, the cut ends at 2, and the halves are
    // 0..2 and 3..3.
    for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
      acc += slice[std::size_t(v)];
      cut = v;
      if (acc * 2 >= b.count) break;
    }
    Box a = b, c = b;
    a.hi[axis] = cut;
    c.lo[axis] = cut + 1;
    a.count = CountIn(h, a);
    // The halves share no bin and together cover the box, so subtracting saves a second scan. This
    // must use the count from before the split.
    c.count = b.count - a.count;
    Shrink(h, a);
    Shrink(h, c);
    boxes[std::size_t(pick)] = a;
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
    // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4, not 3. TRGB is filled blue
    // first, hence the reversed indices.
    pal.push_back(TRGB{std::uint8_t((s[2] + n / 2) / n), std::uint8_t((s[1] + n / 2) / n), std::uint8_t((s[0] + n / 2) / n)});
  }
  if (pal.empty()) pal.push_back(TRGB{0, 0, 0});
  return pal;
}

// Squared distance with green weighted most and blue least; on a tie the lowest index wins. The
// largest possible distance, 9 * 255 * 255, is far below the starting value.
int Nearest(const std::vector<TRGB>& pal, int r, int g, int b) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < int(pal.size()); ++i) {
    const TRGB& p = pal[std::size_t(i)];
    const int d = (p.r - r) * (p.r - r) * 3 + (p.g - g) * (p.g - g) * 4 + (p.b - b) * (p.b - b) * 2;
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

}  // namespace

// Steps three bytes per pixel, so the bitmap must already be vx24RGB. An empty bitmap counts as
// grey.
bool IsAllGrey(TVXBitmap& bmp) {
  for (int y = 0; y < bmp.Height(); ++y) {
    const std::uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

bool QuantizeToPalette(TVXBitmap& srcIn, TVXBitmap& dst, int maxColors) {
  maxColors = std::clamp(maxColors, 2, 256);
  std::unique_ptr<TVXBitmap> conv;
  TVXBitmap* src = &srcIn;
  if (srcIn.PixelFormat() != vx24RGB) {
    // The conversion is done on a copy because the caller's bitmap must keep its format.
    conv = std::make_unique<TVXBitmap>(&srcIn);
    conv->SetPixelFormat(vx24RGB);
    src = conv.get();
  }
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
      // Tested only when a new colour turns up, so an image with exactly maxColors colours still
      // gets the exact palette.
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
    for (const auto& [key, idx] : exact)
      dst.SetPalette(idx, TRGB{std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16)});
    dst.SetPaletteUsed(std::max<int>(1, int(exact.size())));
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* p = src->Scanline(y);
      // Each colour was recorded in the first pass, so this lookup does not insert. Its key must
      // be packed as it was there, with blue in the low byte.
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
  // Each occupied bin maps to the entry nearest to its mean colour.
  std::vector<std::int16_t> map(kBins, -1);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = src->Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const std::size_t bin = std::size_t(BinOf(p));
      // Filled on first use, so the palette search runs once per occupied bin instead of once per
      // pixel. The count cannot be zero here, since this very pixel was added to the bin above.
      // The map is 16 bits wide to hold -1 for "not yet chosen" beside the indices 0..255.
      if (map[bin] < 0) {
        const std::uint64_t n = hist->count[bin];
        map[bin] = std::int16_t(Nearest(pal, int(hist->sum[bin][0] / n), int(hist->sum[bin][1] / n), int(hist->sum[bin][2] / n)));
      }
      row[std::size_t(x)] = std::uint8_t(map[bin]);
    }
    std::copy(row.begin(), row.end(), dst.Scanline(y));
  }
  return true;
}

}  // namespace vxquant
