// CMYK files: JPEGs with and without the Adobe marker and TIFFs with contiguous and planar
// samples, made here from known ink amounts, come out in RGB as (255 - ink) x (255 - black)
// / 255, paper white as white; and CMYK survives a round trip through our writers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>

#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

// Ink amounts (0 = none) of the four 8 x 8 blocks of every test image, left to right.
constexpr std::uint8_t kInk[4][4] = {{0, 0, 0, 0}, {64, 128, 32, 16}, {255, 0, 0, 0}, {10, 20, 30, 255}};
constexpr int kW = 32, kH = 8;

std::uint8_t Ink(int x, int channel) { return kInk[x / 8][channel]; }

// The RGB the ink of block b gives: each colour (255 - ink) scaled by (255 - black) / 255.
std::array<int, 3> Expected(int b) {
  const int k = 255 - kInk[b][3];
  return {(255 - kInk[b][0]) * k / 255, (255 - kInk[b][1]) * k / 255, (255 - kInk[b][2]) * k / 255};
}

void WriteJpeg(const std::string& name, bool adobeMarker) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_stdio_dest(&c, f);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(kW * 4);
  // Adobe's convention, which the files without the marker follow in practice: 255 = no ink.
  for (int x = 0; x < kW; ++x)
    for (int ch = 0; ch < 4; ++ch) row[std::size_t(4 * x + ch)] = JSAMPLE(255 - Ink(x, ch));
  for (int y = 0; y < kH; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

void WriteTiff(const std::string& name, bool planar) {
  TIFF* t = TIFFOpen(name.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(kW));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(kH));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(4));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(kH));
  std::vector<std::uint8_t> row(kW * 4);
  for (int plane = 0; plane < (planar ? 4 : 1); ++plane)
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (planar) row[std::size_t(x)] = Ink(x, plane);
        else
          for (int ch = 0; ch < 4; ++ch) row[std::size_t(4 * x + ch)] = Ink(x, ch);
      }
      ASSERT_GE(TIFFWriteScanline(t, row.data(), std::uint32_t(y), std::uint16_t(plane)), 0);
    }
  TIFFClose(t);
}

void ExpectColours(TVXBitmap& b, int tolerance, const std::string& what) {
  ASSERT_EQ(b.Width(), kW) << what;
  b.SetPixelFormat(vx24RGB);
  for (int blk = 0; blk < 4; ++blk) {
    const std::uint8_t* p = b.Scanline(4) + 3 * (8 * blk + 4);
    const auto want = Expected(blk);
    EXPECT_NEAR(p[2], want[0], tolerance) << what << " block " << blk << " red";
    EXPECT_NEAR(p[1], want[1], tolerance) << what << " block " << blk << " green";
    EXPECT_NEAR(p[0], want[2], tolerance) << what << " block " << blk << " blue";
  }
}

TEST(Cmyk, FilesGiveTheirInkColoursInRgb) {
  TempDir dir;
  WriteJpeg(dir / "adobe.jpg", true);
  WriteJpeg(dir / "plain.jpg", false);
  WriteTiff(dir / "contig.tif", false);
  WriteTiff(dir / "planar.tif", true);
  for (const char* name : {"adobe.jpg", "plain.jpg", "contig.tif", "planar.tif"}) {
    TVistrelIO io;
    ASSERT_TRUE(io.LoadFromFile(dir / name)) << name;
    EXPECT_EQ(io.VXBitmap()->PixelFormat(), vxCMYK) << name;
    ExpectColours(*io.VXBitmap(), std::string(name).find(".jpg") != std::string::npos ? 3 : 1, name);
  }
}

TEST(Cmyk, OurCmykFilesReadBackAndMeanTheSameInk) {
  TempDir dir;
  WriteTiff(dir / "src.tif", false);
  TVistrelIO io;
  ASSERT_TRUE(io.LoadFromFile(dir / "src.tif"));
  io.Params().TIFF_PhotometInterpret = ioTIFF_CMYK;
  io.SaveToFile(dir / "out.tif");
  io.Params().JPEG_ColorSpace = ioJPEG_CMYK;
  io.Params().JPEG_Quality = 100;
  io.SaveToFile(dir / "out.jpg");
  // The ink in the files as libtiff reads it: what we wrote is ink again, not its inverse.
  TIFF* t = TIFFOpen((dir / "out.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize(t)));
  ASSERT_GE(TIFFReadScanline(t, row.data(), 0, 0), 0);
  TIFFClose(t);
  EXPECT_EQ(row[4 * 12 + 1], 128);  // magenta of block 1
  EXPECT_EQ(row[4 * 0 + 3], 0);     // no black on white paper
  for (const char* name : {"out.tif", "out.jpg"}) {
    TVistrelIO back;
    ASSERT_TRUE(back.LoadFromFile(dir / name)) << name;
    ExpectColours(*back.VXBitmap(), std::string(name) == "out.jpg" ? 3 : 0, name);
  }
}

}  // namespace
