// The bitmap's colour profile: kinds, sRGB detection, transforms against an independent
// reference, broken profiles, and how copies and format changes carry or convert it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "suite/bitmap/colorprofile.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "tests/suite/color_test_profiles.h"

using namespace colortest;

namespace {

// Colours that stay inside sRGB after conversion from the wide spaces (no clipping).
const std::array<double, 3> kColours[] = {
    {128, 128, 128}, {200, 120, 60}, {120, 150, 170}, {30, 40, 50}, {240, 230, 220}, {0, 0, 0}, {255, 255, 255}};

std::unique_ptr<TVXBitmap> RGBImage(TVXPixelFormat pf) {
  auto bmp = std::make_unique<TVXBitmap>(int(std::size(kColours)), 1, pf, 0);
  TVXBitmap& b = *bmp;
  std::uint8_t* row = b.Scanline(0);
  for (std::size_t i = 0; i < std::size(kColours); ++i) {
    const auto& c = kColours[i];
    if (pf == vx48RGB) {
      const std::uint16_t w[3] = {std::uint16_t(c[0] * 257), std::uint16_t(c[1] * 257), std::uint16_t(c[2] * 257)};
      std::memcpy(row + 6 * i, w, 6);
    } else {
      const std::size_t s = pf == vx32RGB ? 4 : 3;
      row[s * i] = std::uint8_t(c[2]), row[s * i + 1] = std::uint8_t(c[1]), row[s * i + 2] = std::uint8_t(c[0]);
      if (s == 4) row[s * i + 3] = std::uint8_t(10 + i);
    }
  }
  return bmp;
}

// Red, green, blue of pixel i in 0..255 units.
std::array<double, 3> RGBAt(TVXBitmap& b, std::size_t i) {
  const std::uint8_t* row = b.Scanline(0);
  if (b.PixelFormat() == vx48RGB) {
    std::uint16_t w[3];
    std::memcpy(w, row + 6 * i, 6);
    return {w[0] / 257.0, w[1] / 257.0, w[2] / 257.0};
  }
  const std::size_t s = b.PixelFormat() == vx32RGB ? 4 : 3;
  return {double(row[s * i + 2]), double(row[s * i + 1]), double(row[s * i])};
}

}  // namespace

TEST(ColorProfile, NoProfileIsSRGBAndNeedsNoTransform) {
  const TVXColorProfile none;
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_TRUE(none.IsSRGB());
  EXPECT_TRUE(none.IsValid());
  EXPECT_EQ(none.ToSRGB(TVXSampleLayout::BGR8, TVXSampleLayout::BGR8), nullptr);
  EXPECT_EQ(none.Name(), "");
  EXPECT_TRUE(none.ToICC().empty());
  // Profiles that describe sRGB take the same fast path.
  TVXColorDescription gamma22;
  gamma22.Gamma = 0.45455;
  TVXColorDescription linear;
  linear.Gamma = 1.0;
  EXPECT_TRUE(TVXColorProfile::SRGBICC().IsSRGB());
  EXPECT_TRUE(TVXColorProfile::FromDescription(TVXColorDescription::SRGB()).IsSRGB());
  EXPECT_TRUE(TVXColorProfile::FromDescription(gamma22).IsSRGB());
  EXPECT_FALSE(TVXColorProfile::FromDescription(linear).IsSRGB());
  EXPECT_FALSE(TVXColorProfile::FromICC(DisplayP3()).IsSRGB());
  EXPECT_EQ(TVXColorProfile::FromICC(DisplayP3()).Name(), "Display P3 (test)");
  TVXColorDescription p3;
  p3.Primaries = 12;
  p3.Transfer = 13;
  EXPECT_EQ(TVXColorProfile::FromDescription(p3).Name(), "Display P3 primaries, sRGB transfer");
}

// Wide-gamut profiles against the textbook conversion, for every RGB layout.
TEST(ColorProfile, RGBProfilesConvertToSRGBAsTheMatrixMathSays) {
  struct Space {
    const char* Name;
    Primaries P;
    double Gamma;
  };
  const Space spaces[] = {{"Adobe RGB", kAdobeRGB, 563.0 / 256}, {"Display P3", kDisplayP3, 0}};
  for (const Space& s : spaces) {
    const TVXColorProfile profile = TVXColorProfile::FromICC(RGBProfile(s.P, s.Gamma, s.Name));
    EXPECT_EQ(profile.Model(), TVXColorModel::RGB);
    for (TVXPixelFormat pf : {vx24RGB, vx32RGB, vx48RGB}) {
      SCOPED_TRACE(std::string(s.Name) + " format " + std::to_string(pf));
      auto image = RGBImage(pf);
      TVXBitmap& b = *image;
      b.SetColorProfile(profile);
      ConvertToSRGB(b);
      EXPECT_TRUE(b.ColorProfile().IsEmpty());
      for (std::size_t i = 0; i < std::size(kColours); ++i) {
        const auto want = ToSRGB(s.P, s.Gamma, kColours[i]);
        const auto got = RGBAt(b, i);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[std::size_t(c)], want[std::size_t(c)], 1.0) << "colour " << i;
      }
      if (pf == vx32RGB) {  // the fourth byte is carried over
        for (std::size_t i = 0; i < std::size(kColours); ++i) EXPECT_EQ(b.Scanline(0)[4 * i + 3], 10 + i);
      }
    }
    // The view's 0xffRRGGBB words take the same colours.
    const TVXColorTransform* xf = profile.ToSRGB(TVXSampleLayout::BGRA8, TVXSampleLayout::BGRA8);
    ASSERT_NE(xf, nullptr);
    EXPECT_EQ(xf, profile.ToSRGB(TVXSampleLayout::BGRA8, TVXSampleLayout::BGRA8)) << "built once";
    std::uint32_t px = 0xff000000u | 200u << 16 | 120u << 8 | 60u;
    xf->Apply(&px, &px, 1);
    const auto want = ToSRGB(s.P, s.Gamma, {200, 120, 60});
    EXPECT_NEAR(double((px >> 16) & 255), want[0], 1.0);
    EXPECT_NEAR(double((px >> 8) & 255), want[1], 1.0);
    EXPECT_NEAR(double(px & 255), want[2], 1.0);
    EXPECT_EQ(px >> 24, 0xffu);
  }
}

TEST(ColorProfile, DescriptionsConvertAndBecomeICC) {
  TVXColorDescription p3;
  p3.Primaries = 12;
  p3.Transfer = 13;
  const TVXColorProfile d = TVXColorProfile::FromDescription(p3);
  const TVXColorProfile icc = TVXColorProfile::FromICC(d.ToICC());
  ASSERT_TRUE(icc.IsValid());
  EXPECT_EQ(icc.Name(), d.Name());
  for (const TVXColorProfile* p : {&d, &icc}) {
    auto image = RGBImage(vx24RGB);
    TVXBitmap& b = *image;
    b.SetColorProfile(*p);
    ConvertToSRGB(b);
    for (std::size_t i = 0; i < std::size(kColours); ++i) {
      const auto want = ToSRGB(kDisplayP3, 0, kColours[i]);
      const auto got = RGBAt(b, i);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[std::size_t(c)], want[std::size_t(c)], 1.0);
    }
  }
  // The ICC bytes made from a description are the same at any time (Little CMS would stamp
  // them with the clock, so that two runs on one photo gave two different files).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(TVXColorProfile::FromDescription(p3).ToICC(), d.ToICC());

  // PNG's gAMA and cHRM: linear light on sRGB primaries.
  TVXColorDescription lin;
  lin.Gamma = 1.0;
  TVXBitmap g(1, 1, vx8g, 128);
  g.SetColorProfile(TVXColorProfile::FromDescription(lin));
  ConvertToSRGB(g);
  EXPECT_NEAR(g.Scanline(0)[0], 255 * SRGBEncode(128 / 255.0), 1.0);
}

TEST(ColorProfile, UnusableProfilesAreDroppedWithAReason) {
  std::vector<std::uint8_t> truncated = DisplayP3();
  truncated.resize(truncated.size() / 2);
  std::vector<std::uint8_t> garbage(600, 0x5a);
  std::vector<std::uint8_t> huge = DisplayP3();
  // A header that claims 2 GB.
  huge[0] = 0x80, huge[1] = huge[2] = huge[3] = 0;
  cmsHPROFILE link = cmsCreateLinearizationDeviceLink(cmsSigRgbData, nullptr);
  const std::vector<std::uint8_t> deviceLink = link ? Save(link) : std::vector<std::uint8_t>();
  for (const auto& bytes : {truncated, garbage, huge, deviceLink}) {
    if (bytes.empty()) continue;
    const TVXColorProfile p = TVXColorProfile::FromICC(bytes);
    std::string why;
    EXPECT_FALSE(p.IsValid());
    EXPECT_TRUE(p.CheckedFor(TVXColorModel::RGB, why).IsEmpty());
    EXPECT_NE(why.find("sRGB"), std::string::npos) << why;
    EXPECT_EQ(p.ToSRGB(TVXSampleLayout::BGR8, TVXSampleLayout::BGR8), nullptr);
  }
  // A good profile of another colour model than the image's.
  std::string why;
  EXPECT_TRUE(TVXColorProfile::FromICC(DisplayP3()).CheckedFor(TVXColorModel::Gray, why).IsEmpty());
  EXPECT_NE(why.find("grey"), std::string::npos) << why;
  EXPECT_FALSE(TVXColorProfile::FromICC(DisplayP3()).CheckedFor(TVXColorModel::RGB, why).IsEmpty());
  EXPECT_TRUE(why.empty());
}

// Copies (Assign, AssignImage, the undo history's AssignEx without parameters) share the
// profile; a format change inside one colour model keeps it.
TEST(ColorProfile, TravelsWithCopiesAndFormatChangesOfTheSameModel) {
  const TVXColorProfile p3 = TVXColorProfile::FromICC(DisplayP3());
  auto image = RGBImage(vx24RGB);
  TVXBitmap& src = *image;
  src.SetColorProfile(p3);
  TVXBitmap a(&src), b, c;
  b.AssignImage(&src);
  c.AssignEx(&src, false);
  for (TVXBitmap* x : {&a, &b, &c}) {
    EXPECT_TRUE(x->ColorProfile() == p3);
    EXPECT_EQ(x->ColorProfile().ICC(), DisplayP3());
  }
  a.SetPixelFormat(vx48RGB);
  EXPECT_TRUE(a.ColorProfile() == p3);
  EXPECT_EQ(RGBAt(a, 1)[0], 200.0) << "samples kept as stored";
  a.Resample(20, 4);
  EXPECT_TRUE(a.ColorProfile() == p3);
}

// A change of colour model goes through the profile to sRGB and leaves none.
TEST(ColorProfile, FormatChangesAcrossModelsConvertThroughTheProfile) {
  // Grey in linear light to RGB.
  TVXBitmap g(2, 1, vx8g, 128);
  g.SetColorProfile(TVXColorProfile::FromICC(GrayProfile(1.0)));
  g.SetPixelFormat(vx24RGB);
  EXPECT_TRUE(g.ColorProfile().IsEmpty());
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(g.Scanline(0)[ch], 255 * SRGBEncode(128 / 255.0), 1.0);
  // RGB to grey: sRGB first, then the grey weights.
  auto image = RGBImage(vx24RGB);
  TVXBitmap& rgb = *image;
  rgb.SetColorProfile(TVXColorProfile::FromICC(DisplayP3()));
  TVXBitmap plain(&rgb);
  ConvertToSRGB(plain);
  plain.SetPixelFormat(vx8g);
  rgb.SetPixelFormat(vx8g);
  EXPECT_TRUE(rgb.ColorProfile().IsEmpty());
  EXPECT_EQ(std::memcmp(rgb.Scanline(0), plain.Scanline(0), std::size(kColours)), 0);
  // CMYK with its profile to RGB: the managed transform, not the formula.
  const TVXColorProfile cmyk = TVXColorProfile::FromICC(CMYKProfile());
  ASSERT_EQ(cmyk.Model(), TVXColorModel::CMYK);
  TVXBitmap k(3, 1, vxCMYK, 0);
  const std::uint8_t ink[3][4] = {{255, 255, 255, 255}, {0, 255, 255, 255}, {128, 200, 60, 230}};  // inverted
  std::memcpy(k.Scanline(0), ink, sizeof ink);
  k.SetColorProfile(cmyk);
  TVXBitmap formula(&k);
  formula.SetColorProfile({});
  formula.SetPixelFormat(vx24RGB);
  const TVXColorTransform* xf = cmyk.ToSRGB(TVXSampleLayout::CMYK8, TVXSampleLayout::BGR8);
  ASSERT_NE(xf, nullptr);
  std::uint8_t want[9];
  xf->Apply(ink, want, 3);
  k.SetPixelFormat(vx24RGB);
  EXPECT_TRUE(k.ColorProfile().IsEmpty());
  EXPECT_EQ(std::memcmp(k.Scanline(0), want, 9), 0);
  EXPECT_NEAR(k.Scanline(0)[0], 255, 2) << "no ink is white";
  EXPECT_NE(std::memcmp(k.Scanline(0), formula.Scanline(0), 9), 0);
}

// One transform serves the rows of several threads at once.
TEST(ColorProfile, TransformsRunOnSeveralThreads) {
  const TVXColorProfile p = TVXColorProfile::FromICC(RGBProfile(kAdobeRGB, 2.2, "Adobe"));
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint8_t>> out(8, std::vector<std::uint8_t>(3 * 4096));
  std::vector<std::uint8_t> in(3 * 4096);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 7);
  for (auto& o : out)
    threads.emplace_back([&] { p.ToSRGB(TVXSampleLayout::BGR8, TVXSampleLayout::BGR8)->Apply(in.data(), o.data(), 4096); });
  for (auto& t : threads) t.join();
  for (const auto& o : out) EXPECT_EQ(o, out[0]);
}

// The tables that serve 8-bit matrix/curve profiles agree with Little CMS's own transform.
TEST(ColorProfile, TablesAgreeWithLittleCMS) {
  for (const auto& bytes : {RGBProfile(kAdobeRGB, 2.2, "Adobe"), DisplayP3(), RGBProfile(kSRGB, 1.0, "linear")}) {
    const TVXColorProfile p = TVXColorProfile::FromICC(bytes);
    const TVXColorTransform* xf = p.ToSRGB(TVXSampleLayout::BGR8, TVXSampleLayout::BGR8);
    ASSERT_NE(xf, nullptr);
    EXPECT_TRUE(xf->UsesTables());
    cmsHPROFILE in = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())), out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM ref = cmsCreateTransform(in, TYPE_BGR_8, out, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    std::vector<std::uint8_t> grid;
    for (int b = 0; b < 256; b += 5)
      for (int g = 0; g < 256; g += 5)
        for (int r = 0; r < 256; r += 5) grid.insert(grid.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
    std::vector<std::uint8_t> a(grid.size()), want(grid.size());
    xf->Apply(grid.data(), a.data(), grid.size() / 3);
    cmsDoTransform(ref, grid.data(), want.data(), cmsUInt32Number(grid.size() / 3));
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - want[i]));
    EXPECT_LE(worst, 1);
    cmsDeleteTransform(ref);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
  }
}
