// What the view and the thumbnail card show of photos made by other programs: profiled JPEGs
// (Adobe RGB and ProPhoto from colord-data, a Display P3 profile built here, a CMYK profile
// built here) rendered against Little CMS's own tools, and the eight EXIF orientations
// (ImageMagick and exiftool) shown upright and saved upright with orientation 1. Skipped when
// a program or package is missing; scripts/setup installs them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "suite/view/vistrelview.h"
#include "suite/view/vxxHelperFunctions_view.h"
#include "tests/suite/color_test_profiles.h"
#include "tests/suite/external_tools.h"
#include "tests/suite/io/io_test_util.h"
#include "view_test_util.h"

using exttest::Ok;
using exttest::Q;
using exttest::Sh;

namespace {

class ViewColor : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    if (!exttest::Have({"convert", "identify", "jpgicc", "tificc", "djpeg", "exiftool"}))
      GTEST_SKIP() << "needs ImageMagick, liblcms2-utils, libjpeg-turbo-progs and exiftool";
    // A smooth photograph-like picture (fractal plasma, blurred), sRGB.
    src = dir / "src.jpg";
    ASSERT_TRUE(Ok("convert -size 240x160 -seed 7 plasma:fractal -blur 0x2 -quality 97 " + Q(src)));
  }
  std::string P(const std::string& name) const { return dir / name; }

  // The view's rendering of file at 100 %, the view the size of the image.
  QImage Rendered(const std::string& file, TVistrelView& view) {
    view.SetBorderStyle(bsNone);
    view.SetScrollBars(ssNone);
    EXPECT_TRUE(view.IO()->LoadFromFile(file, true)) << view.IO()->LastError();
    view.resize(view.VXBitmap()->Width(), view.VXBitmap()->Height());
    view.SetZoom(100);
    return view.grab().toImage();
  }

  iotest::TempDir dir;
  std::string src;
};

struct Diff {
  int max = 0;
  double mean = 0;
};

// Rendered pixels against a bitmap (vx24RGB), over the rectangle x0..x1 x y0..y1.
Diff Compare(const QImage& img, TVXBitmap& ref, int x0, int y0, int x1, int y1) {
  Diff d;
  double sum = 0;
  long n = 0;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* r = ref.Scanline(y);
    for (int x = x0; x < x1; ++x) {
      const QRgb q = img.pixel(x, y);
      const int e[3] = {std::abs(qBlue(q) - r[3 * x]), std::abs(qGreen(q) - r[3 * x + 1]), std::abs(qRed(q) - r[3 * x + 2])};
      for (int c : e) {
        d.max = std::max(d.max, c);
        sum += c;
        ++n;
      }
    }
  }
  d.mean = n ? sum / double(n) : 0;
  return d;
}

std::unique_ptr<TVXBitmap> LoadPlain(const std::string& file) {
  auto b = std::make_unique<TVXBitmap>();
  TVistrelIO io(b.get());
  EXPECT_TRUE(io.LoadFromFile(file, true)) << file;
  if (b->PixelFormat() != vx24RGB) b->SetPixelFormat(vx24RGB);
  return b;
}

}  // namespace

// A photo converted into a wide-gamut space by jpgicc, its profile embedded: the view shows
// what Little CMS's tools make of it, within one level: against tificc on the same decoded
// samples, and against jpgicc's own sRGB JPEG (quality 100).
TEST_F(ViewColor, ProfiledPhotosRenderAsLittleCMSConvertsThem) {
  const std::string p3 = P("p3.icc");
  iotest::WriteAll(p3, colortest::DisplayP3());
  struct Case {
    const char* Name;
    std::string Profile;
  };
  std::vector<Case> cases = {{"Display P3", p3}};
  if (!exttest::AdobeRGBProfile().empty()) cases.push_back({"Adobe RGB", exttest::AdobeRGBProfile().string()});
  if (!exttest::ProPhotoProfile().empty()) cases.push_back({"ProPhoto", exttest::ProPhotoProfile().string()});
  ASSERT_GE(cases.size(), 2u) << "colord-data's profiles";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string photo = P("photo.jpg"), ppm = P("photo.ppm"), tagged = P("tagged.tif"), ref = P("ref.tif"),
                      refJpeg = P("ref.jpg");
    ASSERT_TRUE(Ok("jpgicc -q97 -o" + Q(c.Profile) + " -e " + Q(src) + " " + Q(photo)));
    // The reference: the same decoded samples with the same profile, converted by tificc.
    ASSERT_TRUE(Ok("djpeg -pnm -outfile " + Q(ppm) + " " + Q(photo)));
    ASSERT_TRUE(Ok("convert " + Q(ppm) + " -profile " + Q(c.Profile) + " " + Q(tagged)));
    ASSERT_TRUE(Ok("tificc " + Q(tagged) + " " + Q(ref)));
    ASSERT_TRUE(Ok("jpgicc -q100 " + Q(photo) + " " + Q(refJpeg)));

    TVistrelView view;
    const QImage img = Rendered(photo, view);
    EXPECT_FALSE(view.VXBitmap()->ColorProfile().IsSRGB());
    auto exact = LoadPlain(ref);
    ASSERT_EQ(exact->Width(), img.width());
    const Diff d = Compare(img, *exact, 0, 0, img.width(), img.height());
    EXPECT_LE(d.max, 1) << "mean " << d.mean;
    auto viaJpeg = LoadPlain(refJpeg);
    const Diff j = Compare(img, *viaJpeg, 0, 0, img.width(), img.height());
    EXPECT_LE(j.max, 1) << "mean " << j.mean;
    // The samples themselves are as stored: unchanged by showing them.
    auto stored = LoadPlain(photo);
    EXPECT_GT(Compare(img, *stored, 0, 0, img.width(), img.height()).max, 4);

    // The card: built from the samples as stored (its profile kept), rendered through the
    // profile's transform, frame and shadow included.
    TVXBitmap card(view.VXBitmap());
    BuildThumbnailCard(&card, 640, 480, true, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
    EXPECT_TRUE(card.ColorProfile() == view.VXBitmap()->ColorProfile());
    TVistrelView thumb;
    thumb.SetBorderStyle(bsNone);
    thumb.SetScrollBars(ssNone);
    thumb.Assign(&card);
    thumb.resize(card.Width(), card.Height());
    const QImage shot = thumb.grab().toImage();
    TVXBitmap shown(&card);
    ConvertToSRGB(shown);
    EXPECT_LE(Compare(shot, shown, 0, 0, card.Width(), card.Height()).max, 1);
    // Against the card of tificc's image: the shadow's blend darkens the card's pixels by a
    // level in the image's own space, which a wide space spreads over a few levels of sRGB.
    TVXBitmap refCard(exact.get());
    BuildThumbnailCard(&refCard, 640, 480, true, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
    EXPECT_LE(Compare(shot, refCard, 1, 1, 611, 407).max, 8);
  }
}

// A CMYK separation with its profile embedded (jpgicc, a printer profile built here) is shown
// and converted through that profile.
TEST_F(ViewColor, CMYKWithAProfileRendersThroughIt) {
  const std::string cmyk = P("cmyk.icc"), sep = P("sep.jpg"), ref = P("ref.jpg");
  iotest::WriteAll(cmyk, colortest::CMYKProfile());
  ASSERT_TRUE(Ok("jpgicc -q100 -o" + Q(cmyk) + " -e " + Q(src) + " " + Q(sep)));
  ASSERT_TRUE(Ok("jpgicc -q100 " + Q(sep) + " " + Q(ref)));
  TVistrelView view;
  const QImage img = Rendered(sep, view);
  ASSERT_EQ(view.VXBitmap()->PixelFormat(), vxCMYK);
  EXPECT_EQ(view.VXBitmap()->ColorProfile().Model(), TVXColorModel::CMYK);
  auto want = LoadPlain(ref);
  const Diff d = Compare(img, *want, 0, 0, img.width(), img.height());
  EXPECT_LE(d.max, 1) << "mean " << d.mean;
  // The conversion the filters get is the same one.
  TVXBitmap rgb(view.VXBitmap());
  rgb.SetPixelFormat(vx24RGB);
  EXPECT_TRUE(rgb.ColorProfile().IsEmpty());
  EXPECT_LE(Compare(img, rgb, 0, 0, img.width(), img.height()).max, 0);
}

// Each EXIF orientation, written by exiftool on a picture that ImageMagick stored turned the
// other way: the view and the card show it upright, and a save writes upright pixels marked 1.
TEST_F(ViewColor, EveryOrientationIsShownAndSavedUpright) {
  // 60 x 40, four flat quadrants: red, green / blue, white.
  const std::string upright = P("upright.png");
  ASSERT_TRUE(Ok("convert -size 30x20 xc:red -size 30x20 xc:lime +append \\( -size 30x20 xc:blue -size 30x20 "
                 "xc:white +append \\) -append " + Q(upright)));
  const TColor quadrant[4] = {clRed, clLime, clBlue, clWhite};
  auto near = [](QRgb q, TColor c) {
    return std::abs(qRed(q) - int(GetRValue(c))) < 40 && std::abs(qGreen(q) - int(GetGValue(c))) < 40 &&
           std::abs(qBlue(q) - int(GetBValue(c))) < 40;
  };
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string file = P("o" + std::to_string(o) + ".jpg"), saved = P("s" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(Ok("convert " + Q(upright) + " " + exttest::StoreForOrientation(o) + " -quality 95 " + Q(file)));
    ASSERT_TRUE(Ok("exiftool -q -n -overwrite_original -Orientation=" + std::to_string(o) + " " + Q(file)));
    TVistrelView view;
    const QImage img = Rendered(file, view);
    ASSERT_EQ(img.width(), 60);
    ASSERT_EQ(img.height(), 40);
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(near(img.pixel(15 + 30 * (q % 2), 10 + 20 * (q / 2)), quadrant[q])) << q;
    // ImageMagick's own upright reading gives the same pixels.
    auto im = std::make_unique<TVXBitmap>();
    ASSERT_TRUE(Ok("convert " + Q(file) + " -auto-orient " + Q(P("im.ppm"))));
    im = LoadPlain(P("im.ppm"));
    EXPECT_LE(Compare(img, *im, 0, 0, 60, 40).max, 1);
    // The card is landscape, red at its top left.
    TVXBitmap card(view.VXBitmap());
    BuildThumbnailCard(&card, 640, 480, true, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
    EXPECT_EQ(card.Width(), 612 + 28);
    EXPECT_EQ(card.Height(), 408 + 28);
    EXPECT_EQ(PixelColor(card, 100, 100), PixelColor(card, 200, 150));
    EXPECT_TRUE(near(qRgb(GetRValue(PixelColor(card, 100, 100)), GetGValue(PixelColor(card, 100, 100)),
                          GetBValue(PixelColor(card, 100, 100))),
                     clRed));
    // Saved as the application saves: upright, orientation 1.
    view.IO()->SaveToFile(saved, 0);
    ASSERT_FALSE(view.IO()->Aborting()) << view.IO()->LastError();
    EXPECT_EQ(exttest::Trim(Sh("exiftool -s3 -n -Orientation " + Q(saved))), "1");
    EXPECT_EQ(exttest::Trim(Sh("identify -format %wx%h " + Q(saved))), "60x40");
  }
}
