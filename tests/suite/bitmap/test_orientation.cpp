// Turning a bitmap upright from each of the eight stored orientations.
#include <gtest/gtest.h>

#include <string>

#include "suite/bitmap/orientation.h"
#include "suite/bitmap/vxxBitmaps.h"

TEST(Orientation, EveryExifOrientationTurnsThePixelsUpright) {
  // A 3 x 2 picture with distinct pixels: "A B C / D E F" stored under each orientation; the
  // upright picture read from it, row by row.
  struct TCase {
    int Orientation;
    int W, H;
    const char* Upright;
  };
  const TCase cases[] = {{1, 3, 2, "ABCDEF"}, {2, 3, 2, "CBAFED"}, {3, 3, 2, "FEDCBA"}, {4, 3, 2, "DEFABC"},
                         {5, 2, 3, "ADBECF"}, {6, 2, 3, "DAEBFC"}, {7, 2, 3, "FCEBDA"}, {8, 2, 3, "CFBEAD"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Orientation);
    TVXBitmap bmp(3, 2, vx8g, 0);
    for (int i = 0; i < 6; ++i) bmp.Scanline(i / 3)[i % 3] = std::uint8_t('A' + i);
    TVXBitmap* alpha = bmp.AlphaChannel();
    for (int i = 0; i < 6; ++i) alpha->Scanline(i / 3)[i % 3] = std::uint8_t('a' + i);
    alpha->SetFull(false);
    OrientBitmap(bmp, c.Orientation);
    ASSERT_EQ(bmp.Width(), c.W);
    ASSERT_EQ(bmp.Height(), c.H);
    std::string got, gotAlpha;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        got += char(bmp.Scanline(y)[x]);
        gotAlpha += char(bmp.AlphaChannelOpt()->Scanline(y)[x] - 'a' + 'A');
      }
    EXPECT_EQ(got, c.Upright);
    EXPECT_EQ(gotAlpha, c.Upright);
  }
}

TEST(Orientation, ColourProfileAndAFileBackedImageSurvive) {
  TVXBitmap bmp;
  bmp.SetMinFileSize(0);  // in a temporary file
  bmp.Allocate(5, 3, vx24RGB, 0);
  ASSERT_EQ(bmp.Location(), vxFile);
  for (int y = 0; y < 3; ++y) bmp.Scanline(y)[0] = std::uint8_t(y + 1);
  bmp.SetColorProfile(TVXColorProfile::FromDescription(TVXColorDescription::SRGB()));
  OrientBitmap(bmp, 6);
  EXPECT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.Height(), 5);
  // The first stored column, read downwards, is the top row read leftwards.
  EXPECT_EQ(bmp.Scanline(0)[0], 3);
  EXPECT_EQ(bmp.Scanline(0)[6], 1);
  EXPECT_FALSE(bmp.ColorProfile().IsEmpty());
}
