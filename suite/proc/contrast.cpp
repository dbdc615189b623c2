/*
 * Stretches or flattens each colour channel around its own mean. TVistrelProc::Contrast hands
 * RunFilter a callback that measures the means; ContrastCore turns them and the gain into one
 * 256-entry table per channel, and ApplyChannelTables maps the pixels through the tables.
 */
#include "suite/proc/contrast.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "suite/proc/intensity.h"
#include "suite/proc/vistrelproc.h"

std::array<int, 3> ChannelMeans(TVXBitmap& bmp) {
  const std::array<int, 3> fallback{128, 128, 128};
  try {
    const TVXPixelFormat pf = bmp.PixelFormat();
    const int w = bmp.Width(), h = bmp.Height();
    // Also keeps the divisions by w and h below from dividing by zero.
    if ((pf != vx24RGB && pf != vx32RGB) || w <= 0 || h <= 0) return fallback;
    const int bpp = bmp.BitCount() / 8;
    // Per-row quotients (red, green, blue); rows are independent, the total is an exact integer sum.
    std::vector<std::array<std::int32_t, 3>> rowMeans(std::size_t(h), {0, 0, 0});
    auto row = [&](int y, std::uint8_t* p) {
      std::int64_t r = 0, g = 0, b = 0;
      for (int x = 0; x < w; ++x, p += bpp) {
        b += p[0];
        g += p[1];
        r += p[2];
      }
      // Each call writes only its own slot, so rows need no lock. Truncating per row can lower the
      // result: two rows of width 2 with sums 3 and 1 give 1 and 0, hence a mean of 0, not 1.
      rowMeans[std::size_t(y)] = {std::int32_t(r / w), std::int32_t(g / w), std::int32_t(b / w)};
    };
    ForEachRowInOrder(bmp, 0, h - 1, std::int64_t(w) * bpp, row, [](int) {});
    std::array<std::int64_t, 3> acc{0, 0, 0};
    for (const auto& m : rowMeans)
      for (int c = 0; c < 3; ++c) acc[std::size_t(c)] += m[std::size_t(c)];
    return {int(acc[0] / h), int(acc[1] / h), int(acc[2] / h)};
  } catch (const std::exception&) {
    return fallback;
  }
}

// Both branches meet at gain 1 for vv = 0. 100 gives 11, -25 gives 0.5, and -100 gives 0, which
// maps every sample to the mean.
double ContrastGain(double vv) { return vv >= 0 ? vv / 10 + 1 : 1 - std::sqrt(-vv) / 10; }

void ContrastCore(TVXBitmap& bmp, double vv, const std::array<int, 3>& means, const TRect& rect,
                  const TVXProgressEvent& onProgress, TObject* sender) {
  const double k = ContrastGain(vv);
  std::array<TChannelTable, 3> tables{};
  for (std::size_t c = 0; c < 3; ++c) {
    const int m = means[c];
    for (int i = 0; i < 256; ++i) {
      const double v = std::nearbyint(m + (i - m) * k);
      // Clamped before the conversion, since an out-of-range double has no defined byte value.
      // With m = 100 and k = 2, 120 becomes 140, and 40 becomes -20, stored as 0.
      tables[c][std::size_t(i)] = std::uint8_t(v > 255 ? 255 : v >= 0 ? v : 0);  // NaN gives 0
    }
  }
  ApplyChannelTables(bmp, tables[0], tables[1], tables[2], rect, onProgress, sender, TTablePassProgress::Quotient);
}

namespace {
constexpr TFilterParam kParams[] = {{"vv", false, -100, 100, false, kFilterParamRequired}};
}  // namespace

extern constexpr TFilterDescriptor kContrastFilter = {
    .Name = "contrast", .Summary = "stretch (above 0) or flatten (below 0) every channel around its mean",
    .Params = kParams, .Formats = {vx24RGB, vx32RGB}, .Operation = 23, .CaptionWord = vxmwContrast,
    .Apply = [](TVistrelProc& p, std::span<const double> a) { p.Contrast(a[0]); },
};

void TVistrelProc::Contrast(double vv) {
  // The means come from the whole image, also when only a selection is processed.
  RunFilter(kContrastFilter, [&](TVXBitmap& bmp, const TRect& rect) {
    ContrastCore(bmp, vv, ChannelMeans(*fVXBitmap), rect, OnProgress, this);
  });
}
