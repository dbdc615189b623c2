/*
 * Runs each pixel's bytes through a 256-entry gamma curve, then scales their distance from luma
 * for saturation. The component method and the filter's Apply end in the core pass, which clips
 * the rectangle and walks its rows in order; PointMap hands out the same row mapper by itself.
 * Both routes therefore share one arithmetic.
 */
#include "suite/proc/gamma.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "suite/proc/rowloop.h"
#include "suite/proc/vistrelproc.h"

namespace {

// Clamps before the cast, since converting an out-of-range double to a byte is undefined.
inline std::uint8_t Clamp255(double v) { return std::uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// The curve and the saturation factor for one pair of arguments, applied to rows of pixels.
class TGammaMap : public TVXPointMap {
public:
  TGammaMap(double gamma, double saturation) : fFactor(1 + saturation / 100), fKeepColour(saturation == 0) {
    // Gamma must not be zero. With gamma 2, v = 64 gives 255 * sqrt(64 / 255) = 127.75, stored as
    // 128.
    for (int v = 0; v < 256; ++v) fCurve[std::size_t(v)] = Clamp255(255 * std::pow(v / 255.0, 1 / gamma));
  }

  void MapRow(std::uint8_t* p, int width) const override {
    for (int x = 0; x < width; ++x, p += 3) {
      const int b = fCurve[p[0]], g = fCurve[p[1]], r = fCurve[p[2]];
      if (fKeepColour) {
        p[0] = std::uint8_t(b), p[1] = std::uint8_t(g), p[2] = std::uint8_t(r);
        continue;
      }
      // The weights sum to 1000, so a grey pixel stays unchanged. Red 200 alone gives y = 59.8; at
      // factor 2 red reaches 340.2 and clamps to 255, while the others fall to -59.8 and clamp to
      // 0.
      const double y = (299.0 * r + 587.0 * g + 114.0 * b) / 1000;
      p[0] = Clamp255(y + (b - y) * fFactor);
      p[1] = Clamp255(y + (g - y) * fFactor);
      p[2] = Clamp255(y + (r - y) * fFactor);
    }
  }

private:
  std::array<std::uint8_t, 256> fCurve{};
  double fFactor;
  bool fKeepColour;
};

}  // namespace

void GammaSaturationCore(TVXBitmap& bmp, double gamma, double saturation, const TRect& rect,
                         const TVXProgressEvent& onProgress, TObject* sender) {
  if (bmp.PixelFormat() != vx24RGB) return;
  const int x1 = std::max(rect.Left, 0), y1 = std::max(rect.Top, 0);
  const int lastCol = std::min(rect.Right, bmp.Width()) - 1;
  const int lastRow = std::min(rect.Bottom, bmp.Height()) - 1;
  if (lastRow < y1 || lastCol < x1) return;
  const int cols = lastCol - x1 + 1, rows = lastRow - y1 + 1;
  const TGammaMap map(gamma, saturation);
  auto row = [&](int, std::uint8_t* line) { map.MapRow(line + std::int64_t(x1) * 3, cols); };
  int lastPer = -1;
  // The 64-bit product cannot overflow on tall images; three rows give 33, 66 and 100.
  auto after = [&](int y) { ReportProgress(sender, int(std::int64_t(y - y1 + 1) * 100 / rows), lastPer, onProgress); };
  // The factor 4 only weights the work estimate, so threading starts at a quarter of the usual
  // pixel bytes.
  ForEachRowInOrder(bmp, y1, lastRow, std::int64_t(cols) * 3 * 4, row, after);
}

namespace {
constexpr TFilterParam kParams[] = {
    {"Gamma", false, 0.1, 10, false, 1},
    {"Saturation", true, -100, 100, false, 0},
};
}  // namespace

extern constexpr TFilterDescriptor kGammaFilter = {
    .Name = "gamma", .Summary = "gamma curve (above 1 brightens), then saturation in percent (-100 grey)",
    .Params = kParams, .Formats = {vx24RGB}, .Operation = 0, .CaptionText = "Gamma and Saturation",
    .Apply = [](TVistrelProc& p, std::span<const double> a) { p.GammaSaturation(a[0], a[1]); },
    .PointMap = [](std::span<const double> a) -> std::unique_ptr<TVXPointMap> {
      return std::make_unique<TGammaMap>(a[0], a[1]);
    },
};

void TVistrelProc::GammaSaturation(double Gamma, double Saturation) {
  RunFilter(kGammaFilter, [&](TVXBitmap& bmp, const TRect& rect) {
    GammaSaturationCore(bmp, Gamma, Saturation, rect, OnProgress, this);
  });
}
