/*
 * Checks PCX reading and writing through TVistrelIO with real files in a temporary folder.
 * Pictures go from one TVistrelIO to disk and into a second one, so nothing kept in memory can
 * hide a loss, and no pixel may differ. Files made by ImageMagick are compared with its own RGB
 * conversion, and damaged files must make LoadFromFile return false.
 */
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

class PcxRoundTrip : public ::testing::TestWithParam<TVXPixelFormat> {};

TEST_P(PcxRoundTrip, PixelsSurvive) {
  TempDir dir;
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), 101, 9, GetParam());  // odd width: lines are padded to even
  io.Params().DpiX = 200;
  io.SaveToFile(dir / "round.pcx");
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromFile(dir / "round.pcx"));
  EXPECT_EQ(back.Params().DpiX, 200);
  EXPECT_EQ(CountDiff(*io.VXBitmap(), *back.VXBitmap()), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PcxRoundTrip, ::testing::Values(vx1g, vx8p, vx8g, vx24RGB));

TEST(Pcx, MatchesImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  const struct { const char* name; const char* args; } cases[] = {
      {"rgb.pcx", "-size 31x11 plasma:fractal"},
      {"pal.pcx", "-size 31x11 plasma:fractal -colors 90 -type Palette"},
      {"mono.pcx", "-size 31x11 plasma:fractal -monochrome"},
      {"pal16.pcx", "-size 31x11 plasma:fractal -colors 16 -type Palette"},
  };
  for (const auto& c : cases) {
    const std::string file = dir / c.name;
    ASSERT_TRUE(Convert(std::string("-seed 6 ") + c.args + " '" + file + "'")) << c.name;
    // The reference is converted from the finished file, so its colour reduction is in both
    // pictures and an exact match can be asked for.
    const auto ref = ConvertToRGB(file, dir);
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(file)) << c.name;
    EXPECT_EQ(DiffToRGB(*io.VXBitmap(), ref), 0) << c.name;
  }
}

TEST(Pcx, BrokenFilesFailCleanly) {
  TempDir dir;
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), 50, 50, vx24RGB);
  io.SaveToFile(dir / "good.pcx");
  const auto good = ReadAll(dir / "good.pcx");
  WriteAll(dir / "cut.pcx", std::vector<std::uint8_t>(good.begin(), good.begin() + 300));
  auto bpl = good;
  bpl[66] = 2;  // bytes per line shorter than the width
  bpl[67] = 0;
  WriteAll(dir / "bpl.pcx", bpl);
  auto huge = std::vector<std::uint8_t>(good.begin(), good.begin() + 140);
  // These bytes hold the last column and row, so the header claims 65535 for both, with only 12
  // bytes after the 128-byte header.
  huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
  huge[66] = 0xFF;
  huge[67] = 0xFF;
  WriteAll(dir / "huge.pcx", huge);
  for (const char* name : {"cut.pcx", "bpl.pcx", "huge.pcx"}) {
    TVistrelIO r;
    EXPECT_FALSE(r.LoadFromFile(dir / name)) << name;
  }
}

}  // namespace
