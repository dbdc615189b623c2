// The PNG codec: lossless round trips for every pixel format with and without alpha,
// interlace, the writing options (colours, filter, compression, background) and broken files.
#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include "tests/suite/io/codec_test_util.h"

namespace {

using iotest::Codec;

bool Read(const std::vector<std::uint8_t>& data, TVXBitmap& bmp, TIOParams& p) { return iotest::Read(ioPNG, data, bmp, p); }
std::vector<std::uint8_t> Write(TVXBitmap& bmp, TIOParams& p) { return iotest::Write(ioPNG, bmp, p); }

// Noise in every byte of the row (1-bit and palette formats included).
void Noise(TVXBitmap& bmp, int w, int h, TVXPixelFormat pf, bool alpha) {
  iotest::NoiseRows(bmp, w, h, pf, 12345);
  if (pf == vx8p) {
    for (int i = 0; i < 256; ++i) bmp.SetPalette(i, TRGB{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    bmp.SetPaletteUsed(256);
  }
  if (alpha) {
    TVXBitmap* a = bmp.AlphaChannel();
    for (int y = 0; y < h; ++y) {
      std::uint8_t* p = a->Scanline(y);
      for (int x = 0; x < w; ++x) p[x] = std::uint8_t((x * 37 + y * 11) & 0xFF);
    }
  }
}

void ExpectSamePixels(TVXBitmap& a, TVXBitmap& b) { iotest::ExpectSameRows(a, b, true); }

TEST(Png, LosslessRoundTripPerPixelFormat) {
  struct Case { TVXPixelFormat pf; bool alpha; int bits, samples; };
  const Case cases[] = {
      {vx1g, false, 1, 1},    {vx8g, false, 8, 1},   {vx8g, true, 8, 2},     {vx8p, false, 8, 1},
      {vx16g, false, 16, 1},  {vx16g, true, 16, 2},  {vx24RGB, false, 8, 3}, {vx24RGB, true, 8, 4},
      {vx48RGB, false, 16, 3}, {vx48RGB, true, 16, 4},
  };
  for (const Case& c : cases) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << int(c.pf) << " alpha " << c.alpha << " interlaced " << interlaced);
      TVXBitmap src, back;
      Noise(src, 37, 19, c.pf, c.alpha);
      TIOParams p;
      p.PNG_Interlaced = interlaced;
      p.SamplesPerPixel = c.samples;
      p.BitsPerSample = c.bits;
      const auto data = Write(src, p);
      TIOParams q;
      ASSERT_TRUE(Read(data, back, q));
      EXPECT_EQ(q.BitsPerSample, c.bits);
      EXPECT_EQ(q.SamplesPerPixel, c.samples);
      EXPECT_EQ(q.PNG_Interlaced, interlaced);
      ExpectSamePixels(src, back);
      if (c.pf == vx8p) {
        EXPECT_EQ(back.GetPalette(200), src.GetPalette(200));
      }
    }
  }
}

TEST(Png, ColoursOptionReducesTheDepth) {
  TVXBitmap src;
  Noise(src, 20, 10, vx24RGB, false);
  TVXBitmap b;
  TIOParams q;

  TIOParams two;
  two.SamplesPerPixel = 1;
  two.BitsPerSample = 1;
  ASSERT_TRUE(Read(Write(src, two), b, q));
  EXPECT_EQ(b.PixelFormat(), vx1g);

  TIOParams pal;
  pal.SamplesPerPixel = 1;
  pal.BitsPerSample = 8;
  ASSERT_TRUE(Read(Write(src, pal), b, q));
  EXPECT_EQ(b.PixelFormat(), vx8p);
  EXPECT_LE(b.GetPaletteUsed(), 256);
  EXPECT_EQ(src.PixelFormat(), vx24RGB);  // the caller's bitmap keeps its format

  // A grey picture in 24 bits goes out as 8-bit grey, losslessly.
  TVXBitmap grey;
  Noise(grey, 20, 10, vx8g, false);
  TVXBitmap grey24(&grey);
  grey24.SetPixelFormat(vx24RGB);
  ASSERT_TRUE(Read(Write(grey24, pal), b, q));
  ExpectSamePixels(grey, b);

  // A few colours keep their exact values through the palette.
  TVXBitmap few;
  few.Allocate(16, 4, vx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) few.SetPixels(x, y, TRGB{std::uint8_t(x * 10), std::uint8_t(y * 50), 7});
  ASSERT_TRUE(Read(Write(few, pal), b, q));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(b.GetPalette(b.Scanline(y)[x]), (TRGB{std::uint8_t(x * 10), std::uint8_t(y * 50), 7}));
}

TEST(Png, FilterCompressionBackgroundDpiText) {
  TVXBitmap src;
  src.Allocate(64, 64, vx24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) src.SetPixels(x, y, TRGB{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t(x + y)});
  TIOParams none;
  none.PNG_Compression = 0;
  TIOParams max = none;
  max.PNG_Compression = 9;
  TIOParams paeth = max;
  paeth.PNG_Filter = ioPNG_FILTER_PAETH;
  const auto a = Write(src, none), b = Write(src, max), c = Write(src, paeth);
  EXPECT_GT(a.size(), b.size());
  EXPECT_GT(b.size(), c.size());  // a smooth gradient predicts well
  TIOParams sub = max;
  sub.PNG_Filter = ioPNG_FILTER_SUB;
  EXPECT_NE(Write(src, sub), b);

  TIOParams p;
  p.PNG_Background = RGBColor(10, 20, 30);
  p.DpiX = 300;
  p.DpiY = 72;
  p.PNG_TextKeys = {"Title"};
  p.PNG_TextValues = {"gradient"};
  TVXBitmap back;
  TIOParams q;
  ASSERT_TRUE(Read(Write(src, p), back, q));
  EXPECT_TRUE(q.PNG_HasBackground);
  EXPECT_EQ(q.PNG_Background, RGBColor(10, 20, 30));
  EXPECT_EQ(q.DpiX, 300);
  EXPECT_EQ(q.DpiY, 72);
  ASSERT_EQ(q.PNG_TextKeys.size(), 1u);
  EXPECT_EQ(q.PNG_TextValues[0], "gradient");
  ExpectSamePixels(src, back);
}

// Builds a PNG chunk with its CRC.
void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  const std::uint32_t n = std::uint32_t(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(n >> s));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const std::uint32_t crc = std::uint32_t(crc32(0, body.data(), uInt(body.size())));
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(crc >> s));
}

TEST(Png, BrokenInputFailsCleanly) {
  TVXBitmap src;
  Noise(src, 30, 30, vx24RGB, false);
  TIOParams p;
  const auto good = Write(src, p);
  std::vector<std::vector<std::uint8_t>> cases;
  cases.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + 8));                    // signature only
  cases.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + long(good.size()) - 40));  // truncated
  auto crc = good;
  crc[29] ^= 0x55;  // IHDR CRC
  cases.push_back(crc);
  // A valid header declaring 200000 x 200000 pixels over a few bytes of data.
  std::vector<std::uint8_t> huge(good.begin(), good.begin() + 8);
  Chunk(huge, "IHDR", {0, 3, 0x0D, 0x40, 0, 3, 0x0D, 0x40, 8, 2, 0, 0, 0});
  Chunk(huge, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  Chunk(huge, "IEND", {});
  cases.push_back(huge);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    TVXBitmap b;
    TIOParams q;
    EXPECT_FALSE(Read(cases[i], b, q));
    EXPECT_LT(std::int64_t(b.Width()) * b.Height(), 1 << 20);
  }
}

}  // namespace

namespace {

// The options dialog learns an encoding's size from a stream that keeps no data: every
// writer of ours must give the same byte count there as into memory.
TEST(CodecWriters, CountingStreamGivesTheEncodedSize) {
  TVXBitmap src;
  Noise(src, 40, 30, vx24RGB, false);
  for (TIOFileType t : {ioJPEG, ioPNG, ioTIFF, ioGIF, ioJP2, ioJ2K, ioWEBP}) {
    SCOPED_TRACE(t);
    TIOParams p;
    p.TIFF_Compression = ioTIFF_LZW;
    Codec a, b;
    TMemoryStream m;
    TCountingStream c;
    FindCodec(t)->Write(m, src, p, a.rec);
    FindCodec(t)->Write(c, src, p, b.rec);
    EXPECT_FALSE(a.aborting);
    EXPECT_FALSE(b.aborting);
    EXPECT_EQ(c.Size(), std::int64_t(m.Data().size()));
  }
}

}  // namespace

namespace {

// A bitmap kept in a temporary file gives out one valid row pointer at a time: every codec
// must decode into it and encode from it exactly as with memory.
TEST(CodecWriters, TemporaryFileBitmapsDecodeAndEncodeAlike) {
  TVXBitmap src;
  Noise(src, 45, 33, vx24RGB, true);
  for (TIOFileType t : {ioJPEG, ioPNG, ioTIFF, ioGIF, ioJP2, ioWEBP}) {
    SCOPED_TRACE(t);
    TIOParams p;
    Codec w;
    TMemoryStream m;
    FindCodec(t)->Write(m, src, p, w.rec);
    ASSERT_FALSE(w.aborting);
    TVXBitmap inMemory, onDisk;
    onDisk.SetMinFileSize(0);
    onDisk.SetLocation(vxFile);
    for (TVXBitmap* b : {&inMemory, &onDisk}) {
      Codec r;
      TIOParams q;
      TBorrowedMemoryStream s(m.Data().data(), m.Data().size());
      FindCodec(t)->Read(s, *b, q, r.rec);
      ASSERT_FALSE(r.aborting);
    }
    ASSERT_EQ(onDisk.Location(), vxFile);
    ExpectSamePixels(inMemory, onDisk);
    TMemoryStream a, b;
    Codec wa, wb;
    FindCodec(t)->Write(a, inMemory, p, wa.rec);
    FindCodec(t)->Write(b, onDisk, p, wb.rec);
    EXPECT_EQ(a.Data(), b.Data());
  }
}

}  // namespace

namespace {

// Streams holding several images one after another: a reader starts at the stream's
// position and leaves it right after its image, so the next one reads from there.
TEST(CodecWriters, ReadersLeaveTheStreamAfterTheirImage) {
  for (TIOFileType t : {ioJPEG, ioPNG, ioGIF, ioWEBP}) {
    SCOPED_TRACE(t);
    TVXBitmap a, b;
    Noise(a, 20, 10, vx24RGB, false);
    Noise(b, 13, 7, vx24RGB, false);
    TIOParams p;
    TMemoryStream both;
    both.Write("junk", 4);
    for (TVXBitmap* bmp : {&a, &b}) {
      Codec c;
      TMemoryStream one;
      FindCodec(t)->Write(one, *bmp, p, c.rec);
      both.Write(one.Data().data(), std::int64_t(one.Data().size()));
    }
    both.SetPosition(4);
    for (int w : {20, 13}) {
      TVXBitmap back;
      TIOParams q;
      Codec c;
      FindCodec(t)->Read(both, back, q, c.rec);
      ASSERT_FALSE(c.aborting);
      EXPECT_EQ(back.Width(), w);
    }
    EXPECT_EQ(both.Position(), both.Size());
  }
}

}  // namespace
