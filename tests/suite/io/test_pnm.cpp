/*
 * Checks reading and writing of the portable pixmap family, P1 to P6, through TVistrelIO and real
 * files in a temporary folder. Images filled with a pattern are saved, their bytes compared with
 * the expected magic or pixel layout, and then loaded into a second TVistrelIO to compare the
 * pixels. Other tests go one way only: files written by hand or by ImageMagick are loaded and
 * checked against known values or a reference. Files with broken headers or data must make the
 * load return false. The ImageMagick comparisons run only where convert is installed.
 */
#include <cstring>

#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

// The magic follows from the kind of pixels and from raw: P1 to P3 are plain, P4 to P6 raw. Depth
// does not change it, so 8-bit and 16-bit grey share P5.
struct PnmCase {
  const char* name;
  TVXPixelFormat pf;
  bool raw;
  const char* magic;
};

class PnmRoundTrip : public ::testing::TestWithParam<PnmCase> {};

TEST_P(PnmRoundTrip, PixelsSurvive) {
  const PnmCase& c = GetParam();
  TempDir dir;
  TVistrelIO io;
  // At a width of 11 a 1-bit row ends inside a byte, so the padding of P4 rows is covered too.
  FillPattern(*io.VXBitmap(), 11, 5, c.pf);
  io.Params().PXM_Raw = c.raw;
  io.Params().PXM_Comments = {"made by a test"};
  const std::string file = dir / "round.pnm";
  // The type is passed explicitly because the extension .pnm does not select it.
  io.SaveToFile(file, ioPXM);
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  const auto bytes = ReadAll(file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.magic);

  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromFile(file, true));  // unknown extension: found by content
  EXPECT_EQ(back.Params().FileType, ioPXM);
  EXPECT_EQ(back.Params().PXM_Raw, c.raw);
  ASSERT_EQ(back.Params().PXM_Comments.size(), 1u);
  EXPECT_EQ(back.Params().PXM_Comments[0], "made by a test");
  EXPECT_EQ(back.VXBitmap()->PixelFormat(), c.pf);
  EXPECT_EQ(CountDiff(*io.VXBitmap(), *back.VXBitmap()), 0);
}

// The last argument turns the name field into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, PnmRoundTrip,
                         ::testing::Values(PnmCase{"pbm_plain", vx1g, false, "P1"}, PnmCase{"pgm_plain", vx8g, false, "P2"},
                                           PnmCase{"ppm_plain", vx24RGB, false, "P3"}, PnmCase{"pbm_raw", vx1g, true, "P4"},
                                           PnmCase{"pgm_raw", vx8g, true, "P5"}, PnmCase{"ppm_raw", vx24RGB, true, "P6"},
                                           PnmCase{"pgm16_raw", vx16g, true, "P5"}, PnmCase{"ppm48_raw", vx48RGB, true, "P6"},
                                           PnmCase{"ppm48_plain", vx48RGB, false, "P3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain forms as people write them: comments anywhere, bits without spaces, odd maxval.
TEST(Pnm, ReadsHandWrittenPlainFiles) {
  TempDir dir;
  {
    // The comment stands between the magic and the size, and the bits 010 and 110 have no spaces,
    // so a reader must take one digit as one pixel.
    WriteAll(dir / "a.pbm", {'P', '1', '\n', '#', ' ', 'x', '\n', '3', ' ', '2', '\n', '0', '1', '0', '\n', '1', '1', '0', '\n'});
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(dir / "a.pbm"));
    TVXBitmap& b = *io.VXBitmap();
    ASSERT_EQ(b.PixelFormat(), vx1g);
    const int expect[2][3] = {{65535, 0, 65535}, {0, 0, 65535}};  // 1 is black
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel16(b, x, y)[0], expect[y][x]);
  }
  {
    // Here the comments share a line with the magic and with the size, so the reader has to skip
    // from # to the line's end and go on with the next number.
    const std::string text = "P2 # grey\n2 1 # size\n15\n0 15\n";
    WriteAll(dir / "b.pgm", std::vector<std::uint8_t>(text.begin(), text.end()));
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(dir / "b.pgm"));
    EXPECT_EQ(io.VXBitmap()->Scanline(0)[0], 0);
    EXPECT_EQ(io.VXBitmap()->Scanline(0)[1], 255);  // scaled from maxval 15
  }
}

TEST(Pnm, MatchesImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  const struct { const char* name; const char* args; int tol; } cases[] = {
      {"p6.ppm", "-size 23x17 plasma:fractal -depth 8", 0},
      {"p5.pgm", "-size 23x17 plasma:fractal -colorspace Gray -depth 8", 0},
      {"p4.pbm", "-size 23x17 plasma:fractal -monochrome", 0},
      {"p3.ppm", "-size 23x17 plasma:fractal -depth 8 -compress none", 0},
      {"p2.pgm", "-size 23x17 gradient: -depth 8 -compress none", 0},
      {"p2_maxval.pgm", "-size 23x17 gradient: -depth 5 -compress none", 0},
      // 16-bit samples: ImageMagick and we may round to 8 bits differently
      {"p16.ppm", "-size 23x17 plasma:fractal -depth 16", 1},
  };
  for (const auto& c : cases) {
    const std::string file = dir / c.name;
    // The fixed seed makes the random plasma images repeatable between runs.
    ASSERT_TRUE(Convert(std::string("-seed 3 ") + c.args + " '" + file + "'")) << c.name;
    const auto ref = ConvertToRGB(file, dir);
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(file)) << c.name;
    EXPECT_EQ(DiffToRGB(*io.VXBitmap(), ref, c.tol), 0) << c.name;
  }
}

// A name ending in .pbm, .pgm or .ppm writes that kind whatever the image holds, converted as
// SetPixelFormat converts (grey by the grey weights, white from the middle grey up, deep samples
// staying deep), and ImageMagick reads it as that kind; .pxm writes the pixels as they are. The
// image saved keeps its own pixels.
TEST(Pnm, TheNameChoosesTheKind) {
  // The field written is the format expected after loading. Its depth comes from the source:
  // vx48RGB saved as .pgm gives vx16g, while vx24RGB gives vx8g.
  const struct {
    TVXPixelFormat pf;
    const char* ext;
    bool raw;
    const char* magic;
    TVXPixelFormat written;
    const char* identify;  // format and depth
  } cases[] = {
      {vx24RGB, "pgm", true, "P5", vx8g, "PGM 8"},     {vx24RGB, "pbm", true, "P4", vx1g, "PBM 1"},
      {vx24RGB, "ppm", true, "P6", vx24RGB, "PPM 8"},  {vx24RGB, "pgm", false, "P2", vx8g, "PGM 8"},
      {vx48RGB, "pgm", true, "P5", vx16g, "PGM 16"},   {vx48RGB, "pbm", true, "P4", vx1g, "PBM 1"},
      {vx8g, "ppm", true, "P6", vx24RGB, "PPM 8"},     {vx8g, "pbm", false, "P1", vx1g, "PBM 1"},
      {vx16g, "ppm", true, "P6", vx48RGB, "PPM 16"},   {vx1g, "pgm", true, "P5", vx8g, "PGM 8"},
      {vx1g, "ppm", true, "P6", vx24RGB, "PPM 8"},     {vx24RGB, "pxm", true, "P6", vx24RGB, "PPM 8"},
      {vx8g, "pxm", true, "P5", vx8g, "PGM 8"},        {vx1g, "pxm", true, "P4", vx1g, "PBM 1"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Format number, plain mark and extension together give each case a file of its own in the
    // shared folder.
    const std::string name = "format" + std::to_string(int(c.pf)) + (c.raw ? "" : "-plain") + "." + c.ext;
    SCOPED_TRACE(name);
    TVistrelIO io;
    FillPattern(*io.VXBitmap(), 37, 11, c.pf);
    // The copy serves twice: first to show that saving left the image alone, then, converted, as
    // the reference for the loaded file.
    TVXBitmap before(io.VXBitmap());
    io.Params().PXM_Raw = c.raw;
    // With 0 instead of ioPXM no type is forced, and the extension decides.
    io.SaveToFile(dir / name, 0);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    EXPECT_EQ(io.VXBitmap()->PixelFormat(), c.pf);
    EXPECT_EQ(CountDiff(*io.VXBitmap(), before), 0);
    const auto bytes = ReadAll(dir / name);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.magic);
    TVistrelIO back;
    ASSERT_TRUE(back.LoadFromFile(dir / name));
    ASSERT_EQ(back.VXBitmap()->PixelFormat(), c.written);
    // This changes the copy, so it has to come after the comparison with the saved image above.
    before.SetPixelFormat(c.written);
    EXPECT_EQ(CountDiff(*back.VXBitmap(), before), 0);
    if (HaveConvert()) {
      EXPECT_EQ(exttest::Trim(exttest::Sh("identify -format '%m %z' " + exttest::Q(dir / name))), c.identify);
    }
  }
  // The rules themselves on a few pixels: grey (21 r + 71 g + 8 b) / 100; white from 128 up.
  TVistrelIO io;
  TVXBitmap& b = *io.VXBitmap();
  ASSERT_TRUE(b.Allocate(4, 1, vx24RGB));
  // Bytes are in the order blue, green, red. The first pixel gives (21 * 200 + 71 * 100 + 8 * 50)
  // / 100 = 117 and the last 71 * 255 / 100 = 181, cut down from 181.05.
  const std::uint8_t bgr[] = {50, 100, 200, 127, 127, 127, 128, 128, 128, 0, 255, 0};
  std::memcpy(b.Scanline(0), bgr, sizeof bgr);
  io.SaveToFile(dir / "few.pgm", 0);
  // Starts from the same 24-bit pixels as the grey file, which works only because the save before
  // did not convert the image in place.
  io.SaveToFile(dir / "few.pbm", 0);
  const auto grey = ReadAll(dir / "few.pgm"), bits = ReadAll(dir / "few.pbm");
  ASSERT_GE(grey.size(), 4u);
  EXPECT_EQ(std::vector<int>(grey.end() - 4, grey.end()), (std::vector<int>{117, 127, 128, 181}));
  ASSERT_FALSE(bits.empty());
  // Greys 117 and 127 are below 128 and become 1 bits, 128 and 181 become 0; with four padding
  // bits that is 1100 0000.
  EXPECT_EQ(bits.back(), 0xC0) << "1 is black: the first two pixels";
}

TEST(Pnm, BrokenFilesFailCleanly) {
  TempDir dir;
  // The literals become strings through const char*, so a zero byte inside one would cut it short.
  // The maxval 0 case carries the full 16 bytes of its 4 x 4 image, which leaves the maxval as its
  // only fault.
  const std::vector<std::string> files = {
      "P6\n4 4\n255\n\x01\x02",          // pixels missing
      "P5\n100000 100000\n255\n\x01",    // huge size, no data
      "P5\n4 4\n0\n0123456789abcdef",    // maxval 0
      "P5\n4 4\n70000\n",                // maxval above 65535
      "P3\n2 1\n255\n1 2 3 4 x",         // a letter in plain data
      "P1\n3 1\n0 1",                    // plain bits missing
      "P6 99999999999999999999 1 255 ",  // number overflow
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = dir / ("bad" + std::to_string(i) + ".ppm");
    WriteAll(name, std::vector<std::uint8_t>(files[i].begin(), files[i].end()));
    TVistrelIO io;
    EXPECT_FALSE(io.LoadFromFile(name)) << i;
  }
}

// Raw data is written and read in large blocks: images of several blocks, with a partial last
// block, must give exactly the file layout (samples red, green, blue; 16 bits big-endian; bits
// with 1 for black, each row padded to a byte) and read back unchanged.
TEST(Pnm, RawDataHasTheFileLayoutOverSeveralBlocks) {
  // The raw data comes to between 1.25 and 4.2 million bytes. A 1-bit row of 20001 pixels takes
  // 2501 bytes, the last holding a single pixel.
  const struct { TVXPixelFormat pf; int w, h; } cases[] = {
      {vx24RGB, 1001, 700}, {vx48RGB, 1001, 700}, {vx8g, 3001, 700}, {vx16g, 1501, 900}, {vx1g, 20001, 500}};
  for (const auto& c : cases) {
    TempDir dir;
    TVistrelIO io;
    FillPattern(*io.VXBitmap(), c.w, c.h, c.pf, 5);
    TVXBitmap& b = *io.VXBitmap();
    // The expected bytes are built from the pixels alone, without the writer, so an error made
    // alike in writing and reading still shows.
    std::vector<std::uint8_t> expect;
    for (int y = 0; y < c.h; ++y) {
      if (c.pf == vx1g) {
        for (int x0 = 0; x0 < c.w; x0 += 8) {
          std::uint8_t byte = 0;
          for (int x = x0; x < std::min(c.w, x0 + 8); ++x)
            if (Pixel16(b, x, y)[0] == 0) byte |= std::uint8_t(0x80 >> (x - x0));
          expect.push_back(byte);
        }
        continue;
      }
      const bool grey = c.pf == vx8g || c.pf == vx16g, wide = c.pf == vx16g || c.pf == vx48RGB;
      for (int x = 0; x < c.w; ++x) {
        const auto px = Pixel16(b, x, y);
        for (int ch = 0; ch < (grey ? 1 : 3); ++ch) {
          const int v = px[std::size_t(ch)];
          // Pixel16 gives 8-bit samples widened by 257, so the division is exact: 200 is seen as
          // 51400 and gives 200 again.
          if (wide) expect.push_back(std::uint8_t(v >> 8)), expect.push_back(std::uint8_t(v));
          else expect.push_back(std::uint8_t(v / 257));
        }
      }
    }
    io.Params().PXM_Raw = true;
    const std::string file = dir / "big.pnm";
    io.SaveToFile(file, ioPXM);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    const auto bytes = ReadAll(file);
    // Besides requiring a header, this keeps the iterator below inside the file.
    ASSERT_GT(bytes.size(), expect.size()) << c.pf;
    // Only the tail is compared, so the header may have any length, but nothing may follow the
    // pixels.
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), bytes.end() - std::ptrdiff_t(expect.size()))) << c.pf;
    TVistrelIO back;
    ASSERT_TRUE(back.LoadFromFile(file, true)) << c.pf;
    EXPECT_EQ(back.VXBitmap()->PixelFormat(), c.pf);
    EXPECT_EQ(CountDiff(b, *back.VXBitmap()), 0) << c.pf;
  }
}

// Raw samples of a smaller maxval are scaled to the full range, and one above maxval counts
// as maxval.
TEST(Pnm, RawSamplesOfASmallerMaxvalAreScaled) {
  TempDir dir;
  {
    const std::vector<std::uint8_t> file = {'P', '5', '\n', '6', ' ', '1', '\n', '1', '0', '0', '\n', 0, 7, 50, 99, 100, 101};
    WriteAll(dir / "a.pgm", file);
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(dir / "a.pgm"));
    const std::uint8_t* r = io.VXBitmap()->Scanline(0);
    // Scaling rounds to the nearest value: 7 * 255 / 100 = 17.85 gives 18, and 50 gives 127.5 and
    // so 128. The sample 101 is capped to 100 and gives 255.
    EXPECT_EQ(std::vector<int>(r, r + 6), (std::vector<int>{0, 18, 128, 252, 255, 255}));
  }
  {
    std::string head = "P6\n2 1\n1000\n";
    std::vector<std::uint8_t> file(head.begin(), head.end());
    // A maxval above 255 means two bytes for a sample, high byte first.
    for (int v : {500, 1000, 1, 0, 2000, 999}) file.push_back(std::uint8_t(v >> 8)), file.push_back(std::uint8_t(v));
    WriteAll(dir / "b.ppm", file);
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(dir / "b.ppm"));
    ASSERT_EQ(io.VXBitmap()->PixelFormat(), vx48RGB);
    // 500 * 65535 / 1000 = 32767.5 rounds up to 32768, and 1 gives 65.5 and so 66. In the next
    // pixel 2000 is capped to full range.
    EXPECT_EQ(Pixel16(*io.VXBitmap(), 0, 0), (std::array<int, 3>{32768, 65535, 66}));
    EXPECT_EQ(Pixel16(*io.VXBitmap(), 1, 0), (std::array<int, 3>{0, 65535, 65469}));
  }
}

}  // namespace
