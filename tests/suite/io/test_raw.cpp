// The camera raw codec on DNGs that fuzz/make_dng.py makes from a real photograph (a Bayer
// mosaic through a made-up camera's colour matrix, four CFA layouts, 12, 14 and 16 bits,
// orientation tags): the developed image is close to the photograph and to dcraw's
// development of the same file; the orientation goes as for EXIF; the camera's EXIF fields
// reach the files we write; the content probe asks LibRaw.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "suite/bitmap/orientation.h"
#include "suite/io/colorio.h"
#include "tests/suite/io/codec_test_util.h"
#include "tests/suite/io/io_test_util.h"

namespace {

namespace fs = std::filesystem;
using iotest::TempDir;

using exttest::Q;
bool Shell(const std::string& cmd) { return exttest::Ok(cmd + " >/dev/null"); }

// A Python that has numpy (the make_dng.py script needs it), or empty.
const std::string& NumpyPython() {
  static const std::string py = [] {
    for (const char* c : {"python3", "/usr/bin/python3"})
      if (Shell(std::string(c) + " -c 'import numpy'")) return std::string(c);
    return std::string();
  }();
  return py;
}

const std::string& Photo() {
  static const std::string photo = iotest::SkimagePhoto("chelsea.png");
  return photo;
}

bool Load(const std::string& file, TVXBitmap& bmp, TIOParams* params = nullptr, bool upright = false) {
  TVistrelIO io(&bmp);
  io.Params().EnableAdjustOrientation = upright;
  const bool ok = io.LoadFromFile(file, true);
  if (params) *params = io.Params();
  return ok;
}

class Raw : public ::testing::Test {
protected:
  static void SetUpTestSuite() { dir_ = std::make_unique<TempDir>(); }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (NumpyPython().empty() || Photo().empty() || !iotest::HaveConvert())
      GTEST_SKIP() << "needs python3 with numpy, ImageMagick and scikit-image's data";
  }
  static std::string F(const std::string& name) { return *dir_ / name; }
  // A DNG of the photograph, made on first use.
  static std::string Dng(const std::string& cfa, int bits, int orientation) {
    const std::string path = F(cfa + "_" + std::to_string(bits) + "_o" + std::to_string(orientation) + ".dng");
    if (!fs::exists(path)) {
      EXPECT_TRUE(Shell(NumpyPython() + " " + Q(iotest::SourceFile("fuzz/make_dng.py")) + " " + Q(Photo()) + " " +
                        Q(path) + " --cfa " + cfa + " --bits " + std::to_string(bits) + " --orientation " +
                        std::to_string(orientation)))
          << "could not make " << path;
    }
    return path;
  }
  // The photograph as ImageMagick gives it to make_dng.py (sRGB, no profile), through our PNG reader.
  static TVXBitmap& Source() {
    static TVXBitmap src;
    if (src.IsEmpty()) {
      EXPECT_TRUE(iotest::Convert(Q(Photo()) + " -strip -colorspace sRGB " + Q(F("source.png"))));
      EXPECT_TRUE(Load(F("source.png"), src));
    }
    return src;
  }
  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> Raw::dir_;

TEST_F(Raw, DevelopsCloseToThePhotographAndToDcraw) {
  const bool haveDcraw = !iotest::Tool("dcraw").empty();
  const struct {
    const char* cfa;
    int bits, orientation;
  } cases[] = {{"RGGB", 12, 1}, {"BGGR", 14, 6}, {"GRBG", 16, 8}, {"GBRG", 14, 3}, {"RGGB", 14, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cfa) + " " + std::to_string(c.bits) + " bits, orientation " + std::to_string(c.orientation));
    const std::string dng = Dng(c.cfa, c.bits, c.orientation);
    TVXBitmap ours;
    TIOParams p;
    ASSERT_TRUE(Load(dng, ours, &p));
    EXPECT_EQ(p.FileType, ioRAW);
    EXPECT_EQ(ours.PixelFormat(), vx48RGB);
    EXPECT_EQ(p.BitsPerSample, 16);
    EXPECT_EQ(p.Orientation, c.orientation);
    // As stored: the photograph back but for the demosaicking (AHD), which smooths fur and
    // whiskers: about 2 levels apart on average, 1 % of the samples more than 32.
    const iotest::TDiff photo = iotest::Difference(ours, Source());
    EXPECT_LT(photo.Mean(), 3.0);
    EXPECT_LT(photo.Above(32), 0.01);
    if (!haveDcraw) continue;
    // dcraw, the independent developer, with the same choices: camera white balance, sRGB
    // output with the sRGB curve, AHD, no brightening, the stored orientation. LibRaw's AHD
    // decides a few pixels otherwise: 99.9 % of the samples within a level.
    const std::string tiff = dng.substr(0, dng.size() - 4) + ".tiff";  // where dcraw writes
    ASSERT_TRUE(Shell("dcraw -w -o 1 -4 -T -q 3 -g 2.4 12.92 -W -t 0 " + Q(dng)));
    TVXBitmap ref;
    ASSERT_TRUE(Load(tiff, ref));
    const iotest::TDiff d = iotest::Difference(ours, ref);
    EXPECT_LT(d.Mean(), 0.1);
    EXPECT_LT(d.Above(1), 0.001);
  }
}

TEST_F(Raw, OrientationGoesAsForExif) {
  const std::string dng = Dng("BGGR", 14, 6);
  TVXBitmap stored, upright;
  TIOParams p, q;
  ASSERT_TRUE(Load(dng, stored, &p));
  EXPECT_EQ(stored.Width(), 451);
  EXPECT_EQ(ExifOrientation(p.EXIF_Data), 6);
  // Turned upright by the IO as an EXIF orientation would be, and marked 1 for the save.
  ASSERT_TRUE(Load(dng, upright, &q, true));
  EXPECT_EQ(upright.Width(), 300);
  EXPECT_EQ(q.Orientation, 1);
  EXPECT_EQ(ExifOrientation(q.EXIF_Data), 1);
  OrientBitmap(stored, 6);
  iotest::ExpectSameRows(stored, upright);
}

TEST_F(Raw, CameraFieldsReachTheFilesWeWrite) {
  if (iotest::Tool("exiftool").empty()) GTEST_SKIP() << "needs exiftool";
  TVXBitmap bmp;
  TIOParams p;
  ASSERT_TRUE(Load(Dng("RGGB", 14, 6), bmp, &p, true));
  const std::map<std::string, std::string> expected = {
      {"Make", "Vistrel"},         {"Model", "Test Camera"},     {"ExposureTime", "1/250"},
      {"FNumber", "5.6"},          {"ISO", "400"},               {"FocalLength", "35.0 mm"},
      {"LensModel", "Vistrel 35mm F1.8 Test"}, {"LensMake", "Vistrel Optics"},
      {"DateTimeOriginal", "2024:05:17 10:30:00"}, {"Orientation", "Horizontal (normal)"},
  };
  for (const char* name : {"out.jpg", "out.png", "out.tif", "out.heic"}) {
    SCOPED_TRACE(name);
    TVistrelIO io(&bmp);
    io.Params() = p;
    io.SaveToFile(F(name));
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    std::string args;
    for (const auto& [tag, value] : expected) args += " -" + tag;
    const std::string out = exttest::Sh("exiftool -s -s" + args + " " + Q(F(name)));
    for (const auto& [tag, value] : expected)
      EXPECT_NE(out.find(tag + ": " + value), std::string::npos) << tag << " in\n" << out;
  }
}

TEST_F(Raw, TheContentProbeAsksLibRaw) {
  // A DNG under a name that says JPEG or nothing, and an ordinary TIFF without its extension.
  (void)Source();
  fs::copy_file(Dng("GRBG", 16, 8), F("camera.jpg"));
  fs::copy_file(Dng("GRBG", 16, 8), F("camera"));
  ASSERT_TRUE(iotest::Convert(Q(F("source.png")) + " " + Q(F("plain.tif"))));
  fs::copy_file(F("plain.tif"), F("plain"));
  const struct {
    const char* file;
    TIOFileType type;
  } cases[] = {{"camera.jpg", ioRAW}, {"camera", ioRAW}, {"plain", ioTIFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TVXBitmap bmp;
    TIOParams p;
    ASSERT_TRUE(Load(F(c.file), bmp, &p));
    EXPECT_EQ(p.FileType, c.type);
  }
}

TEST_F(Raw, HalfSizeDevelopsOnePixelABlock) {
  TVXBitmap bmp;
  TVistrelIO io(&bmp);
  io.Params().RAW_HalfSize = true;
  ASSERT_TRUE(io.LoadFromFile(Dng("RGGB", 12, 1)));
  EXPECT_EQ(bmp.Width(), 451 / 2);
  EXPECT_EQ(bmp.Height(), 150);
  EXPECT_EQ(io.Params().Width, 451 / 2);
}

TEST(RawBroken, EachDngIsRefusedWithItsReason) {
  const std::map<std::string, std::string> reasons = {
      {"dng_truncated.dng", "ends before its image data"},  {"dng_strip_past_end.dng", "ends before its image data"},
      {"dng_bits_claim_16.dng", "ends before its image data"}, {"dng_huge_dimensions.dng", "more than the file's"},
      {"dng_bits_33.dng", "not a camera raw"},           {"dng_ifd_loop.dng", "not a camera raw"},
      {"dng_zero_width.dng", "not a camera raw"},         {"dng_libraw_parse_fault.dng", "LibRaw stopped on this file"},
  };
  for (const auto& [name, reason] : reasons) {
    SCOPED_TRACE(name);
    TVXBitmap bmp;
    TVistrelIO io(&bmp);
    EXPECT_FALSE(io.LoadFromFileRAW(iotest::TestData("broken/" + name)));
    EXPECT_NE(io.LastError().find(reason), std::string::npos) << io.LastError();
  }
}

}  // namespace
