// The TIFF codec: round trips per pixel format and compression, the photometric and depth
// options, multi-page files by image index, descriptive tags and broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <tiffio.h>
#include <unistd.h>

#include "tests/suite/io/codec_test_util.h"
#include "tests/suite/io/io_test_util.h"

namespace {

namespace fs = std::filesystem;

// The parameters go both ways: a test sets the image index in p before the call and finds the
// file's layout, tags and page count there afterwards.
bool Read(const std::vector<std::uint8_t>& data, TVXBitmap& bmp, TIOParams& p) { return iotest::Read(ioTIFF, data, bmp, p); }
std::vector<std::uint8_t> Write(TVXBitmap& bmp, TIOParams& p) { return iotest::Write(ioTIFF, bmp, p); }

// The seed is fixed, so a call with the same arguments asks for the same noise on each run. An
// 8-bit palette image also gets a palette whose red equals the index, so no two entries are alike
// and a shifted palette shows up; entry 77 is (77, 24, 178).
void Noise(TVXBitmap& bmp, int w, int h, TVXPixelFormat pf, std::uint32_t seed = 7) {
  iotest::NoiseRows(bmp, w, h, pf, seed);
  if (pf == vx8p)
    for (int i = 0; i < 256; ++i) bmp.SetPalette(i, TRGB{std::uint8_t(i), std::uint8_t(i ^ 0x55), std::uint8_t(255 - i)});
}

using iotest::ExpectSameRows;
using iotest::TempDir;

TEST(Tiff, LosslessRoundTrips) {
  // bits and samples serve twice: as the layout asked of the writer and as the layout expected
  // back from the file.
  struct Case { TVXPixelFormat pf; TIOTIFFPhotometInterpret phot; int bits, samples; TIOTIFFCompression comp; };
  const Case cases[] = {
      {vx24RGB, ioTIFF_RGB, 8, 3, ioTIFF_UNCOMPRESSED}, {vx24RGB, ioTIFF_RGB, 8, 3, ioTIFF_LZW},
      {vx24RGB, ioTIFF_RGB, 8, 3, ioTIFF_PACKBITS},     {vx24RGB, ioTIFF_RGB, 8, 3, ioTIFF_ZIP},
      {vx24RGB, ioTIFF_RGB, 8, 3, ioTIFF_DEFLATE},      {vx8g, ioTIFF_BLACKISZERO, 8, 1, ioTIFF_LZW},
      {vx8g, ioTIFF_WHITEISZERO, 8, 1, ioTIFF_UNCOMPRESSED}, {vx16g, ioTIFF_BLACKISZERO, 16, 1, ioTIFF_ZIP},
      {vx48RGB, ioTIFF_RGB, 16, 3, ioTIFF_LZW},         {vx8p, ioTIFF_RGBPALETTE, 8, 1, ioTIFF_PACKBITS},
      {vxCMYK, ioTIFF_CMYK, 8, 4, ioTIFF_LZW},          {vxCIELab, ioTIFF_CIELAB, 8, 3, ioTIFF_UNCOMPRESSED},
      {vx1g, ioTIFF_BLACKISZERO, 1, 1, ioTIFF_UNCOMPRESSED}, {vx1g, ioTIFF_WHITEISZERO, 1, 1, ioTIFF_G4FAX},
      {vx1g, ioTIFF_BLACKISZERO, 1, 1, ioTIFF_G3FAX1D},  {vx1g, ioTIFF_BLACKISZERO, 1, 1, ioTIFF_G3FAX2D},
      {vx1g, ioTIFF_BLACKISZERO, 1, 1, ioTIFF_CCITT1D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.pf) << " compression " << int(c.comp));
    TVXBitmap src, back;
    // 45 pixels do not fill whole bytes at one bit each: a row takes five full bytes and 5 bits of
    // a sixth, so the bilevel cases also cover a partly used last byte.
    Noise(src, 45, 23, c.pf);
    TIOParams p;
    p.TIFF_PhotometInterpret = c.phot;
    p.TIFF_Compression = c.comp;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    const auto data = Write(src, p);
    // A fresh object, so that the values checked below come from the file and not from what was
    // asked of the writer.
    TIOParams q;
    ASSERT_TRUE(Read(data, back, q));
    EXPECT_EQ(q.TIFF_Compression, c.comp);
    EXPECT_EQ(q.TIFF_PhotometInterpret, c.phot);
    EXPECT_EQ(q.BitsPerSample, c.bits);
    EXPECT_EQ(q.SamplesPerPixel, c.samples);
    ExpectSameRows(src, back);
    if (c.pf == vx8p) {
      EXPECT_EQ(back.GetPalette(77), src.GetPalette(77));
    }
  }
}

TEST(Tiff, AlphaJpegAndFewColours) {
  TVXBitmap src, back;
  Noise(src, 32, 16, vx24RGB);
  // The alpha ramp x * 8 ends at 248 in column 31, so it fits a byte without wrapping. The
  // parameters stay at their defaults; the fourth sample read back stems from the alpha channel.
  TVXBitmap* a = src.AlphaChannel();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) a->Scanline(y)[x] = std::uint8_t(x * 8);
  TIOParams p;
  TIOParams q;
  ASSERT_TRUE(Read(Write(src, p), back, q));
  EXPECT_EQ(q.SamplesPerPixel, 4);
  ASSERT_TRUE(back.HasAlphaChannel());
  ExpectSameRows(*src.AlphaChannel(), *back.AlphaChannel());

  // JPEG inside TIFF: a smooth picture comes back close.
  TVXBitmap smooth;
  // Red climbs to 63 * 4 = 252 and green to 47 * 5 = 235, so neither ramp wraps. A wrap would put
  // a hard edge into the picture, which JPEG reproduces badly, and the limit on the difference
  // would no longer fit.
  smooth.Allocate(64, 48, vx24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) smooth.SetPixels(x, y, TRGB{std::uint8_t(x * 4), std::uint8_t(y * 5), 100});
  TIOParams j;
  j.TIFF_Compression = ioTIFF_JPEG;
  j.TIFF_JPEGQuality = 95;
  ASSERT_TRUE(Read(Write(smooth, j), back, q));
  EXPECT_EQ(q.TIFF_Compression, ioTIFF_JPEG);
  EXPECT_EQ(back.PixelFormat(), vx24RGB);
  int maxDiff = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const TRGB u = smooth.Pixels(x, y), v = back.Pixels(x, y);
      // Keeps the largest error of a single channel at any pixel, not an average, so one bad block
      // is enough to exceed the limit.
      maxDiff = std::max({maxDiff, std::abs(u.r - v.r), std::abs(u.g - v.g), std::abs(u.b - v.b)});
    }
  EXPECT_LE(maxDiff, 8);

  // 16 colours: a 4-bit palette, exact for a picture of 16 colours.
  TVXBitmap few;
  // Four reds times four greens give exactly the 16 colours that 4 bits can index; pixel (7, 2) is
  // (180, 120, 9). One more colour would make the exact comparison below impossible.
  few.Allocate(20, 4, vx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) few.SetPixels(x, y, TRGB{std::uint8_t((x % 4) * 60), std::uint8_t(y * 60), 9});
  TIOParams pal;
  pal.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
  pal.BitsPerSample = 4;
  pal.SamplesPerPixel = 1;
  ASSERT_TRUE(Read(Write(few, pal), back, q));
  EXPECT_EQ(q.BitsPerSample, 4);
  // The 4-bit file comes back with 8-bit indices. The loop compares colours, not indices, so the
  // order in which the writer arranged its palette does not matter.
  ASSERT_EQ(back.PixelFormat(), vx8p);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(back.Pixels(x, y), few.Pixels(x, y));

  // A fax compression writes a bilevel image whatever the bitmap holds.
  TIOParams fax;
  fax.TIFF_Compression = ioTIFF_G4FAX;
  // Going from 24 bits to one loses the picture, so just the pixel format is checked here.
  ASSERT_TRUE(Read(Write(smooth, fax), back, q));
  EXPECT_EQ(back.PixelFormat(), vx1g);
}

TEST(Tiff, DescriptiveTagsAndResolution) {
  TVXBitmap src, back;
  Noise(src, 8, 8, vx8g);
  TIOParams p;
  p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  p.SamplesPerPixel = 1;
  p.TIFF_DocumentName = "doc";
  p.TIFF_ImageDescription = "desc";
  p.TIFF_PageName = "page";
  // Page 2 of 5 is descriptive text for the reader: the file holds one image, and ImageCount is
  // still 1. The two resolutions differ so that swapped axes would be noticed.
  p.TIFF_PageNumber = 2;
  p.TIFF_PageCount = 5;
  p.DpiX = 300;
  p.DpiY = 200;
  TIOParams q;
  ASSERT_TRUE(Read(Write(src, p), back, q));
  EXPECT_EQ(q.TIFF_DocumentName, "doc");
  EXPECT_EQ(q.TIFF_ImageDescription, "desc");
  EXPECT_EQ(q.TIFF_PageName, "page");
  EXPECT_EQ(q.TIFF_PageNumber, 2);
  EXPECT_EQ(q.TIFF_PageCount, 5);
  EXPECT_EQ(q.DpiX, 300);
  EXPECT_EQ(q.DpiY, 200);
  EXPECT_EQ(q.ImageCount, 1);
}

using iotest::Tool;

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// disk before tiffcp is started on it.
void Save(const fs::path& f, const std::vector<std::uint8_t>& d) {
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// A file that cannot be opened gives an empty vector, which then shows up as a failed read in the
// test.
std::vector<std::uint8_t> Load(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(Tiff, PagesOfAMultiPageFile) {
  const std::string tiffcp = Tool("tiffcp");
  if (tiffcp.empty()) GTEST_SKIP() << "tiffcp not installed";
  const TempDir tmp;
  const fs::path& dir = tmp.path();
  TVXBitmap a, b;
  // The pages differ in size and pixel format, so reading the wrong one cannot pass for the right
  // one.
  Noise(a, 10, 6, vx24RGB, 1);
  Noise(b, 7, 9, vx8g, 2);
  TIOParams pa, pb;
  pb.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  Save(dir / "a.tif", Write(a, pa));
  Save(dir / "b.tif", Write(b, pb));
  const std::string cmd = tiffcp + " " + (dir / "a.tif").string() + " " + (dir / "b.tif").string() + " " +
                          (dir / "ab.tif").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto both = Load(dir / "ab.tif");

  TVXBitmap back;
  TIOParams q;
  ASSERT_TRUE(Read(both, back, q));
  EXPECT_EQ(q.ImageCount, 2);
  ExpectSameRows(a, back);
  // Indices count from zero, so 1 is the second page.
  q.ImageIndex = 1;
  ASSERT_TRUE(Read(both, back, q));
  ExpectSameRows(b, back);
  // ImageIndex goes back to 0 so that TIFF_ImageIndex alone selects the page; width 7 belongs to
  // the second one.
  q.ImageIndex = 0;
  q.TIFF_ImageIndex = 1;
  ASSERT_TRUE(Read(both, back, q));
  EXPECT_EQ(back.Width(), 7);
  // Two pages have the indices 0 and 1. An index past the end must fail rather than fall back to
  // an existing page.
  q.ImageIndex = 2;
  EXPECT_FALSE(Read(both, back, q));
}

TEST(Tiff, BrokenInputFailsCleanly) {
  TVXBitmap src;
  Noise(src, 40, 40, vx24RGB);
  TIOParams p;
  p.TIFF_Compression = ioTIFF_LZW;
  const auto good = Write(src, p);
  std::vector<std::vector<std::uint8_t>> cases;
  cases.push_back({'I', 'I', 42, 0});                                             // header only
  // The directory offset, low byte first, is 0x7FFFFFF0, about 2 GB into a file of 8 bytes.
  cases.push_back({'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F});                       // directory far past the end
  cases.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + long(good.size() / 3)));  // truncated
  auto strips = good;
  // Starts after the 8-byte header, so the file is still recognised and its directory offset
  // holds. XOR with a non-zero value changes each byte it touches.
  for (std::size_t i = 8; i < 3000 && i < strips.size(); i += 7) strips[i] ^= 0xA5;  // damaged data
  cases.push_back(strips);
  iotest::ExpectReadsFail(ioTIFF, cases);
}

TEST(Tiff, HugeDeclaredSizeIsRefused) {
  // One directory: 200000 x 200000 RGB, one strip of 16 bytes.
  std::vector<std::uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](int v) { d.push_back(std::uint8_t(v)); d.push_back(std::uint8_t(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { for (int s = 0; s < 32; s += 8) d.push_back(std::uint8_t(v >> s)); };
  // A directory entry takes 12 bytes: tag, type, count and value. Low byte first matches the II
  // mark, and it also puts a 16-bit value in the leading bytes of the value field, where a reader
  // looks for it.
  auto entry = [&](int tag, int type, std::uint32_t count, std::uint32_t value) { u16(tag); u16(type); u32(count); u32(value); };
  // The entry count must match the number of entry calls below, and their tags must stay in
  // ascending order.
  u16(8);
  entry(256, 4, 1, 200000);
  entry(257, 4, 1, 200000);
  entry(258, 3, 1, 8);
  entry(262, 3, 1, 1);
  // The strip lies at offset 200, clear of the directory, which ends at 8 + 2 + 8 * 12 + 4 = 110.
  // With its 16 bytes the file comes to the 216 set below.
  entry(273, 4, 1, 200);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, 200000);
  entry(279, 4, 1, 16);
  u32(0);
  d.resize(216, 0);
  // Refused for its data alone (16 bytes cannot hold 40 gigapixels), whatever memory allows.
  TVXBitmap b;
  TIOParams q;
  EXPECT_FALSE(Read(d, b, q));
  // The bitmap must not have taken on the declared size. The product is formed in 64 bits because
  // 200000 * 200000 overflows an int.
  EXPECT_LT(std::int64_t(b.Width()) * b.Height(), 1 << 20);
}

// Layouts without a native pixel format (here YCbCr) go through libtiff's RGBA conversion, a
// band of strips at a time; the rows come in the order stored, also from a bottom-up file
// (the IO turns images upright), whatever the bands' size (3 rows, the last band 1).
TEST(Tiff, RgbaRouteReadsBandsInStoredOrder) {
  const TempDir tmp;
  const fs::path& dir = tmp.path();
  const std::string name = (dir / "bands.tif").string();
  const std::uint32_t w = 5, h = 10;
  // Both passes expect the same rows, since the codec itself leaves a bottom-up image unturned.
  for (const int orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    TIFF* t = TIFFOpen(name.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // Without subsampling each pixel has its own Y, Cb and Cr bytes, which is what the 3 * w row
    // buffer below relies on.
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    for (std::uint32_t r = 0; r < h; ++r) {  // stored row r: grey 20 r, no chroma
      std::uint8_t row[3 * w];
      for (std::uint32_t x = 0; x < w; ++x) row[3 * x] = std::uint8_t(20 * r), row[3 * x + 1] = row[3 * x + 2] = 128;
      ASSERT_EQ(TIFFWriteScanline(t, row, r, 0), 1);
    }
    // Closing writes out the directory, so it has to come before the file is read back.
    TIFFClose(t);
    std::ifstream in(name, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    TVXBitmap bmp;
    TIOParams p;
    std::string why;
    ASSERT_TRUE(iotest::Read(ioTIFF, data, bmp, p, &why)) << why;
    ASSERT_EQ(bmp.Width(), int(w));
    ASSERT_EQ(bmp.Height(), int(h));
    // Stored row 4 must read about 80; a flipped image would give 100 there, and a band put in the
    // wrong place would be off by at least 20. The tolerance of 1 leaves room for rounding in the
    // colour conversion.
    for (int y = 0; y < int(h); ++y) EXPECT_NEAR(bmp.Scanline(y)[0], y * 20, 1) << "row " << y;
  }
}

}  // namespace
