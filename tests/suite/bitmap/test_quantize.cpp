// Colour reduction with the dither methods: what each method does to a smooth gradient.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "suite/bitmap/quantize.h"

namespace {

// A horizontal grey ramp from black to white.
void GreyRamp(TVXBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, vx24RGB));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x) r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = std::uint8_t(x * 255 / (w - 1));
  }
}

bool White(TVXBitmap& b, int x, int y) { return b.Scanline(y)[x >> 3] & (0x80 >> (x & 7)); }

// Mean brightness (0..255) of the columns [x0, x1) of a reduced bitmap.
double MeanOfColumns(TVXBitmap& b, int x0, int x1) {
  double sum = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = x0; x < x1; ++x) {
      if (b.PixelFormat() == vx1g) {
        sum += White(b, x, y) ? 255 : 0;
      } else {
        const TRGB c = b.GetPalette(b.Scanline(y)[x]);
        sum += (c.r + c.g + c.b) / 3.0;
      }
    }
  return sum / (double(b.Height()) * (x1 - x0));
}

TEST(Quantize, BlackWhiteByMethod) {
  TVXBitmap src, dst;
  GreyRamp(src, 256, 32);
  // Threshold: black left of the middle, white from it.
  ASSERT_TRUE(vxquant::DitherToBlackWhite(src, dst, vxThreshold));
  ASSERT_EQ(dst.PixelFormat(), vx1g);
  EXPECT_FALSE(White(dst, 127, 5));
  EXPECT_TRUE(White(dst, 128, 5));
  EXPECT_DOUBLE_EQ(MeanOfColumns(dst, 32, 64), 0);
  // Ordered and Floyd-Steinberg keep the local brightness of the ramp.
  for (const TVXDitherMethod m : {vxOrdered, vxFloydSteinberg}) {
    SCOPED_TRACE(int(m));
    ASSERT_TRUE(vxquant::DitherToBlackWhite(src, dst, m));
    for (int x0 = 16; x0 < 240; x0 += 32) EXPECT_NEAR(MeanOfColumns(dst, x0, x0 + 16), x0 + 7.5, 20) << x0;
  }
}

TEST(Quantize, PaletteDitherKeepsTheMeanColour) {
  TVXBitmap src, thr, fs, ord;
  GreyRamp(src, 256, 32);
  ASSERT_TRUE(vxquant::QuantizeToPalette(src, thr, 4, vxThreshold));
  ASSERT_TRUE(vxquant::QuantizeToPalette(src, fs, 4, vxFloydSteinberg));
  ASSERT_TRUE(vxquant::QuantizeToPalette(src, ord, 4, vxOrdered));
  for (TVXBitmap* b : {&thr, &fs, &ord}) {
    EXPECT_EQ(b->PixelFormat(), vx8p);
    EXPECT_LE(b->GetPaletteUsed(), 4);
  }
  // Over narrow bands of the ramp, error diffusion follows the ramp much better than the
  // nearest entry alone.
  double errThr = 0, errFs = 0, errOrd = 0;
  for (int x0 = 0; x0 < 256; x0 += 8) {
    const double want = x0 + 3.5;
    errThr += std::abs(MeanOfColumns(thr, x0, x0 + 8) - want);
    errFs += std::abs(MeanOfColumns(fs, x0, x0 + 8) - want);
    errOrd += std::abs(MeanOfColumns(ord, x0, x0 + 8) - want);
  }
  EXPECT_LT(errFs, errThr / 3);
  EXPECT_LT(errOrd, errThr);
}

TEST(Quantize, FewColoursStayExactWhateverTheMethod) {
  TVXBitmap src;
  ASSERT_TRUE(src.Allocate(10, 4, vx24RGB, double(RGBColor(10, 200, 30))));
  src.Scanline(2)[3] = 77;
  for (const TVXDitherMethod m : {vxThreshold, vxOrdered, vxFloydSteinberg}) {
    TVXBitmap dst;
    ASSERT_TRUE(vxquant::QuantizeToPalette(src, dst, 16, m));
    EXPECT_EQ(dst.GetPaletteUsed(), 2);
    const TRGB c = dst.GetPalette(dst.Scanline(0)[0]);
    EXPECT_EQ(c, (TRGB{30, 200, 10}));
  }
}

}  // namespace
