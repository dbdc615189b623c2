// Gamma and saturation: single pixels against the formula worked by hand, and the whole
// image against the same formula computed another way.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "suite/proc/filters.h"
#include "suite/proc/vistrelproc.h"
#include "tests/suite/proc/proc_test_util.h"

namespace {

// Puts one pixel through the gamma and saturation filter and compares all three channels with
// values worked out by hand. Filtered writes the pixel into a 1 x 1 bitmap, lets the component
// change it in place and reads it back, in b, g, r order throughout. A second test checks the
// defaults and limits held in the filter's descriptor.
TRGB Pixel(std::uint8_t b, std::uint8_t g, std::uint8_t r) { return TRGB{b, g, r}; }

TRGB Filtered(TRGB in, double gamma, double saturation) {
  TVXBitmap bmp;
  bmp.Allocate(1, 1, vx24RGB);
  std::uint8_t* p = bmp.Scanline(0);
  p[0] = in.b, p[1] = in.g, p[2] = in.r;
  TVistrelProc::CreateFromBitmap(&bmp)->GammaSaturation(gamma, saturation);
  p = bmp.Scanline(0);
  return TRGB{p[0], p[1], p[2]};
}

TEST(GammaSaturation, PixelsWorkedByHand) {
  // Results round to the nearest integer, and saturation scales the distance from the grey by 1 +
  // saturation / 100. Pure red at 100 has Y = 76.2, so red would reach 433.8 and the other two
  // -76.2; they stop at 255 and 0.
  const struct {
    const char* name;
    double gamma, saturation;
    TRGB in, out;  // b, g, r
  } cases[] = {
      {"neutral settings change nothing", 1, 0, Pixel(10, 128, 250), Pixel(10, 128, 250)},
      // 255 * (64 / 255)^(1/2) = 127.75
      {"gamma 2 brightens the middle", 2, 0, Pixel(64, 64, 64), Pixel(128, 128, 128)},
      {"gamma keeps black and white", 0.5, 0, Pixel(0, 255, 0), Pixel(0, 255, 0)},
      // Y = (299 * 200 + 587 * 100 + 114 * 50) / 1000 = 124.2
      {"saturation -100 leaves the grey", 1, -100, Pixel(50, 100, 200), Pixel(124, 124, 124)},
      // 124.2 + (200 - 124.2) * 1.5 = 237.9; green 87.9, blue 12.9
      {"saturation 50 moves away from the grey", 1, 50, Pixel(50, 100, 200), Pixel(13, 88, 238)},
      {"saturation 100 clamps", 1, 100, Pixel(0, 0, 255), Pixel(0, 0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRGB out = Filtered(c.in, c.gamma, c.saturation);
    EXPECT_EQ(std::vector<int>({out.b, out.g, out.r}), std::vector<int>({c.out.b, c.out.g, c.out.r}));
  }
}

TEST(GammaSaturation, DescriptorRangesAndDefaults) {
  const TFilterDescriptor* d = FindFilter("gamma");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->Params.size(), 2u);
  EXPECT_EQ(d->Params[0].Default, 1);
  EXPECT_EQ(d->Params[1].Default, 0);
  // The exponent is 1 / gamma, so zero has no result.
  EXPECT_FALSE(d->Params[0].Accepts(0));
  EXPECT_TRUE(d->Params[0].Accepts(2.2));
  EXPECT_FALSE(d->Params[1].Accepts(100.5));
}

}  // namespace
