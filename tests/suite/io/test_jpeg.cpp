// The JPEG codec: round trips per pixel format, the writing options, markers and metadata
// surviving a JPEG-to-JPEG save, dpi rules, scaled decoding and broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/suite/io/codec_test_util.h"

namespace {

using iotest::Codec;

// The parameter object works both ways: it carries requests such as JPEG_Scale into the decoder
// and comes back with what the file declared.
bool Read(const std::vector<std::uint8_t>& data, TVXBitmap& bmp, TIOParams& p) { return iotest::Read(ioJPEG, data, bmp, p); }
std::vector<std::uint8_t> Write(TVXBitmap& bmp, TIOParams& p) { return iotest::Write(ioJPEG, bmp, p); }

// A smooth colour picture: JPEG keeps it well, so differences stay small.
void Photo(TVXBitmap& bmp, int w, int h, TVXPixelFormat pf = vx24RGB) {
  // The bitmap starts as 24-bit whatever pf asks for, because the loop below writes three bytes
  // per pixel; the conversion comes last.
  bmp.Allocate(w, h, vx24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // Dividing by w - 1 lets the ramp reach 255 in the last column: with w = 64, x = 63 gives 63
      // * 255 / 63 = 255. Both sides must be at least 2, or the division is by zero.
      p[3 * x] = std::uint8_t(x * 255 / (w - 1));
      p[3 * x + 1] = std::uint8_t(y * 255 / (h - 1));
      // The sine term stays between 68 and 188, so the cast cannot wrap and put a hard edge into
      // the smooth picture.
      p[3 * x + 2] = std::uint8_t(128 + 60 * std::sin((x + y) / 20.0));
    }
  }
  if (pf != vx24RGB) bmp.SetPixelFormat(pf);
}

// EXPECT is used because ASSERT cannot return from a function with a result. A mismatch in format
// or size is recorded and the byte comparison still runs.
int MaxDiff(TVXBitmap& a, TVXBitmap& b) {
  EXPECT_EQ(a.PixelFormat(), b.PixelFormat());
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  return iotest::MaxByteDiff(a, b);
}

// Looks at raw byte pairs and does not walk the segments. Inside the compressed data an 0xFF is
// followed by a stuffed zero or a restart marker, so a frame marker code cannot turn up there by
// chance.
bool HasMarker(const std::vector<std::uint8_t>& d, std::uint8_t code) {
  // Adding 1 to i, not subtracting 1 from size(), keeps the unsigned arithmetic from wrapping on
  // an empty vector.
  for (std::size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == code) return true;
  return false;
}

TEST(Jpeg, RoundTripPerPixelFormat) {
  struct Case { TVXPixelFormat in, out; int tolerance; };
  // Grey gets the tightest tolerance: it has a single channel and no colour conversion to add
  // rounding errors.
  for (const Case c : {Case{vx24RGB, vx24RGB, 6}, Case{vx8g, vx8g, 3}, Case{vxCMYK, vxCMYK, 6}}) {
    SCOPED_TRACE(int(c.in));
    TVXBitmap src, back;
    Photo(src, 64, 48, c.in);
    TIOParams p;
    p.JPEG_Quality = 98;
    if (c.in == vxCMYK) p.JPEG_ColorSpace = ioJPEG_CMYK;
    const auto data = Write(src, p);
    TIOParams q;
    ASSERT_TRUE(Read(data, back, q));
    EXPECT_EQ(back.PixelFormat(), c.out);
    EXPECT_EQ(q.Width, 64);
    EXPECT_EQ(q.Height, 48);
    EXPECT_EQ(q.SamplesPerPixel, PixelFormatChannels(c.out));
    EXPECT_LE(MaxDiff(src, back), c.tolerance);
  }
}

TEST(Jpeg, OtherFormatsAreWrittenFromAConvertedCopy) {
  TVXBitmap src, back;
  Photo(src, 32, 32, vx48RGB);
  TIOParams p;
  p.JPEG_Quality = 95;
  const auto data = Write(src, p);
  EXPECT_EQ(src.PixelFormat(), vx48RGB);  // the caller's bitmap is untouched
  TIOParams q;
  // The 16-bit samples come back as 8-bit ones, so only the format is checked and not the pixel
  // values.
  ASSERT_TRUE(Read(data, back, q));
  EXPECT_EQ(back.PixelFormat(), vx24RGB);
}

TEST(Jpeg, WritingOptions) {
  TVXBitmap src;
  Photo(src, 96, 64);
  TIOParams base;
  const auto plain = Write(src, base);
  // 0xC2 is the start-of-frame code of a progressive file; a baseline file uses 0xC0.
  EXPECT_FALSE(HasMarker(plain, 0xC2));

  TIOParams prog = base;
  prog.JPEG_Progressive = true;
  const auto progressive = Write(src, prog);
  EXPECT_TRUE(HasMarker(progressive, 0xC2));
  TVXBitmap b;
  TIOParams q;
  ASSERT_TRUE(Read(progressive, b, q));
  EXPECT_TRUE(q.JPEG_Progressive);

  TIOParams opt = base;
  opt.JPEG_OptimalHuffman = true;
  // Optimised Huffman tables code the same coefficients in fewer bits, so the size must fall while
  // the quality setting stays the same.
  EXPECT_LT(Write(src, opt).size(), plain.size());

  TIOParams low = base;
  low.JPEG_Quality = 20;
  EXPECT_LT(Write(src, low).size(), plain.size());
  // The quality is read back from the quantisation tables.
  for (int quality : {20, 75, 95}) {
    TIOParams o = base;
    o.JPEG_Quality = quality;
    // A fresh object for each quality, so the number can only come from decoding and not from an
    // earlier read or the request in o.
    TIOParams r;
    ASSERT_TRUE(Read(Write(src, o), b, r));
    EXPECT_EQ(r.JPEG_Quality, quality);
  }

  TIOParams grey = base;
  grey.JPEG_ColorSpace = ioJPEG_GRAYLEV;
  // q still holds the result of the progressive read, and it is reused below too. The checks
  // therefore also need Read to overwrite the colour space each time.
  ASSERT_TRUE(Read(Write(src, grey), b, q));
  EXPECT_EQ(b.PixelFormat(), vx8g);
  EXPECT_EQ(q.JPEG_ColorSpace, ioJPEG_GRAYLEV);

  for (auto cs : {ioJPEG_RGB, ioJPEG_YCbCrK}) {
    TIOParams o = base;
    o.JPEG_ColorSpace = cs;
    ASSERT_TRUE(Read(Write(src, o), b, q));
    EXPECT_EQ(q.JPEG_ColorSpace, cs);
  }

  for (auto dct : {ioJPEG_IFAST, ioJPEG_FLOAT}) {
    TIOParams o = base;
    o.JPEG_DCTMethod = dct;
    o.JPEG_Quality = 95;
    ASSERT_TRUE(Read(Write(src, o), b, q));
    // The limit is wider than the 6 of the round trip test because the quality is lower and the
    // fast DCT is less exact.
    EXPECT_LE(MaxDiff(src, b), 10);
  }

  // Chroma subsampling: 4:4:4 keeps colour edges that 4:2:0 blurs.
  TVXBitmap edges;
  edges.Allocate(32, 32, vx24RGB);
  // Pure red and pure blue alternate at every pixel, the worst case for shared chroma: averaging
  // neighbours mixes the two colours.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) edges.SetPixels(x, y, (x + y) % 2 ? TRGB{0, 0, 255} : TRGB{255, 0, 0});
  // Indexed directly by the subsampling enumerators, so their values must stay within 0 to 2.
  int worst[3] = {0, 0, 0};
  for (auto sub : {ioJPEG_411, ioJPEG_422, ioJPEG_444}) {
    TIOParams o = base;
    o.JPEG_Quality = 95;
    o.JPEG_CromaSubsampling = sub;
    ASSERT_TRUE(Read(Write(edges, o), b, q));
    worst[sub] = MaxDiff(edges, b);
  }
  EXPECT_LT(worst[ioJPEG_444], worst[ioJPEG_411]);
  // Equality is allowed here. In this checkerboard a 2 x 1 pair already holds one pixel of each
  // colour, so its average is the same as that of a 2 x 2 block.
  EXPECT_LE(worst[ioJPEG_422], worst[ioJPEG_411]);

  TIOParams smooth = base;
  smooth.JPEG_Smooth = 100;
  // Only a change in the encoded bytes is asked for, which shows that the option reaches the
  // encoder.
  EXPECT_NE(Write(src, smooth), plain);
}

TEST(Jpeg, MetadataSurvivesJpegToJpegSave) {
  TVXBitmap src;
  Photo(src, 40, 30);
  TIOParams p;
  // EXIF with XResolution 300/1, YResolution 300/1, unit inches, big-endian.
  const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3,
                               1, 26, 0, 5, 0, 0, 0, 1, 0, 0, 0, 50,  // 282 -> offset 50
                               1, 27, 0, 5, 0, 0, 0, 1, 0, 0, 0, 58,  // 283 -> offset 58
                               1, 40, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0,   // 296 = 2
                               0, 0, 0, 0,                            // next IFD
                               0, 0, 1, 44, 0, 0, 0, 1, 0, 0, 1, 44, 0, 0, 0, 1};
  // The six-byte "Exif" prefix is part of the stored data, but the offsets count from the "MM"
  // after it: 8 header bytes, 2 for the count, 3 * 12 for the entries and 4 for the next IFD give
  // 50, where XResolution starts.
  p.EXIF_Data.assign(exif, exif + sizeof exif);
  p.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>t</x:xmpmeta>";
  p.IPTC_Data = {0x1C, 0x02, 0x78, 0x00, 0x03, 'a', 'b', 'c'};
  p.IPTC_Changed = true;
  p.JPEG_Comment = "made by a test";
  const auto first = Write(src, p);

  TVXBitmap b;
  TIOParams q;
  ASSERT_TRUE(Read(first, b, q));
  EXPECT_EQ(q.EXIF_Data, p.EXIF_Data);
  EXPECT_EQ(q.EXIF_XResolution, 300);
  EXPECT_EQ(q.XMP_Info, p.XMP_Info);
  EXPECT_EQ(q.IPTC_Data, p.IPTC_Data);
  EXPECT_EQ(q.JPEG_Comment, p.JPEG_Comment);

  // Saved again with the parameters as read: every block once, unchanged.
  const auto second = Write(b, q);
  TIOParams r;
  ASSERT_TRUE(Read(second, b, r));
  EXPECT_EQ(r.EXIF_Data, p.EXIF_Data);
  EXPECT_EQ(r.XMP_Info, p.XMP_Info);
  EXPECT_EQ(r.IPTC_Data, p.IPTC_Data);
  // Equal lists mean the second save neither dropped, added nor reordered a marker.
  EXPECT_EQ(r.JPEG_MarkerList, q.JPEG_MarkerList);
  int app1 = 0;
  // EXIF and XMP share the APP1 code 0xE1. A third one would mean that a block went out twice,
  // once from the marker list and once from its own field.
  for (const auto& m : r.JPEG_MarkerList) app1 += m.Marker == 0xE1;
  EXPECT_EQ(app1, 2);  // EXIF and XMP

  // Replacing the EXIF block replaces, not adds.
  r.EXIF_Data[sizeof exif - 6] = 0;  // YResolution 200
  r.EXIF_Data[sizeof exif - 5] = 200;
  const auto third = Write(b, r);
  TIOParams s;
  ASSERT_TRUE(Read(third, b, s));
  EXPECT_EQ(s.EXIF_Data, r.EXIF_Data);
  EXPECT_EQ(s.EXIF_YResolution, 200);
}

// Rewrites the JFIF density of an encoded file.
void SetJfifDensity(std::vector<std::uint8_t>& d, int unit, int x, int y) {
  // The fixed offsets hold only if the JFIF segment directly follows the two-byte start marker. On
  // failure ASSERT leaves this helper alone; the calling test goes on.
  ASSERT_EQ(d[3], 0xE0);
  d[13] = std::uint8_t(unit);
  // Densities are stored high byte first.
  d[14] = std::uint8_t(x >> 8), d[15] = std::uint8_t(x);
  d[16] = std::uint8_t(y >> 8), d[17] = std::uint8_t(y);
}

TEST(Jpeg, DotsPerInch) {
  TVXBitmap src, b;
  Photo(src, 16, 16);
  TIOParams p;
  p.DpiX = 300;
  p.DpiY = 150;
  auto data = Write(src, p);
  TIOParams q;
  ASSERT_TRUE(Read(data, b, q));
  EXPECT_EQ(q.DpiX, 300);
  EXPECT_EQ(q.DpiY, 150);

  // 100 dots per centimetre * 2.54 = 254 dots per inch.
  SetJfifDensity(data, 2, 100, 100);  // dots per centimetre
  ASSERT_TRUE(Read(data, b, q));
  EXPECT_EQ(q.DpiX, 254);

  // JFIF says 1 x 1: the EXIF resolution (in centimetres here) is used.
  TIOParams e;
  const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0,
                               26, 1, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,
                               27, 1, 5, 0, 1, 0, 0, 0, 58, 0, 0, 0,
                               40, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0,
                               0, 0, 0, 0,
                               72, 0, 0, 0, 1, 0, 0, 0, 36, 0, 0, 0, 1, 0, 0, 0};
  e.EXIF_Data.assign(exif, exif + sizeof exif);
  auto withExif = Write(src, e);
  // Unit 0 makes the two numbers a mere aspect ratio, so the JFIF header no longer states a
  // resolution.
  SetJfifDensity(withExif, 0, 1, 1);
  ASSERT_TRUE(Read(withExif, b, q));
  // 72 * 2.54 = 182.88 and 36 * 2.54 = 91.44, so the results show rounding to the nearest integer,
  // not truncation.
  EXPECT_EQ(q.DpiX, 183);  // 72 per cm
  EXPECT_EQ(q.DpiY, 91);

  // Neither gives a resolution: the default.
  SetJfifDensity(data, 0, 1, 1);
  // q still holds 183 from the EXIF read; a new object keeps that value out of this check.
  TIOParams fresh;
  ASSERT_TRUE(Read(data, b, fresh));
  EXPECT_EQ(fresh.DpiX, 96);
}

TEST(Jpeg, ScaledDecoding) {
  TVXBitmap src;
  Photo(src, 101, 60);
  TIOParams p;
  const auto data = Write(src, p);
  struct Case { TIOJPEGScale scale; int w, h; };
  // Scaled sizes round up: 101 / 4 = 25.25 becomes 26, and 60 / 8 = 7.5 becomes 8.
  for (const Case c : {Case{ioJPEG_FULLSIZE, 101, 60}, Case{ioJPEG_HALF, 51, 30}, Case{ioJPEG_QUARTER, 26, 15},
                       Case{ioJPEG_EIGHTH, 13, 8}}) {
    TVXBitmap b;
    TIOParams q;
    q.JPEG_Scale = c.scale;
    ASSERT_TRUE(Read(data, b, q));
    EXPECT_EQ(b.Width(), c.w);
    EXPECT_EQ(b.Height(), c.h);
    EXPECT_EQ(q.Width, 101);  // the stored size
  }
  TVXBitmap b;
  TIOParams q;
  q.JPEG_Scale = ioJPEG_AUTOCALC;
  q.LoadToWidth = 25;
  q.LoadToHeight = 14;
  ASSERT_TRUE(Read(data, b, q));
  // A quarter gives 26 x 15, which still covers the wanted 25 x 14; an eighth would give 13 x 8,
  // too small.
  EXPECT_EQ(b.Width(), 26);
}

TEST(Jpeg, AlphaPlaneIsDroppedOnRead) {
  TVXBitmap src, b;
  Photo(src, 8, 8);
  TIOParams p;
  const auto data = Write(src, p);
  b.Allocate(4, 4, vx24RGB);
  b.AlphaChannel();
  // Confirms that the target has an alpha plane before the read; without it the final check would
  // prove nothing.
  ASSERT_TRUE(b.HasAlphaChannel());
  ASSERT_TRUE(Read(data, b, p));
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(Jpeg, ProgressAndAbort) {
  TVXBitmap src, b;
  Photo(src, 64, 64);
  TIOParams p;
  const auto data = Write(src, p);
  Codec c;
  TBorrowedMemoryStream s(data.data(), data.size());
  // Calls the codec directly, since the test needs its own progress record.
  FindCodec(ioJPEG)->Read(s, b, p, c.rec);
  // Must stop the test on failure, because back() on an empty vector is undefined.
  ASSERT_FALSE(c.progress.empty());
  EXPECT_EQ(c.progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(c.progress.begin(), c.progress.end()));

  Codec stop;
  // The flag is raised from inside the decoder's own callback, at the first report of 20 or more.
  // The test asks that the call returns with the flag still set, not what b then holds.
  stop.rec.OnProgress = [&](TObject*, int per) { if (per >= 20) stop.aborting = true; };
  TBorrowedMemoryStream s2(data.data(), data.size());
  FindCodec(ioJPEG)->Read(s2, b, p, stop.rec);
  EXPECT_TRUE(stop.aborting);
}

TEST(Jpeg, BrokenInputFailsCleanly) {
  TVXBitmap src;
  Photo(src, 64, 64);
  TIOParams p;
  // In a progressive file the early scans already cover the whole picture, so half a file could
  // still yield a plausible image. It must count as a failure all the same.
  p.JPEG_Progressive = true;
  const auto good = Write(src, p);
  std::vector<std::vector<std::uint8_t>> cases;
  cases.push_back({});                                                         // empty
  cases.push_back({0xFF, 0xD8, 0xFF});                                          // signature only
  cases.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));  // truncated
  auto bad = good;
  for (std::size_t i = 200; i < 260 && i < bad.size(); ++i) bad[i] = 0xFF;       // tables smashed
  cases.push_back(bad);
  iotest::ExpectReadsFail(ioJPEG, cases);
}

TEST(Jpeg, HugeDeclaredSizeIsRefusedBeforeAllocating) {
  TVXBitmap src;
  Photo(src, 16, 16);
  TIOParams p;
  auto data = Write(src, p);
  // SOF0: FF C0, length, precision, height, width.
  for (std::size_t i = 0; i + 8 < data.size(); ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xC0) {
      data[i + 5] = 0xFF, data[i + 6] = 0xF0;  // height 65520
      data[i + 7] = 0xFF, data[i + 8] = 0xF0;  // width 65520
      break;
    }
  // The limit applies beyond this bitmap, so it is set back below. The check in between is an
  // EXPECT, which lets the reset run even when it fails. At three bytes per pixel the declared
  // size needs about 12.9 GB, against 64 MiB allowed.
  SetVXMaxImageBytes(64 << 20);
  TVXBitmap b;
  TIOParams q;
  EXPECT_FALSE(Read(data, b, q));
  SetVXMaxImageBytes(0);
  // Widened first because 65520 * 65520 does not fit in an int.
  EXPECT_LT(std::int64_t(b.Width()) * b.Height(), 1 << 20);
}

}  // namespace
