// Our decoders against independent ones on real files made by other projects: the PNG suite
// and JPEGs shipped with the libjxl test data, the photographs of scikit-image, JPEGs made by
// cjpeg and ImageMagick, TIFFs rewritten by tiffcp, WebP and JPEG 2000 files made by cwebp and
// opj_compress. The decoded pixels must equal what djpeg (JPEG), ImageMagick (PNG, TIFF,
// GIF), dwebp (WebP) or opj_decompress (JPEG 2000) decode. Files and tools are found at run time; a
// test skips when they are missing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/suite/external_tools.h"
#include "tests/suite/io/codec_test_util.h"

namespace {

namespace fs = std::filesystem;

using exttest::PackageDir;

// Set before the tests run. The tests take an empty path to mean that the package is not
// installed, and skip.
const fs::path kPngSuite = PackageDir("libjxl-testdata", "/external/pngsuite");
const fs::path kFlower = PackageDir("libjxl-testdata", "/jxl/flower");
const fs::path kJxlJpeg = PackageDir("libjxl-testdata", "/jxl/jpeg_reconstruction");
const fs::path kSkimage = PackageDir("python3-skimage", "/skimage/data");

using iotest::Tool;

// Reads the whole file. One that cannot be opened gives an empty vector, which callers notice as a
// wrong size or a failed decode.
std::vector<std::uint8_t> Load(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Looks in this one folder, not below it; the extension includes its dot and is matched with case.
// A missing folder gives an empty list, which is what lets a test skip instead of fail.
std::vector<fs::path> Files(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  if (dir.empty() || !fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  // A directory iterator has no defined order; sorting makes each run visit the files in the same
  // sequence.
  std::sort(out.begin(), out.end());
  return out;
}

// A private folder under TMPDIR, removed at the end of the test.
struct Scratch {
  fs::path dir;
  Scratch() {
    // The test's name keeps the folders of different tests apart. It also means a Scratch may only
    // be made inside a running test, since current_test_info() is null elsewhere.
    dir = fs::temp_directory_path() / ("vx_reference_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  // Runs on the early return of a failed ASSERT too, so the helper files go away whatever the
  // outcome.
  ~Scratch() { fs::remove_all(dir); }
  fs::path operator/(const std::string& n) const { return dir / n; }
};

// True only for exit status 0, so a tool that is missing and one that refuses its input look the
// same. The tool's error text is dropped.
bool Shell(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// Single quotes keep the shell from acting on spaces and on the [frame] suffix that Magick() adds.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Pixels as 16-bit RGBA, whatever the source.
struct Rgba16 {
  int w = 0, h = 0;
  // Rows from the top without padding, so pixel (x, y) starts at (y * w + x) * 4.
  std::vector<std::uint16_t> px;  // r, g, b, a
};

// The caller names the format, so content detection plays no part. The parameters work both ways:
// ImageIndex chooses the page before the call, and fields such as ImageCount are read after it.
bool Decode(TIOFileType type, const fs::path& f, TVXBitmap& bmp, TIOParams& p) { return iotest::Read(type, Load(f), bmp, p); }

// Brings a bitmap to the layout the reference decoders are converted to. 8-bit samples are
// multiplied by 257, which maps 0 to 0 and 255 to 65535 exactly; 16-bit samples are taken over
// unchanged, so that Compare() can be exact for them.
Rgba16 FromBitmap(TVXBitmap& bmp) {
  Rgba16 r;
  r.w = bmp.Width();
  r.h = bmp.Height();
  r.px.resize(std::size_t(r.w) * r.h * 4);
  TVXBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  for (int y = 0; y < r.h; ++y) {
    std::vector<std::uint8_t> row(bmp.Scanline(y), bmp.Scanline(y) + bmp.RowLen());
    std::uint16_t* d = &r.px[std::size_t(y) * r.w * 4];
    for (int x = 0; x < r.w; ++x, d += 4) {
      if (bmp.PixelFormat() == vx16g) {
        std::uint16_t v;
        // The row is a byte buffer; memcpy takes the 16-bit sample out of it without any demand on
        // alignment.
        std::memcpy(&v, &row[std::size_t(2 * x)], 2);
        d[0] = d[1] = d[2] = v;
      } else if (bmp.PixelFormat() == vx48RGB) {
        // Three 16-bit samples at once, already in the order r, g, b.
        std::memcpy(d, &row[std::size_t(6 * x)], 6);
      } else {
        // Every remaining pixel format is read as an 8-bit colour through Pixels().
        const TRGB c = bmp.Pixels(x, y);
        d[0] = std::uint16_t(c.r * 257), d[1] = std::uint16_t(c.g * 257), d[2] = std::uint16_t(c.b * 257);
      }
      // Opaque unless the bitmap has an alpha channel, whose one byte per pixel replaces this
      // value after the row is done.
      d[3] = 65535;
    }
    if (alpha)
      for (int x = 0; x < r.w; ++x) r.px[(std::size_t(y) * r.w + x) * 4 + 3] = std::uint16_t(alpha->Scanline(y)[x] * 257);
  }
  return r;
}

// ImageMagick's decoding of frame `frame` as 16-bit RGBA.
bool Magick(const fs::path& f, int frame, const Scratch& tmp, Rgba16& out) {
  static const std::string convert = Tool("convert");
  if (convert.empty()) return false;
  // Fixed names, overwritten by each call: the result must be in memory before the next file is
  // decoded.
  const fs::path raw = tmp / "magick.rgba";
  const fs::path info = tmp / "magick.txt";
  const std::string src = Q(f.string() + "[" + std::to_string(frame) + "]");
  // Setting the colourspace only relabels the image, so the stored sample values come out without
  // a conversion. The raw output has no header, which is why identify has to supply the size
  // separately. The samples are written low byte first, and the memcpy below relies on the host
  // using that order.
  if (!Shell(convert + " " + src + " -set colorspace sRGB -depth 16 -endian LSB " + Q("rgba:" + raw.string())) ||
      !Shell(Tool("identify") + " -format '%w %h' " + src + " > " + Q(info)))
    return false;
  std::ifstream(info) >> out.w >> out.h;
  const auto bytes = Load(raw);
  // Four samples of two bytes make 8 bytes a pixel: a 40x30 frame must give 9600. Anything else
  // means that the size and the pixels do not belong together.
  if (bytes.size() != std::size_t(out.w) * out.h * 8) return false;
  out.px.resize(bytes.size() / 2);
  std::memcpy(out.px.data(), bytes.data(), bytes.size());
  return true;
}

// djpeg's decoding (default settings) as 16-bit RGBA.
bool Djpeg(const fs::path& f, const Scratch& tmp, Rgba16& out) {
  static const std::string djpeg = Tool("djpeg");
  if (djpeg.empty()) return false;
  const fs::path pnm = tmp / "djpeg.pnm";
  // Fails for files djpeg cannot write as PNM; the caller decides whether that is a skip or an
  // error.
  if (!Shell(djpeg + " -pnm -outfile " + Q(pnm) + " " + Q(f))) return false;
  const auto b = Load(pnm);
  // Only the first 64 bytes are parsed as text, enough for the short header, so the pixels are not
  // copied into the stream.
  std::istringstream head(std::string(b.begin(), b.begin() + long(std::min<std::size_t>(b.size(), 64))));
  std::string magic;
  int maxval = 0;
  head >> magic >> out.w >> out.h >> maxval;
  if ((magic != "P5" && magic != "P6") || maxval != 255) return false;
  // One whitespace byte separates the maximum value from the pixels. With the header "P6 512 512
  // 255" and its separator, reading stops at offset 14 and the pixels start at 15.
  const std::size_t start = std::size_t(head.tellg()) + 1;
  const int ch = magic == "P6" ? 3 : 1;
  if (b.size() < start + std::size_t(out.w) * out.h * ch) return false;
  out.px.resize(std::size_t(out.w) * out.h * 4);
  for (std::size_t i = 0; i < std::size_t(out.w) * out.h; ++i) {
    // A grey file (P5) has one sample a pixel, repeated into r, g and b, just as FromBitmap() does
    // for grey.
    for (int k = 0; k < 3; ++k) out.px[i * 4 + k] = std::uint16_t(b[start + i * ch + (ch == 3 ? k : 0)] * 257);
    out.px[i * 4 + 3] = 65535;
  }
  return true;
}

// Largest difference in 8-bit steps (16-bit sources compare in 16 bits: tolerance 0 is exact);
// colour is not compared where both say fully transparent.
int Compare(const Rgba16& ours, const Rgba16& ref, bool sixteen) {
  // The size mismatch is reported here, and the early return then keeps the loop from indexing
  // past the smaller image. Its value, 1048576, is above any possible sample difference, so no
  // caller's tolerance can accept it.
  EXPECT_EQ(ours.w, ref.w);
  EXPECT_EQ(ours.h, ref.h);
  if (ours.w != ref.w || ours.h != ref.h) return 1 << 20;
  int worst = 0;
  for (std::size_t i = 0; i < ours.px.size(); i += 4) {
    const bool hidden = ours.px[i + 3] == 0 && ref.px[i + 3] == 0;
    // For a pixel that is transparent on both sides the loop starts at alpha, because decoders are
    // free to leave different colours there.
    for (int k = hidden ? 3 : 0; k < 4; ++k) {
      const int a = ours.px[i + std::size_t(k)], b = ref.px[i + std::size_t(k)];
      // Adding 128 before dividing rounds to the nearest 8-bit level: 33024 becomes 128 and 33025
      // becomes 129. An 8-bit value widened by 257 comes back unchanged.
      const int d = sixteen ? std::abs(a - b) : std::abs((a + 128) / 257 - (b + 128) / 257);
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// Chooses the comparison: bitmaps with 16-bit samples are held to the full 16 bits, the others to
// 8-bit levels.
bool Is16(TVXBitmap& bmp) { return bmp.PixelFormat() == vx16g || bmp.PixelFormat() == vx48RGB; }

TEST(Reference, PngSuiteAndScikitImagePngsMatchImageMagick) {
  std::vector<fs::path> files = Files(kPngSuite, ".png");
  for (const auto& f : Files(kSkimage, ".png")) files.push_back(f);
  if (files.empty() || Tool("convert").empty()) GTEST_SKIP() << "PNG test files or ImageMagick not installed";
  Scratch tmp;
  int compared = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TVXBitmap bmp;
    TIOParams p;
    Rgba16 ref;
    // Without a reference there is nothing to compare. Once ImageMagick has decoded a file,
    // though, our reader must decode it as well.
    if (!Magick(f, 0, tmp, ref)) continue;
    ASSERT_TRUE(Decode(ioPNG, f, bmp, p));
    EXPECT_EQ(Compare(FromBitmap(bmp), ref, Is16(bmp)), 0);
    ++compared;
  }
  // Guards against a pass in which nearly every file was passed over.
  EXPECT_GT(compared, 10);
}

TEST(Reference, ShippedJpegsMatchDjpeg) {
  std::vector<fs::path> files = Files(kFlower, ".jpg");
  for (const auto& f : Files(kJxlJpeg, ".jpg")) files.push_back(f);
  // The truncated file has a test of its own at the end, which expects it to be refused.
  for (const auto& f : Files(kSkimage, ".jpg"))
    if (f.filename() != "truncated.jpg") files.push_back(f);
  if (files.empty() || Tool("djpeg").empty()) GTEST_SKIP() << "JPEG test files or djpeg not installed";
  Scratch tmp;
  int compared = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    Rgba16 ref;
    if (!Djpeg(f, tmp, ref)) continue;  // e.g. CMYK, which djpeg does not write as PNM
    TVXBitmap bmp;
    TIOParams p;
    ASSERT_TRUE(Decode(ioJPEG, f, bmp, p));
    // Zero tolerance: each sample must be the very level djpeg gives, so upsampling and colour
    // conversion have to agree with its defaults.
    EXPECT_EQ(Compare(FromBitmap(bmp), ref, false), 0);
    ++compared;
  }
  EXPECT_GT(compared, 5);
}

TEST(Reference, JpegsMadeByCjpegAndImageMagickMatchDjpeg) {
  const fs::path photo = kSkimage / "astronaut.png";
  const std::string cjpeg = Tool("cjpeg"), convert = Tool("convert");
  if (kSkimage.empty() || !fs::exists(photo) || cjpeg.empty() || convert.empty() || Tool("djpeg").empty())
    GTEST_SKIP() << "scikit-image data, cjpeg, djpeg or ImageMagick not installed";
  Scratch tmp;
  // cjpeg gets its input as a PPM; the ImageMagick commands below read the PNG directly.
  ASSERT_TRUE(Shell(convert + " " + Q(photo) + " " + Q(tmp / "photo.ppm")));
  // Each entry reaches another path of the decoder: baseline, progressive, a single grey
  // component, full-resolution chroma with restart markers, and chroma halved horizontally in a
  // progressive file.
  const std::pair<std::string, std::string> made[] = {
      {"cjpeg_q90.jpg", cjpeg + " -quality 90 -outfile " + Q(tmp / "cjpeg_q90.jpg") + " " + Q(tmp / "photo.ppm")},
      {"cjpeg_prog.jpg", cjpeg + " -quality 75 -progressive -optimize -outfile " + Q(tmp / "cjpeg_prog.jpg") + " " + Q(tmp / "photo.ppm")},
      {"cjpeg_grey.jpg", cjpeg + " -grayscale -outfile " + Q(tmp / "cjpeg_grey.jpg") + " " + Q(tmp / "photo.ppm")},
      {"cjpeg_444_restart.jpg", cjpeg + " -sample 1x1 -restart 3 -outfile " + Q(tmp / "cjpeg_444_restart.jpg") + " " + Q(tmp / "photo.ppm")},
      {"magick_q85.jpg", convert + " " + Q(photo) + " -quality 85 " + Q(tmp / "magick_q85.jpg")},
      {"magick_422.jpg", convert + " " + Q(photo) + " -sampling-factor 2x1 -interlace JPEG " + Q(tmp / "magick_422.jpg")},
  };
  for (const auto& [name, cmd] : made) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Shell(cmd));
    Rgba16 ref;
    // No skipping here, unlike with the shipped files: these were made in forms djpeg can write as
    // PNM.
    ASSERT_TRUE(Djpeg(tmp / name, tmp, ref));
    TVXBitmap bmp;
    TIOParams p;
    ASSERT_TRUE(Decode(ioJPEG, tmp / name, bmp, p));
    EXPECT_EQ(Compare(FromBitmap(bmp), ref, false), 0);
  }
}

// CMYK JPEGs are stored inverted (the Adobe convention), and so is vxCMYK (255 = no ink):
// the inverse of what we read must equal ImageMagick's ink values.
TEST(Reference, CmykJpegMatchesImageMagickInkValues) {
  const fs::path photo = kSkimage / "astronaut.png";
  const std::string convert = Tool("convert");
  if (kSkimage.empty() || !fs::exists(photo) || convert.empty()) GTEST_SKIP() << "scikit-image data or ImageMagick not installed";
  Scratch tmp;
  const fs::path f = tmp / "cmyk.jpg", raw = tmp / "cmyk.raw";
  ASSERT_TRUE(Shell(convert + " " + Q(photo) + " -colorspace CMYK -quality 90 " + Q(f)));
  // Headerless output, four bytes a pixel in the order C, M, Y, K and with no padding between
  // rows.
  ASSERT_TRUE(Shell(convert + " " + Q(f) + " -depth 8 " + Q("cmyk:" + raw.string())));
  const auto ref = Load(raw);
  TVXBitmap bmp;
  TIOParams p;
  ASSERT_TRUE(Decode(ioJPEG, f, bmp, p));
  ASSERT_EQ(bmp.PixelFormat(), vxCMYK);
  // The encoder may store the inks directly or as YCbCr plus K; either way the bitmap must come
  // out as vxCMYK.
  EXPECT_TRUE(p.JPEG_ColorSpace == ioJPEG_CMYK || p.JPEG_ColorSpace == ioJPEG_YCbCrK);
  ASSERT_EQ(ref.size(), std::size_t(bmp.Width()) * bmp.Height() * 4);
  int worst = 0;
  for (int y = 0; y < bmp.Height(); ++y) {
    const std::uint8_t* r = bmp.Scanline(y);
    // A stored byte of 200 stands for 55 units of ink, so ImageMagick's value must be 55. The
    // reference is indexed by width * 4, while our row is fetched through Scanline(), so row
    // padding does not matter.
    for (int i = 0; i < bmp.Width() * 4; ++i)
      worst = std::max(worst, std::abs(255 - r[i] - ref[std::size_t(y) * bmp.Width() * 4 + std::size_t(i)]));
  }
  EXPECT_EQ(worst, 0);
}

TEST(Reference, TiffsFromScikitImageAndTiffcpMatchImageMagick) {
  const std::string tiffcp = Tool("tiffcp"), convert = Tool("convert");
  std::vector<fs::path> files = Files(kSkimage, ".tif");
  if (files.empty() || tiffcp.empty() || convert.empty()) GTEST_SKIP() << "TIFF test files, tiffcp or ImageMagick not installed";
  Scratch tmp;
  // Rewritten by tiffcp with each of its compressions, strips and tiles.
  const fs::path photo = kSkimage / "astronaut.png";
  // If the photograph is missing or cannot be converted, the test goes on with the shipped TIFFs
  // alone.
  if (!kSkimage.empty() && fs::exists(photo) && Shell(convert + " " + Q(photo) + " " + Q(tmp / "photo.tif"))) {
    // The suffix :2 turns on horizontal differencing, jpeg:r keeps the JPEG data as RGB instead of
    // YCbCr, and "-p separate" stores each colour in its own plane.
    const char* options[] = {"-c none", "-c lzw:2", "-c zip", "-c packbits", "-c jpeg:90", "-t -w 64 -l 64 -c lzw",
                             "-p separate", "-c jpeg:r", "-r 16 -c jpeg:90", "-t -w 64 -l 64 -c jpeg:90"};
    int n = 0;
    for (const char* o : options) {
      const fs::path out = tmp / ("tiffcp" + std::to_string(n++) + ".tif");
      // A variant that this tiffcp cannot write is left out, not counted as a failure.
      if (Shell(tiffcp + " " + o + " " + Q(tmp / "photo.tif") + " " + Q(out))) files.push_back(out);
    }
    const fs::path grey = tmp / "grey.tif";
    // Covers 16-bit samples with differencing, which must be undone on whole samples and not on
    // bytes.
    if (Shell(convert + " " + Q(photo) + " -colorspace Gray -depth 16 " + Q(grey))) {
      const fs::path g = tmp / "tiffcp_grey.tif";
      if (Shell(tiffcp + " -c zip:2 " + Q(grey) + " " + Q(g))) files.push_back(g);
    }
    const fs::path bw = tmp / "bw.tif";
    // Group 4 fax compression takes only bilevel images, hence the reduction to black and white
    // first.
    if (Shell(convert + " " + Q(photo) + " -monochrome " + Q(bw))) {
      const fs::path g4 = tmp / "tiffcp_g4.tif";
      if (Shell(tiffcp + " -c g4 " + Q(bw) + " " + Q(g4))) files.push_back(g4);
    }
  }
  int compared = 0;
  for (const auto& f : files) {
    TVXBitmap bmp;
    TIOParams p;
    // This first decode serves to learn the number of pages; each page is then decoded again with
    // its own parameters.
    ASSERT_TRUE(Decode(ioTIFF, f, bmp, p)) << f.filename();
    const int pages = p.ImageCount;
    for (int page = 0; page < pages && page < 4; ++page) {
      SCOPED_TRACE(f.filename().string() + " page " + std::to_string(page));
      TIOParams q;
      // Counted from 0, as is the frame number given to Magick(), so both sides read the same
      // page.
      q.ImageIndex = page;
      ASSERT_TRUE(Decode(ioTIFF, f, bmp, q));
      Rgba16 ref;
      if (!Magick(f, page, tmp, ref)) continue;
      // JPEG inside TIFF: libtiff's and libjpeg's colour conversions differ by rounding.
      const int tolerance = q.TIFF_Compression == ioTIFF_JPEG ? 3 : 0;
      // The JPEG tolerance is 3 levels of 255, so it only makes sense in the 8-bit comparison;
      // 16-bit samples are compared exactly when no tolerance applies.
      EXPECT_LE(Compare(FromBitmap(bmp), ref, Is16(bmp) && tolerance == 0), tolerance);
      ++compared;
    }
  }
  EXPECT_GT(compared, 5);
}

TEST(Reference, GifOfScikitImageMatchesImageMagick) {
  const fs::path f = kSkimage / "no_time_for_that_tiny.gif";
  if (kSkimage.empty() || !fs::exists(f) || Tool("convert").empty()) GTEST_SKIP() << "GIF test file or ImageMagick not installed";
  Scratch tmp;
  TVXBitmap bmp;
  TIOParams p;
  ASSERT_TRUE(Decode(ioGIF, f, bmp, p));
  EXPECT_GE(p.ImageCount, 1);
  Rgba16 ref;
  ASSERT_TRUE(Magick(f, 0, tmp, ref));
  EXPECT_EQ(Compare(FromBitmap(bmp), ref, false), 0);

  // Made by ImageMagick: two interlaced frames, the second with a transparent colour.
  const fs::path anim = tmp / "anim.gif";
  // The gradient starts at red, whose negative is cyan, #00FFFF: the colour made transparent in
  // the second frame.
  ASSERT_TRUE(Shell(Tool("convert") + " -size 40x30 gradient:red-blue -colors 32 \\( +clone -negate -transparent '#00FFFF' \\) " +
                    "-interlace GIF -loop 0 " + Q(anim)));
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    TIOParams q;
    q.ImageIndex = frame;
    // The same bitmap is reused for both frames, so nothing of the first may remain in the second.
    ASSERT_TRUE(Decode(ioGIF, anim, bmp, q));
    EXPECT_EQ(q.ImageCount, 2);
    EXPECT_TRUE(q.GIF_Interlaced);
    EXPECT_EQ(q.GIF_FlagTranspColor, frame == 1);
    ASSERT_TRUE(Magick(anim, frame, tmp, ref));
    EXPECT_EQ(Compare(FromBitmap(bmp), ref, false), 0);
  }
}

// A binary PPM (P6, 8-bit, comments allowed in the header) as 16-bit RGBA.
bool ReadPpm(const fs::path& f, Rgba16& out) {
  // Gathers the four header fields (magic, width, height, maximum) by hand, because a stream's >>
  // would take the words of a comment for fields.
  const auto b = Load(f);
  std::size_t pos = 0;
  std::string fields[4];
  for (auto& field : fields) {
    // Loops because blanks and comments may follow one another in any number before the next
    // field.
    while (pos < b.size() && (std::isspace(b[pos]) || b[pos] == '#')) {
      if (b[pos] == '#')
        while (pos < b.size() && b[pos] != '\n') ++pos;
      else
        ++pos;
    }
    while (pos < b.size() && !std::isspace(b[pos])) field += char(b[pos++]);
  }
  if (fields[0] != "P6" || fields[3] != "255") return false;
  out.w = std::atoi(fields[1].c_str());
  out.h = std::atoi(fields[2].c_str());
  // Exactly one separator is skipped. Skipping all whitespace would swallow leading pixels whose
  // value happens to be that of a blank or a newline.
  const std::size_t start = pos + 1;
  if (b.size() < start + std::size_t(out.w) * out.h * 3) return false;
  out.px.resize(std::size_t(out.w) * out.h * 4);
  for (std::size_t i = 0; i < std::size_t(out.w) * out.h; ++i) {
    for (int k = 0; k < 3; ++k) out.px[i * 4 + k] = std::uint16_t(b[start + i * 3 + k] * 257);
    out.px[i * 4 + 3] = 65535;
  }
  return true;
}

TEST(Reference, WebPMadeByCwebpMatchesDwebp) {
  const fs::path photo = kSkimage / "astronaut.png";
  const std::string cwebp = Tool("cwebp"), dwebp = Tool("dwebp");
  if (kSkimage.empty() || !fs::exists(photo) || cwebp.empty() || dwebp.empty())
    GTEST_SKIP() << "scikit-image data or the webp tools not installed";
  Scratch tmp;
  // Two lossy settings and the lossless coder, which is a separate bitstream. Each round
  // overwrites the same two files.
  for (const char* options : {"-q 80", "-q 30 -sharp_yuv", "-lossless"}) {
    SCOPED_TRACE(options);
    const fs::path f = tmp / "photo.webp", ppm = tmp / "photo.ppm";
    ASSERT_TRUE(Shell(cwebp + " -quiet " + options + " " + Q(photo) + " -o " + Q(f)));
    ASSERT_TRUE(Shell(dwebp + " -quiet " + Q(f) + " -ppm -o " + Q(ppm)));
    Rgba16 ref;
    ASSERT_TRUE(ReadPpm(ppm, ref));
    TVXBitmap bmp;
    TIOParams p;
    ASSERT_TRUE(Decode(ioWEBP, f, bmp, p));
    EXPECT_EQ(Compare(FromBitmap(bmp), ref, false), 0);
  }
}

TEST(Reference, Jpeg2000MadeByOpjCompressMatchesOpjDecompress) {
  const fs::path photo = kSkimage / "astronaut.png";
  const std::string enc = Tool("opj_compress"), dec = Tool("opj_decompress");
  if (kSkimage.empty() || !fs::exists(photo) || enc.empty() || dec.empty())
    GTEST_SKIP() << "scikit-image data or the OpenJPEG tools not installed";
  Scratch tmp;
  // The tiled file also checks that the 128x128 tiles are put together in the right places; the
  // other two are coded as a single tile.
  const std::pair<const char*, const char*> made[] = {{"lossless.jp2", ""}, {"rate20.j2k", "-r 20"}, {"tiled.jp2", "-t 128,128 -r 10"}};
  for (const auto& [name, options] : made) {
    SCOPED_TRACE(name);
    const fs::path f = tmp / name, ppm = tmp / "decoded.ppm";
    ASSERT_TRUE(Shell(enc + " -i " + Q(photo) + " -o " + Q(f) + " " + options + " >/dev/null"));
    ASSERT_TRUE(Shell(dec + " -i " + Q(f) + " -o " + Q(ppm) + " >/dev/null"));
    Rgba16 ref;
    ASSERT_TRUE(ReadPpm(ppm, ref));
    TVXBitmap bmp;
    TIOParams p;
    // A .jp2 file wraps the codestream in boxes while .j2k is the bare codestream, so each must be
    // given its own type.
    ASSERT_TRUE(Decode(std::string(name).find(".jp2") != std::string::npos ? ioJP2 : ioJ2K, f, bmp, p));
    EXPECT_EQ(Compare(FromBitmap(bmp), ref, false), 0);
  }
}

TEST(Reference, TruncatedJpegOfScikitImageFails) {
  const fs::path f = kSkimage / "truncated.jpg";
  if (kSkimage.empty() || !fs::exists(f)) GTEST_SKIP() << "scikit-image data not installed";
  TVXBitmap bmp;
  TIOParams p;
  // Incomplete image data must be reported as a failure, even if part of the picture could be
  // decoded.
  EXPECT_FALSE(Decode(ioJPEG, f, bmp, p));
}

}  // namespace
