// The device-independent bitmap and its canvas: bottom-up rows, kept content on resize,
// half-open rectangles, lines without their last point, pixels in every bit depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/dib.h"

namespace {

TEST(DIB, RowsAreBottomUpAndPaddedAndASizeChangeKeepsTheTopLeft) {
  TDIBitmap b;
  ASSERT_TRUE(b.SetSize(5, 3, 24));
  EXPECT_EQ(b.RowLen(), 16);
  EXPECT_EQ(b.Scanline(2), b.Bits());
  EXPECT_EQ(b.Scanline(0), b.Bits() + 2 * 16);
  b.Canvas().SetPixel(0, 0, clRed);
  b.Canvas().SetPixel(4, 2, clBlue);
  ASSERT_TRUE(b.SetSize(7, 4, 24));
  EXPECT_EQ(b.Canvas().GetPixel(0, 0), clRed);
  EXPECT_EQ(b.Canvas().GetPixel(4, 2), clBlue);
  EXPECT_EQ(b.Canvas().GetPixel(6, 3), clBlack);  // new area is cleared
  EXPECT_FALSE(b.SetSize(2, 2, 16));
  EXPECT_FALSE(b.SetSize(-1, 2, 24));
  EXPECT_EQ(b.Width(), 7);  // unchanged after a refusal
}

TEST(DIB, FillRectIsHalfOpenAndClipped) {
  TDIBitmap b;
  ASSERT_TRUE(b.SetSize(4, 4, 32));
  b.Canvas().BrushColor = clLime;
  b.Canvas().FillRect({1, 1, 3, 3});
  b.Canvas().BrushColor = clRed;
  b.Canvas().FillRect({-5, 3, 100, 100});  // only the bottom row
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const TColor want = y == 3 ? clRed : (x >= 1 && x < 3 && y >= 1 && y < 3) ? clLime : clBlack;
      EXPECT_EQ(b.Canvas().GetPixel(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(b.Canvas().GetPixel(4, 0), clNone);
}

TEST(DIB, PolylineLeavesOutTheLastPointAndFlipYMirrorsRows) {
  for (bool flip : {false, true}) {
    TDIBitmap b;
    ASSERT_TRUE(b.SetSize(5, 5, 24));
    b.Canvas().FlipY = flip;
    b.Canvas().PenColor = clWhite;
    b.Canvas().Polyline({{0, 0}, {4, 0}, {4, 4}});
    b.Canvas().FlipY = false;
    auto at = [&](int x, int y) { return b.Canvas().GetPixel(x, flip ? 4 - y : y); };
    for (int x = 0; x < 5; ++x) EXPECT_EQ(at(x, 0), clWhite) << x;
    for (int y = 1; y < 4; ++y) EXPECT_EQ(at(4, y), clWhite) << y;
    EXPECT_EQ(at(4, 4), clBlack);  // the very last point
    EXPECT_EQ(at(0, 1), clBlack);
  }
}

TEST(DIB, PixelsInOneAndEightBits) {
  TDIBitmap b;
  ASSERT_TRUE(b.SetSize(10, 2, 1));
  b.Canvas().SetPixel(9, 1, clWhite);
  b.Canvas().SetPixel(8, 1, RGBColor(100, 100, 100));  // darker than half: black
  EXPECT_EQ(b.Scanline(1)[1], 0x40);
  EXPECT_EQ(b.Canvas().GetPixel(9, 1), clWhite);
  ASSERT_TRUE(b.SetSize(2, 1, 8));
  b.SetGrayPalette();
  b.Palette()[7] = TRGBQuad{0, 0, 255, 0};
  b.Canvas().SetPixel(0, 0, clRed);  // nearest palette entry
  b.Canvas().SetPixel(1, 0, RGBColor(90, 90, 90));
  EXPECT_EQ(b.Scanline(0)[0], 7);
  EXPECT_EQ(b.Scanline(0)[1], 90);
  EXPECT_EQ(b.Canvas().GetPixel(0, 0), clRed);
}

// The 4 x 3 bitmap as rows of '#' (pen colour) and '.' (untouched).
std::string Drawn(const std::vector<TPoint>& points) {
  TDIBitmap bmp;
  bmp.SetSize(4, 3, 24);
  bmp.Canvas().PenColor = clWhite;
  bmp.Canvas().Polyline(points);
  std::string out;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) out += bmp.Canvas().GetPixel(x, y) == clWhite ? '#' : '.';
    out += '/';
  }
  return out;
}

TEST(DIB, PolylineOfEqualPointsDrawsThatPoint) {
  struct Case {
    std::vector<TPoint> points;
    const char* drawn;
  } cases[] = {
      {{}, "..../..../..../"},
      {{{1, 1}}, "..../..../..../"},                    // one point: no segment
      {{{0, 0}, {3, 0}}, "###./..../..../"},            // the end point is left out
      {{{0, 0}, {3, 0}, {3, 2}, {0, 2}, {0, 0}}, "####/#..#/####/"},  // a closed frame
      {{{2, 1}, {2, 1}}, "..../..#./..../"},            // all points equal: that point
      {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, "#.../..../..../"},  // the frame of a 1 x 1 image
      {{{9, 9}, {9, 9}}, "..../..../..../"},            // outside: nothing
  };
  for (const Case& c : cases) EXPECT_EQ(Drawn(c.points), c.drawn) << c.points.size() << " points";
}

}  // namespace
