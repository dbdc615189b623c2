#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

struct RoundTripCase {
  const char* name;
  TVXPixelFormat pf;
  bool alpha;
  bool rle;
  int bits;  // BitsPerSample asked for (4 selects the 16-colour form)
  int expectBits;
  int tol = 0;  // 16-bit channels are rounded to 8 bits on the way
};

class BmpRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BmpRoundTrip, PixelsAndDepthSurvive) {
  const RoundTripCase& c = GetParam();
  TempDir dir;
  TVistrelIO io;
  TVXBitmap& b = *io.VXBitmap();
  FillPattern(b, 13, 7, c.pf);
  if (c.bits == 4) {
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) b.Scanline(y)[x] &= 0x0F;
  }
  if (c.alpha) {
    TVXBitmap* a = b.AlphaChannel();
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) a->Scanline(y)[x] = std::uint8_t(x * 19 + y);
    a->SetFull(false);
  }
  io.Params().BMP_Compression = c.rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  io.Params().BitsPerSample = c.bits;
  io.Params().DpiX = 300;
  io.Params().DpiY = 150;
  const std::string file = dir / "round.bmp";
  io.SaveToFile(file);
  ASSERT_FALSE(io.Aborting()) << io.LastError();

  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromFile(file));
  EXPECT_EQ(back.Params().BitsPerSample, c.expectBits);
  EXPECT_EQ(back.Params().BMP_Compression, c.rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
  EXPECT_EQ(back.Params().DpiX, 300);
  EXPECT_EQ(back.Params().DpiY, 150);
  EXPECT_EQ(back.Params().FileType, ioBMP);
  EXPECT_EQ(CountDiff(b, *back.VXBitmap(), c.tol), 0);
  EXPECT_EQ(CountAlphaDiff(b, *back.VXBitmap()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BmpRoundTrip,
    ::testing::Values(RoundTripCase{"mono", vx1g, false, false, 1, 1},
                      RoundTripCase{"palette16", vx8p, false, false, 4, 4},
                      RoundTripCase{"palette256", vx8p, false, false, 8, 8},
                      RoundTripCase{"palette256rle", vx8p, false, true, 8, 8},
                      RoundTripCase{"grey", vx8g, false, false, 8, 8},
                      RoundTripCase{"greyrle", vx8g, false, true, 8, 8},
                      RoundTripCase{"rgb", vx24RGB, false, false, 8, 8},
                      RoundTripCase{"rgbalpha", vx24RGB, true, false, 8, 8},
                      RoundTripCase{"rgb48", vx48RGB, false, false, 8, 8, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The depth and compression that Params ask for reach the file: a colour image with few
// colours is written with a 1-, 4- or 8-bit palette, as RLE4 or RLE8, or with 32 bits; the
// header's sizes match the file, our reader gets the pixels back (exactly where the palette
// holds every colour), and ImageMagick reads the same pixels and sees the same encoding.
TEST(Bmp, WritesTheDepthAndCompressionThatParamsAsk) {
  struct Case { const char* name; int samples, bits; bool rle; int fileBits, compression; const char* magick; };
  // what identify -verbose must say, lines separated by '|'
  const Case cases[] = {
      {"bw", 1, 1, false, 1, 0, "Class: PseudoClass|Depth: 1-bit|Compression: None"},
      {"pal16", 1, 4, false, 4, 0, "Class: PseudoClass|Depth: 4/8-bit|Compression: None"},
      {"rle4", 1, 4, true, 4, 2, "Class: PseudoClass|Depth: 4/8-bit|Compression: RLE"},
      {"pal256", 1, 8, false, 8, 0, "Class: PseudoClass|Depth: 8-bit|Compression: None"},
      {"rle8", 1, 8, true, 8, 1, "Class: PseudoClass|Depth: 8-bit|Compression: RLE"},
      {"rgb", 3, 8, false, 24, 0, "Class: DirectClass|Type: Palette\n|Compression: None"},
      {"rgb32", 4, 8, false, 32, 0, "Class: DirectClass|Type: PaletteAlpha|Compression: None"},
      {"rgbrle", 3, 8, true, 24, 0, "Class: DirectClass|Type: Palette\n|Compression: None"},
  };
  // 12 colours in blocks and a striped band (runs, and stretches of differing pixels).
  TVXBitmap src(67, 41, vx24RGB, 0);
  for (int y = 0; y < src.Height(); ++y)
    for (int x = 0; x < src.Width(); ++x) {
      const int k = y > 30 ? (x * 7 + y) % 12 : (x / 9 + y / 10 * 3) % 12;
      std::uint8_t* p = src.Scanline(y) + 3 * x;
      p[0] = std::uint8_t(k * 20), p[1] = std::uint8_t(255 - k * 20), p[2] = std::uint8_t(k % 2 ? 250 : 10);
    }
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVistrelIO io;
    io.VXBitmap()->Assign(&src);
    io.Params().SamplesPerPixel = c.samples;
    io.Params().BitsPerSample = c.bits;
    io.Params().BMP_Compression = c.rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
    const std::string file = dir / (std::string(c.name) + ".bmp");
    io.SaveToFile(file, ioBMP);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    const auto bytes = ReadAll(file);
    ASSERT_GT(bytes.size(), 54u);
    auto u32 = [&](std::size_t o) { return std::uint32_t(bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 | bytes[o + 3] << 24); };
    EXPECT_EQ(bytes[28], c.fileBits);
    EXPECT_EQ(u32(30), std::uint32_t(c.compression));
    EXPECT_EQ(u32(2), bytes.size());
    EXPECT_EQ(u32(10) + u32(34), bytes.size());
    // the dialog's size count sees the same bytes
    TCountingStream counted;
    io.SaveToStream(counted, ioBMP);
    EXPECT_EQ(counted.Size(), std::int64_t(bytes.size()));

    TVistrelIO back;
    ASSERT_TRUE(back.LoadFromFile(file)) << back.LastError();
    if (c.fileBits >= 4) {
      EXPECT_EQ(CountDiff(src, *back.VXBitmap()), 0);
    }
    if (!HaveConvert()) continue;
    EXPECT_EQ(DiffToRGB(*back.VXBitmap(), ConvertToRGB(file, dir)), 0);
    std::string verbose;
    if (FILE* f = popen(("identify -verbose '" + file + "' 2>&1").c_str(), "r")) {
      char buf[4096];
      while (std::fgets(buf, sizeof buf, f)) verbose += buf;
      pclose(f);
    }
    std::string want = c.magick;
    for (std::size_t at = 0; at <= want.size();) {
      const std::size_t bar = std::min(want.find('|', at), want.size());
      EXPECT_NE(verbose.find(want.substr(at, bar - at)), std::string::npos) << want.substr(at, bar - at) << "\n" << verbose;
      at = bar + 1;
    }
  }
}

// A hand-made 4-bit RLE image: runs, an absolute stretch, a delta and the end markers.
TEST(Bmp, ReadsRle4) {
  std::vector<std::uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(std::uint8_t(v >> (8 * i))); };
  auto put16 = [&](std::uint16_t v) { f.push_back(std::uint8_t(v)); f.push_back(std::uint8_t(v >> 8)); };
  put32(40); put32(6); put32(3); put16(1); put16(4); put32(2); put32(0); put32(0); put32(0); put32(16); put32(0);
  for (int i = 0; i < 16; ++i) { f.push_back(std::uint8_t(i * 16)); f.push_back(0); f.push_back(0); f.push_back(0); }
  const std::uint32_t off = std::uint32_t(f.size());
  f[10] = std::uint8_t(off);
  // bottom row: run of 3 alternating 1,2 then an absolute stretch of 3 -> 1 2 1 3 4 5
  const std::uint8_t data[] = {3, 0x12, 0, 3, 0x34, 0x50, 0, 0,
                               // middle row: delta right 2, up 0, then run 2 of 5 -> 0 0 5 5 0 0
                               0, 2, 2, 0, 2, 0x55, 0, 0,
                               // top row: run 6 of 7 then end of bitmap
                               6, 0x77, 0, 1};
  f.insert(f.end(), std::begin(data), std::end(data));
  TempDir dir;
  WriteAll(dir / "rle4.bmp", f);
  TVistrelIO io;
  ASSERT_TRUE(io.LoadFromFile(dir / "rle4.bmp"));
  TVXBitmap& b = *io.VXBitmap();
  ASSERT_EQ(b.PixelFormat(), vx8p);
  const int expect[3][6] = {{7, 7, 7, 7, 7, 7}, {0, 0, 5, 5, 0, 0}, {1, 2, 1, 3, 4, 5}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.Scanline(y)[x], expect[y][x]) << x << "," << y;
  EXPECT_EQ(b.GetPalette(5).b, 80);
  EXPECT_EQ(io.Params().BMP_Compression, ioBMP_RLE);
}

// Files written by ImageMagick decode to the pixels ImageMagick itself reads from them.
TEST(Bmp, MatchesImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  // tol: ImageMagick widens 5- and 6-bit fields by a plain shift, we scale them to the full range.
  struct Case { const char* name; const char* args; const char* prefix; int tol = 0; };
  const Case cases[] = {
      {"rgb24.bmp", "-size 37x21 plasma:fractal", "bmp3:"},
      {"pal8.bmp", "-size 37x21 plasma:fractal -colors 200 -type Palette", "bmp3:"},
      {"pal8rle.bmp", "-size 37x21 gradient:red-blue -colors 60 -type Palette -compress RLE", "bmp3:"},
      {"pal4.bmp", "-size 37x21 plasma:fractal -colors 12 -type Palette", "bmp3:"},
      {"mono.bmp", "-size 37x21 plasma:fractal -monochrome", "bmp3:"},
      {"rgba32.bmp", "-size 37x21 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel", "bmp:"},
      {"rgb16.bmp", "-size 37x21 gradient:yellow-navy -define bmp:subtype=RGB565", "bmp:", 7},
  };
  for (const Case& c : cases) {
    const std::string file = dir / c.name;
    ASSERT_TRUE(Convert(std::string("-seed 4 ") + c.args + " " + c.prefix + "'" + file + "'")) << c.name;
    const auto ref = ConvertToRGB(file, dir);
    ASSERT_FALSE(ref.empty()) << c.name;
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(file)) << c.name << ": " << io.LastError();
    EXPECT_EQ(DiffToRGB(*io.VXBitmap(), ref, c.tol), 0) << c.name;
  }
}

TEST(Bmp, BrokenFilesFailCleanly) {
  TempDir dir;
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), 40, 30, vx24RGB);
  io.SaveToFile(dir / "good.bmp");
  const auto good = ReadAll(dir / "good.bmp");
  ASSERT_GT(good.size(), 1000u);

  // cut in the middle of the pixels
  WriteAll(dir / "cut.bmp", std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)));
  // a header asking for 200000 x 200000 pixels over a few bytes of data
  auto huge = good;
  huge.resize(200);
  for (int o : {18, 22}) { huge[std::size_t(o)] = 0x40; huge[std::size_t(o) + 1] = 0x0D; huge[std::size_t(o) + 2] = 0x03; huge[std::size_t(o) + 3] = 0; }
  WriteAll(dir / "huge.bmp", huge);
  // 8-bit RLE claiming a large image over a handful of bytes
  auto rle = std::vector<std::uint8_t>(good.begin(), good.begin() + 54);
  rle[18] = 0x00; rle[19] = 0x80; rle[22] = 0x00; rle[23] = 0x80;  // 32768 x 32768
  rle[28] = 8; rle[30] = 1;
  rle[10] = 54 + 8; rle[46] = 2;
  for (int i = 0; i < 8; ++i) rle.push_back(0);
  rle.push_back(0); rle.push_back(1);
  WriteAll(dir / "rlebomb.bmp", rle);
  // zero planes and an unknown compression
  auto planes = good; planes[26] = 0; WriteAll(dir / "planes.bmp", planes);
  auto comp = good; comp[30] = 9; WriteAll(dir / "comp.bmp", comp);

  for (const char* name : {"cut.bmp", "huge.bmp", "rlebomb.bmp", "planes.bmp", "comp.bmp"}) {
    TVistrelIO r;
    EXPECT_FALSE(r.LoadFromFile(dir / name)) << name;
    EXPECT_TRUE(r.Aborting()) << name;
  }
}

}  // namespace
