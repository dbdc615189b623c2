// vistrel-batch with photos made by other programs: the embedded profile kept byte for byte
// through a filter in every format that carries one, --to-srgb and --strip-profile, the
// --info fields, a damaged profile, and --auto-orient over the eight EXIF orientations, all
// checked with exiftool, ImageMagick and Little CMS's tools. Skipped when one is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/vistrelio.h"
#include "tests/suite/color_test_profiles.h"
#include "tests/suite/external_tools.h"
#include "tests/suite/io/io_test_util.h"

using exttest::Ok;
using exttest::Q;
using exttest::Sh;
using exttest::Trim;

namespace {

// SetUp makes two photos in a temporary folder: src.jpg, a picture without a profile, and
// photo.jpg, the same picture converted to the p3.icc space with that profile embedded. The tests
// run the tool as a separate process through Batch, then judge the files it wrote from outside, by
// their metadata and by their decoded samples. Profiles are compared as whole byte strings, so one
// changed byte fails a test. The later steps name the SetUp files directly, so they depend on it
// having succeeded.
class BatchColor : public ::testing::Test {
protected:
  void SetUp() override {
    if (!exttest::Have({"convert", "identify", "jpgicc", "tificc", "djpeg", "exiftool"}))
      GTEST_SKIP() << "needs ImageMagick, liblcms2-utils, libjpeg-turbo-progs and exiftool";
    p3 = colortest::DisplayP3();
    iotest::WriteAll(P("p3.icc"), p3);
    ASSERT_TRUE(Ok("convert -size 120x80 -seed 3 plasma:fractal -blur 0x2 -quality 97 " + Q(P("src.jpg"))));
    // With no input profile named, jpgicc reads the untagged source as sRGB; -o names the target
    // space and -e embeds its profile.
    ASSERT_TRUE(Ok("jpgicc -q97 -o" + Q(P("p3.icc")) + " -e " + Q(P("src.jpg")) + " " + Q(P("photo.jpg"))));
  }
  std::string P(const std::string& name) const { return dir / name; }
  // Runs the tool; its exit status, with its standard output in out and its errors in err.
  int Batch(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
    int status = -1;
    // The error stream goes to a file so that the returned text holds standard output alone. Each
    // run overwrites err.txt, so err describes the latest run.
    const std::string o = Sh("( " + Q(VX_BATCH_EXE) + " --quiet " + args + " 2>" + Q(P("err.txt")) + " )", &status);
    if (out) *out = o;
    if (err) {
      std::ifstream f(P("err.txt"));
      *err = std::string(std::istreambuf_iterator<char>(f), {});
    }
    return status;
  }
  // Gives an empty string for a file without a profile, which the tests use to prove that none was
  // written.
  std::string Icc(const std::string& file) { return Sh("exiftool -b -icc_profile " + Q(file)); }
  std::string P3() const { return std::string(p3.begin(), p3.end()); }

  iotest::TempDir dir;
  std::vector<std::uint8_t> p3;
};

std::unique_ptr<TVXBitmap> Load(const std::string& file) {
  auto b = std::make_unique<TVXBitmap>();
  TVistrelIO io(b.get());
  EXPECT_TRUE(io.LoadFromFile(file, true)) << file;
  return b;
}

// Largest difference of a single sample, 0 for equal pictures. The size is taken from a alone, so
// b must have the same dimensions.
int MaxDiff(TVXBitmap& a, TVXBitmap& b) {
  int m = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int i = 0; i < 3 * a.Width(); ++i) m = std::max(m, std::abs(a.Scanline(y)[i] - b.Scanline(y)[i]));
  return m;
}

}  // namespace

TEST_F(BatchColor, TheProfileSurvivesAFilterInEveryFormatThatCarriesOne) {
  ASSERT_EQ(Icc(P("photo.jpg")), P3()) << "jpgicc embedded the profile";
  for (const char* ext : {"jpg", "png", "tif", "webp", "jp2"}) {
    SCOPED_TRACE(ext);
    const std::string in = P(std::string("in.") + ext), out = P(std::string("out.") + ext);
    ASSERT_EQ(Batch(Q(P("photo.jpg")) + " " + Q(in)), 0);
    // The second run reads the format and writes it again, so both directions must carry the
    // profile. If only out fails, the loss lies in this run and not in the first conversion.
    ASSERT_EQ(Batch("-f contrast=20 " + Q(in) + " " + Q(out)), 0);
    EXPECT_EQ(Icc(in), P3());
    EXPECT_EQ(Icc(out), P3());
  }
}

TEST_F(BatchColor, ToSRGBConvertsAndEmbedsSRGBOrNothing) {
  // PNM cannot hold a profile, so in the next step convert has nothing to convert from and merely
  // attaches p3.icc to unchanged samples.
  ASSERT_TRUE(Ok("djpeg -pnm -outfile " + Q(P("photo.ppm")) + " " + Q(P("photo.jpg"))));
  ASSERT_TRUE(Ok("convert " + Q(P("photo.ppm")) + " -profile " + Q(P("p3.icc")) + " " + Q(P("tagged.tif"))));
  // Without -o, tificc converts from the embedded profile to sRGB, which gives a reference made
  // without the tool.
  ASSERT_TRUE(Ok("tificc " + Q(P("tagged.tif")) + " " + Q(P("ref.tif"))));
  ASSERT_EQ(Batch("--to-srgb " + Q(P("photo.jpg")) + " " + Q(P("srgb.png"))), 0);
  ASSERT_EQ(Batch("--strip-profile " + Q(P("photo.jpg")) + " " + Q(P("bare.png"))), 0);
  ASSERT_EQ(Batch(Q(P("photo.jpg")) + " " + Q(P("kept.png"))), 0);
  EXPECT_NE(Sh("exiftool -s3 -ProfileDescription " + Q(P("srgb.png"))).find("sRGB"), std::string::npos);
  EXPECT_EQ(Icc(P("bare.png")), "");
  EXPECT_EQ(Icc(P("kept.png")), P3());
  auto ref = Load(P("ref.tif"));
  auto srgb = Load(P("srgb.png")), bare = Load(P("bare.png")), kept = Load(P("kept.png"));
  EXPECT_LE(MaxDiff(*srgb, *ref), 1);
  // Stripping must convert the samples too, not just drop the profile, or untagged numbers from
  // the wider space would be shown as sRGB.
  EXPECT_EQ(MaxDiff(*srgb, *bare), 0);
  // Also proves that the conversion visibly changes this picture; otherwise the check against the
  // reference could pass with no conversion at all.
  EXPECT_GT(MaxDiff(*kept, *ref), 4) << "kept as stored";
}

TEST_F(BatchColor, InfoPrintsOrientationAndProfile) {
  ASSERT_TRUE(Ok("cp " + Q(P("photo.jpg")) + " " + Q(P("turned.jpg"))));
  ASSERT_TRUE(Ok("exiftool -q -n -overwrite_original -Orientation=6 " + Q(P("turned.jpg"))));
  std::string out;
  ASSERT_EQ(Batch("--info " + Q(P("turned.jpg")) + " " + Q(P("src.jpg")), &out), 0);
  std::istringstream lines(out);
  std::string a, b;
  std::getline(lines, a);
  std::getline(lines, b);
  // The last two tab-separated fields are the orientation and the profile's description; when both
  // are empty the line ends in two bare tabs.
  EXPECT_EQ(a.substr(a.size() - std::string("\t6\tDisplay P3 (test)").size()), "\t6\tDisplay P3 (test)") << a;
  EXPECT_EQ(b.substr(b.size() - 2), "\t\t") << "no orientation, no profile: " << b;
}

TEST_F(BatchColor, ADamagedProfileIsReadAsSRGBWithAWarning) {
  std::vector<std::uint8_t> cut = p3;
  // Half the bytes are gone, so the size stated in the ICC header no longer matches the data.
  cut.resize(cut.size() / 2);
  iotest::WriteAll(P("cut.icc"), cut);
  ASSERT_TRUE(Ok("cp " + Q(P("src.jpg")) + " " + Q(P("damaged.jpg"))));
  ASSERT_TRUE(Ok("exiftool -q -overwrite_original \"-icc_profile<=" + P("cut.icc") + "\" " + Q(P("damaged.jpg"))));
  // Makes sure the cut profile really went into the file, since without it the run would have
  // nothing to warn about.
  ASSERT_FALSE(Icc(P("damaged.jpg")).empty());
  std::string err;
  EXPECT_EQ(Batch(Q(P("damaged.jpg")) + " " + Q(P("out.png")), nullptr, &err), 0);
  EXPECT_NE(err.find("warning: the embedded colour profile is damaged"), std::string::npos) << err;
  EXPECT_EQ(Icc(P("out.png")), "");
  auto got = Load(P("out.png")), src = Load(P("src.jpg"));
  // exiftool changed only the metadata, so both files decode to the same samples and no tolerance
  // is needed.
  EXPECT_EQ(MaxDiff(*got, *src), 0) << "the samples taken as sRGB";
}

TEST_F(BatchColor, AutoOrientWritesUprightPixelsMarkedOneAndWithoutItTheTagIsKept) {
  // Four 30x20 blocks make a 60x40 picture. Unequal sides let a quarter turn show in the
  // dimensions, and four colours tell turns from mirrorings.
  ASSERT_TRUE(Ok("convert -size 30x20 xc:red -size 30x20 xc:lime +append \\( -size 30x20 xc:blue -size 30x20 "
                 "xc:white +append \\) -append " + Q(P("upright.png"))));
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string in = P("in.jpg"), out = P("out.jpg"), kept = P("kept.jpg"), keptPng = P("kept.png");
    ASSERT_TRUE(Ok("convert " + Q(P("upright.png")) + " " + exttest::StoreForOrientation(o) + " -quality 95 " + Q(in)));
    ASSERT_TRUE(Ok("exiftool -q -n -overwrite_original -Orientation=" + std::to_string(o) + " " + Q(in)));
    ASSERT_EQ(Batch("--auto-orient " + Q(in) + " " + Q(out)), 0);
    ASSERT_EQ(Batch(Q(in) + " " + Q(kept)), 0);
    ASSERT_EQ(Batch(Q(in) + " " + Q(keptPng)), 0);  // PNG keeps it in its eXIf chunk
    EXPECT_EQ(Trim(Sh("exiftool -s3 -n -Orientation " + Q(out))), "1");
    EXPECT_EQ(Trim(Sh("identify -format %wx%h " + Q(out))), "60x40");
    EXPECT_EQ(Trim(Sh("exiftool -s3 -n -Orientation " + Q(kept))), std::to_string(o));
    // Orientations 5 to 8 swap rows and columns, so the stored picture is 40x60 until it is turned
    // upright.
    EXPECT_EQ(Trim(Sh("identify -format %wx%h " + Q(kept))), o >= 5 ? "40x60" : "60x40");
    EXPECT_EQ(Trim(Sh("exiftool -s3 -n -Orientation " + Q(keptPng))), std::to_string(o));
    EXPECT_EQ(Trim(Sh("exiftool -s3 -validate " + Q(keptPng))), "OK") << "one eXIf, before the image data";
    EXPECT_EQ(Trim(Sh("identify -format %wx%h " + Q(keptPng))), o >= 5 ? "40x60" : "60x40");
    // Red at the top left, white at the bottom right, as ImageMagick turns it.
    EXPECT_EQ(Trim(Sh("convert " + Q(out) + " -format '%[fx:p{5,5}.r>0.8&&p{5,5}.g<0.2]%[fx:p{55,35}.b>0.8&&p{55,35}.r>0.8]' info:")), "11");
  }
}
