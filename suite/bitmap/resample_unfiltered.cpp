// Nearest-pixel resampling by truncation: each target pixel copies the top-left source
// pixel of its cell, for every pixel format. No arithmetic on samples.
#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/bitmap/resample_core.h"

namespace vxresample {
namespace {

// Bytes is a template argument, so each memcpy has a size fixed at compile time. colMap holds one
// source column per target pixel, and its length sets how much is written.
template <int Bytes>
void CopyPixels(const std::uint8_t* src, std::uint8_t* dst, const std::vector<int>& colMap) {
  for (int col : colMap) {
    std::memcpy(dst, src + std::size_t(col) * Bytes, Bytes);
    dst += Bytes;
  }
}

void CopyBits(const std::uint8_t* src, std::uint8_t* dst, const std::vector<int>& colMap, std::int64_t rowLen) {
  // The loop below only sets bits, so black pixels and row padding depend on this clearing.
  std::memset(dst, 0, std::size_t(rowLen));
  for (std::size_t i = 0; i < colMap.size(); ++i) {
    const int c = colMap[i];
    // The leftmost pixel is the high bit: column 10 is mask 0x20 of byte 1.
    if (src[c >> 3] & (0x80 >> (c & 7))) dst[i >> 3] |= std::uint8_t(0x80 >> (i & 7));
  }
}

}  // namespace

void ResampleUnfiltered(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress) {
  const int W = src.Width(), H = src.Height();
  const int dw = dst.Width(), dh = dst.Height();
  const TVXPixelFormat pf = src.PixelFormat();
  // Samples are copied as palette indices, so they keep their colours only with the same palette.
  if (pf == vx8p) src.CopyPaletteTo(&dst);

  // Column map, once per call.
  std::vector<int> colMap(static_cast<std::size_t>(dw));
  const double xStep = double(W) / double(dw);
  // With W = 5 and dw = 3 the columns are 0, 1, 3; min guards against rounding up to W.
  for (int i = 0; i < dw; ++i) colMap[std::size_t(i)] = std::min(W - 1, int(xStep * double(i)));

  const double yStep = double(H) / double(dh);
  // The extra half keeps progress below 100: for dh = 4 the last row reports 66.
  const double perRow = 100.0 / (double(dh) + 0.5);
  const int bytes = src.BitCount() / 8;
  const std::int64_t dstRowLen = dst.RowLen();
  for (int r = 0; r < dh; ++r) {
    const int sr = std::min(H - 1, int(yStep * double(r)));
    const std::uint8_t* s = src.Scanline(sr);
    std::uint8_t* d = dst.Scanline(r);
    switch (pf == vx1g ? 0 : bytes) {
      case 0: CopyBits(s, d, colMap, dstRowLen); break;
      case 1: CopyPixels<1>(s, d, colMap); break;
      case 2: CopyPixels<2>(s, d, colMap); break;
      case 3: CopyPixels<3>(s, d, colMap); break;
      case 4: CopyPixels<4>(s, d, colMap); break;
      case 6: CopyPixels<6>(s, d, colMap); break;
      default: break;
    }
    progress.Report(int(double(r) * perRow));
  }
}

}  // namespace vxresample
