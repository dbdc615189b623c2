// The JPEG 2000 codec: JP2 and bare code streams, lossless and lossy by J2000_Rate, grey,
// colour, 16-bit and alpha, and broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/suite/io/codec_test_util.h"

namespace {

using iotest::Read;
using iotest::Write;

// Red and green are smooth ramps, while blue is a hash in wrapping unsigned arithmetic, close to
// noise. The noise is hard to compress, so small rates really cost quality. Other formats are
// converted from this 24-bit picture at the end.
void Picture(TVXBitmap& bmp, int w, int h, TVXPixelFormat pf) {
  bmp.Allocate(w, h, vx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp.SetPixels(x, y, TRGB{std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h), std::uint8_t(((x * 7919u + y * 104729u) * 2654435761u) >> 24)});
  if (pf != vx24RGB) bmp.SetPixelFormat(pf);
}

int MaxDiff(TVXBitmap& a, TVXBitmap& b) {
  // The byte comparison says little if the layouts differ, so the formats are checked along with
  // it.
  EXPECT_EQ(a.PixelFormat(), b.PixelFormat());
  return iotest::MaxByteDiff(a, b);
}

TEST(Jpeg2000, LosslessRoundTrips) {
  struct Case { TIOFileType type; TVXPixelFormat pf; TIOJ2000ColorSpace cs; };
  for (const Case c : {Case{ioJP2, vx24RGB, ioJ2000_RGB}, Case{ioJ2K, vx24RGB, ioJ2000_RGB}, Case{ioJP2, vx8g, ioJ2000_GRAYLEV},
                       Case{ioJP2, vx16g, ioJ2000_GRAYLEV}, Case{ioJ2K, vx48RGB, ioJ2000_RGB}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " format " << int(c.pf));
    TVXBitmap src, back;
    Picture(src, 37, 29, c.pf);
    TIOParams p;
    // Rate 1 asks for lossless coding, which is why a difference of 0 can be demanded below.
    p.J2000_Rate = 1;
    p.J2000_ColorSpace = c.cs;
    const auto data = Write(c.type, src, p);
    // Either code reads both forms.
    for (TIOFileType reader : {ioJP2, ioJ2K}) {
      // Fresh parameters for each reader, so that the values checked come from this read and not
      // from the previous one.
      TIOParams q;
      ASSERT_TRUE(Read(reader, data, back, q));
      EXPECT_EQ(q.Width, 37);
      EXPECT_EQ(q.J2000_ColorSpace, c.cs);
      EXPECT_EQ(MaxDiff(src, back), 0);
    }
  }
}

TEST(Jpeg2000, RateSetsTheSizeAndGreyOptionDropsColour) {
  TVXBitmap src, back;
  Picture(src, 96, 96, vx24RGB);
  std::size_t last = 0;
  double lastError = 1e9;
  // The rates must rise, because each round expects a larger file and a smaller error than the one
  // before. At 0.1 the limit is 2764.8 * 1.2 + 400, about 3718 bytes; the 400 leaves room for
  // headers at the smallest rate.
  for (double rate : {0.02, 0.1, 0.5}) {
    TIOParams p;
    p.J2000_Rate = rate;
    const auto data = Write(ioJP2, src, p);
    EXPECT_GT(data.size(), last);
    // The code stream lands near the requested fraction of 96 * 96 * 3 bytes.
    EXPECT_LT(double(data.size()), rate * 96 * 96 * 3 * 1.2 + 400);
    last = data.size();
    TIOParams q;
    ASSERT_TRUE(Read(ioJP2, data, back, q));
    double error = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) {
        const TRGB a = src.Pixels(x, y), b = back.Pixels(x, y);
        error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    error /= 96 * 96 * 3;
    EXPECT_LT(error, lastError);
    lastError = error;
  }
  // This is the error of the last round, at rate 0.5.
  EXPECT_LT(lastError, 3.0);
  TIOParams g;
  g.J2000_ColorSpace = ioJ2000_GRAYLEV;
  TIOParams q;
  // The source is in colour, so the single grey component comes from the option and not from the
  // bitmap's format.
  ASSERT_TRUE(Read(ioJ2K, Write(ioJ2K, src, g), back, q));
  EXPECT_EQ(back.PixelFormat(), vx8g);
  EXPECT_EQ(q.SamplesPerPixel, 1);
}

TEST(Jpeg2000, AlphaPlane) {
  TVXBitmap src, back;
  Picture(src, 20, 20, vx24RGB);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) src.AlphaChannel()->Scanline(y)[x] = std::uint8_t(x * 12);
  TIOParams p;
  p.J2000_Rate = 1;
  TIOParams q;
  ASSERT_TRUE(Read(ioJP2, Write(ioJP2, src, p), back, q));
  ASSERT_TRUE(back.HasAlphaChannel());
  // Three colour components and the alpha plane.
  EXPECT_EQ(q.SamplesPerPixel, 4);
  EXPECT_EQ(MaxDiff(*src.AlphaChannel(), *back.AlphaChannel()), 0);
}

TEST(Jpeg2000, BrokenInputFailsCleanly) {
  TVXBitmap src;
  Picture(src, 64, 64, vx24RGB);
  TIOParams p;
  p.J2000_Rate = 0.3;
  const auto jp2 = Write(ioJP2, src, p), j2k = Write(ioJ2K, src, p);
  std::vector<std::vector<std::uint8_t>> cases;
  // Only the start marker and the SIZ marker, with no segment after them.
  cases.push_back({0xFF, 0x4F, 0xFF, 0x51});
  cases.push_back(std::vector<std::uint8_t>(jp2.begin(), jp2.begin() + long(jp2.size() / 2)));
  // The bare stream is cut late, where headers and part of the pixel data are intact.
  cases.push_back(std::vector<std::uint8_t>(j2k.begin(), j2k.begin() + long(j2k.size() * 3 / 4)));
  auto huge = j2k;
  // SIZ: FF51, Lsiz, Rsiz, Xsiz, Ysiz: claim 60000 x 60000.
  huge[8] = 0, huge[9] = 0, huge[10] = 0xEA, huge[11] = 0x60;
  // Width and height are big-endian 32-bit values, and 0x0000EA60 is 60000. The width starts at
  // byte 8, after two markers and two 16-bit fields.
  huge[12] = 0, huge[13] = 0, huge[14] = 0xEA, huge[15] = 0x60;
  cases.push_back(huge);
  // With a cap of 64 MiB the claimed 3.6 billion pixels must be refused. The cap is global, so it
  // is lifted again after the reads.
  SetVXMaxImageBytes(64 << 20);
  iotest::ExpectReadsFail(ioJ2K, cases);
  SetVXMaxImageBytes(0);
}

}  // namespace
