// Box projection of 1-bit images. Target pixel (i, r) covers source columns
// floor(i * W / dw) .. ceil((i + 1) * W / dw) - 1 and the rows alike, so thin lines of the
// kept colour survive a reduction that plain sampling would drop. Progress after target
// row r: Trunc(r * (100 / (dh + 0.5))).
#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/bitmap/resample_core.h"

namespace vxresample {
namespace {

struct Span {
  int first, last;  // inclusive
};

std::vector<Span> Spans(int srcSize, int dstSize) {
  std::vector<Span> spans(static_cast<std::size_t>(dstSize));
  for (int i = 0; i < dstSize; ++i) {
    const int first = int(std::int64_t(i) * srcSize / dstSize);
    const int end = int((std::int64_t(i + 1) * srcSize + dstSize - 1) / dstSize);
    spans[std::size_t(i)] = {first, std::clamp(end - 1, first, srcSize - 1)};
  }
  return spans;
}

}  // namespace

void ResampleProjection(TVXBitmap& src, TVXBitmap& dst, bool keepBlack, ProgressSink& progress) {
  const int W = src.Width(), H = src.Height(), dw = dst.Width(), dh = dst.Height();
  const std::vector<Span> xs = Spans(W, dw), ys = Spans(H, dh);
  // The kept colour is "found" in a pixel: black (bit 0) for keepBlack, white (bit 1) otherwise.
  const bool keptBit = !keepBlack;
  std::vector<std::uint8_t> found(static_cast<std::size_t>(W));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dst.RowLen()));
  const double perRow = 100.0 / (double(dh) + 0.5);
  for (int r = 0; r < dh; ++r) {
    std::fill(found.begin(), found.end(), std::uint8_t(0));
    for (int y = ys[std::size_t(r)].first; y <= ys[std::size_t(r)].last; ++y) {
      const std::uint8_t* s = src.Scanline(y);
      for (int x = 0; x < W; ++x) {
        const bool bit = (s[x >> 3] & (0x80 >> (x & 7))) != 0;
        if (bit == keptBit) found[std::size_t(x)] = 1;
      }
    }
    std::fill(out.begin(), out.end(), std::uint8_t(0));
    for (int i = 0; i < dw; ++i) {
      const Span& sx = xs[std::size_t(i)];
      const bool any = std::find(found.begin() + sx.first, found.begin() + sx.last + 1, 1) != found.begin() + sx.last + 1;
      // White when the kept colour is white and found, or when black is kept and not found.
      if (any == keptBit) out[std::size_t(i >> 3)] |= std::uint8_t(0x80 >> (i & 7));
    }
    std::memcpy(dst.Scanline(r), out.data(), out.size());
    progress.Report(int(double(r) * perRow));
  }
}

}  // namespace vxresample
