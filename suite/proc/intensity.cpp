#include "suite/proc/intensity.h"

#include "suite/proc/vistrelproc.h"

namespace {

TChannelTable OffsetTable(int offset) {
  TChannelTable t{};
  for (int i = 0; i < 256; ++i) t[std::size_t(i)] = std::uint8_t(std::clamp(i + offset, 0, 255));
  return t;
}

// One row: cols pixels of kBpp bytes from p. The tables are copied into locals first, so that
// the byte stores, which may alias anything, do not force the compiler to reload them.
template <int kBpp>
void MapRow(std::uint8_t* p, int cols, const TChannelTable& red, const TChannelTable& green,
            const TChannelTable& blue) {
  const TChannelTable r = red, g = green, b = blue;
  for (int x = 0; x < cols; ++x, p += kBpp) {
    const std::uint8_t nb = b[p[0]], ng = g[p[1]], nr = r[p[2]];
    p[0] = nb;
    p[1] = ng;
    p[2] = nr;
  }
}

}  // namespace

void ApplyChannelTables(TVXBitmap& bmp, const TChannelTable& red, const TChannelTable& green,
                        const TChannelTable& blue, const TRect& rect, const TVXProgressEvent& onProgress,
                        TObject* sender, TTablePassProgress progress) {
  const TVXPixelFormat pf = bmp.PixelFormat();
  if (pf != vx24RGB && pf != vx32RGB) return;
  const int x1 = std::max(rect.Left, 0), y1 = std::max(rect.Top, 0);
  const int lastCol = std::min(rect.Right, bmp.Width()) - 1;
  const int lastRow = std::min(rect.Bottom, bmp.Height()) - 1;
  if (lastRow < y1) return;
  const double span = (lastRow - y1) + 0.5, step = 100 / span;
  const int bpp = bmp.BitCount() / 8;
  const int cols = lastCol - x1 + 1;

  auto row = [&](int, std::uint8_t* line) {
    std::uint8_t* p = line + std::int64_t(x1) * bpp;
    if (bpp == 3)
      MapRow<3>(p, cols, red, green, blue);
    else
      MapRow<4>(p, cols, red, green, blue);
  };
  int lastPer = -1;
  auto after = [&](int y) {
    const int n = y - y1 + 1;
    const int per = progress == TTablePassProgress::StepFactor ? int(n * step) : int(n * 100 / span);
    ReportProgress(sender, per, lastPer, onProgress);
  };
  ForEachRowInOrder(bmp, y1, lastRow, std::int64_t(std::max(cols, 0)) * bpp, row, after);
}

void IntensityRGBCore(TVXBitmap& bmp, int r, int g, int b, const TRect& rect, const TVXProgressEvent& onProgress,
                      TObject* sender) {
  ApplyChannelTables(bmp, OffsetTable(r), OffsetTable(g), OffsetTable(b), rect, onProgress, sender);
}

void TVistrelProc::IntensityRGBAll(int R, int G, int B) {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TVXBitmap* proc = nullptr;
  TVXMask* mask = nullptr;
  if (!BeginImageProcessing(TVXPixelFormats{vx24RGB, vx32RGB}, x1, y1, x2, y2, VXMessageWord(vxmwAdjustRGB), proc,
                            mask, 57, true))
    return;
  IntensityRGBCore(*proc, R, G, B, TRect{x1, y1, x2, y2}, OnProgress, this);
  EndImageProcessing(proc, mask);
  NotifyFinishWork();
}
