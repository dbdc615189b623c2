// Colour profiles and orientation through loads and saves: every format that carries a
// profile writes the image's back byte for byte, the others get sRGB pixels; PNG's colour
// chunks; a profile spanning several JPEG markers; broken profiles load as sRGB with a
// warning; CMYK with a profile; the orientation applied by the IO when asked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "suite/bitmap/orientation.h"
#include "suite/io/colorio.h"
#include "tests/suite/color_test_profiles.h"
#include "tests/suite/io/codec_test_util.h"
#include "tests/suite/io/io_test_util.h"

using iotest::TempDir;

namespace {

// A smooth colourful picture (lossy formats keep it close).
std::unique_ptr<TVXBitmap> Picture(int w = 64, int h = 48) {
  auto b = std::make_unique<TVXBitmap>(w, h, vx24RGB, 0);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = b->Scanline(y);
    for (int x = 0; x < w; ++x) {
      r[3 * x] = std::uint8_t(40 + 3 * x);
      r[3 * x + 1] = std::uint8_t(60 + 3 * y);
      r[3 * x + 2] = std::uint8_t(200 - 2 * x);
    }
  }
  return b;
}

std::unique_ptr<TVXBitmap> Load(const std::string& name, TIOParams* params = nullptr, bool upright = false,
                                std::vector<std::string>* warnings = nullptr) {
  auto b = std::make_unique<TVXBitmap>();
  TVistrelIO io(b.get());
  io.Params().EnableAdjustOrientation = upright;
  EXPECT_TRUE(io.LoadFromFile(name, true)) << name << ": " << io.LastError();
  if (params) *params = io.Params();
  if (warnings) *warnings = io.Warnings();
  return b;
}

void Save(TVXBitmap& b, const std::string& name, const TIOParams* params = nullptr) {
  TVistrelIO io(&b);
  if (params) io.Params() = *params;
  io.Params().JPEG_Quality = 95;
  io.SaveToFile(name, 0);
  ASSERT_FALSE(io.Aborting()) << name << ": " << io.LastError();
}

const char* const kCarrying[] = {"jpg", "png", "tif", "webp", "jp2"};

}  // namespace

TEST(ColorIO, CarryingFormatsWriteTheProfileBackByteForByte) {
  TempDir dir;
  const std::vector<std::uint8_t> p3 = colortest::DisplayP3();
  for (const char* ext : kCarrying) {
    SCOPED_TRACE(ext);
    auto pic = Picture();
    pic->SetColorProfile(TVXColorProfile::FromICC(p3));
    const std::string a = dir / (std::string("a.") + ext), b = dir / (std::string("b.") + ext);
    Save(*pic, a);
    auto first = Load(a);
    EXPECT_EQ(first->ColorProfile().ICC(), p3);
    // Changed samples, saved again: the same profile.
    first->Scanline(0)[0] ^= 0xff;
    Save(*first, b);
    EXPECT_EQ(Load(b)->ColorProfile().ICC(), p3);
    EXPECT_TRUE(FormatCarriesColorProfile(FileTypeFromFileName(a)));
  }
  // The same image saved without a profile stores none.
  auto plain = Picture();
  Save(*plain, dir / "plain.jpg");
  EXPECT_TRUE(Load(dir / "plain.jpg")->ColorProfile().IsEmpty());
}

TEST(ColorIO, FormatsWithoutAProfileGetSRGBPixels) {
  TempDir dir;
  auto pic = Picture();
  pic->SetColorProfile(TVXColorProfile::FromICC(colortest::RGBProfile(colortest::kAdobeRGB, 2.2, "Adobe")));
  TVXBitmap want(pic.get());
  ConvertToSRGB(want);
  for (const char* ext : {"bmp", "ppm", "tga", "pcx", "j2k"}) {
    SCOPED_TRACE(ext);
    const std::string name = dir / (std::string("x.") + ext);
    Save(*pic, name);
    EXPECT_FALSE(pic->ColorProfile().IsEmpty()) << "the image itself keeps its profile";
    auto got = Load(name);
    EXPECT_TRUE(got->ColorProfile().IsEmpty());
    if (got->PixelFormat() != vx24RGB) got->SetPixelFormat(vx24RGB);
    EXPECT_LE(iotest::MaxByteDiff(*got, want), std::string(ext) == "j2k" ? 8 : 0);
    EXPECT_GT(iotest::MaxByteDiff(*got, *pic), 8) << "converted, not written as stored";
  }
}

TEST(ColorIO, PNGColourChunksRoundTrip) {
  TempDir dir;
  TVXColorDescription linear;
  linear.Gamma = 1.0;
  TVXColorDescription chroma = linear;
  chroma.Gamma = 0.5;
  chroma.HasChromaticities = true;
  chroma.WhiteX = 0.3127, chroma.WhiteY = 0.329, chroma.RedX = 0.64, chroma.RedY = 0.33;
  chroma.GreenX = 0.21, chroma.GreenY = 0.71, chroma.BlueX = 0.15, chroma.BlueY = 0.06;
  for (const TVXColorDescription& d : {TVXColorDescription::SRGB(), linear, chroma}) {
    auto pic = Picture();
    pic->SetColorProfile(TVXColorProfile::FromDescription(d));
    Save(*pic, dir / "c.png");
    auto got = Load(dir / "c.png");
    const TVXColorDescription* back = got->ColorProfile().Description();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Primaries, d.Primaries);
    EXPECT_EQ(back->Transfer, d.Transfer);
    EXPECT_NEAR(back->Gamma, d.Gamma, 1e-5);
    EXPECT_EQ(back->HasChromaticities, d.HasChromaticities);
    EXPECT_NEAR(back->GreenX, d.GreenX, 1e-5);
  }
  // A description PNG has no chunk for becomes an iCCP profile that converts the same way.
  TVXColorDescription p3;
  p3.Primaries = 12;
  p3.Transfer = 13;
  auto pic = Picture();
  pic->SetColorProfile(TVXColorProfile::FromDescription(p3));
  Save(*pic, dir / "p3.png");
  auto got = Load(dir / "p3.png");
  ASSERT_TRUE(got->ColorProfile().IsICC());
  TVXBitmap a(pic.get());
  ConvertToSRGB(a);
  ConvertToSRGB(*got);
  EXPECT_LE(iotest::MaxByteDiff(a, *got), 1);
}

TEST(ColorIO, LargeProfileSpansSeveralJPEGMarkers) {
  TempDir dir;
  // Three tabulated curves of 30000 points: about 180 KB, three APP2 markers.
  const std::vector<std::uint8_t> big = colortest::RGBProfile(colortest::kAdobeRGB, 2.2, "big", 30000);
  ASSERT_GT(big.size(), 2u * 65519);
  auto pic = Picture();
  pic->SetColorProfile(TVXColorProfile::FromICC(big));
  Save(*pic, dir / "big.jpg");
  TIOParams p;
  auto got = Load(dir / "big.jpg", &p);
  EXPECT_EQ(got->ColorProfile().ICC(), big);
  int chunks = 0;
  for (const TIOMarker& m : p.JPEG_MarkerList) chunks += m.Marker == 0xE2;
  EXPECT_EQ(chunks, 3);
  // Saved again from what was read: still one profile, not two.
  Save(*got, dir / "again.jpg", &p);
  TIOParams q;
  EXPECT_EQ(Load(dir / "again.jpg", &q)->ColorProfile().ICC(), big);
  chunks = 0;
  for (const TIOMarker& m : q.JPEG_MarkerList) chunks += m.Marker == 0xE2;
  EXPECT_EQ(chunks, 3);
}

TEST(ColorIO, BrokenProfilesLoadAsSRGBWithAWarning) {
  TempDir dir;
  std::vector<std::uint8_t> cut = colortest::DisplayP3();
  cut.resize(cut.size() / 2);
  const std::vector<std::uint8_t> garbage(700, 0x33);
  for (const char* ext : {"jpg", "tif", "webp"}) {
    for (const auto& bytes : {cut, garbage}) {
      SCOPED_TRACE(ext);
      auto pic = Picture();
      pic->SetColorProfile(TVXColorProfile::FromICC(bytes));
      const std::string name = dir / (std::string("broken.") + ext);
      Save(*pic, name);
      std::vector<std::string> warnings;
      auto got = Load(name, nullptr, false, &warnings);
      EXPECT_EQ(got->Width(), 64);
      EXPECT_TRUE(got->ColorProfile().IsEmpty());
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("sRGB"), std::string::npos) << warnings[0];
    }
  }
  // A good RGB profile on a grey image does not fit it either.
  TVXBitmap grey(16, 8, vx8g, 100);
  grey.SetColorProfile(TVXColorProfile::FromICC(colortest::DisplayP3()));
  Save(grey, dir / "grey.jpg");
  std::vector<std::string> warnings;
  EXPECT_TRUE(Load(dir / "grey.jpg", nullptr, false, &warnings)->ColorProfile().IsEmpty());
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(ColorIO, CMYKWithItsProfileBecomesRGBThroughIt) {
  TempDir dir;
  const std::vector<std::uint8_t> profile = colortest::CMYKProfile();
  for (const char* ext : {"jpg", "tif"}) {
    SCOPED_TRACE(ext);
    TVXBitmap k(32, 8, vxCMYK, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) {
        std::uint8_t* p = k.Scanline(y) + 4 * x;
        p[0] = std::uint8_t(255 - 6 * x), p[1] = std::uint8_t(255 - 20 * y), p[2] = 200, p[3] = 240;
      }
    k.SetColorProfile(TVXColorProfile::FromICC(profile));
    TIOParams p;
    p.JPEG_ColorSpace = ioJPEG_CMYK;
    p.JPEG_Quality = 100;
    p.TIFF_PhotometInterpret = ioTIFF_CMYK;
    Save(k, dir / (std::string("k.") + ext), &p);
    auto got = Load(dir / (std::string("k.") + ext));
    ASSERT_EQ(got->PixelFormat(), vxCMYK);
    EXPECT_EQ(got->ColorProfile().ICC(), profile);
    TVXBitmap want(got.get());
    const TVXColorTransform* xf = got->ColorProfile().ToSRGB(TVXSampleLayout::CMYK8, TVXSampleLayout::BGR8);
    ASSERT_NE(xf, nullptr);
    got->SetPixelFormat(vx24RGB);
    EXPECT_TRUE(got->ColorProfile().IsEmpty());
    for (int y = 0; y < 8; ++y) {
      std::uint8_t row[32 * 3];
      xf->Apply(want.Scanline(y), row, 32);
      EXPECT_EQ(std::memcmp(row, got->Scanline(y), sizeof row), 0) << "row " << y;
    }
  }
}

// ---------------------------------------------------------------------------- orientation

using iotest::ExifWithOrientation;

TEST(ColorIO, ExifOrientationIsReadAndReset) {
  std::vector<std::uint8_t> exif = ExifWithOrientation(6);
  EXPECT_EQ(ExifOrientation(exif), 6);
  ResetExifOrientation(exif);
  EXPECT_EQ(ExifOrientation(exif), 1);
  EXPECT_EQ(ExifOrientation({}), 0);
  EXPECT_EQ(ExifOrientation(ExifWithOrientation(9)), 0);
  exif = ExifWithOrientation(6);
  exif.resize(20);  // the entry cut off
  EXPECT_EQ(ExifOrientation(exif), 0);
  ResetExifOrientation(exif);  // nothing to reset, nothing read past the end
}

// Each orientation stored in JPEG (EXIF) and TIFF (its tag): a load that asks for it turns the
// pixels upright and leaves 1 to be saved; a plain load keeps pixels and orientation.
TEST(ColorIO, LoadsTurnPixelsUprightWhenAsked) {
  TempDir dir;
  for (const char* ext : {"jpg", "tif", "webp"}) {
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(std::string(ext) + " orientation " + std::to_string(o));
      auto pic = Picture(40, 24);
      TIOParams p;
      p.EXIF_Data = ExifWithOrientation(o);
      p.Orientation = o;
      p.JPEG_Quality = 100;
      p.JPEG_CromaSubsampling = ioJPEG_444;
      const std::string name = dir / (std::string("o.") + ext);
      Save(*pic, name, &p);
      TIOParams stored, upright;
      auto asStored = Load(name, &stored);
      EXPECT_EQ(stored.Orientation, o);
      EXPECT_EQ(asStored->Width(), 40);
      auto turned = Load(name, &upright, true);
      EXPECT_EQ(upright.Orientation, 1);
      OrientBitmap(*asStored, o);
      EXPECT_EQ(turned->Width(), o >= 5 ? 24 : 40);
      EXPECT_EQ(upright.Width, turned->Width());
      EXPECT_EQ(iotest::MaxByteDiff(*turned, *asStored), 0);
      // Saved and read again: upright pixels marked 1.
      Save(*turned, dir / (std::string("u.") + ext), &upright);
      TIOParams again;
      auto back = Load(dir / (std::string("u.") + ext), &again, true);
      EXPECT_EQ(again.Orientation, 1);
      EXPECT_EQ(back->Width(), turned->Width());
    }
  }
}

// A little-endian EXIF block as a phone writes one: orientation and a link to the EXIF
// directory (pixel size 500 x 800, the second as a SHORT) in the first directory, then a
// second directory for the thumbnail.
std::vector<std::uint8_t> PhoneExif() {
  std::vector<std::uint8_t> t = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) { t.push_back(std::uint8_t(v)), t.push_back(std::uint8_t(v >> 8)); };
  auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto entry = [&](unsigned tag, unsigned type, unsigned value) { u16(tag), u16(type), u32(1), u32(value); };
  // At 8: two entries, then the link to the directory at 38.
  u16(2), entry(0x0112, 3, 6), entry(0x8769, 4, 56), u32(38);
  // At 38: the thumbnail's directory (its offset and length), no link.
  u16(1), entry(0x0201, 4, 0), u32(0);
  // At 56: the EXIF directory.
  u16(2), entry(0xA002, 4, 500), entry(0xA003, 3, 800), u32(0);
  return t;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A saved file's EXIF block describes the image saved: the thumbnail of the picture as it was
// read (turned, unfiltered) is unlinked and the pixel size is the new one, while the caller's
// parameters keep the block they had. A cut block is left alone, nothing read past its end.
TEST(ColorIO, ASavedExifBlockDescribesTheImageSaved) {
  TempDir dir;
  auto pic = Picture(30, 20);
  TIOParams p;
  p.EXIF_Data = PhoneExif();
  p.Orientation = 1;
  for (const char* ext : {"jpg", "png", "webp"}) {
    SCOPED_TRACE(ext);
    const std::string name = dir / (std::string("e.") + ext);
    Save(*pic, name, &p);
    TIOParams back;
    Load(name, &back);
    const std::vector<std::uint8_t>& e = back.EXIF_Data;
    ASSERT_EQ(e.size(), PhoneExif().size());
    EXPECT_EQ(Le32(e, 6 + 8 + 2 + 24), 0u);  // no second directory
    EXPECT_EQ(Le32(e, 6 + 56 + 2 + 8), 30u);  // PixelXDimension, a LONG
    EXPECT_EQ(e[6 + 56 + 14 + 8] | e[6 + 56 + 14 + 9] << 8, 20);  // PixelYDimension, a SHORT
    EXPECT_EQ(ExifOrientation(e), 6);
  }
  EXPECT_EQ(p.EXIF_Data, PhoneExif());
  std::vector<std::uint8_t> cut = PhoneExif();
  cut.resize(30);  // inside the first directory
  const std::vector<std::uint8_t> before = cut;
  FitExifToImage(cut, 30, 20);
  EXPECT_EQ(cut, before);
}
