#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "suite/view/vistrelview.h"
#include "suite/view/vxxHelperFunctions_view.h"
#include "view_test_util.h"

namespace {

// The application's card: 640 x 480, enlarge, nearest, white frame, soft black shadow
// of radius 4 offset 4 on white.
void AppCard(TVXBitmap& b) {
  BuildThumbnailCard(&b, 640, 480, true, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
}

class ThumbnailTest : public ::testing::Test {
protected:
  void SetUp() override { TestApp(); }
};

struct CardSize {
  int w, h;      // source
  int fw, fh;    // fitted into 612 x 452
};

class CardSizeTest : public ThumbnailTest, public ::testing::WithParamInterface<CardSize> {};

TEST_P(CardSizeTest, FitsBoxLessShadowThenGrowsByExtent) {
  const CardSize c = GetParam();
  TVXBitmap b;
  FillBitmap(b, c.w, c.h, clRed);
  AppCard(b);
  EXPECT_EQ(b.Width(), c.fw + 28);
  EXPECT_EQ(b.Height(), c.fh + 28);
  EXPECT_EQ(b.PixelFormat(), vx24RGB);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  // The image sits at (14, 14), framed in white, red inside the frame.
  EXPECT_EQ(PixelColor(b, 14, 14), clWhite);
  EXPECT_EQ(PixelColor(b, 14 + c.fw - 1, 14 + c.fh - 1), clWhite);
  EXPECT_EQ(PixelColor(b, 15, 15), clRed);
  EXPECT_EQ(PixelColor(b, 14 + c.fw - 2, 14 + c.fh - 2), clRed);
  // The top-left margin is untouched white; the shadow darkens the bottom-right margin.
  EXPECT_EQ(PixelColor(b, 0, 0), clWhite);
  EXPECT_EQ(PixelColor(b, 14 + c.fw / 2, 5), clWhite);
  const TColor right = PixelColor(b, 14 + c.fw + 2, 14 + c.fh / 2);
  const TColor below = PixelColor(b, 14 + c.fw / 2, 14 + c.fh + 2);
  EXPECT_LT(GetRValue(right), 200);
  EXPECT_LT(GetRValue(below), 200);
  EXPECT_EQ(GetRValue(right), GetBValue(right));  // grey: black laid over white
}

INSTANTIATE_TEST_SUITE_P(Cases, CardSizeTest,
                         ::testing::Values(CardSize{1000, 500, 612, 306},   // 640 x 334
                                           CardSize{100, 50, 612, 306},     // enlarged
                                           CardSize{300, 600, 226, 452},    // height limits: 254 x 480
                                           CardSize{6000, 4000, 612, 408}));

TEST_F(ThumbnailTest, StretchSmallFalseKeepsNarrowImages) {
  TVXBitmap b;
  FillBitmap(b, 100, 50, clRed);
  BuildThumbnailCard(&b, 640, 480, false, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
  EXPECT_EQ(b.Width(), 128);
  EXPECT_EQ(b.Height(), 78);
  // A wide one is still reduced.
  FillBitmap(b, 1000, 500, clRed);
  BuildThumbnailCard(&b, 640, 480, false, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
  EXPECT_EQ(b.Width(), 640);
}

// Without enlarging, a small image keeps its size and its outermost rows and columns become
// the white frame, down to a single pixel.
TEST_F(ThumbnailTest, StretchSmallFalseFramesTheEdgeOfTinyImages) {
  for (const auto& [w, h] : {std::pair{1, 1}, {1, 3}, {3, 1}, {2, 2}, {4, 3}}) {
    TVXBitmap b;
    FillBitmap(b, w, h, clRed);
    BuildThumbnailCard(&b, 640, 480, false, rfNone, true, clWhite, false, 4, 4, clBlack, clWhite);
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        EXPECT_EQ(PixelColor(b, x, y), edge ? clWhite : clRed) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

TEST_F(ThumbnailTest, HardShadowStrips) {
  const TColor shadow = clBlue, background = clLime, frame = clWhite;
  TVXBitmap b;
  FillBitmap(b, 100, 50, clRed);
  BuildThumbnailCard(&b, 640, 480, true, rfNone, true, frame, true, 0, 4, shadow, background);
  // Fitted into 636 x 476: 636 x 318, then 4 pixels more on the right and at the bottom.
  ASSERT_EQ(b.Width(), 640);
  ASSERT_EQ(b.Height(), 322);
  for (int y = 0; y < 322; ++y)
    for (int x = 636; x < 640; ++x)
      ASSERT_EQ(PixelColor(b, x, y), y < 4 ? background : shadow) << x << "," << y;
  for (int y = 318; y < 322; ++y)
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(PixelColor(b, x, y), x < 4 ? background : shadow) << x << "," << y;
  // The frame is on the image's outermost pixels, inside the strips.
  EXPECT_EQ(PixelColor(b, 0, 0), frame);
  EXPECT_EQ(PixelColor(b, 635, 317), frame);
  EXPECT_EQ(PixelColor(b, 635, 100), frame);
  EXPECT_EQ(PixelColor(b, 300, 317), frame);
  EXPECT_EQ(PixelColor(b, 1, 1), clRed);
  EXPECT_EQ(PixelColor(b, 634, 316), clRed);
}

TEST_F(ThumbnailTest, FrameLiesInsideTheSoftShadowCard) {
  TVXBitmap b;
  FillBitmap(b, 1000, 500, clRed);
  BuildThumbnailCard(&b, 640, 480, true, rfNone, true, clBlue, true, 4, 4, clBlack, clWhite);
  ASSERT_EQ(b.Width(), 640);
  ASSERT_EQ(b.Height(), 334);
  // Image 612 x 306 at (14, 14): its outermost pixels are blue, the ones next to them red.
  for (int x = 14; x < 14 + 612; x += 61) {
    EXPECT_EQ(PixelColor(b, x, 14), clBlue) << x;
    EXPECT_EQ(PixelColor(b, x, 14 + 305), clBlue) << x;
    EXPECT_NE(PixelColor(b, x, 13), clBlue) << x;
  }
  for (int y = 14; y < 14 + 306; y += 31) {
    EXPECT_EQ(PixelColor(b, 14, y), clBlue) << y;
    EXPECT_EQ(PixelColor(b, 14 + 611, y), clBlue) << y;
    EXPECT_NE(PixelColor(b, 14 + 612, y), clBlue) << y;
  }
  EXPECT_EQ(PixelColor(b, 15, 15), clRed);
}

TEST_F(ThumbnailTest, NeitherFrameNorShadowLeavesFormat) {
  TVXBitmap b(1000, 500, vx8g, 90);
  BuildThumbnailCard(&b, 640, 480, true, rfNone, false, clWhite, false, 4, 4, clBlack, clWhite);
  EXPECT_EQ(b.PixelFormat(), vx8g);
  EXPECT_EQ(b.Width(), 640);
  EXPECT_EQ(b.Height(), 320);
  EXPECT_EQ(b.Scanline(100)[100], 90);
  // With a frame it becomes 24-bit.
  TVXBitmap c(10, 10, vx8g, 90);
  BuildThumbnailCard(&c, 640, 480, true, rfNone, true, clWhite, false, 4, 4, clBlack, clWhite);
  EXPECT_EQ(c.PixelFormat(), vx24RGB);
  EXPECT_EQ(c.Width(), 480);
  EXPECT_EQ(PixelColor(c, 5, 5), RGBColor(90, 90, 90));
}

// An empty image fits to 0 x 0, so the card is only the room of the shadow, all background.
TEST_F(ThumbnailTest, EmptyBitmapGivesShadowRoomOnly) {
  TVXBitmap b;
  ASSERT_NO_THROW(AppCard(b));
  EXPECT_EQ(b.Width(), 28);
  EXPECT_EQ(b.Height(), 28);
  EXPECT_EQ(PixelColor(b, 0, 0), clWhite);
  EXPECT_EQ(PixelColor(b, 27, 27), clWhite);
  TVXBitmap c;
  ASSERT_NO_THROW(BuildThumbnailCard(&c, 640, 480, true, rfNone, true, clWhite, true, 0, 4, clBlack, clLime));
  EXPECT_EQ(c.Width(), 4);
  EXPECT_EQ(c.Height(), 4);
  EXPECT_EQ(PixelColor(c, 3, 3), clLime);
}

int OpenFileCount() { return CountFiles("/proc/self/fd"); }

// The hidden view's processing component keeps one undo snapshot in a temporary file (open,
// but already gone from the folder); freeing the view must close it.
TEST_F(ThumbnailTest, SoftShadowStepFreesItsUndoSnapshot) {
  TVXBitmap b;
  FillBitmap(b, 300, 200, clRed);
  TVXBitmap warm(&b);
  AddSoftShadowToBitmap(&warm, 4, 4, clWhite, vxspBottomRight, clBlack);  // first-use costs
  const int base = OpenFileCount();
  {
    // The same steps on a view that stays alive: its snapshot holds a file open.
    TVistrelView kept;
    kept.VXBitmap()->AssignEx(&b, false);
    kept.Proc()->AddSoftShadow(4.0, 4, vxspBottomRight, true, clBlack, 100, 128);
    EXPECT_EQ(kept.Proc()->UndoCount(), 1);
    EXPECT_EQ(kept.Proc()->UndoCaptions(0), "Add Soft Shadow");
    EXPECT_GT(OpenFileCount(), base);
  }
  EXPECT_EQ(OpenFileCount(), base);

  AddSoftShadowToBitmap(&b, 4, 4, clWhite, vxspBottomRight, clBlack);
  EXPECT_EQ(b.Width(), 328);
  EXPECT_EQ(b.Height(), 228);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(OpenFileCount(), base);
}

TEST_F(ThumbnailTest, CardInAViewsBitmapUpdatesTheView) {
  TVistrelView view;
  view.SetBorderStyle(bsNone);
  view.resize(326, 240);
  view.SetAutoFit(true);
  TVXBitmap src;
  FillBitmap(src, 1000, 500, clRed);
  view.Assign(&src);
  int changes = 0;
  view.OnImageChange = [&](TObject*) { ++changes; };
  AppCard(*view.VXBitmap());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(view.VXBitmap()->Width(), 640);
  EXPECT_EQ(view.ZoomedWidth(), 326);  // fitted again to the new size
}

}  // namespace
