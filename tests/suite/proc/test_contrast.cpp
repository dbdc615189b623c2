// Contrast filter: channel means, gain, tables, region and progress.
#include <gtest/gtest.h>

#include <random>
#include <tbb/global_control.h>
#include <vector>

#include "tests/suite/proc/proc_test_util.h"
#include "suite/proc/contrast.h"
#include "suite/proc/vistrelproc.h"

namespace {

using proctest::Bytes;
using proctest::FillNoise;

// BitCount() / 8 is the bytes per pixel, so this works for 24-bit and 32-bit bitmaps. The bytes
// run blue, green, red, so index 2 is red and index 3 exists only with 32 bits.
std::uint8_t* Px(TVXBitmap& bmp, int x, int y) { return bmp.Scanline(y) + x * bmp.BitCount() / 8; }

// A 1-row image of red samples; green and blue 0.
std::unique_ptr<TVXBitmap> RedRow(const std::vector<int>& reds) {
  auto bmp = std::make_unique<TVXBitmap>(int(reds.size()), 1, vx24RGB, 0);
  for (int x = 0; x < int(reds.size()); ++x) Px(*bmp, x, 0)[2] = std::uint8_t(reds[std::size_t(x)]);
  return bmp;
}

// The positive points lie on 1 + vv / 10. The negative side is not a straight line from 1 to 0:
// that would give 0.75 at -25, not 0.5.
TEST(Contrast, Gain) {
  EXPECT_EQ(ContrastGain(0), 1);
  EXPECT_EQ(ContrastGain(10), 2);
  EXPECT_EQ(ContrastGain(100), 11);
  EXPECT_EQ(ContrastGain(-25), 0.5);
  EXPECT_EQ(ContrastGain(-100), 0);
}

// Red samples through the table for a given mean and amount.
TEST(Contrast, TableValues) {
  struct Case {
    double vv;
    int mean;
    std::vector<int> in, out;
  };
  // Each output is mean + (sample - mean) * gain, clamped to 0..255, with halves rounded to the
  // even neighbour. With amount 10 and mean 100, 150 gives 100 + 50 * 2 = 200, 30 gives -40 and so
  // 0, and 240 gives 380 and so 255.
  const Case cases[] = {
      {10, 100, {150, 30, 240, 100}, {200, 0, 255, 100}},
      {-25, 100, {201, 203, 0, 255}, {150, 152, 50, 178}},  // 150.5 -> 150, 151.5 -> 152, 177.5 -> 178
      {-100, 77, {0, 77, 255}, {77, 77, 77}},
      {0, 5, {0, 1, 254, 255}, {0, 1, 254, 255}},
  };
  for (const Case& c : cases) {
    auto row = RedRow(c.in);
    TVXBitmap& bmp = *row;
    // Calling the core directly lets each case choose its mean instead of taking the one its
    // samples would give.
    ContrastCore(bmp, c.vv, {c.mean, 0, 0}, TRect{0, 0, bmp.Width(), 1}, {}, nullptr);
    for (int x = 0; x < bmp.Width(); ++x)
      EXPECT_EQ(Px(bmp, x, 0)[2], c.out[std::size_t(x)]) << "vv " << c.vv << " sample " << c.in[std::size_t(x)];
  }
}

TEST(Contrast, MeansTruncatePerRowThenOverRows) {
  EXPECT_EQ(ChannelMeans(*RedRow({0, 255}))[0], 127);
  // Rows of red {1, 0} and {2, 1}: row quotients 0 and 1, mean 0 (the global mean would be 1).
  TVXBitmap bmp(2, 2, vx32RGB, 0);
  Px(bmp, 0, 0)[2] = 1;
  Px(bmp, 0, 1)[2] = 2;
  Px(bmp, 1, 1)[2] = 1;
  Px(bmp, 0, 0)[1] = 9, Px(bmp, 1, 0)[1] = 9, Px(bmp, 0, 1)[1] = 9, Px(bmp, 1, 1)[1] = 9;
  // Blue is 200 / 2 = 100 in the first row and 0 in the second, so its mean is 100 / 2 = 50.
  Px(bmp, 0, 0)[0] = 200;
  Px(bmp, 0, 0)[3] = 255;  // the fourth byte does not count
  EXPECT_EQ(ChannelMeans(bmp), (std::array<int, 3>{0, 9, 50}));
  // A bitmap without pixels has nothing to divide by and reports 128 for each channel.
  TVXBitmap empty;
  EXPECT_EQ(ChannelMeans(empty), (std::array<int, 3>{128, 128, 128}));
}

TEST(Contrast, ZeroAmountAndUniformImagesAreUnchanged) {
  TVXBitmap noise(31, 17, vx24RGB, 0);
  FillNoise(noise, 3);
  const auto before = Bytes(noise);
  auto proc = TVistrelProc::CreateFromBitmap(&noise);
  proc->Contrast(0);
  EXPECT_TRUE(Bytes(noise) == before);

  for (double vv : {-100.0, -25.0, 10.0, 100.0}) {
    // In a uniform image each sample equals its channel mean, so the difference that the gain
    // multiplies is 0.
    TVXBitmap flat(9, 5, vx24RGB, RGBColor(30, 140, 250));
    const auto flatBefore = Bytes(flat);
    auto p = TVistrelProc::CreateFromBitmap(&flat);
    p->Contrast(vv);
    EXPECT_TRUE(Bytes(flat) == flatBefore) << vv;
  }
}

TEST(Contrast, MinusHundredGivesTheMeansAndKeepsFourthByte) {
  TVXBitmap bmp(16, 8, vx32RGB, 0);
  FillNoise(bmp, 11);
  // Taken before the filter runs, because the filter overwrites the samples in place.
  const auto means = ChannelMeans(bmp);
  const std::uint8_t fourth = Px(bmp, 5, 3)[3];
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->Contrast(-100);
  ASSERT_EQ(bmp.PixelFormat(), vx32RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      // The means are ordered red, green, blue but the bytes start with blue, hence the crossed
      // indices below.
      const std::uint8_t* p = Px(bmp, x, y);
      ASSERT_EQ(p[2], means[0]);
      ASSERT_EQ(p[1], means[1]);
      ASSERT_EQ(p[0], means[2]);
    }
  EXPECT_EQ(Px(bmp, 5, 3)[3], fourth);
}

TEST(Contrast, MeansComeFromTheWholeImageWhenARegionIsProcessed) {
  // Left half red 0, right half red 200: whole-image mean 100, the right half alone 200.
  TVXBitmap bmp(4, 2, vx24RGB, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x) Px(bmp, x, y)[2] = 200;
  // The row quotients become 400 / 4 = 100 and 350 / 4 = 87, and (100 + 87) / 2 truncates to 93.
  // The right half alone would have mean 187 and turn this sample into 113 instead of 207.
  Px(bmp, 3, 1)[2] = 150;
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  // A component made from a bitmap starts with automatic undo off, and the undo check at the end
  // needs a snapshot.
  proc->SetAutoUndo(true);
  proc->SetSelected(true);
  proc->SetSelectedRect(TRect{2, 0, 4, 2});
  proc->Contrast(10);  // k = 2 around 93: 93 + (s - 93) * 2
  EXPECT_EQ(Px(bmp, 2, 0)[2], 255);
  EXPECT_EQ(Px(bmp, 3, 1)[2], 207);
  EXPECT_EQ(Px(bmp, 0, 0)[2], 0) << "outside the region";
  proctest::ExpectUndoStep(*proc, 0, "Contrast", 23);
}

TEST(Contrast, ProgressThenFinish) {
  TVXBitmap bmp(3, 4, vx24RGB, 0);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  std::vector<int> events;  // percentages, -1 for the finish notification
  proc->OnProgress = [&](TObject* s, int p) {
    EXPECT_EQ(s, proc.get());
    events.push_back(p);
  };
  proc->OnFinishWork = [&](TObject*) { events.push_back(-1); };
  proc->Contrast(50);
  // The four rows report one value each, the last one above 100, before the closing 100 and the
  // finish.
  EXPECT_EQ(events, (std::vector<int>{28, 57, 85, 114, 100, -1}));
}

TEST(Contrast, ParallelRunMatchesSingleThread) {
  // Each run builds its own component, so no state carries over from one run to the next.
  auto filter = [](TVXBitmap& bmp, const TVXProgressEvent& progress) {
    auto proc = TVistrelProc::CreateFromBitmap(&bmp);
    proc->OnProgress = progress;
    proc->Contrast(37);
  };
  proctest::ExpectRunsAlike(filter, 1500, 640, vx32RGB, 5, /*fileToo=*/false);
}

}  // namespace
