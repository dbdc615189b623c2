// The GIF codec: palette round trips per depth, colour reduction of true-colour images,
// transparency, frames by image index, the frame options and broken files.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/suite/io/codec_test_util.h"

namespace {

bool Read(const std::vector<std::uint8_t>& data, TVXBitmap& bmp, TIOParams& p) { return iotest::Read(ioGIF, data, bmp, p); }
std::vector<std::uint8_t> Write(TVXBitmap& bmp, TIOParams& p) { return iotest::Write(ioGIF, bmp, p); }

// Indices below `colours`, a palette of distinct colours.
void Indexed(TVXBitmap& bmp, int w, int h, int colours, std::uint32_t seed = 3) {
  bmp.Allocate(w, h, vx8p);
  // Red equals the index, so no two entries are the same colour even where i * 3 wraps past 255.
  // ExpectSameColours relies on this: a wrong index in the result always shows up as a wrong
  // colour.
  for (int i = 0; i < colours; ++i) bmp.SetPalette(i, TRGB{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)});
  bmp.SetPaletteUsed(colours);
  // The random step runs on an unsigned seed, which wraps without undefined behaviour, and takes
  // the bits from 16 up because the low bits of such a generator repeat quickly. The same seed
  // gives the same picture again; seeds 1 and 2 give two pictures over one palette.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.Scanline(y)[x] = std::uint8_t(((seed = seed * 1103515245u + 12345u) >> 16) % colours);
}

// Same colours pixel by pixel (indices may differ).
void ExpectSameColours(TVXBitmap& a, TVXBitmap& b) {
  // A failed ASSERT leaves only this helper, and the calling test runs on. The sizes come first
  // because the loops index b with the bounds of a.
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(a.Pixels(x, y), b.Pixels(x, y)) << x << "," << y;
}

TEST(Gif, PaletteRoundTripsPerDepth) {
  for (int bits : {1, 2, 4, 8})
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, interlaced " << interlaced);
      TVXBitmap src, back;
      // The palette is filled to the last code of each depth: 2, 4, 16 or 256 colours. The 21 rows
      // reach all four interlace passes with 3, 3, 5 and 10 rows.
      Indexed(src, 33, 21, 1 << bits);
      TIOParams p;
      p.BitsPerSample = bits;
      p.GIF_Interlaced = interlaced;
      TIOParams q;
      ASSERT_TRUE(Read(Write(src, p), back, q));
      EXPECT_EQ(back.PixelFormat(), vx8p);
      EXPECT_EQ(q.BitsPerSample, bits);
      EXPECT_EQ(q.GIF_Interlaced, interlaced);
      EXPECT_EQ(q.ImageCount, 1);
      ExpectSameColours(src, back);
    }
}

TEST(Gif, TrueColourIsReducedToThePaletteSize) {
  TVXBitmap src, back;
  src.Allocate(64, 64, vx24RGB);
  // Red and green together differ for each pixel, which makes 4096 colours and forces a reduction
  // at 8 bits as well as at 3. The largest values are 63 * 4 = 252 and 126 * 2 = 252, so nothing
  // wraps.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) src.SetPixels(x, y, TRGB{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t((x + y) * 2)});
  for (int bits : {3, 8}) {
    TIOParams p;
    p.BitsPerSample = bits;
    TIOParams q;
    ASSERT_TRUE(Read(Write(src, p), back, q));
    EXPECT_LE(back.GetPaletteUsed(), 1 << bits);
    double err = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const TRGB a = src.Pixels(x, y), b = back.Pixels(x, y);
        err += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    err /= 64 * 64 * 3;
    // The error is the mean over 12288 channel values. Eight entries can only follow the gradient
    // coarsely, hence the limit of 24 against 4 for 256 entries.
    EXPECT_LT(err, bits == 8 ? 4.0 : 24.0) << bits;
  }
  // The reduction must not show in the caller's bitmap, which is written twice here and has to
  // stay true colour.
  EXPECT_EQ(src.PixelFormat(), vx24RGB);

  // Few colours come through exactly.
  TVXBitmap few;
  few.Allocate(10, 10, vx24RGB);
  // These are 100 distinct colours, which fit a 256-entry palette, so an exact match can be asked
  // for.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) few.SetPixels(x, y, TRGB{std::uint8_t(x * 25), std::uint8_t(y * 25), 1});
  TIOParams p;
  TIOParams q;
  ASSERT_TRUE(Read(Write(few, p), back, q));
  ExpectSameColours(few, back);
}

TEST(Gif, TransparencyAndFrameOptions) {
  TVXBitmap src, back;
  Indexed(src, 16, 8, 16);
  TVXBitmap* a = src.AlphaChannel();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) a->Scanline(y)[x] = x < 4 ? 0 : 255;
  TIOParams p;
  p.BitsPerSample = 4;  // 16 colours + transparent: written with 5 bits
  p.GIF_DelayTime = 25;
  p.GIF_XPos = 3;
  p.GIF_YPos = 4;
  p.GIF_Comments = {"hello"};
  TIOParams q;
  ASSERT_TRUE(Read(Write(src, p), back, q));
  EXPECT_TRUE(q.GIF_FlagTranspColor);
  EXPECT_EQ(q.BitsPerSample, 5);
  ASSERT_TRUE(back.HasAlphaChannel());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(back.AlphaChannel()->Scanline(y)[x], x < 4 ? 0 : 255);
      // Transparent pixels are stored as the extra entry, so their own colour is not expected
      // back.
      if (x >= 4) {
        EXPECT_EQ(back.Pixels(x, y), src.Pixels(x, y));
      }
    }
  EXPECT_EQ(q.GIF_DelayTime, 25);
  EXPECT_EQ(q.GIF_XPos, 3);
  EXPECT_EQ(q.GIF_YPos, 4);
  // The logical screen has to cover the shifted frame: 3 + 16 = 19.
  EXPECT_EQ(q.GIF_WinWidth, 19);
  ASSERT_EQ(q.GIF_Comments.size(), 1u);
  EXPECT_EQ(q.GIF_Comments[0], "hello");
}

TEST(Gif, FramesByImageIndex) {
  // Two frames sharing the global colour table: the second file's frame is appended to the first.
  TVXBitmap a, b;
  Indexed(a, 12, 10, 256, 1);
  Indexed(b, 12, 10, 256, 2);
  TIOParams p;
  auto fa = Write(a, p), fb = Write(b, p);
  // The signature and screen descriptor take 6 + 7 bytes and the global table 256 * 3, so the
  // first frame's data begins after byte 781. This holds only while both files carry a full
  // 256-colour table.
  const std::size_t header = 13 + 3 * 256;
  ASSERT_EQ(fa.back(), 0x3B);
  // The trailer 0x3B is left out, since a reader would end there and miss the second frame. The
  // trailer of fb closes the joined file.
  std::vector<std::uint8_t> both(fa.begin(), fa.end() - 1);
  both.insert(both.end(), fb.begin() + long(header), fb.end());

  TVXBitmap back;
  TIOParams q;
  ASSERT_TRUE(Read(both, back, q));
  EXPECT_EQ(q.ImageCount, 2);
  ExpectSameColours(a, back);
  q.ImageIndex = 1;
  ASSERT_TRUE(Read(both, back, q));
  ExpectSameColours(b, back);
  // Either index field can pick the frame while the other is 0. Index 2 is one past the last of
  // two frames and must fail instead of falling back to an existing one.
  q.ImageIndex = 0;
  q.GIF_ImageIndex = 1;
  ASSERT_TRUE(Read(both, back, q));
  ExpectSameColours(b, back);
  q.GIF_ImageIndex = 2;
  EXPECT_FALSE(Read(both, back, q));
}

TEST(Gif, BrokenInputFailsCleanly) {
  TVXBitmap src;
  Indexed(src, 40, 40, 256);
  TIOParams p;
  const auto good = Write(src, p);
  std::vector<std::vector<std::uint8_t>> cases;
  cases.push_back({'G', 'I', 'F', '8', '9', 'a'});
  // The cut falls inside the compressed pixel data, after a complete header and colour table.
  cases.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
  // A frame declaring 65535 x 65535 pixels over a few bytes.
  std::vector<std::uint8_t> huge = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                    0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
  cases.push_back(huge);
  iotest::ExpectReadsFail(ioGIF, cases);
}

}  // namespace
