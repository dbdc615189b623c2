// Every decoder refuses a header that claims more pixels than its data can hold; files at each
// format's best real compression must still pass that check. The files are made here, by the
// programs that write them (ImageMagick, tiffcp) or by libtiff itself.
#include <tiffio.h>

#include <cstdlib>

#include "tests/suite/io/codec_test_util.h"
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

struct TCase {
  const char* name;
  const char* make;  // shell command run in the test's folder; it writes the file `name`
  TIOFileType type;
  int width, height;
};

// Flat images, which every encoder compresses as far as it can.
const TCase kCases[] = {
    // the two files of the report: a 2-bit and a 1-bit palette
    {"logo4.png",
     "convert -size 4000x3000 xc:white -fill 'rgb(200,30,30)' -draw 'rectangle 500,500 3500,2500' +antialias "
     "-colors 4 -define png:bit-depth=2 PNG8:logo4.png",
     ioPNG, 4000, 3000},
    {"flat.png", "convert -size 2560x1600 xc:'rgb(100,150,200)' flat.png", ioPNG, 2560, 1600},
    {"grey1.png", "convert -size 16000x1000 xc:white -type bilevel -define png:compression-level=9 grey1.png", ioPNG,
     16000, 1000},
    {"lzw1.tif", "tiffcp -c lzw bilevel.tif lzw1.tif", ioTIFF, 12000, 8000},
    {"zip1.tif", "tiffcp -c zip:p9 bilevel.tif zip1.tif", ioTIFF, 12000, 8000},
    {"packbits1.tif", "tiffcp -c packbits bilevel.tif packbits1.tif", ioTIFF, 12000, 8000},
    {"g3.tif", "tiffcp -c g3:2d bilevel.tif g3.tif", ioTIFF, 12000, 8000},
    {"g4.tif", "tiffcp -c g4 bilevel.tif g4.tif", ioTIFF, 12000, 8000},
    {"lzw24.tif", "tiffcp -r 100000 -c lzw rgb.tif lzw24.tif", ioTIFF, 4200, 4000},
    {"zip24.tif", "tiffcp -r 100000 -c zip:p9 rgb.tif zip24.tif", ioTIFF, 4200, 4000},
    {"packbits24.tif", "tiffcp -c packbits rgb.tif packbits24.tif", ioTIFF, 4200, 4000},
    {"rle8.bmp", "convert -size 4200x4000 xc:'rgb(100,150,200)' -type palette -compress RLE BMP3:rle8.bmp", ioBMP,
     4200, 4000},
    {"rle.tga", "convert -size 4200x4000 xc:'rgb(100,150,200)' -compress RLE rle.tga", ioTGA, 4200, 4000},
    {"flat.pcx", "convert -size 4200x4000 xc:'rgb(100,150,200)' -type palette flat.pcx", ioPCX, 4200, 4000},
    {"flat.gif", "convert -size 4200x4000 xc:'rgb(100,150,200)' flat.gif", ioGIF, 4200, 4000},
};

// A flat w x h TIFF written by libtiff: every sample of a pixel is `pixel` (spp bytes, or one
// bit for bps 1). False when libtiff lacks the compression.
bool WriteFlatTiff(const std::string& name, std::uint32_t w, std::uint32_t h, int bps, int spp,
                   const std::uint8_t* pixel, int compression, std::uint32_t rowsPerStrip) {
  TIFF* t = TIFFOpen(name.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  bool ok = TIFFSetField(t, TIFFTAG_COMPRESSION, compression) == 1;
  std::vector<std::uint8_t> row(bps == 1 ? (w + 7) / 8 : std::size_t(w) * std::size_t(spp));
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = bps == 1 ? 0 : pixel[i % std::size_t(spp)];
  for (std::uint32_t y = 0; ok && y < h; ++y) ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
  TIFFClose(t);
  return ok;
}

TEST(BestCompression, FlatImagesAtEachFormatsBestRatioAreRead) {
  if (!HaveConvert() || Tool("tiffcp").empty()) GTEST_SKIP() << "ImageMagick or tiffcp not installed";
  TempDir dir;
  const std::string cd = "cd '" + dir.path().string() + "' && ";
  const std::uint8_t rgb[3] = {100, 150, 200};
  ASSERT_TRUE(WriteFlatTiff(dir / "bilevel.tif", 12000, 8000, 1, 1, rgb, COMPRESSION_NONE, 64));
  ASSERT_TRUE(WriteFlatTiff(dir / "rgb.tif", 4200, 4000, 8, 3, rgb, COMPRESSION_NONE, 16));
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system((cd + c.make + " >/dev/null 2>&1").c_str()), 0);
    TVXBitmap bmp;
    TIOParams p;
    std::string why;
    EXPECT_TRUE(Read(c.type, ReadAll(dir / c.name), bmp, p, &why)) << why;
    EXPECT_EQ(bmp.Width(), c.width);
    EXPECT_EQ(bmp.Height(), c.height);
  }
}

// Zstandard stores a 128 KiB block of one byte value in 4 bytes, far beyond what deflate or
// LZW reach. A 24000 x 24000 grey image of zeros (576 MB of samples in about 20 KB) passes
// the data check; the image cap, lowered here, refuses it instead of decoding it.
TEST(BestCompression, ZstandardTiffIsRefusedOnlyForMemory) {
  TempDir dir;
  const std::string name = dir / "zeros.tif";
  const std::uint8_t zero = 0;
  if (!WriteFlatTiff(name, 24000, 24000, 8, 1, &zero, COMPRESSION_ZSTD, 4000)) GTEST_SKIP() << "libtiff without Zstandard";
  const auto data = ReadAll(name);
  ASSERT_LT(data.size(), 100000u);
  SetVXMaxImageBytes(64 << 20);
  TVXBitmap bmp;
  TIOParams p;
  std::string why;
  EXPECT_FALSE(Read(ioTIFF, data, bmp, p, &why));
  SetVXMaxImageBytes(0);
  EXPECT_NE(why.find("more than the memory can hold"), std::string::npos) << why;
}

}  // namespace
