/*
 * Adds signed offsets to colour channels by turning each offset into a 256-entry table and looking
 * every byte up in it. ApplyChannelTables does the clipped, row-ordered pass for whatever tables
 * it is given, and IntensityRGBCore feeds it offset tables. The RGB and brightness filters differ
 * only in their parameters: brightness repeats its one value for three channels. Their point maps
 * use the same tables and row routine without the bitmap pass.
 */
#include "suite/proc/intensity.h"

#include "suite/proc/vistrelproc.h"

namespace {

// The sum is formed in int and clamped before narrowing, so it cannot wrap: offset 100 takes 200
// to 255, and offset -50 takes 30 to 0.
TChannelTable OffsetTable(int offset) {
  TChannelTable t{};
  for (int i = 0; i < 256; ++i) t[std::size_t(i)] = std::uint8_t(std::clamp(i + offset, 0, 255));
  return t;
}

// One row: cols pixels of kBpp bytes from p. The tables are copied into locals first, so that
// the byte stores, which may alias anything, do not force the compiler to reload them.
template <int kBpp>
void MapTableRow(std::uint8_t* p, int cols, const TChannelTable& red, const TChannelTable& green,
            const TChannelTable& blue) {
  const TChannelTable r = red, g = green, b = blue;
  for (int x = 0; x < cols; ++x, p += kBpp) {
    const std::uint8_t nb = b[p[0]], ng = g[p[1]], nr = r[p[2]];
    p[0] = nb;
    p[1] = ng;
    p[2] = nr;
  }
}

// Three channel tables as a point map.
class TTableMap : public TVXPointMap {
public:
  // Keeps copies of the tables, because IntensityMap passes temporaries that die once the map is
  // built.
  TTableMap(const TChannelTable& red, const TChannelTable& green, const TChannelTable& blue)
      : fRed(red), fGreen(green), fBlue(blue) {}
  // A point map's rows are stepped at three bytes a pixel; the four-byte layout is handled only in
  // ApplyChannelTables.
  void MapRow(std::uint8_t* row, int width) const override { MapTableRow<3>(row, width, fRed, fGreen, fBlue); }

private:
  TChannelTable fRed, fGreen, fBlue;
};

}  // namespace

void ApplyChannelTables(TVXBitmap& bmp, const TChannelTable& red, const TChannelTable& green,
                        const TChannelTable& blue, const TRect& rect, const TVXProgressEvent& onProgress,
                        TObject* sender, TTablePassProgress progress) {
  const TVXPixelFormat pf = bmp.PixelFormat();
  if (pf != vx24RGB && pf != vx32RGB) return;
  const int x1 = std::max(rect.Left, 0), y1 = std::max(rect.Top, 0);
  const int lastCol = std::min(rect.Right, bmp.Width()) - 1;
  const int lastRow = std::min(rect.Bottom, bmp.Height()) - 1;
  // Only the rows are tested here. A rectangle beside the bitmap leaves cols at zero or less, so
  // the pixel loop does nothing while progress is still reported for each row.
  if (lastRow < y1) return;
  // The added half keeps the divisor above zero when the rectangle has a single row.
  const double span = (lastRow - y1) + 0.5, step = 100 / span;
  const int bpp = bmp.BitCount() / 8;
  const int cols = lastCol - x1 + 1;

  auto row = [&](int, std::uint8_t* line) {
    std::uint8_t* p = line + std::int64_t(x1) * bpp;
    // Choosing the pixel size once per row gives each inner loop a constant stride.
    if (bpp == 3)
      MapTableRow<3>(p, cols, red, green, blue);
    else
      MapTableRow<4>(p, cols, red, green, blue);
  };
  // Lives outside the lambda so that it carries over from row to row; the follow-ups run on the
  // calling thread, so it needs no lock.
  int lastPer = -1;
  auto after = [&](int y) {
    const int n = y - y1 + 1;
    const int per = progress == TTablePassProgress::StepFactor ? int(n * step) : int(n * 100 / span);
    ReportProgress(sender, per, lastPer, onProgress);
  };
  // The work estimate must not go negative when no columns are left, hence the floor of zero.
  ForEachRowInOrder(bmp, y1, lastRow, std::int64_t(std::max(cols, 0)) * bpp, row, after);
}

void IntensityRGBCore(TVXBitmap& bmp, int r, int g, int b, const TRect& rect, const TVXProgressEvent& onProgress,
                      TObject* sender) {
  ApplyChannelTables(bmp, OffsetTable(r), OffsetTable(g), OffsetTable(b), rect, onProgress, sender);
}

namespace {
constexpr TFilterParam kRGBParams[] = {
    {"R", true, -255, 255, false, kFilterParamRequired},
    {"G", true, -255, 255, false, kFilterParamRequired},
    {"B", true, -255, 255, false, kFilterParamRequired},
};
constexpr TFilterParam kBrightnessParams[] = {{"V", true, -255, 255, false, kFilterParamRequired}};
}  // namespace

std::unique_ptr<TVXPointMap> IntensityMap(int r, int g, int b) {
  return std::make_unique<TTableMap>(OffsetTable(r), OffsetTable(g), OffsetTable(b));
}

// Must stay above kBrightnessFilter, whose constant initialiser reads this descriptor's formats,
// operation and caption.
extern constexpr TFilterDescriptor kIntensityFilter = {
    .Name = "intensity", .Summary = "add R, G and B to red, green and blue", .Params = kRGBParams,
    .Formats = {vx24RGB, vx32RGB}, .Operation = 57, .CaptionWord = vxmwAdjustRGB,
    .Apply = [](TVistrelProc& p, std::span<const double> a) { p.IntensityRGBAll(int(a[0]), int(a[1]), int(a[2])); },
    .PointMap = [](std::span<const double> a) { return IntensityMap(int(a[0]), int(a[1]), int(a[2])); },
};

// The same method with one offset for all three channels.
extern constexpr TFilterDescriptor kBrightnessFilter = {
    .Name = "brightness", .Summary = "add V to red, green and blue", .Params = kBrightnessParams,
    .Formats = kIntensityFilter.Formats, .Operation = kIntensityFilter.Operation,
    .CaptionWord = kIntensityFilter.CaptionWord,
    .Apply = [](TVistrelProc& p, std::span<const double> a) { p.IntensityRGBAll(int(a[0]), int(a[0]), int(a[0])); },
    .PointMap = [](std::span<const double> a) { return IntensityMap(int(a[0]), int(a[0]), int(a[0])); },
};

// Brightness arrives here too, through its Apply, and so runs under kIntensityFilter.
void TVistrelProc::IntensityRGBAll(int R, int G, int B) {
  RunFilter(kIntensityFilter,
            [&](TVXBitmap& bmp, const TRect& rect) { IntensityRGBCore(bmp, R, G, B, rect, OnProgress, this); });
}
