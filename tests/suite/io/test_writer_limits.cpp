// Our own writers at the largest sizes their formats store: what a writer accepts reads back
// pixel for pixel, and a size one past the format's limit fails cleanly instead of writing a
// file with a wrapped-around header.
#include "tests/suite/io/codec_test_util.h"
#include "tests/suite/io/io_test_util.h"

namespace {

struct LimitCase {
  const char* name;
  TIOFileType type;
  TVXPixelFormat pf;
  int w, h;
  bool fits;
  bool rle = false;    // TGA run-length packets
  bool plain = false;  // PNM text form
};

// PCX and Targa keep their sizes in 16 bits (PCX as the last index, so 65535 pixels with bytes
// per line 65535 for an 8-bit line); BMP and the portable pixmaps have no limit of their own
// below our readers' cap on a side.
const int kCap = int(VX_MAX_IMAGE_DIMENSION);
const LimitCase kCases[] = {
    {"pcx_rgb_widest", ioPCX, vx24RGB, 65535, 1, true},
    {"pcx_grey_widest", ioPCX, vx8g, 65535, 2, true},
    {"pcx_palette_widest", ioPCX, vx8p, 65535, 1, true},
    {"pcx_bits_widest", ioPCX, vx1g, 65535, 2, true},
    {"pcx_tallest", ioPCX, vx24RGB, 1, 65535, true},
    {"pcx_too_wide", ioPCX, vx8g, 65536, 1, false},
    {"pcx_too_tall", ioPCX, vx8g, 1, 65536, false},
    {"tga_widest", ioTGA, vx24RGB, 65535, 1, true},
    {"tga_widest_rle", ioTGA, vx8g, 65535, 2, true, true},
    {"tga_tallest", ioTGA, vx32RGB, 1, 65535, true},
    {"tga_too_wide", ioTGA, vx24RGB, 65536, 1, false},
    {"tga_too_tall", ioTGA, vx24RGB, 1, 65536, false},
    {"bmp_widest", ioBMP, vx24RGB, kCap, 1, true},
    {"bmp_bits_widest", ioBMP, vx1g, kCap, 1, true},
    {"bmp_tallest", ioBMP, vx8g, 1, kCap, true},
    {"pnm_widest", ioPXM, vx24RGB, kCap, 1, true},
    {"pnm_bits_tallest", ioPXM, vx1g, 1, kCap, true},
    {"pnm_plain_widest", ioPXM, vx8g, kCap, 1, true, false, true},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class WriterLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(WriterLimits, WrittenOrRefusedCleanly) {
  const LimitCase& c = GetParam();
  TVXBitmap src;
  iotest::FillPattern(src, c.w, c.h, c.pf, 7);
  TIOParams p;
  p.TGA_Compression = c.rle ? ioTGA_RLE : ioTGA_UNCOMPRESSED;
  p.PXM_Raw = !c.plain;
  iotest::Codec w;
  TMemoryStream s;
  FindCodec(c.type)->Write(s, src, p, w.rec);
  if (!c.fits) {
    EXPECT_TRUE(w.aborting) << "a size the format cannot store was written";
    return;
  }
  ASSERT_FALSE(w.aborting);
  TVXBitmap back;
  TIOParams q;
  ASSERT_TRUE(iotest::Read(c.type, s.Data(), back, q));
  EXPECT_EQ(back.Width(), c.w);
  EXPECT_EQ(back.Height(), c.h);
  EXPECT_EQ(iotest::CountDiff(src, back), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterLimits, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
