// Tint filter: hue rotation with luma kept, its rounding, fixed colours, formats and progress.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tbb/global_control.h>
#include <vector>

#include "tests/suite/proc/proc_test_util.h"
#include "suite/proc/tint.h"
#include "suite/proc/vistrelproc.h"

namespace {

using proctest::Bytes;
using proctest::FillNoise;

// Plain int channels in r, g, b order, so failures print numbers and not characters. The bytes in
// a bitmap run b, g, r, and each conversion below swaps them.
struct TRgbInt {
  int r, g, b;
  friend bool operator==(const TRgbInt&, const TRgbInt&) = default;
};
std::ostream& operator<<(std::ostream& os, const TRgbInt& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The pixel formula written out directly, one floating-point step at a time.
TRgbInt Reference(TRgbInt c, int amount) {
  // The short value of pi and the narrowing to float are part of the expected result. A more exact
  // angle could move a value across a rounding boundary.
  const float a = float(amount * 3.14159 / 180);
  const float C = float(std::cos(double(a)) * 256), S = float(std::sin(double(a)) * 256);
  // nearbyint sends ties to the even number in the default rounding mode. For pure red, I = 178.5
  // becomes 178, Q = -76.5 becomes -76 and Y = 76.5 becomes 76. All three are rounded before the
  // rotation, so the order of steps affects the result.
  const double I = std::nearbyint((70.0 * c.r - 59.0 * c.g - 11.0 * c.b) / 100);
  const double Q = std::nearbyint((-30.0 * c.r - 59.0 * c.g + 89.0 * c.b) / 100);
  const double Y = std::nearbyint((30.0 * c.r + 59.0 * c.g + 11.0 * c.b) / 100);
  const double Q2 = std::nearbyint((Q * C - I * S) / 256);
  const double I2 = std::nearbyint((Q * S + I * C) / 256);
  // Green is derived from the two rotated and rounded differences, not from the original green.
  const double G2 = std::nearbyint((-51 * I2 - 19 * Q2) / 100);
  auto clamp = [](double v) { return int(std::min(255.0, std::max(0.0, v))); };
  return {clamp(Y + I2), clamp(Y + G2), clamp(Y + Q2)};
}

TRgbInt Tinted(TRgbInt c, int amount) {
  TVXBitmap bmp(1, 1, vx24RGB, 0);
  std::uint8_t* p = bmp.Scanline(0);
  p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->AdjustTint(amount);
  // The row address is fetched again because the pointer from before the call may no longer be
  // valid once the processor has worked on the bitmap.
  p = bmp.Scanline(0);
  return {p[2], p[1], p[0]};
}

TEST(Tint, WorkedExamples) {
  struct Case {
    TRgbInt in;
    int amount;
    TRgbInt out;
  };
  // Red at angle 0 loses one step through rounding: 76 + 178 = 254. At 180 the differences change
  // sign, so red is 76 - 178 and clamps to 0, while blue is 76 + 76 = 152 and green the same.
  const Case cases[] = {
      {{255, 0, 0}, 0, {254, 0, 0}},
      {{0, 0, 255}, 0, {0, 0, 255}},
      {{255, 0, 0}, 180, {0, 152, 152}},
      {{255, 0, 0}, 90, {0, 149, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tinted(c.in, c.amount), c.out) << c.in << " by " << c.amount;
}

// The weights of both colour differences sum to zero (70 - 59 - 11 and -30 - 59 + 89) and those of
// the luma to 100. Grey therefore has nothing to rotate at any angle, however large or negative.
TEST(Tint, GreyIsUnchangedForEveryAngle) {
  for (int amount : {0, 45, 90, 180, 255, 360, -37, 100000})
    for (int v : {0, 1, 77, 128, 254, 255}) EXPECT_EQ(Tinted({v, v, v}, amount), (TRgbInt{v, v, v})) << amount;
}

// Every pixel of a noise image, several angles, against the formula computed directly.
TEST(Tint, MatchesTheFormulaOnNoise) {
  for (int amount : {0, 1, 33, 90, 179, 200, 255, -400}) {
    TVXBitmap bmp(64, 64, vx24RGB, 0);
    // Adding 1000 keeps the number positive for -400 and different for each angle.
    FillNoise(bmp, unsigned(amount + 1000));
    const auto before = Bytes(bmp);
    AdjustTintCore(bmp, amount, std::nullopt, {}, nullptr);
    const auto after = Bytes(bmp);
    for (std::size_t i = 0; i < before.size(); i += 3) {
      const TRgbInt want = Reference({before[i + 2], before[i + 1], before[i]}, amount);
      ASSERT_EQ((TRgbInt{after[i + 2], after[i + 1], after[i]}), want)
          << "pixel " << i / 3 << " from " << TRgbInt{before[i + 2], before[i + 1], before[i]} << " by " << amount;
    }
  }
}

// The most saturated colours (the largest colour differences) at every whole angle.
TEST(Tint, MatchesTheFormulaForSaturatedColoursAtEveryAngle) {
  const std::vector<TRgbInt> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255},
                                        {0, 255, 255}, {255, 255, 255}, {0, 0, 0}, {255, 128, 0}, {0, 128, 255}};
  for (int amount = -360; amount <= 360; ++amount) {
    TVXBitmap bmp(int(colours.size()), 1, vx24RGB, 0);
    std::uint8_t* p = bmp.Scanline(0);
    for (std::size_t k = 0; k < colours.size(); ++k) {
      p[3 * k] = std::uint8_t(colours[k].b), p[3 * k + 1] = std::uint8_t(colours[k].g);
      p[3 * k + 2] = std::uint8_t(colours[k].r);
    }
    AdjustTintCore(bmp, amount, std::nullopt, {}, nullptr);
    p = bmp.Scanline(0);
    for (std::size_t k = 0; k < colours.size(); ++k)
      ASSERT_EQ((TRgbInt{p[3 * k + 2], p[3 * k + 1], p[3 * k]}), Reference(colours[k], amount))
          << colours[k] << " by " << amount;
  }
}

// Every one of the 2^24 colours at one angle: every rounding tie of the luma and colour
// differences occurs somewhere in here.
TEST(Tint, MatchesTheFormulaForEveryColour) {
  TVXBitmap bmp(4096, 4096, vx24RGB, 0);
  for (int y = 0; y < 4096; ++y) {
    std::uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < 4096; ++x) {
      // The pixel index is the colour itself, with blue in the low byte. 4096 * 4096 is exactly
      // 2^24, so each colour occurs once.
      const int c = y * 4096 + x;
      p[3 * x] = std::uint8_t(c), p[3 * x + 1] = std::uint8_t(c >> 8), p[3 * x + 2] = std::uint8_t(c >> 16);
    }
  }
  AdjustTintCore(bmp, 77, std::nullopt, {}, nullptr);
  int mismatches = 0;
  // The limit keeps a broken formula from flooding the output. It is checked between rows, so the
  // row in progress is still compared to its end.
  for (int y = 0; y < 4096 && mismatches < 5; ++y) {
    const std::uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < 4096; ++x) {
      const int c = y * 4096 + x;
      const TRgbInt in{(c >> 16) & 255, (c >> 8) & 255, c & 255};
      const TRgbInt got{p[3 * x + 2], p[3 * x + 1], p[3 * x]};
      if (got != Reference(in, 77)) {
        ADD_FAILURE() << in << " gave " << got << ", formula " << Reference(in, 77);
        ++mismatches;
      }
    }
  }
}

TEST(Tint, FixedColoursStayUntouched) {
  TVXBitmap bmp(3, 1, vx24RGB, 0);
  std::uint8_t* p = bmp.Scanline(0);
  const std::uint8_t px[9] = {0, 0, 255, 0, 0, 200, 0, 10, 200};  // b, g, r per pixel
  std::copy(px, px + 9, p);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  // The bounds are inclusive and apply to each channel: red 255 equals the upper limit and is
  // kept, while green 10 exceeds 5 and rules out the third pixel.
  proc->AdjustTint(90, TRGB{0, 0, 190}, TRGB{5, 5, 255});  // reds 190..255 with little green and blue
  p = bmp.Scanline(0);
  EXPECT_TRUE(std::equal(p, p + 6, px)) << "first two pixels lie within the bounds";
  EXPECT_NE(p[7], 10) << "the third has green 10, outside";

  // The filter works in place, so the pixels are restored before each call.
  std::copy(px, px + 9, bmp.Scanline(0));
  // This form takes the colour to keep from the bitmap, here red 200 at x = 1. Red 255 beside it
  // differs and must change.
  proc->AdjustTint(90, TPoint{1, 0});
  p = bmp.Scanline(0);
  EXPECT_TRUE(std::equal(p + 3, p + 6, px + 3)) << "the colour at the position is kept";
  EXPECT_NE(p[2], 255);

  std::copy(px, px + 9, bmp.Scanline(0));
  proc->AdjustTint(90, TPoint{7, 0});  // outside the bitmap: no colour is kept
  p = bmp.Scanline(0);
  EXPECT_NE(p[5], 200);
}

TEST(Tint, FramingFormatsProgressAndCaption) {
  TVXBitmap bmp(5, 4, vx32RGB, 0);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->SetAutoUndo(true);
  std::vector<int> events;
  proc->OnProgress = [&](TObject*, int per) { events.push_back(per); };
  // -1 can't be a percentage, so one list shows both the values and that the finish event comes
  // last.
  proc->OnFinishWork = [&](TObject*) { events.push_back(-1); };
  proc->AdjustTint(30);
  EXPECT_EQ(bmp.PixelFormat(), vx24RGB);
  // Four rows report y * 100 / 4 before the finish notification adds 100. The 32-bit source also
  // ends up as 24-bit, although its format already had colour.
  EXPECT_EQ(events, (std::vector<int>{0, 25, 50, 75, 100, -1}));
  proctest::ExpectUndoStep(*proc, 0, "Adjust Tint", 8);
}

TEST(Tint, ParallelRunMatchesSingleThreadAndFileStorage) {
  // The core is called without fixed colours and with the caller's progress handler, so the runs
  // can be compared in both bytes and reports.
  auto filter = [](TVXBitmap& bmp, const TVXProgressEvent& progress) {
    AdjustTintCore(bmp, 123, std::nullopt, progress, nullptr);
  };
  proctest::ExpectRunsAlike(filter, 1000, 800, vx24RGB, 9);  // large enough for several chunks of rows
}

}  // namespace
