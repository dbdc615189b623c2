#include "suite/proc/gamma.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "suite/proc/rowloop.h"
#include "suite/proc/vistrelproc.h"

namespace {

inline std::uint8_t Clamp255(double v) { return std::uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

}  // namespace

void GammaSaturationCore(TVXBitmap& bmp, double gamma, double saturation, const TRect& rect,
                         const TVXProgressEvent& onProgress, TObject* sender) {
  if (bmp.PixelFormat() != vx24RGB) return;
  const int x1 = std::max(rect.Left, 0), y1 = std::max(rect.Top, 0);
  const int lastCol = std::min(rect.Right, bmp.Width()) - 1;
  const int lastRow = std::min(rect.Bottom, bmp.Height()) - 1;
  if (lastRow < y1 || lastCol < x1) return;
  const int cols = lastCol - x1 + 1, rows = lastRow - y1 + 1;

  std::array<std::uint8_t, 256> curve{};
  for (int v = 0; v < 256; ++v) curve[std::size_t(v)] = Clamp255(255 * std::pow(v / 255.0, 1 / gamma));
  const double factor = 1 + saturation / 100;
  const bool keepColour = saturation == 0;

  auto row = [&](int, std::uint8_t* line) {
    std::uint8_t* p = line + std::int64_t(x1) * 3;
    for (int x = 0; x < cols; ++x, p += 3) {
      const int b = curve[p[0]], g = curve[p[1]], r = curve[p[2]];
      if (keepColour) {
        p[0] = std::uint8_t(b), p[1] = std::uint8_t(g), p[2] = std::uint8_t(r);
        continue;
      }
      const double y = (299.0 * r + 587.0 * g + 114.0 * b) / 1000;
      p[0] = Clamp255(y + (b - y) * factor);
      p[1] = Clamp255(y + (g - y) * factor);
      p[2] = Clamp255(y + (r - y) * factor);
    }
  };
  int lastPer = -1;
  auto after = [&](int y) { ReportProgress(sender, int(std::int64_t(y - y1 + 1) * 100 / rows), lastPer, onProgress); };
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
};

void TVistrelProc::GammaSaturation(double Gamma, double Saturation) {
  RunFilter(kGammaFilter, [&](TVXBitmap& bmp, const TRect& rect) {
    GammaSaturationCore(bmp, Gamma, Saturation, rect, OnProgress, this);
  });
}
