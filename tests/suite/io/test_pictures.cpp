// The suite's picture classes and their registration with the platform's picture registry.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/dib.h"
#include "platform/core/graphic.h"
#include "suite/io/pictures.h"
#include "suite/io/vistrelio.h"
#include "tests/suite/color_test_profiles.h"
#include "tests/suite/io/io_test_util.h"

namespace {

// Registers for one test and unregisters afterwards, whatever the test did.
class PictureRegistration : public ::testing::Test {
protected:
  void SetUp() override { RegisterPictureFormats(); }
  void TearDown() override { UnregisterPictureFormats(); }
};

// The filter entries (separated by ";;").
std::vector<std::string> Entries(const std::string& filter) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The <= lets an empty filter give one empty entry, and a trailing separator a last empty one.
  // For "a;;b" the first pass finds the separator at 1 and the next starts at 3.
  while (start <= filter.size()) {
    const std::size_t end = filter.find(";;", start);
    out.push_back(filter.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

}  // namespace

TEST_F(PictureRegistration, FilterListsEveryFormatInRegistrationOrderAfterTheAllEntry) {
  const std::string kRaw =
      "*.crw *.cr2 *.cr3 *.dng *.nef *.raw *.raf *.x3f *.orf *.srf *.mrw *.dcr *.bay *.pef *.sr2 *.arw *.kdc *.mef "
      "*.3fr *.k25 *.erf *.cam *.cs1 *.dc2 *.dcs *.fff *.mdc *.mos *.nrw *.ptx *.pxn *.rdc *.rw2 *.rwl *.iiq *.srw";
  const std::vector<std::string> entries = Entries(GraphicFilter(TGraphic::ClassRec()));
  const std::vector<std::string> expected = {
      "All pictures (*.bmp *.tif *.tiff *.fax *.g3n *.g3f *.gif *.jpg *.jpeg *.jpe *.pcx *.dib *.rle *.png *.tga "
      "*.targa *.vda *.icb *.vst *.pix *.pxm *.ppm *.pgm *.pbm *.jp2 *.j2k *.jpc *.j2c *.psd *.vxn " + kRaw +
          " *.webp *.heic *.heif *.hif *.avif)",
      "Bitmaps (*.bmp)",
      "TIFF Image (*.tif *.tiff *.fax *.g3n *.g3f)",
      "GIF Image (*.gif)",
      "JPEG Image (*.jpg *.jpeg *.jpe)",
      "PaintBrush (*.pcx)",
      "Windows Bitmap (*.dib *.rle)",
      "Portable Network Graphics (*.png)",
      "Targa Image (*.tga *.targa *.vda *.icb *.vst *.pix)",
      "Portable Pixmap, Greymap, Bitmap (*.pxm *.ppm *.pgm *.pbm)",
      "JPEG2000 (*.jp2)",
      "JPEG2000 Code Stream (*.j2k *.jpc *.j2c)",
      "Adobe PSD (*.psd)",
      "Vistrel Image (*.vxn)",
      // Formats added after the first table follow it, so a phone's or a camera's photo is listed.
      "Camera Raw Image (" + kRaw + ")",
      "WebP Image (*.webp)",
      "HEIF Image (*.heic *.heif *.hif *.avif)"};
  EXPECT_EQ(entries, expected);
  // Only the suite's own classes, when asked for their base class.
  EXPECT_EQ(Entries(GraphicFilter(TVXGraphicBase::ClassRec())).size(), expected.size() - 1);
}

TEST_F(PictureRegistration, ExtensionsMapToTheirClassesAndBmpStaysWithThePlatform) {
  EXPECT_EQ(TPicture::ClassForExtension(".JPG"), TVXJpegImage::ClassRec());
  EXPECT_EQ(TPicture::ClassForExtension("g3f"), TVXTIFFImage::ClassRec());
  EXPECT_EQ(TPicture::ClassForExtension("pix"), TVXTGAImage::ClassRec());
  EXPECT_EQ(TPicture::ClassForExtension("bmp"), TBitmap::ClassRec());
  EXPECT_EQ(TPicture::ClassForExtension("pdf"), nullptr);  // no PDF plug-in
  EXPECT_EQ(TPicture::ClassForExtension("heic"), TVXHEIFImage::ClassRec());
  EXPECT_EQ(TPicture::ClassForExtension("AVIF"), TVXHEIFImage::ClassRec());
  EXPECT_EQ(TPicture::ClassForExtension("webp"), TVXWebPImage::ClassRec());
  EXPECT_EQ(TPicture::ClassForExtension("dng"), TVXRawImage::ClassRec());
  EXPECT_STREQ(TVXNativeImage::ClassRec()->ClassName, "TVXNativeImage");
  EXPECT_TRUE(TVXPNGImage::ClassRec()->InheritsFrom(TGraphic::ClassRec()));
  // Registering again replaces, it does not duplicate.
  const std::size_t before = TPicture::Formats().size();
  RegisterPictureFormats();
  EXPECT_EQ(TPicture::Formats().size(), before);
}

TEST(PictureUnregistration, LeavesOnlyThePlatformsOwnFormatsAndNeverRaises) {
  // A plain TEST without the fixture, because registering and unregistering are themselves under
  // test here.
  RegisterPictureFormats();
  UnregisterPictureFormats();
  UnregisterPictureFormats();  // nothing left to remove
  EXPECT_EQ(GraphicFilter(TGraphic::ClassRec()), "All pictures (*.bmp);;Bitmaps (*.bmp)");
}

TEST(PictureClasses, SaveAndLoadThroughTheirFormatCode) {
  TVXPNGImage png;
  png.VXBitmap()->Allocate(5, 3, vx24RGB, double(RGBColor(10, 200, 30)));
  TMemoryStream stream;
  png.SaveToStream(stream);
  ASSERT_GT(stream.Size(), 8);

  auto loaded = TVXPNGImage::ClassRec()->Create();
  stream.SetPosition(0);
  loaded->LoadFromStream(stream);
  EXPECT_EQ(loaded->Width(), 5);
  EXPECT_EQ(loaded->Height(), 3);
  EXPECT_FALSE(loaded->Empty());

  // A format added after the first table goes through its class the same way (what the
  // dialogs' preview pane draws of a WebP).
  TVXWebPImage webp;
  webp.VXBitmap()->Allocate(5, 3, vx24RGB, double(RGBColor(10, 200, 30)));
  TMemoryStream webpStream;
  webp.SaveToStream(webpStream);
  auto webpLoaded = TVXWebPImage::ClassRec()->Create();
  webpStream.SetPosition(0);
  webpLoaded->LoadFromStream(webpStream);
  EXPECT_EQ(webpLoaded->Width(), 5);

  // The same bytes are no JPEG: the failure reaches the caller instead of an empty picture.
  TVXJpegImage jpeg;
  stream.SetPosition(0);
  EXPECT_THROW(jpeg.LoadFromStream(stream), Exception);
}

TEST(PictureClasses, AssignFromThePlatformBitmapConvertsAllButOneAnd24Bit) {
  struct Case {
    int bits;
    TVXPixelFormat expected;
  };
  // Only 1-bit and 24-bit pictures keep their depth. The 8-bit and 32-bit ones both arrive as
  // vx24RGB, so a palette or a fourth byte per pixel is not carried over as such.
  for (const Case c : {Case{1, vx1g}, Case{8, vx24RGB}, Case{24, vx24RGB}, Case{32, vx24RGB}}) {
    TBitmap platform;
    ASSERT_TRUE(platform.DIB().SetSize(4, 2, c.bits));
    TVXBMPImage picture;
    picture.Assign(&platform);
    EXPECT_EQ(picture.VXBitmap()->PixelFormat(), c.expected) << c.bits << " bits";
    EXPECT_EQ(picture.Width(), 4);
  }
  // And back, and between two classes of the family.
  TVXGIFImage gif;
  gif.VXBitmap()->Allocate(6, 7, vx24RGB, 0.0);
  TBitmap platform;
  // The target here is the platform's class, so this covers the opposite direction to the loop
  // above. Only the dimensions are compared, not the pixels.
  platform.Assign(&gif);
  EXPECT_EQ(platform.Width(), 6);
  TVXTIFFImage tiff;
  tiff.Assign(&gif);
  EXPECT_EQ(tiff.Height(), 7);
}

// What the picture dialogs' preview draws of a phone photo: upright, and its colours through
// its profile to the sRGB of the canvas.
TEST(PictureClasses, APhotoIsReadUprightAndDrawnThroughItsProfile) {
  iotest::TempDir dir;
  const std::string file = dir / "phone.jpg";
  {
    // Stored 40 x 20 lying on its side (EXIF orientation 6): the left half becomes the top.
    TVXBitmap b;
    b.Allocate(40, 20, vx24RGB, double(RGBColor(40, 190, 60)));
    for (int y = 0; y < 20; ++y)
      for (int x = 20; x < 40; ++x) {
        std::uint8_t* p = b.Scanline(y) + 3 * x;
        p[0] = 200, p[1] = 60, p[2] = 30;  // blue, green, red
      }
    b.SetColorProfile(TVXColorProfile::FromICC(colortest::DisplayP3()));
    TVistrelIO io(&b);
    io.Params().EXIF_Data = iotest::ExifWithOrientation(6);
    io.Params().JPEG_Quality = 100;
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
  }
  TVXJpegImage picture;
  picture.LoadFromFile(file);
  ASSERT_EQ(picture.Width(), 20);
  ASSERT_EQ(picture.Height(), 40);
  TDIBitmap dib;
  ASSERT_TRUE(dib.SetSize(20, 40, 24));
  picture.Draw(dib.Canvas(), TRect{0, 0, 20, 40});
  const struct { int y; std::array<double, 3> stored; } halves[] = {{10, {40, 190, 60}}, {30, {30, 60, 200}}};
  for (const auto& h : halves) {
    SCOPED_TRACE(h.y);
    const auto want = colortest::ToSRGB(colortest::kDisplayP3, 0, h.stored);
    const TColor got = dib.Canvas().GetPixel(10, h.y);
    EXPECT_NEAR(GetRValue(got), want[0], 3);
    EXPECT_NEAR(GetGValue(got), want[1], 3);
    EXPECT_NEAR(GetBValue(got), want[2], 3);
  }
}
