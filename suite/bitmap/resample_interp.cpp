// Bilinear and bicubic interpolation for the formats with 8- or 16-bit samples per channel.
// Pixel centres are aligned: target x maps to source (x + 0.5) * W / dw - 0.5, clamped to
// the image. Bilinear weights are fixed point (x 256 per axis); bicubic uses the
// Catmull-Rom cubic (a = -0.5) in double precision. Progress after target row r:
// Trunc(r * (100 / (dh + 0.5))).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "suite/bitmap/resample_core.h"

namespace vxresample {

// PlanFor relies on this answer: where it is false, rfFastLinear runs on a vx24RGB copy, and
// rfBilinear and rfBicubic give way to another filter. The list must stay in step with the
// switches in ResampleBilinear and ResampleBicubic, whose default case reads three 8-bit samples
// per pixel.
bool InterpolationSupports(TVXPixelFormat pf) {
  return pf == vx8g || pf == vx24RGB || pf == vx32RGB || pf == vx16g || pf == vx48RGB;
}

namespace {

// Going from 4 samples to 2, targets 0 and 1 land on 0.5 and 2.5. Going from 2 to 4, target 0
// gives -0.25 and is clamped to 0. srcSize must be at least 1, or the clamp bounds are reversed.
double SourcePosition(int i, int srcSize, int dstSize) {
  const double p = (double(i) + 0.5) * double(srcSize) / double(dstSize) - 0.5;
  return std::clamp(p, 0.0, double(srcSize - 1));
}

template <class T>
T Load(const std::uint8_t* p, int index) {
  // index counts samples, not bytes. Copying the bytes avoids any alignment demand on p when T is
  // 16 bits wide.
  T v;
  std::memcpy(&v, p + std::size_t(index) * sizeof(T), sizeof(T));
  return v;
}

struct LinearTap {
  int i0, i1;  // sample indices (pixel index, not yet multiplied by channels)
  // Rounding can produce the full 256, so the value does not fit in a byte.
  int f;       // weight of i1, 0..256
};

// Two neighbours are used whatever the reduction: from 8 samples to 2, the targets sit at 1.5 and
// 5.5 and read only samples 1, 2, 5 and 6.
std::vector<LinearTap> LinearTaps(int srcSize, int dstSize) {
  std::vector<LinearTap> taps(static_cast<std::size_t>(dstSize));
  for (int i = 0; i < dstSize; ++i) {
    const double p = SourcePosition(i, srcSize, dstSize);
    const int i0 = int(std::floor(p));
    // On the last sample i1 equals i0, which keeps the read inside the row.
    taps[std::size_t(i)] = {i0, std::min(i0 + 1, srcSize - 1), int(std::nearbyint((p - i0) * 256))};
  }
  return taps;
}

// One target row from the source rows a (above) and b (below). The row routines are kept out
// of line so that their inner loops compile the same whatever the row loop around them holds.
template <class T, int C>
[[gnu::noinline]] void BilinearRow(const std::uint8_t* a, const std::uint8_t* b, std::int64_t fy,
                                   const std::vector<LinearTap>& xs, T* out) {
  const int dw = int(xs.size());
  for (int i = 0; i < dw; ++i) {
    const LinearTap& tx = xs[std::size_t(i)];
    const std::int64_t fx = tx.f;
    for (int c = 0; c < C; ++c) {
      // fx is 64-bit so that the products are too: 65535 * 256 * 256 would overflow 32 bits.
      const std::int64_t top = Load<T>(a, tx.i0 * C + c) * (256 - fx) + Load<T>(a, tx.i1 * C + c) * fx;
      const std::int64_t bottom = Load<T>(b, tx.i0 * C + c) * (256 - fx) + Load<T>(b, tx.i1 * C + c) * fx;
      // The weights of both axes multiply to a total of 65536, hence the shift by 16, with 32768
      // rounding halves up. Samples 10 and 20 with fx 64 give 3200 in both rows, so 12.5 is stored
      // as 13. No clamp is needed because no weight is negative.
      out[std::size_t(i) * C + c] = T((top * (256 - fy) + bottom * fy + 32768) >> 16);
    }
  }
}

template <class T, int C>
void Bilinear(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress) {
  const int W = src.Width(), H = src.Height(), dw = dst.Width(), dh = dst.Height();
  const std::vector<LinearTap> xs = LinearTaps(W, dw), ys = LinearTaps(H, dh);
  TRowCursor rows(src, TRowUse::Read, 0, H - 1);
  std::vector<T> out(std::size_t(dw) * C);
  const double perRow = 100.0 / (double(dh) + 0.5);
  for (int r = 0; r < dh; ++r) {
    const LinearTap& ty = ys[std::size_t(r)];
    // Both rows are covered by one call because BilinearRow reads them together.
    rows.Cover(ty.i0, ty.i1);
    BilinearRow<T, C>(rows.Row(ty.i0), rows.Row(ty.i1), ty.f, xs, out.data());
    std::memcpy(dst.Scanline(r), out.data(), out.size() * sizeof(T));
    // r counts from 0, so the last value stays below 100: with dh 100 it is 98.
    progress.Report(int(double(r) * perRow));
  }
}

struct CubicTap {
  int i[4];
  double w[4];
};

// The value is 1 at 0 and 0 at distances 1 and 2, so a position exactly on a sample returns that
// sample. Halfway between samples the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which
// sum to 1.
double Cubic(double x) {
  const double a = -0.5, t = std::fabs(x);
  if (t <= 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
  if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
  return 0;
}

std::vector<CubicTap> CubicTaps(int srcSize, int dstSize) {
  std::vector<CubicTap> taps(static_cast<std::size_t>(dstSize));
  for (int i = 0; i < dstSize; ++i) {
    const double p = SourcePosition(i, srcSize, dstSize);
    const int base = int(std::floor(p));
    const double t = p - base;
    CubicTap& tap = taps[std::size_t(i)];
    for (int k = 0; k < 4; ++k) {
      // Taps beyond the edge repeat the border sample, so base 0 reads 0, 0, 1, 2 and the weights
      // still sum to 1.
      tap.i[k] = std::clamp(base - 1 + k, 0, srcSize - 1);
      tap.w[k] = Cubic(t - double(k - 1));
    }
  }
  return taps;
}

// One target row from the four source rows line[0..3].
template <class T, int C>
[[gnu::noinline]] void BicubicRow(const std::uint8_t* const* line, const CubicTap& ty, const std::vector<CubicTap>& xs,
                                  T* out, double maxValue) {
  const int dw = int(xs.size());
  for (int i = 0; i < dw; ++i) {
    const CubicTap& tx = xs[std::size_t(i)];
    for (int c = 0; c < C; ++c) {
      double v = 0;
      for (int ky = 0; ky < 4; ++ky) {
        double h = 0;
        for (int kx = 0; kx < 4; ++kx) h += tx.w[kx] * double(Load<T>(line[ky], tx.i[kx] * C + c));
        v += ty.w[ky] * h;
      }
      // Negative weights can overshoot the range: 0, 255, 255, 0 sampled halfway gives about 287,
      // which must be clamped before the conversion to T.
      out[std::size_t(i) * C + c] = T(std::clamp(std::nearbyint(v), 0.0, maxValue));
    }
  }
}

template <class T, int C>
void Bicubic(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress, double maxValue) {
  const int W = src.Width(), H = src.Height(), dw = dst.Width(), dh = dst.Height();
  const std::vector<CubicTap> xs = CubicTaps(W, dw), ys = CubicTaps(H, dh);
  TRowCursor rows(src, TRowUse::Read, 0, H - 1);
  std::vector<T> out(std::size_t(dw) * C);
  const double perRow = 100.0 / (double(dh) + 0.5);
  for (int r = 0; r < dh; ++r) {
    const CubicTap& ty = ys[std::size_t(r)];
    // Clamping keeps the tap indices ascending, so the first and last bound all four rows.
    rows.Cover(ty.i[0], ty.i[3]);
    const std::uint8_t* line[4];
    for (int k = 0; k < 4; ++k) line[k] = rows.Row(ty.i[k]);
    BicubicRow<T, C>(line, ty, xs, out.data(), maxValue);
    std::memcpy(dst.Scanline(r), out.data(), out.size() * sizeof(T));
    progress.Report(int(double(r) * perRow));
  }
}

}  // namespace

void ResampleBilinear(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress) {
  switch (src.PixelFormat()) {
    case vx8g: Bilinear<std::uint8_t, 1>(src, dst, progress); break;
    case vx32RGB: Bilinear<std::uint8_t, 4>(src, dst, progress); break;
    case vx16g: Bilinear<std::uint16_t, 1>(src, dst, progress); break;
    case vx48RGB: Bilinear<std::uint16_t, 3>(src, dst, progress); break;
    default: Bilinear<std::uint8_t, 3>(src, dst, progress); break;
  }
}

void ResampleBicubic(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress) {
  switch (src.PixelFormat()) {
    // maxValue has to match the largest value of the sample type.
    case vx8g: Bicubic<std::uint8_t, 1>(src, dst, progress, 255); break;
    case vx32RGB: Bicubic<std::uint8_t, 4>(src, dst, progress, 255); break;
    case vx16g: Bicubic<std::uint16_t, 1>(src, dst, progress, 65535); break;
    case vx48RGB: Bicubic<std::uint16_t, 3>(src, dst, progress, 65535); break;
    default: Bicubic<std::uint8_t, 3>(src, dst, progress, 255); break;
  }
}

}  // namespace vxresample
