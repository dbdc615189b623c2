// The HEIF codec against libheif's own tools: files made by heif-enc (8-bit, 10-bit, alpha,
// AVIF, grey, odd sizes that heif-enc wraps in a grid) and rearranged by fuzz/heif_files.py
// (rotation and mirror, a grid of tiles) decode as heif-convert decodes them and close to
// what ImageMagick decodes; our HEIC and AVIF files are read back by heif-info, heif-convert
// and ImageMagick; metadata round trips; the bombs are refused with little memory.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "suite/bitmap/colorprofile.h"
#include "suite/bitmap/orientation.h"
#include "suite/io/colorio.h"
#include "suite/io/heif/heif_api.h"
#include "suite/io/heif/heif_boxes.h"
#include "tests/child_process.h"
#include "tests/suite/color_test_profiles.h"
#include "tests/suite/io/codec_test_util.h"
#include "tests/suite/io/io_test_util.h"

namespace {

namespace fs = std::filesystem;
using iotest::TempDir;


using exttest::Q;
bool Shell(const std::string& cmd) { return exttest::Ok(cmd + " >/dev/null"); }

// A photograph of the scikit-image data (451 x 300: heif-enc wraps an odd width in a grid).
const std::string& Photo() {
  static const std::string photo = iotest::SkimagePhoto("chelsea.png");
  return photo;
}

bool Load(const std::string& file, TVXBitmap& bmp, TIOParams* params = nullptr) {
  TVistrelIO io(&bmp);
  const bool ok = io.LoadFromFile(file, true);
  if (params) *params = io.Params();
  return ok;
}

// The files the tests read, each made on first use by ImageMagick, heif-enc or
// fuzz/heif_files.py from the ones it needs.
class Heif : public ::testing::Test {
protected:
  static void SetUpTestSuite() { dir_ = std::make_unique<TempDir>(); }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (iotest::Tool("heif-enc").empty() || iotest::Tool("heif-convert").empty() || !iotest::HaveConvert() ||
        Photo().empty())
      GTEST_SKIP() << "needs heif-enc and heif-convert (libheif-examples), ImageMagick, python3 and scikit-image's data";
  }

  // The path of a test file, made when it is not there yet; a failure to make it fails the test.
  static std::string F(const std::string& name) {
    const TempDir& d = *dir_;
    const std::string path = d / name;
    if (fs::exists(path)) return path;
    auto convert = [&](const std::string& args, const char* prefix = "") {
      return iotest::Convert(Q(Photo()) + " -strip " + args + " " + Q(prefix + path));
    };
    auto enc = [&](const std::string& args, const std::string& in) {
      const std::string src = F(in);
      return Shell("heif-enc " + args + " -o " + Q(path) + " " + Q(src));
    };
    auto script = [&](const std::string& cmd, const std::string& in, const std::string& args) {
      const std::string src = F(in);
      return Shell("python3 " + Q(iotest::SourceFile("fuzz/heif_files.py")) + " " + cmd + " " + Q(src) + " " + Q(path) + " " + args);
    };
    const std::map<std::string, std::function<bool()>> recipes = {
        {"src8.png", [&] { return convert("-depth 8"); }},
        {"src16.png", [&] { return convert("-depth 16 -evaluate multiply 1.001", "PNG48:"); }},
        {"srcA.png", [&] { return convert("-depth 8 -alpha set -channel A -fx 'i/w' +channel", "PNG32:"); }},
        {"grey.png", [&] { return convert("-depth 8 -colorspace Gray"); }},
        {"tile.png", [&] { return convert("-depth 8 -crop 64x48+100+50 +repage"); }},
        {"heic8.heic", [&] { return enc("-q 90", "src8.png"); }},
        {"heic10.heic", [&] { return enc("-q 90 -b 10", "src16.png"); }},
        {"alpha.heic", [&] { return enc("-q 90", "srcA.png"); }},
        {"avif8.avif", [&] { return enc("-A -q 90", "src8.png"); }},
        {"alpha.avif", [&] { return enc("-A -q 90", "srcA.png"); }},
        {"grey.heic", [&] { return enc("-q 90", "grey.png"); }},
        {"tile.heic", [&] { return enc("-q 90", "tile.png"); }},
        {"rotated.heic", [&] { return script("rotate", "heic8.heic", "1"); }},
        {"rotmirror.heic", [&] { return script("rotate", "heic8.heic", "3 1"); }},
        {"rotated10.heic", [&] { return script("rotate", "heic10.heic", "2"); }},
        {"grid.heic", [&] { return script("grid", "tile.heic", "3 2 170 90"); }},
    };
    auto recipe = recipes.find(name);
    if (recipe != recipes.end()) {
      EXPECT_TRUE(recipe->second()) << "could not make " << name;
    }
    return path;
  }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> Heif::dir_;

using iotest::Difference;
using iotest::TDiff;

int MaxAlphaDiff(TVXBitmap& a, TVXBitmap& b) {
  int m = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      m = std::max(m, std::abs(a.AlphaChannel()->Scanline(y)[x] - b.AlphaChannel()->Scanline(y)[x]));
  return m;
}

TEST_F(Heif, DecodesAsHeifConvertDoes) {
  const struct {
    const char* file;
    int w, h, bits, samples;
    TVXPixelFormat pf;
    TIOHEIFCompression coding;
  } cases[] = {
      {"heic8.heic", 451, 300, 8, 3, vx24RGB, ioHEIF_HEVC},     {"heic10.heic", 451, 300, 10, 3, vx48RGB, ioHEIF_HEVC},
      {"alpha.heic", 451, 300, 8, 4, vx24RGB, ioHEIF_HEVC},     {"avif8.avif", 451, 300, 8, 3, vx24RGB, ioHEIF_AV1},
      {"alpha.avif", 451, 300, 8, 4, vx24RGB, ioHEIF_AV1},      {"grey.heic", 451, 300, 8, 1, vx8g, ioHEIF_HEVC},
      {"rotated.heic", 300, 451, 8, 3, vx24RGB, ioHEIF_HEVC},   {"rotmirror.heic", 300, 451, 8, 3, vx24RGB, ioHEIF_HEVC},
      {"rotated10.heic", 451, 300, 10, 3, vx48RGB, ioHEIF_HEVC}, {"grid.heic", 170, 90, 8, 3, vx24RGB, ioHEIF_HEVC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TVXBitmap ours, ref;
    TIOParams p;
    ASSERT_TRUE(Load(F(c.file), ours, &p));
    EXPECT_EQ(p.FileType, ioHEIF);
    EXPECT_EQ(ours.PixelFormat(), c.pf);
    EXPECT_EQ(p.Width, c.w);
    EXPECT_EQ(p.Height, c.h);
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.SamplesPerPixel, c.samples);
    EXPECT_EQ(p.HEIF_Compression, c.coding);
    // The same pixels; for a 10-bit image heif-convert writes 16-bit PNG with the samples
    // shifted up where we scale them to the full range: less than a tenth of a 10-bit step apart.
    const std::string png = F(std::string(c.file) + ".ref.png");
    ASSERT_TRUE(Shell("heif-convert " + Q(F(c.file)) + " " + Q(png)));
    ASSERT_TRUE(Load(png, ref));
    const TDiff d = Difference(ours, ref);
    EXPECT_LE(d.max16, c.bits == 8 ? 0 : 64);
    EXPECT_EQ(ours.HasAlphaChannel(), c.samples == 4);
    if (c.samples == 4) {
      EXPECT_EQ(MaxAlphaDiff(ours, ref), 0);
    }
  }
}

TEST_F(Heif, CloseToWhatImageMagickDecodes) {
  // ImageMagick takes libheif's YCbCr planes and turns them into RGB with its own arithmetic:
  // about half a level apart on average, a few levels at sharp colour edges. (After a quarter
  // turn its chroma lands a sample off, up to 19 levels at edges: rotation is compared with
  // heif-convert only.)
  for (const char* file : {"heic8.heic", "heic10.heic", "avif8.avif", "alpha.heic", "grid.heic"}) {
    SCOPED_TRACE(file);
    TVXBitmap ours;
    ASSERT_TRUE(Load(F(file), ours));
    const std::vector<std::uint8_t> rgb = iotest::ConvertToRGB(F(file), *dir_);
    ASSERT_FALSE(rgb.empty());
    const TDiff d = iotest::Difference(ours, rgb);
    EXPECT_LT(d.Mean(), 1.0);
    EXPECT_LE(d.Max(), 8);
  }
}

// Writes bmp with p as file through the IO; false when the save failed.
bool Save(TVXBitmap& bmp, TIOParams p, const std::string& file) {
  TVistrelIO io(&bmp);
  io.Params() = p;
  io.SaveToFile(file);
  return !io.Aborting();
}

TEST_F(Heif, OurFilesAreReadByOtherPrograms) {
  TVXBitmap src;
  ASSERT_TRUE(Load(F("srcA.png"), src));
  ASSERT_TRUE(src.HasAlphaChannel());
  TIOParams p;
  p.HEIF_Quality = 90;
  for (const char* name : {"ours.heic", "ours.avif"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Save(src, p, F(name)));
    const std::string info = exttest::Sh("heif-info " + Q(F(name)));
    EXPECT_NE(info.find(std::string("main brand: ") + (std::string(name).find("avif") != std::string::npos ? "avif" : "heic")),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("alpha channel: yes"), std::string::npos) << info;
    EXPECT_NE(exttest::Sh("identify " + Q(F(name))).find("451x300"), std::string::npos);
    // Lossy at quality 90: a level or two on average, alpha kept.
    const std::string png = F(std::string(name) + ".png");
    ASSERT_TRUE(Shell("heif-convert " + Q(F(name)) + " " + Q(png)));
    TVXBitmap back;
    ASSERT_TRUE(Load(png, back));
    EXPECT_LT(Difference(src, back).Mean(), 2.5);
    ASSERT_TRUE(back.HasAlphaChannel());
    EXPECT_LT(MaxAlphaDiff(src, back), 24);
    const std::vector<std::uint8_t> rgb = iotest::ConvertToRGB(F(name), *dir_);
    EXPECT_EQ(rgb.size(), std::size_t(451 * 300 * 3));
  }
  // The quality option: a lower quality makes a smaller file.
  p.HEIF_Quality = 20;
  ASSERT_TRUE(Save(src, p, F("low.heic")));
  EXPECT_LT(fs::file_size(F("low.heic")) * 2, fs::file_size(F("ours.heic")));
}

TEST_F(Heif, TheNameChoosesTheCoding) {
  TVXBitmap src;
  ASSERT_TRUE(Load(F("src8.png"), src));
  TIOParams p;
  p.HEIF_Compression = ioHEIF_HEVC;
  ASSERT_TRUE(Save(src, p, F("named.avif")));
  p.HEIF_Compression = ioHEIF_AV1;
  ASSERT_TRUE(Save(src, p, F("named.hif")));
  ASSERT_TRUE(Save(src, p, F("named.heif")));  // .heif keeps what the parameters say
  TIOParams q;
  TVXBitmap back;
  ASSERT_TRUE(Load(F("named.avif"), back, &q));
  EXPECT_EQ(q.HEIF_Compression, ioHEIF_AV1);
  ASSERT_TRUE(Load(F("named.hif"), back, &q));
  EXPECT_EQ(q.HEIF_Compression, ioHEIF_HEVC);
  ASSERT_TRUE(Load(F("named.heif"), back, &q));
  EXPECT_EQ(q.HEIF_Compression, ioHEIF_AV1);
}

TEST_F(Heif, DeepAndGreyImagesKeepTheirKind) {
  const struct {
    const char* src;
    const char* out;
    TVXPixelFormat pf;
    int bits;
  } cases[] = {
      {"src16.png", "deep.heic", vx48RGB, 10},
      {"src16.png", "deep.avif", vx24RGB, 8},  // libaom cannot be asked for 10-bit 4:2:0 here
      {"grey.png", "grey8.heic", vx8g, 8},
      {"grey.png", "grey8.avif", vx8g, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    TVXBitmap src, back;
    ASSERT_TRUE(Load(F(c.src), src));
    TIOParams p, q;
    p.HEIF_Quality = 90;
    ASSERT_TRUE(Save(src, p, F(c.out)));
    ASSERT_TRUE(Load(F(c.out), back, &q));
    EXPECT_EQ(back.PixelFormat(), c.pf);
    EXPECT_EQ(q.BitsPerSample, c.bits);
    EXPECT_LT(Difference(src, back).Mean(), 2.5);
  }
}

TEST_F(Heif, MetadataTravelsThroughASave) {
  TVXBitmap src;
  ASSERT_TRUE(Load(F("src8.png"), src));
  TIOParams p;
  // A big-endian TIFF structure with one entry: Make = "Vistrel".
  p.EXIF_Data = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x0F, 0, 2, 0, 0, 0, 8,
                 0, 0, 0, 26, 0, 0, 0, 0, 'V', 'i', 's', 't', 'r', 'e', 'l', 0};
  p.XMP_Info = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  const std::vector<std::uint8_t> p3 = colortest::DisplayP3();
  src.SetColorProfile(TVXColorProfile::FromICC(p3));
  for (const char* name : {"meta.heic", "meta.avif"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Save(src, p, F(name)));
    TVXBitmap back;
    TIOParams q;
    ASSERT_TRUE(Load(F(name), back, &q));
    EXPECT_EQ(q.EXIF_Data, p.EXIF_Data);
    EXPECT_EQ(q.XMP_Info, p.XMP_Info);
    EXPECT_EQ(back.ColorProfile().ICC(), p3);
    EXPECT_NE(exttest::Sh("heif-info " + Q(F(name))).find("color profile: prof"), std::string::npos);
    if (!iotest::Tool("exiftool").empty()) {
      EXPECT_NE(exttest::Sh("exiftool -s3 -Make " + Q(F(name))).find("Vistrel"), std::string::npos);
    }
  }
  // Colours described by code points (nclx) are written as such: Display P3 primaries with the
  // sRGB curve.
  TVXColorDescription nclx;
  nclx.Primaries = 12;
  nclx.Transfer = 13;
  src.SetColorProfile(TVXColorProfile::FromDescription(nclx));
  ASSERT_TRUE(Save(src, p, F("nclx.heic")));
  TVXBitmap back;
  ASSERT_TRUE(Load(F("nclx.heic"), back));
  const TVXColorDescription* d = back.ColorProfile().Description();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Primaries, 12);
  EXPECT_EQ(d->Transfer, 13);
}

TEST_F(Heif, AnExifOrientationIsNotAppliedTwice) {
  // heif-enc keeps a JPEG's EXIF orientation 6 without a rotation of its own: HEIF readers
  // show the pixels as stored, and so do we, with the tag reset to 1 so that a later save or
  // --auto-orient does not turn them.
  if (iotest::Tool("exiftool").empty()) GTEST_SKIP() << "needs exiftool";
  ASSERT_TRUE(iotest::Convert(Q(F("src8.png")) + " " + Q(F("six.jpg"))));
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -n -Orientation=6 " + Q(F("six.jpg"))));
  ASSERT_TRUE(Shell("heif-enc -q 90 -o " + Q(F("six.heic")) + " " + Q(F("six.jpg"))));
  TVXBitmap bmp;
  TVistrelIO io(&bmp);
  io.Params().EnableAdjustOrientation = true;
  ASSERT_TRUE(io.LoadFromFile(F("six.heic"), true));
  EXPECT_EQ(bmp.Width(), 451);
  EXPECT_FALSE(io.Params().EXIF_Data.empty());
  EXPECT_EQ(ExifOrientation(io.Params().EXIF_Data), 1);
}

// Pixels kept as stored with an orientation (a phone JPEG without --auto-orient) are written
// with the orientation as the image's own transform, which HEIF readers apply, and the EXIF
// tag says 1: every reader shows them upright, and none turns them twice.
TEST_F(Heif, AStoredOrientationBecomesTheImagesOwnTransform) {
  TVXBitmap src;
  ASSERT_TRUE(Load(F("src8.png"), src));
  TVXBitmap upright;
  upright.Assign(&src);
  OrientBitmap(upright, 6);
  for (const char* name : {"six_out.heic", "six_out.avif"}) {
    SCOPED_TRACE(name);
    TIOParams p;
    p.EXIF_Data = iotest::ExifWithOrientation(6);
    p.Orientation = 6;
    p.HEIF_Quality = 90;
    ASSERT_TRUE(Save(src, p, F(name)));
    TVXBitmap back;
    TIOParams q;
    ASSERT_TRUE(Load(F(name), back, &q));
    EXPECT_EQ(back.Width(), 300);
    EXPECT_EQ(back.Height(), 451);
    EXPECT_EQ(ExifOrientation(q.EXIF_Data), 1);
    const TDiff d = Difference(back, upright);
    EXPECT_TRUE(d.sameSize);
    EXPECT_LT(d.Mean(), 3.0);
    const std::string png = F(std::string(name) + ".png");
    ASSERT_TRUE(Shell("heif-convert " + Q(F(name)) + " " + Q(png)));
    EXPECT_EQ(exttest::Sh("identify -format '%w x %h' " + Q(png)), "300 x 451");
  }
}

TEST(HeifProbe, BrandsOfTheFtypBox) {
  auto ftyp = [](const char* major, std::vector<const char*> compatible) {
    std::vector<std::uint8_t> b(8);
    b.insert(b.end(), major, major + 4);
    b.insert(b.end(), 4, 0);
    for (const char* c : compatible) b.insert(b.end(), c, c + 4);
    b[3] = std::uint8_t(b.size());
    std::memcpy(b.data() + 4, "ftyp", 4);
    b.resize(b.size() + 16, 0);  // the meta box that would follow
    return b;
  };
  const struct {
    std::vector<std::uint8_t> data;
    bool heif;
  } cases[] = {
      {ftyp("heic", {"mif1", "heic"}), true}, {ftyp("avif", {}), true},         {ftyp("isom", {"mif1"}), true},
      {ftyp("msf1", {"hevc"}), true},         {ftyp("crx ", {"isom"}), false},  {ftyp("mp41", {"isom", "avc1"}), false},
      {ftyp("heix", {}), true},               {std::vector<std::uint8_t>(40, 0), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vxheif::HasHEIFBrand(cases[i].data.data(), cases[i].data.size()), cases[i].heif);
    TBorrowedMemoryStream s(cases[i].data.data(), cases[i].data.size());
    EXPECT_EQ(DetectStreamFormat(s) == ioHEIF, cases[i].heif);
  }
  auto cut = ftyp("heic", {});
  EXPECT_FALSE(vxheif::HasHEIFBrand(cut.data(), 12));
}

// libheif is opened on the first HEIF file; a library that is missing, or is not libheif,
// is refused with the reason and no half-filled table is used.
TEST(HeifLibrary, AMissingLibraryIsRefusedWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"libheif-that-is-not-there.so.1", "libheif-that-is-not-there.so.1"},
      {"libz.so.1", "it has no function heif_init"},
  };
  for (const auto& [soname, reason] : cases) {
    vxheif::TLibHeif api;
    std::string why;
    EXPECT_FALSE(vxheif::LoadLibHeif(soname, api, why)) << soname;
    EXPECT_NE(why.find(reason), std::string::npos) << why;
  }
  std::string why;
  const vxheif::TLibHeif* lib = vxheif::LibHeif(why);
  ASSERT_NE(lib, nullptr) << why;
  EXPECT_NE(lib->heif_encoding_options_free, nullptr);
}

TEST_F(Heif, AHeicNamedJpgOpensByItsContent) {
  fs::copy_file(F("heic8.heic"), F("phone.jpg"));
  TVXBitmap bmp;
  TIOParams p;
  ASSERT_TRUE(Load(F("phone.jpg"), bmp, &p));
  EXPECT_EQ(p.FileType, ioHEIF);
  EXPECT_EQ(bmp.Width(), 451);
}

// What a decode costs in a child process: whether it failed, its reason and the peak memory.
struct TCost {
  bool failed = false;
  std::string why;
  long peakKiB = 0;
};
TCost DecodeInChild(const std::string& file) {
  const vxtest::TChildRun run = vxtest::RunInChild([&] {
    TVXBitmap bmp;
    TVistrelIO io(&bmp);
    return std::string(io.LoadFromFile(file, ioHEIF) ? "0 " : "1 ") + io.LastError();
  });
  TCost c;
  c.failed = run.Report.rfind("1 ", 0) == 0;
  c.why = run.Report.size() > 2 ? run.Report.substr(2) : std::string();
  c.peakKiB = run.PeakKiB;
  return c;
}

TEST_F(Heif, BombsAreRefusedWithLittleMemory) {
  ASSERT_TRUE(Shell("python3 " + Q(iotest::SourceFile("fuzz/heif_files.py")) + " bombs " + Q(F("bombs"))));
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"heif_claims_65535x65535.heic", "4294836225 pixels"},
      {"heif_grid_10000_tiles.heic", "more than 4096 tiles"},
      {"heif_profile_claims_2g.heic", "\"colr\" claims 2147483640 bytes"},
  };
  const long baseline = DecodeInChild(F("tile.heic")).peakKiB;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The same bombs are kept in tests/data/broken; the ones made here are what heif-enc makes now.
    for (const std::string& file : {F("bombs/" + std::string(c.file)), iotest::TestData("broken/" + std::string(c.file))}) {
      if (!fs::exists(file)) continue;
      const TCost cost = DecodeInChild(file);
      EXPECT_TRUE(cost.failed);
      EXPECT_NE(cost.why.find(c.reason), std::string::npos) << cost.why;
      EXPECT_LT(cost.peakKiB, baseline + 16 * 1024);
    }
  }
}

}  // namespace
