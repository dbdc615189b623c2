/*
 * Tests TGA reading and writing through TVistrelIO with files in a temporary folder. A
 * parameterized round trip saves a pattern per pixel format, with and without RLE, and loads it
 * into a second object to compare pixels, alpha and parameters. Files made by ImageMagick check
 * the reader against a foreign writer, and damaged copies of a good file must make LoadFromFile
 * return false.
 */
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

struct TgaCase {
  const char* name;
  TVXPixelFormat pf;
  bool alpha;
  bool rle;
};

class TgaRoundTrip : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaRoundTrip, PixelsSurvive) {
  const TgaCase& c = GetParam();
  TempDir dir;
  TVistrelIO io;
  TVXBitmap& b = *io.VXBitmap();
  // A TGA packet covers at most 128 pixels, so a row needs at least three, for instance 128 + 128
  // + 44.
  FillPattern(b, 300, 6, c.pf);  // wider than one RLE packet
  if (c.alpha) {
    TVXBitmap* a = b.AlphaChannel();
    // The left half is one long run of 255. The right half changes at each pixel: 150 to 255, then
    // the cast wraps x = 256 to 0 and ends with 43 at x = 299. RLE thus meets both runs and
    // literal data.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 300; ++x) a->Scanline(y)[x] = std::uint8_t(x < 150 ? 255 : x);
    a->SetFull(false);
  }
  io.Params().TGA_Compression = c.rle ? ioTGA_RLE : ioTGA_UNCOMPRESSED;
  io.Params().TGA_ImageName = "test image";
  io.SaveToFile(dir / "round.tga");
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  // A new object has not seen the settings above, so the values checked below cannot be left over
  // from the save.
  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromFile(dir / "round.tga"));
  EXPECT_EQ(back.Params().TGA_Compression, c.rle ? ioTGA_RLE : ioTGA_UNCOMPRESSED);
  EXPECT_EQ(back.Params().TGA_ImageName, "test image");
  EXPECT_EQ(CountDiff(b, *back.VXBitmap()), 0);
  EXPECT_EQ(CountAlphaDiff(b, *back.VXBitmap()), 0);
}

// The name field becomes the suffix of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, TgaRoundTrip,
                         ::testing::Values(TgaCase{"mapped", vx8p, false, false}, TgaCase{"mapped_rle", vx8p, false, true},
                                           TgaCase{"grey", vx8g, false, false}, TgaCase{"grey_rle", vx8g, false, true},
                                           TgaCase{"rgb", vx24RGB, false, false}, TgaCase{"rgb_rle", vx24RGB, false, true},
                                           TgaCase{"rgba", vx24RGB, true, false}, TgaCase{"rgba_rle", vx24RGB, true, true},
                                           TgaCase{"mono", vx1g, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tga, MatchesImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  const struct { const char* name; const char* args; } cases[] = {
      {"rgb.tga", "-size 29x13 plasma:fractal -compress none"},
      {"rgb_rle.tga", "-size 29x13 gradient:red-blue -compress RLE"},
      {"rgba.tga", "-size 29x13 gradient:red-blue -alpha set -channel A -evaluate set 40% +channel"},
      {"grey.tga", "-size 29x13 gradient: -colorspace Gray"},
      {"mapped.tga", "-size 29x13 plasma:fractal -colors 50 -type Palette"},
      {"topdown.tga", "-size 29x13 plasma:fractal -orient TopLeft"},
  };
  for (const auto& c : cases) {
    const std::string file = dir / c.name;
    ASSERT_TRUE(Convert(std::string("-seed 5 ") + c.args + " '" + file + "'")) << c.name;
    // ImageMagick decodes the very file that is loaded below, so the comparison does not depend on
    // what the plasma generator drew.
    const auto ref = ConvertToRGB(file, dir);
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(file)) << c.name;
    EXPECT_EQ(DiffToRGB(*io.VXBitmap(), ref), 0) << c.name;
  }
}

TEST(Tga, BrokenFilesFailCleanly) {
  TempDir dir;
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), 64, 64, vx24RGB);
  io.Params().TGA_Compression = ioTGA_RLE;
  io.SaveToFile(dir / "good.tga");
  const auto good = ReadAll(dir / "good.tga");
  auto cut = std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 3));
  WriteAll(dir / "cut.tga", cut);
  auto huge = std::vector<std::uint8_t>(good.begin(), good.begin() + 40);
  // Bytes 12 to 15 of the header hold width and height, two bytes each.
  huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;  // 65535 x 65535 over 22 bytes of packets
  WriteAll(dir / "huge.tga", huge);
  auto depth = good;
  // Byte 16 holds the bits per pixel. Only this byte differs from the good file, so the refusal
  // must come from the depth.
  depth[16] = 7;
  WriteAll(dir / "depth.tga", depth);
  for (const char* name : {"cut.tga", "huge.tga", "depth.tga"}) {
    TVistrelIO r;
    EXPECT_FALSE(r.LoadFromFile(dir / name)) << name;
  }
}

}  // namespace
