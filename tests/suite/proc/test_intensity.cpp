// Brightness filter: per-channel offsets, clamping, formats, region and progress.
#include <gtest/gtest.h>

#include <random>
#include <tbb/global_control.h>
#include <vector>

#include "tests/suite/proc/proc_test_util.h"
#include "suite/proc/intensity.h"
#include "suite/proc/vistrelproc.h"

namespace {

// Records what a processor reports during one call. The handlers capture this, so the recorder
// must stay alive at the same address while the processor can still raise events.
struct TEvents {
  std::vector<int> progress;
  int finished = 0;
  std::vector<std::string> order;  // "p" and "f" in the sequence they arrived
  void Hook(TVistrelProc& proc) {
    proc.OnProgress = [this](TObject*, int per) { progress.push_back(per); order.push_back("p"); };
    proc.OnFinishWork = [this](TObject*) { ++finished; order.push_back("f"); };
  }
};

using proctest::Bytes;
using proctest::FillNoise;

// The byte offset comes from the bit depth, so this works only for formats with whole bytes per
// pixel: x = 2 starts at byte 6 in 24-bit and byte 8 in 32-bit. A fourth byte is left alone.
void SetPixel(TVXBitmap& bmp, int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::uint8_t* p = bmp.Scanline(y) + x * bmp.BitCount() / 8;
  p[0] = b, p[1] = g, p[2] = r;
}

TRGB GetPixel(TVXBitmap& bmp, int x, int y) {
  const std::uint8_t* p = bmp.Scanline(y) + x * bmp.BitCount() / 8;
  return TRGB{p[0], p[1], p[2]};
}

struct TOffsetCase {
  const char* name;
  // The offsets are listed r, g, b but the colours b, g, r, so a case has to be read crosswise. In
  // perChannel, b is 10 + 30 = 40, g is 15 - 20 and clamps to 0, and r is 250 + 5 = 255.
  int r, g, b;
  TRGB in, out;  // b, g, r
};

class IntensityOffsets : public ::testing::TestWithParam<TOffsetCase> {};

TEST_P(IntensityOffsets, MapsEveryChannelWithClamping) {
  const TOffsetCase& c = GetParam();
  for (TVXPixelFormat pf : {vx24RGB, vx32RGB}) {
    TVXBitmap bmp(3, 2, pf, 0);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) SetPixel(bmp, x, y, c.in.b, c.in.g, c.in.r);
    }
    // Marks the fourth byte of the last pixel in the last row, so a filter that treats it as a
    // colour channel changes 77.
    if (pf == vx32RGB) bmp.Scanline(1)[2 * 4 + 3] = 77;
    auto proc = TVistrelProc::CreateFromBitmap(&bmp);
    proc->IntensityRGBAll(c.r, c.g, c.b);
    ASSERT_EQ(bmp.PixelFormat(), pf);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(GetPixel(bmp, x, y), c.out) << c.name << " at " << x << "," << y;
    }
    if (pf == vx32RGB) {
      EXPECT_EQ(bmp.Scanline(1)[2 * 4 + 3], 77) << "fourth byte is kept";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntensityOffsets,
    ::testing::Values(TOffsetCase{"zero", 0, 0, 0, {10, 200, 250}, {10, 200, 250}},
                      TOffsetCase{"plus100", 100, 100, 100, {10, 200, 250}, {110, 255, 255}},
                      TOffsetCase{"white", 255, 255, 255, {0, 1, 0}, {255, 255, 255}},
                      TOffsetCase{"black", -255, -255, -255, {255, 254, 255}, {0, 0, 0}},
                      TOffsetCase{"perChannel", 5, -20, 30, {10, 15, 250}, {40, 0, 255}},
                      TOffsetCase{"beyondRange", 1000, -1000, 0, {7, 8, 9}, {7, 0, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Intensity, GreyImageIsConvertedAndStaysRGB) {
  TVXBitmap bmp(4, 3, vx8g, 100);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  // Conversion is on without being requested here. Grey 100 becomes 100 in each of the three
  // channels before 20 is added.
  proc->IntensityRGBAll(20, 20, 20);
  ASSERT_EQ(bmp.PixelFormat(), vx24RGB);
  EXPECT_EQ(GetPixel(bmp, 3, 2), (TRGB{120, 120, 120}));
}

TEST(Intensity, RefusedFormatChangesNothingAndRaisesNoEvent) {
  TVXBitmap bmp(4, 3, vx8g, 100);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->SetAutoConvertFormat(false);
  TEvents ev;
  ev.Hook(*proc);
  proc->IntensityRGBAll(20, 20, 20);
  EXPECT_EQ(bmp.PixelFormat(), vx8g);
  EXPECT_EQ(bmp.Scanline(0)[0], 100);
  EXPECT_TRUE(ev.order.empty());
  // The task still has its initial value, so the refusal must come before the processor marks
  // itself as working.
  EXPECT_EQ(proc->ProgressTask(), vxtUnknown);
}

TEST(Intensity, UndoSnapshotCarriesCaptionAndOperation) {
  TVXBitmap bmp(2, 2, vx24RGB, 0);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->SetAutoUndo(true);
  proc->IntensityRGBAll(1, 1, 1);
  ASSERT_EQ(proc->UndoCount(), 1);
  proctest::ExpectUndoStep(*proc, 0, "Adjust RGB", 57);
}

TEST(Intensity, SelectedRectangleOnlyIsProcessed) {
  TVXBitmap bmp(6, 5, vx24RGB, 0);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->SetSelected(true);
  proc->SetSelectedRect(TRect{1, 2, 4, 10});  // bottom beyond the image is clipped
  proc->IntensityRGBAll(50, 50, 50);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // The right and bottom edges are exclusive: columns 1 to 3 are processed, and the bottom of
      // 10 is cut to 5, which leaves rows 2 to 4.
      const bool inside = x >= 1 && x < 4 && y >= 2;
      EXPECT_EQ(GetPixel(bmp, x, y).g, inside ? 50 : 0) << x << "," << y;
    }
}

// Percentages from the core, then 100 from the finish notification, then OnFinishWork.
TEST(Intensity, ProgressSequence) {
  struct Case {
    int height;
    std::vector<int> expected;
  };
  std::vector<int> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  hundred.push_back(100);
  // The core's values equal trunc((y + 1) * 200 / (2 * height - 1)): height 2 gives 200 / 3 = 66
  // and 400 / 3 = 133. Short images therefore exceed 100 and drop back to it at the finish, so a
  // handler can't rely on a rising value or a limit of 100.
  const Case cases[] = {{1, {200, 100}}, {2, {66, 133, 100}}, {100, hundred}};
  for (const Case& c : cases) {
    TVXBitmap bmp(3, c.height, vx24RGB, 0);
    auto proc = TVistrelProc::CreateFromBitmap(&bmp);
    TEvents ev;
    ev.Hook(*proc);
    proc->IntensityRGBAll(1, 1, 1);
    EXPECT_EQ(ev.progress, c.expected) << "height " << c.height;
    ASSERT_FALSE(ev.order.empty());
    EXPECT_EQ(ev.order.back(), "f");
    EXPECT_EQ(ev.finished, 1);
  }
}

// A handler that throws stops the filter: the exception reaches the caller, also out of the
// parallel row loop, and no finish notification follows.
TEST(Intensity, ExceptionFromProgressHandlerPassesThrough) {
  for (int height : {3, 900}) {
    TVXBitmap bmp(1500, height, vx24RGB, 0);
    auto proc = TVistrelProc::CreateFromBitmap(&bmp);
    int finished = 0, calls = 0;
    proc->OnProgress = [&](TObject*, int per) {
      ++calls;
      // Going by the sequence above, three rows report 200 / 5 = 40 first and stop at once, while
      // 900 rows get through many rows before reaching 10.
      if (per >= 10) throw EVXException("stop");
    };
    proc->OnFinishWork = [&](TObject*) { ++finished; };
    EXPECT_THROW(proc->IntensityRGBAll(5, 5, 5), EVXException) << height;
    EXPECT_EQ(finished, 0);
    // The task is not reset when the exception unwinds, unlike the refused format, where it was
    // never set.
    EXPECT_EQ(proc->ProgressTask(), vxtProcessing);
    EXPECT_EQ(GetPixel(bmp, 0, 0).r, 5) << "the first row was processed";
  }
}

TEST(Intensity, EmptyRectangleChangesNothingAndReportsNothing) {
  TVXBitmap bmp(4, 4, vx24RGB, 0);
  std::vector<int> progress;
  // Top and bottom are both 3, so the rectangle holds no row. The core is called directly, which
  // means the list would show its own reports and nothing from a finish notification.
  IntensityRGBCore(bmp, 9, 9, 9, TRect{0, 3, 4, 3}, [&](TObject*, int p) { progress.push_back(p); }, nullptr);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(GetPixel(bmp, 0, 3).r, 0);
}

// A large image goes parallel; the result and the progress sequence match a single thread,
// and a bitmap in a temporary file (sequential path) gives the same bytes.
TEST(Intensity, ParallelRunMatchesSingleThreadAndFileStorage) {
  auto filter = [](TVXBitmap& bmp, const TVXProgressEvent& progress) {
    // The rectangle starts and ends away from the left, top and right borders, so the compared
    // images also contain pixels that must stay as they were.
    IntensityRGBCore(bmp, 40, -30, 7, TRect{5, 3, 2990, 1900}, progress, nullptr);
  };
  // large enough for several chunks of rows
  const auto p1 = proctest::ExpectRunsAlike(filter, 3000, 1900, vx24RGB, 7);
  // There is no second 100 as in ProgressSequence, because the core runs without the component's
  // finish notification. A percentage shared by many rows is reported once.
  ASSERT_EQ(p1.size(), 101u);  // 0 .. 100, each once
  EXPECT_EQ(p1.back(), 100);
}

}  // namespace
