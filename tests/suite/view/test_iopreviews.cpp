// The save options dialog: defaults, control changes, the TIFF interlocks, OK / Apply /
// Cancel, page changes, the previews and their sizes, and DoPreviews around it.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>

#include "../color_test_profiles.h"
#include "../io/codec_test_util.h"
#include "../io/io_test_util.h"
#include "suite/bitmap/quantize.h"
#include "suite/io/formats.h"
#include "suite/view/iopreviews.h"
#include "suite/view/iopreviews_pages.h"
#include "suite/view/vistrelview.h"
#include "view_test_util.h"

namespace {

using iotest::TempDir;
namespace fs = std::filesystem;

// A photograph of another project, when one is installed.
std::string FindPhoto() {
  // The candidates are tried in this order and the first one present wins, so the picture a test
  // loads depends on the machine. Tests that use it should check properties that hold for an
  // ordinary photograph, not exact pixels.
  for (const char* p : {"/usr/lib/python3/dist-packages/skimage/data/chelsea.png",
                        "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                        "/usr/lib/python3/dist-packages/skimage/data/rocket.jpg"}) {
    // The overload with an error code reports a path that cannot be examined as false instead of
    // throwing, so the loop simply goes on to the next candidate.
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  // An empty string means that no photograph was found; the two tests that ask for one then skip
  // themselves instead of failing.
  return {};
}

// A smooth colour gradient with some structure (many colours, no palette fits).
void Gradient(TVXBitmap& b, int w, int h) {
  // A failed ASSERT returns from this helper only, which is why the helper is void; the calling
  // test goes on with whatever the bitmap holds then.
  ASSERT_TRUE(b.Allocate(w, h, vx24RGB));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // The first column gets 0 and the last 255: with w = 64, x = 1 gives 255 / 63 = 4 and x = 63
      // gives 255. For a width of 1 the max() keeps the divisor at 1 instead of 0, and the single
      // column gets 0.
      r[3 * x] = std::uint8_t(x * 255 / std::max(1, w - 1));
      r[3 * x + 1] = std::uint8_t(y * 255 / std::max(1, h - 1));
      // This channel wraps at 256 instead of being scaled, which puts sharp edges into the smooth
      // ramps: in row 0, x = 36 gives 252 and x = 37 gives 259 & 255 = 3.
      r[3 * x + 2] = std::uint8_t((x * 7 + y * 3) & 0xFF);
    }
  }
}

// Each test gets a fresh view with a 64 x 48 gradient in it, and opens the options dialog on that
// view's IO in one of two ways. Dialog() and Previewed() build the form directly, without an event
// loop, for looking at its controls. DoPreviews() goes through the IO as an application would,
// where the dialog runs until a script closes it.
class IOPreviewsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The expected texts contain English separators, such as "9,216 bytes" and "0.5", so the
    // default locale is pinned before a dialog formats or reads a number.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // These settings belong to the process and outlive a dialog: the smallest PDF margin and the
    // remembered dialog position are among them. Without the reset, a test that changes them would
    // alter the outcome of those that follow in the same run.
    VXPreviewsGlobals() = TVXPreviewsGlobals();
    host = std::make_unique<TVistrelView>();
    host->resize(200, 150);
    // Several tests count on these dimensions: the width of 64 is compared with the preview's, and
    // 64 x 3 bytes x 48 rows gives the 9,216 bytes expected as the original size.
    Gradient(*host->VXBitmap(), 64, 48);
    host->Update();
  }

  TVistrelIO& IO() { return *host->IO(); }

  // A dialog set up as DoPreviews sets it up.
  std::unique_ptr<TfIOPreviews> Dialog(TPreviewParams pages, bool simplified = true) {
    // The setup holds plain pointers into the host: the dialog works on the IO's own parameters
    // and bitmap. Options that should show in the dialog must therefore be put into IO().Params()
    // before this is called.
    TVXPreviewsSetup s;
    s.IO = &IO();
    s.Params = &IO().Params();
    s.Bitmap = host->VXBitmap();
    s.View = host.get();
    s.PixelFormat = host->VXBitmap()->PixelFormat();
    s.Simplified = simplified;
    s.ApplyButton = true;
    auto d = std::make_unique<TfIOPreviews>(s);
    // The pages are chosen before Activate(). The check is an EXPECT because this function returns
    // a value, and an ASSERT can only be used where a plain return is allowed.
    EXPECT_TRUE(d->SetPreviewParams(pages));
    d->Activate();
    return d;
  }

  // A dialog with every page, on page with its options chosen, its preview made.
  std::unique_ptr<TfIOPreviews> Previewed(TPreviewParam page, const std::function<void(TfIOPreviews&)>& choose) {
    // The full form is used here, so choose can work on controls that the simplified form hides.
    // UpdatePreview() is called directly, so the result is there on return without waiting for the
    // lock's timer.
    auto d = Dialog({ppALL}, false);
    d->SetActivePage(page);
    choose(*d);
    d->UpdatePreview();
    return d;
  }

  // Runs DoPreviews with script acting on the dialog once it is on the screen.
  bool DoPreviews(TPreviewParams pp, std::function<void(TfIOPreviews&)> script) {
    // The handler replaces any OnIOPreview set earlier and stays assigned after the call, so a
    // test that needs a handler of its own has to call IO().DoPreviews() instead of this helper.
    IO().OnIOPreview = [script](TObject*, TObject* dlg) {
      auto* d = dynamic_cast<TfIOPreviews*>(dlg);
      ASSERT_NE(d, nullptr);
      // The handler runs before the dialog's event loop, so acting on the form here would be too
      // early. A zero timer puts the script into that loop. With d as its context the call is
      // dropped if the dialog is destroyed first.
      QTimer::singleShot(0, d, [d, script] { script(*d); });
    };
    // This returns once the script has closed the dialog: true after OK, false after Cancel. A
    // script that leaves without clicking either button keeps the test waiting here.
    return IO().DoPreviews(pp);
  }

  // The host has to outlive the dialogs, whose source view borrows its bitmap. That holds because
  // the dialogs are locals of the test bodies, gone before the fixture is destroyed.
  std::unique_ptr<TVistrelView> host;
};

// ---------------------------------------------------------------- size texts

TEST(IOPreviewsSizes, TextsAtTheirBoundaries) {
  // This is a plain TEST without the fixture, so SetUp() does not run and the locale has to be
  // pinned here.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  constexpr std::int64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
  // Each limit is tested on both sides. The uncompressed text changes to whole KB at 100 KB and
  // stays there; the compressed one uses KB from 1,024 bytes, MB from 10 MB and GB from 1 GB. KB
  // are cut off, so 102,399 / 1,024 = 99.99 reads "99 KB". MB and GB are rounded to two decimals:
  // 123,456,789 / 1,048,576 = 117.737 reads "117.74 MB", and one byte under 1 GB reads "1024 MB".
  const struct { std::int64_t bytes; const char* uncompressed; const char* compressed; } cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1023, "1,023 bytes", "1,023 bytes"},
      {1024, "1,024 bytes", "1 KB"},
      {102399, "102,399 bytes", "99 KB"},
      {102400, "100 KB", "100 KB"},
      {10 * MiB - 1, "10,239 KB", "10,239 KB"},
      {10 * MiB, "10,240 KB", "10 MB"},
      {10 * MiB + MiB / 2, "10,752 KB", "10.5 MB"},
      {123456789, "120,563 KB", "117.74 MB"},
      {GiB - 1, "1,048,575 KB", "1024 MB"},
      {GiB, "1,048,576 KB", "1 GB"},
      {GiB + GiB / 4, "1,310,720 KB", "1.25 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IOPreviewsUncompressedSizeText(c.bytes), c.uncompressed);
    EXPECT_EQ(IOPreviewsCompressedSizeText(c.bytes), c.compressed);
  }
}

// ---------------------------------------------------------------- the form

TEST_F(IOPreviewsTest, DefaultsShownForNewParameters) {
  // The simplified form is enough here, since hidden controls are filled as well: the TIFF
  // photometric box is read below although this form does not show it.
  auto d = Dialog({ppALL});
  const struct { TPreviewParam page; std::function<void(TfIOPreviews&)> check; } cases[] = {
      {ppJPEG, [](TfIOPreviews& f) {
         EXPECT_EQ(f.edJPEGQuality->text(), "80");
         EXPECT_EQ(f.tbJPEGQuality->value(), 80);
         EXPECT_EQ(f.cbJPEGPhotometric->currentText(), "YCbCr");
         EXPECT_EQ(f.cbJPEGDCTMethod->currentText(), "Slow");
         EXPECT_FALSE(f.chkJPEGProgressive->isChecked());
       }},
      {ppPNG, [](TfIOPreviews& f) {
         EXPECT_EQ(f.cbPNGCompression->currentText(), "5");
         EXPECT_EQ(f.cbPNGFilter->currentText(), "None");
         EXPECT_EQ(f.cbPNGColors->currentText(), "16M");
       }},
      {ppTIFF, [](TfIOPreviews& f) {
         EXPECT_EQ(f.cbTIFFCompression->currentText(), "Uncompressed");
         EXPECT_EQ(f.cbTIFFPhotometric->currentText(), "RGB");
         EXPECT_EQ(f.cbTIFFColors->currentText(), "16M");
       }},
      {ppJ2000, [](TfIOPreviews& f) { EXPECT_EQ(f.tbJ2000Rate->value(), 950); EXPECT_EQ(f.edJ2000Rate->text(), "950"); }},
      {ppBMP, [](TfIOPreviews& f) { EXPECT_EQ(f.cbBMPCompression->currentText(), "Uncompressed"); }},
      {ppPDF, [](TfIOPreviews& f) { EXPECT_EQ(f.cbPDFCompression->currentText(), "G4FAX"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.page));
    // Activating a page fills its controls from the parameters, so the one dialog can serve all
    // the cases in turn.
    d->SetActivePage(c.page);
    c.check(*d);
  }
}

// Most of what is compared here is fixed layout and wording. The TIFF colour list matters beyond
// its captions: other tests pick its entries by index, so inserting or reordering one changes what
// they choose.
TEST_F(IOPreviewsTest, FormCaptionsAndModes) {
  auto d = Dialog({ppALL});
  EXPECT_EQ(d->windowTitle(), "Parameters Preview");
  EXPECT_EQ(d->vxnSource->size(), QSize(226, 140));
  EXPECT_EQ(d->vxnPreview->size(), QSize(226, 140));
  EXPECT_EQ(d->chkLockPreview->toolTip(), "Automatically updates your preview with the changes you have selected");
  QStringList tabs;
  for (int i = 0; i < d->PageControl1->count(); ++i) tabs << d->PageControl1->tabText(i);
  EXPECT_EQ(tabs, QStringList({"JPEG", "PNG", "TIFF", "GIF", "BMP", "JPEG2000", "PDF", "WebP", "HEIF"}));
  EXPECT_EQ(d->tbJPEGQuality->pageStep(), 5);
  EXPECT_EQ(d->tbJ2000Rate->singleStep(), 10);
  EXPECT_EQ(d->tbJ2000Rate->pageStep(), 50);
  EXPECT_EQ(d->tbJ2000Rate->maximum(), 1000);
  QStringList tiffColours;
  for (int i = 0; i < d->cbTIFFColors->count(); ++i) tiffColours << d->cbTIFFColors->itemText(i);
  EXPECT_EQ(tiffColours, QStringList({"2", "16", "256", "65,536", "16M"}));

  // Simplified (the default): the further controls hidden, the page control 150 high,
  // "Colors:" under "Compression:" on the TIFF page.
  EXPECT_EQ(d->size(), QSize(580, 390));
  EXPECT_EQ(d->PageControl1->height(), 150);
  // isHidden() tells whether a control was hidden explicitly. isVisible() would be false for the
  // whole form, because this dialog is never shown.
  EXPECT_TRUE(d->grpJPEGAdvanced->isHidden());
  EXPECT_TRUE(d->cbTIFFPhotometric->isHidden());
  EXPECT_TRUE(d->edPDFTitle->isHidden());
  EXPECT_EQ(d->cbTIFFColors->x(), d->cbTIFFCompression->x());
  EXPECT_GT(d->cbTIFFColors->y(), d->cbTIFFCompression->y());

  auto full = Dialog({ppALL}, false);
  // The full form is 80 pixels higher than the simplified one, 470 against 390, at the same width.
  EXPECT_EQ(full->size(), QSize(580, 470));
  EXPECT_FALSE(full->grpJPEGAdvanced->isHidden());
  EXPECT_FALSE(full->cbTIFFPhotometric->isHidden());
  EXPECT_FALSE(full->edPDFTitle->isHidden());
  EXPECT_NE(full->cbTIFFColors->x(), full->cbTIFFCompression->x());
}

// ppAUTO stands for the page of the parameters' file type and is added to pages named beside it,
// as in the last row. The active page is that of the file type if it is among those shown,
// otherwise the first one shown: ioPNG with only JPEG and GIF offered opens JPEG. Both JPEG 2000
// types lead to the same page.
TEST_F(IOPreviewsTest, PagesShownAndActivePage) {
  const struct { TPreviewParams pp; TIOFileType type; std::vector<TPreviewParam> shown; TPreviewParam active; } cases[] = {
      {{ppPNG}, ioJPEG, {ppPNG}, ppPNG},
      {{ppALL}, ioTIFF, {ppJPEG, ppPNG, ppTIFF, ppGIF, ppBMP, ppJ2000, ppPDF, ppWebP, ppHEIF}, ppTIFF},
      {{ppAUTO}, ioHEIF, {ppHEIF}, ppHEIF},
      {{ppJPEG, ppGIF}, ioGIF, {ppJPEG, ppGIF}, ppGIF},
      {{ppJPEG, ppGIF}, ioPNG, {ppJPEG, ppGIF}, ppJPEG},
      {{ppAUTO}, ioJ2K, {ppJ2000}, ppJ2000},
      {{ppAUTO, ppBMP}, ioJP2, {ppBMP, ppJ2000}, ppJ2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pp.Bits());
    // The type has to be set before the dialog is built, because the choice of pages and of the
    // active page is made from it.
    IO().Params().FileType = c.type;
    auto d = Dialog(c.pp);
    // The loop goes through the whole set of pages, not just the wanted ones, so a page that shows
    // without having been asked for fails as well.
    for (const auto& page : d->OptionPages()) {
      const bool want = std::find(c.shown.begin(), c.shown.end(), page->Member()) != c.shown.end();
      EXPECT_EQ(d->PageVisible(page->Member()), want) << page->Title();
    }
    EXPECT_EQ(d->ActivePage(), c.active);
  }
}

TEST_F(IOPreviewsTest, SetPreviewParamsFalseOnlyForAutoAlone) {
  auto d = Dialog({ppALL});
  // PCX has no options page, so ppAUTO on its own comes to nothing and the call reports false.
  // With the type changed to JPEG the same call succeeds on the same dialog, which shows that the
  // type is read anew at each call.
  IO().Params().FileType = ioPCX;
  EXPECT_FALSE(d->SetPreviewParams({ppAUTO}));
  IO().Params().FileType = ioJPEG;
  EXPECT_TRUE(d->SetPreviewParams({ppAUTO}));
  // The set kept in pp holds the page that ppAUTO was resolved to.
  EXPECT_TRUE(d->pp.Contains(ppJPEG));
  EXPECT_TRUE(d->SetPreviewParams({ppPDF}));
  // 256 is the single bit 1 << 8, so the new set has replaced the old one: the JPEG page from the
  // call before is no longer in it.
  EXPECT_EQ(d->pp.Bits(), 256u);
}

// ---------------------------------------------------------------- control changes

TEST_F(IOPreviewsTest, ControlChangesSetTheParameters) {
  // act works the controls as a user would; check then gets the dialog's working copy of the
  // parameters and the pixel format that results from them.
  struct Case {
    const char* name;
    TPreviewParam page;
    std::function<void(TfIOPreviews&)> act;
    std::function<void(const TIOParams&, TVXPixelFormat)> check;
  };
  const Case cases[] = {
      {"jpeg quality slider", ppJPEG, [](TfIOPreviews& f) { f.tbJPEGQuality->setValue(35); },
       [](const TIOParams& p, TVXPixelFormat pf) {
         EXPECT_EQ(p.JPEG_Quality, 35);
         EXPECT_EQ(p.BitsPerSample, 8);
         EXPECT_EQ(p.SamplesPerPixel, 3);
         EXPECT_EQ(pf, vx24RGB);
       }},
      {"jpeg quality typed", ppJPEG, [](TfIOPreviews& f) { f.edJPEGQuality->clear(); QTest::keyClicks(f.edJPEGQuality, "67"); },
       [](const TIOParams& p, TVXPixelFormat) { EXPECT_EQ(p.JPEG_Quality, 67); }},
      // Once the typing ends, the edit shows the value in use instead of the text.
      {"jpeg quality not a number", ppJPEG, [](TfIOPreviews& f) {
         // Text that is no number counts as 50, not as the 80 that was there before. The Return
         // key ends the typing, and only then does the edit replace the text by the value in use.
         f.edJPEGQuality->clear();
         QTest::keyClicks(f.edJPEGQuality, "abc");
         QTest::keyClick(f.edJPEGQuality, Qt::Key_Return);
         EXPECT_EQ(f.edJPEGQuality->text().toStdString(), "50");
       },
       [](const TIOParams& p, TVXPixelFormat) { EXPECT_EQ(p.JPEG_Quality, 50); }},
      {"jpeg advanced", ppJPEG, [](TfIOPreviews& f) {
         f.cbJPEGDCTMethod->setCurrentIndex(2);
         f.cbJPEGPhotometric->setCurrentIndex(1);
         f.chkJPEGOptimalHuffman->setChecked(true);
         f.chkJPEGProgressive->setChecked(true);
         // The value starts at 0 and each click adds one, hence the 2 expected below.
         f.edJPEGSmoothing->UpButton()->click();
         f.edJPEGSmoothing->UpButton()->click();
       },
       [](const TIOParams& p, TVXPixelFormat) {
         EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_FLOAT);
         EXPECT_EQ(p.JPEG_ColorSpace, ioJPEG_GRAYLEV);
         EXPECT_TRUE(p.JPEG_OptimalHuffman);
         EXPECT_TRUE(p.JPEG_Progressive);
         EXPECT_EQ(p.JPEG_Smooth, 2);
       }},
      {"jpeg smoothing not a number", ppJPEG, [](TfIOPreviews& f) {
         // The click first raises the value to 1, so the 0 expected below shows that the letter
         // set it back, and not merely that it was never changed.
         f.edJPEGSmoothing->UpButton()->click();
         QTest::keyClicks(f.edJPEGSmoothing->Edit(), "q");
       },
       [](const TIOParams& p, TVXPixelFormat) { EXPECT_EQ(p.JPEG_Smooth, 0); }},
      {"png 2 colours", ppPNG, [](TfIOPreviews& f) { f.cbPNGColors->setCurrentIndex(0); },
       [](const TIOParams& p, TVXPixelFormat pf) { EXPECT_EQ(p.BitsPerSample, 1); EXPECT_EQ(p.SamplesPerPixel, 1); EXPECT_EQ(pf, vx1g); }},
      {"png 256 colours", ppPNG, [](TfIOPreviews& f) { f.cbPNGColors->setCurrentIndex(1); },
       [](const TIOParams& p, TVXPixelFormat pf) { EXPECT_EQ(p.BitsPerSample, 8); EXPECT_EQ(p.SamplesPerPixel, 1); EXPECT_EQ(pf, vx8p); }},
      {"png advanced", ppPNG, [](TfIOPreviews& f) {
         f.cbPNGFilter->setCurrentIndex(2);
         f.cbPNGCompression->setCurrentIndex(9);
         f.chkPNGInterlaced->setChecked(true);
         f.btnPNGBackground->ChooseColor(RGBColor(1, 2, 3));
       },
       [](const TIOParams& p, TVXPixelFormat) {
         EXPECT_EQ(p.PNG_Filter, ioPNG_FILTER_PAETH);
         EXPECT_EQ(p.PNG_Compression, 9);
         EXPECT_TRUE(p.PNG_Interlaced);
         EXPECT_EQ(p.PNG_Background, RGBColor(1, 2, 3));
       }},
      {"gif 16 colours", ppGIF, [](TfIOPreviews& f) { f.cbGIFColors->setCurrentIndex(3); },
       [](const TIOParams& p, TVXPixelFormat pf) { EXPECT_EQ(p.BitsPerSample, 4); EXPECT_EQ(p.SamplesPerPixel, 1); EXPECT_EQ(pf, vx8p); }},
      {"gif 2 colours and the rest", ppGIF, [](TfIOPreviews& f) {
         // The entries go by bits per sample: index 0 is 1 bit, and index 3 in the case above is 4
         // bits for 16 colours. Just the 2-colour entry leads to vx1g; 16 colours still use the
         // 8-bit palette format.
         f.cbGIFColors->setCurrentIndex(0);
         f.chkGIFInterlaced->setChecked(true);
         f.chkGIFTransparent->setChecked(true);
         f.btnGIFTranspColor->ChooseColor(RGBColor(9, 8, 7));
         QTest::keyClicks(f.edGIFXPos->Edit(), "12");
         f.edGIFDelay->UpButton()->click();
       },
       [](const TIOParams& p, TVXPixelFormat pf) {
         EXPECT_EQ(p.BitsPerSample, 1);
         EXPECT_EQ(pf, vx1g);
         EXPECT_TRUE(p.GIF_Interlaced);
         EXPECT_TRUE(p.GIF_FlagTranspColor);
         EXPECT_EQ(p.GIF_TranspColor, RGBColor(9, 8, 7));
         EXPECT_EQ(p.GIF_XPos, 12);
         EXPECT_EQ(p.GIF_DelayTime, 1);
       }},
      {"bmp 16 colours, rle", ppBMP, [](TfIOPreviews& f) { f.cbBMPColors->setCurrentIndex(1); f.cbBMPCompression->setCurrentIndex(1); },
       [](const TIOParams& p, TVXPixelFormat pf) { EXPECT_EQ(p.BitsPerSample, 4); EXPECT_EQ(pf, vxNull); EXPECT_EQ(p.BMP_Compression, ioBMP_RLE); }},
      {"bmp 16M 32 bit", ppBMP, [](TfIOPreviews& f) { f.cbBMPColors->setCurrentIndex(0); f.cbBMPColors->setCurrentIndex(4); },
       [](const TIOParams& p, TVXPixelFormat pf) { EXPECT_EQ(p.BitsPerSample, 8); EXPECT_EQ(p.SamplesPerPixel, 3); EXPECT_EQ(pf, vx24RGB); }},
      {"j2000 rate slider", ppJ2000, [](TfIOPreviews& f) { f.tbJ2000Rate->setValue(250); },
       [](const TIOParams& p, TVXPixelFormat) { EXPECT_DOUBLE_EQ(p.J2000_Rate, 0.25); }},
      {"j2000 rate not a number", ppJ2000, [](TfIOPreviews& f) {
         // Here the fallback for text that is no number is the upper end of the track bar, 1000,
         // which stands for a rate of 1.0. The parameter is the shown number divided by 1,000, as
         // 250 giving 0.25 shows.
         f.edJ2000Rate->clear();
         QTest::keyClicks(f.edJ2000Rate, "?");
         QTest::keyClick(f.edJ2000Rate, Qt::Key_Return);
         EXPECT_EQ(f.edJ2000Rate->text().toStdString(), "1000");
       },
       [](const TIOParams& p, TVXPixelFormat) { EXPECT_DOUBLE_EQ(p.J2000_Rate, 1.0); }},
      {"j2000 grey", ppJ2000, [](TfIOPreviews& f) { f.cbJ2000Photometric->setCurrentIndex(0); },
       [](const TIOParams& p, TVXPixelFormat pf) {
         EXPECT_EQ(p.J2000_ColorSpace, ioJ2000_GRAYLEV);
         EXPECT_EQ(p.SamplesPerPixel, 1);
         EXPECT_EQ(pf, vx8g);
       }},
      {"pdf", ppPDF, [](TfIOPreviews& f) {
         f.cbPDFPaperSize->setCurrentIndex(8);
         f.chkPDFLandscape->setChecked(true);
         f.cbPDFCompression->setCurrentIndex(4);
         f.edPDFMargins->Edit()->clear();
         QTest::keyClicks(f.edPDFMargins->Edit(), "0.5");
         QTest::keyClicks(f.edPDFTitle, "T");
       },
       [](const TIOParams& p, TVXPixelFormat) {
         EXPECT_EQ(p.PDF_PaperSize, iopLetter);
         EXPECT_EQ(p.PDF_PaperLayout, ioLandscape);
         EXPECT_EQ(p.PDF_Compression, ioPDF_JPEG);
         // The edit takes inches and the parameter holds 1/72 inch: 0.5 x 72 = 36.
         EXPECT_EQ(p.PDF_PageMargin, 36);
         EXPECT_EQ(p.PDF_Title, "T");
       }},
      {"pdf margin up-down", ppPDF, [](TfIOPreviews& f) {
         // One click adds 0.25 inch to the text in the edit, so 0.1 becomes 0.35. That times 72 is
         // 25.2, which is kept as 25.
         f.edPDFMargins->Edit()->setText("0.1");
         f.edPDFMargins->UpButton()->click();
       },
       [](const TIOParams& p, TVXPixelFormat) { EXPECT_EQ(p.PDF_PageMargin, 25); }},  // 0.35 inch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new dialog, since Apply has to start out disabled. The IO's parameters
    // stay at their defaults throughout, because no case presses OK or Apply.
    auto d = Dialog({ppALL});
    d->SetActivePage(c.page);
    EXPECT_FALSE(d->btnApply->isEnabled());
    c.act(*d);
    c.check(d->CurrentParams, d->ResultPixelFormat());
    // A case must really change a value to enable Apply. That is why the 32-bit BMP case selects 2
    // colours first: going straight to "16M (32bit)" would set what the default already has.
    // Returning to the starting values afterwards does not disable the button again.
    EXPECT_TRUE(d->btnApply->isEnabled());
  }
}

TEST_F(IOPreviewsTest, MarginDownStopsAtTheMinimum) {
  // The limit is in inches and set before the dialog is made; the next SetUp() puts it back.
  VXPreviewsGlobals().PDFMarginMinimum = 0.125;
  auto d = Dialog({ppPDF});
  d->edPDFMargins->Edit()->setText("0.2");
  // A whole step down from 0.2 would be 0.2 - 0.25, below zero, so the value stops at the minimum
  // of 0.125. That times 72 is the 9 expected below.
  d->edPDFMargins->DownButton()->click();
  EXPECT_EQ(d->edPDFMargins->Text(), "0.125");
  EXPECT_EQ(d->CurrentParams.PDF_PageMargin, 9);
}

// The three boxes of the TIFF page depend on each other: choosing in one may move the other two,
// so that they describe a combination that can be written. Each case gives a starting state, one
// choice, and the state of all three boxes with the samples and bits that follow. For example, G4
// Fax chosen on a 16M RGB image moves the colours to "2" and the interpretation to Black, with 1
// sample of 1 bit.
TEST_F(IOPreviewsTest, TIFFInterlocks) {
  enum { Colors, Compression, Photometric };
  struct Case {
    const char* name;
    int startComp, startColours, startPhot;
    int control, choice;
    int comp, colours, phot;   // combo indexes afterwards
    int spp, bps;
  };
  // Compression: 0 Uncompressed, 1 CCITT1D, 4 G4 Fax, 5 LZW, 6 JPEG. Colours: 0 "2", 1 "16",
  // 2 "256", 3 "65,536", 4 "16M". Photometric: 0 White, 1 Black, 2 RGB, 3 palette, 4 mask, 5 CMYK, 6 YCbCr, 7 Lab.
  const Case cases[] = {
      {"fax forces 2 colours and BlackIsZero", 0, 4, 2, Compression, 4, 4, 0, 1, 1, 1},
      {"CCITT1D likewise", 5, 2, 3, Compression, 1, 1, 0, 1, 1, 1},
      {"JPEG forces 16M and YCbCr", 0, 0, 1, Compression, 6, 6, 4, 6, 3, 8},
      {"LZW leaves colours", 0, 2, 3, Compression, 5, 5, 2, 3, 1, 8},
      {"more colours end fax", 4, 0, 1, Colors, 2, 0, 2, 1, 1, 8},
      {"16 colours end JPEG, palette", 6, 4, 6, Colors, 1, 0, 1, 3, 1, 4},
      {"65,536 ends JPEG, BlackIsZero", 6, 4, 6, Colors, 3, 0, 3, 1, 1, 16},
      {"256 keeps JPEG, RGB becomes palette", 6, 4, 2, Colors, 2, 6, 2, 3, 1, 8},
      {"256 keeps a grey interpretation", 0, 4, 0, Colors, 2, 0, 2, 0, 1, 8},
      {"2 colours: BlackIsZero unless grey", 0, 4, 2, Colors, 0, 0, 0, 1, 1, 1},
      {"2 colours keep WhiteIsZero", 0, 2, 0, Colors, 0, 0, 0, 0, 1, 1},
      {"16M keeps fax off and RGB", 0, 2, 3, Colors, 4, 0, 4, 3, 3, 8},
      {"grey keeps 2", 4, 0, 1, Photometric, 0, 4, 0, 0, 1, 1},
      {"grey turns 16M into 256", 0, 4, 2, Photometric, 1, 0, 2, 1, 1, 8},
      {"RGB forces 16M, ends fax", 4, 0, 1, Photometric, 2, 0, 4, 2, 3, 8},
      {"palette forces 256", 0, 4, 2, Photometric, 3, 0, 2, 3, 1, 8},
      {"CMYK: 16M shown, 4 x 8", 0, 2, 3, Photometric, 5, 0, 4, 5, 4, 8},
      {"CIELab forces 16M", 0, 0, 1, Photometric, 7, 0, 4, 7, 3, 8},
      {"mask leaves colours", 0, 2, 3, Photometric, 4, 0, 2, 4, 1, 8},
  };
  auto d = Dialog({ppTIFF}, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With signals blocked the starting state can be set box by box. Otherwise each assignment
    // would run the interlocks and move the boxes already set.
    for (QComboBox* b : {d->cbTIFFCompression, d->cbTIFFColors, d->cbTIFFPhotometric}) b->blockSignals(true);
    d->cbTIFFCompression->setCurrentIndex(c.startComp);
    d->cbTIFFColors->setCurrentIndex(c.startColours);
    d->cbTIFFPhotometric->setCurrentIndex(c.startPhot);
    for (QComboBox* b : {d->cbTIFFCompression, d->cbTIFFColors, d->cbTIFFPhotometric}) b->blockSignals(false);
    QComboBox* box = c.control == Colors ? d->cbTIFFColors : c.control == Compression ? d->cbTIFFCompression : d->cbTIFFPhotometric;
    // A combo box signals only when its index changes, so a case has to start with another entry
    // in the tested box than the one it chooses; otherwise no handler runs and the parameters
    // still hold the previous case's values.
    box->setCurrentIndex(c.choice);
    EXPECT_EQ(d->cbTIFFCompression->currentIndex(), c.comp);
    EXPECT_EQ(d->cbTIFFColors->currentIndex(), c.colours);
    EXPECT_EQ(d->cbTIFFPhotometric->currentIndex(), c.phot);
    // The samples cannot always be read off the colour box: CMYK shows "16M" like RGB but has 4
    // samples of 8 bits, where RGB has 3.
    EXPECT_EQ(d->CurrentParams.SamplesPerPixel, c.spp);
    EXPECT_EQ(d->CurrentParams.BitsPerSample, c.bps);
    // The order of the interpretation list is that of the enumeration, so the index is the value
    // itself. Inserting an entry in one and not in the other breaks this.
    EXPECT_EQ(int(d->CurrentParams.TIFF_PhotometInterpret), c.phot);
  }
  // The compression list skips the old-style JPEG code.
  d->cbTIFFCompression->setCurrentIndex(8);
  EXPECT_EQ(d->CurrentParams.TIFF_Compression, ioTIFF_ZIP);
  d->cbTIFFCompression->setCurrentIndex(6);
  EXPECT_EQ(d->CurrentParams.TIFF_Compression, ioTIFF_JPEG);
}

// This is the opposite direction to ControlChangesSetTheParameters: the parameters are set first,
// and the controls of a newly opened page have to show them.
TEST_F(IOPreviewsTest, FillingFromParameters) {
  TIOParams& p = IO().Params();
  struct Case {
    const char* name;
    TPreviewParam page;
    std::function<void(TIOParams&)> set;
    std::function<void(TfIOPreviews&)> check;
  };
  // Some parameters have no exact entry, and the page settles on one: 16-bit grey shows "256",
  // old-style JPEG shows "Uncompressed", and RGB shows "16M" even with 1 sample of 1 bit. Others
  // are converted: a rate of 0.3335 x 1,000 = 333.5 is rounded to 334, and a margin of 36 / 72
  // shows as 0.5 inch.
  const Case cases[] = {
      {"tiff 4-bit palette", ppTIFF, [](TIOParams& q) { q.SamplesPerPixel = 1; q.BitsPerSample = 4; q.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE; q.TIFF_Compression = ioTIFF_PACKBITS; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.cbTIFFColors->currentText(), "16"); EXPECT_EQ(f.cbTIFFCompression->currentText(), "Packbits"); }},
      {"tiff 16-bit grey", ppTIFF, [](TIOParams& q) { q.SamplesPerPixel = 1; q.BitsPerSample = 16; q.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.cbTIFFColors->currentText(), "256"); }},
      {"tiff 1-bit RGB shows 16M", ppTIFF, [](TIOParams& q) { q.SamplesPerPixel = 1; q.BitsPerSample = 1; q.TIFF_PhotometInterpret = ioTIFF_RGB; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.cbTIFFColors->currentText(), "16M"); }},
      {"tiff old JPEG shows Uncompressed", ppTIFF, [](TIOParams& q) { q.TIFF_Compression = ioTIFF_OLDJPEG; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.cbTIFFCompression->currentText(), "Uncompressed"); }},
      {"tiff CMYK", ppTIFF, [](TIOParams& q) { q.SamplesPerPixel = 4; q.TIFF_PhotometInterpret = ioTIFF_CMYK; q.TIFF_DocumentName = "doc"; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.cbTIFFColors->currentText(), "16M"); EXPECT_EQ(f.edTIFFName->text(), "doc"); }},
      {"png 1 bit", ppPNG, [](TIOParams& q) { q.SamplesPerPixel = 1; q.BitsPerSample = 1; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.cbPNGColors->currentText(), "2"); }},
      {"gif 32 colours", ppGIF, [](TIOParams& q) { q.SamplesPerPixel = 1; q.BitsPerSample = 5; q.GIF_DelayTime = 7; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.cbGIFColors->currentText(), "32"); EXPECT_EQ(f.edGIFDelay->Text(), "7"); }},
      {"j2000 rate rounds", ppJ2000, [](TIOParams& q) { q.J2000_Rate = 0.3335; q.J2000_ColorSpace = ioJ2000_YCbCr; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.tbJ2000Rate->value(), 334); EXPECT_EQ(f.cbJ2000Photometric->currentText(), "YCbCr"); }},
      {"pdf margin in inches", ppPDF, [](TIOParams& q) { q.PDF_PageMargin = 36; q.PDF_PaperSize = iopLegal; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.edPDFMargins->Text(), "0.5"); EXPECT_EQ(f.cbPDFPaperSize->currentText(), "Legal"); }},
      {"jpeg", ppJPEG, [](TIOParams& q) { q.JPEG_Quality = 93; q.JPEG_Progressive = true; q.JPEG_Smooth = 4; },
       [](TfIOPreviews& f) { EXPECT_EQ(f.tbJPEGQuality->value(), 93); EXPECT_TRUE(f.chkJPEGProgressive->isChecked()); EXPECT_EQ(f.edJPEGSmoothing->Text(), "4"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case sets just the fields it is about, so the rest has to go back to the defaults first.
    // The assignment goes through the reference into the IO's own parameters, which is where the
    // dialog reads them.
    p = TIOParams();
    c.set(p);
    auto d = Dialog({c.page});
    c.check(*d);
  }
}

// A format with a page of its own and no hand-made one gets a page from its declared save
// options: each option's control shows its value, and a change sets its field.
TEST_F(IOPreviewsTest, ADeclaredPageComesFromTheFormatsSaveOptions) {
  auto d = Dialog({ppALL});
  EXPECT_EQ(d->OptionPages().size(), 9u) << "the seven laid out by hand, WebP's and HEIF's";
  // TGA is not among the dialog's nine pages. Building its page here shows that the declared page
  // works from a format's options alone.
  for (const TIOFileType code : {ioWEBP, ioHEIF, ioTGA}) {
    const TVXFormat& format = *FindFormat(code);
    SCOPED_TRACE(format.Name);
    ASSERT_FALSE(format.SaveOptions.empty());
    TVXDeclaredPage page(*d, TPreviewParam(9), format);
    QWidget widget;
    page.Build(&widget);
    std::size_t onPage = 0;
    // Options marked OffPage are declared but get no control, so they are left out of the count;
    // each remaining one adds 1.
    for (const TVXSaveOption& o : format.SaveOptions) onPage += !o.OffPage;
    ASSERT_EQ(page.Controls().size(), onPage);
    TIOParams p;
    page.Fill(p);
    for (std::size_t i = 0; i < page.Controls().size(); ++i) {
      // Controls() and Options() run in parallel: the control at i edits the option at i. The loop
      // and the reading of the page both depend on that order.
      const TVXSaveOption& o = *page.Options()[i];
      if (auto* combo = qobject_cast<QComboBox*>(page.Controls()[i])) {
        EXPECT_EQ(combo->count(), int(o.Param.Choices.size()));
        // For an option with choices the value is the index of the choice, so the default can be
        // compared with the current index directly.
        EXPECT_EQ(combo->currentIndex(), int(o.Param.Default));
        // The last choice is taken because its index has to equal the option's declared maximum,
        // against which both kinds of control are checked after the reading.
        combo->setCurrentIndex(combo->count() - 1);
      } else {
        auto* edit = qobject_cast<QLineEdit*>(page.Controls()[i]);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text().toStdString(), o.Param.Format(o.Param.Default));
        edit->setText(QString::fromStdString(o.Param.Format(o.Param.Max)));
        // In Qt, setText() does not emit textEdited, which is reserved for input by the user, so
        // the signal is raised by hand to stand for typing.
        emit edit->textEdited(edit->text());
      }
    }
    TVXPixelFormat pf = vxNull;
    page.Read(p, pf, 3);
    for (const TVXSaveOption* o : page.Options()) EXPECT_EQ(o->Get(p), o->Param.Max) << o->Param.Name;
    EXPECT_EQ(page.Code(), code);
  }
}

// WebP, HEIC and AVIF get the quality page their declarations name: one quality edit with its
// track bar, a live preview of the encoding, and the chosen quality reaches the saved file.
TEST_F(IOPreviewsTest, WebPHeicAndAvifOfferTheirQualityPage) {
  Gradient(*host->VXBitmap(), 160, 120);
  TempDir dir;
  // The quality field is a pointer to a member, because the formats keep it in different places:
  // WebP shares the JPEG quality, while HEIC and AVIF have one of their own. Those two also share
  // code and page, and only the file extension tells them apart.
  const struct { TIOFileType code; TPreviewParam page; int TIOParams::*quality; const char* ext; } cases[] = {
      {ioWEBP, ppWebP, &TIOParams::JPEG_Quality, ".webp"},
      {ioHEIF, ppHEIF, &TIOParams::HEIF_Quality, ".heic"},
      {ioHEIF, ppHEIF, &TIOParams::HEIF_Quality, ".avif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    // Both arrays hold the result for quality 10 at index 0 and for 90 at index 1; the expression
    // quality > 50 picks the place.
    std::int64_t sizes[2] = {};
    int decodedDiff[2] = {};
    for (const int quality : {10, 90}) {
      // Each round starts from default parameters, so a quality saved by the round before cannot
      // pass for one set in this dialog. The file type has to follow the reset, since ppAUTO picks
      // the page by it.
      IO().Params() = TIOParams();
      IO().Params().FileType = c.code;
      const std::string out = dir / (std::to_string(quality) + c.ext);
      // The checks sit in a lambda of their own because a failed ASSERT returns just from the
      // function it stands in. The script around it then still reaches the OK click.
      auto choose = [&](TfIOPreviews& d) {
        EXPECT_EQ(d.ActivePage(), c.page);
        TVXDeclaredPage* page = nullptr;
        for (const auto& p : d.OptionPages())
          if (p->Member() == c.page) page = dynamic_cast<TVXDeclaredPage*>(p.get());
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->Controls().size(), 1u) << "the quality alone";
        auto* edit = qobject_cast<QLineEdit*>(page->Controls()[0]);
        ASSERT_NE(edit, nullptr);
        QSlider* bar = edit->parentWidget()->findChild<QSlider*>();
        ASSERT_NE(bar, nullptr);
        bool labelled = false;
        for (QLabel* l : edit->parentWidget()->findChildren<QLabel*>()) labelled = labelled || l->text() == "Quality:";
        EXPECT_TRUE(labelled);
        // Just the track bar is moved; the edit has to follow it.
        bar->setValue(quality);
        EXPECT_EQ(edit->text().toInt(), quality);
        d.UpdatePreview();
        EXPECT_NE(d.lblCompressedSize[c.page]->text(), "---");
        // Both rounds compare with the same image and the same third argument, so the two counts
        // can be set against each other at the end.
        decodedDiff[quality > 50] = iotest::CountDiff(*host->VXBitmap(), *d.vxnPreview->VXBitmap(), 8);
      };
      EXPECT_TRUE(DoPreviews({ppAUTO}, [&](TfIOPreviews& d) {
        choose(d);
        d.btnOK->click();  // also after a failed check, so that the dialog closes
      }));
      EXPECT_EQ(IO().Params().*c.quality, quality);
      IO().SaveToFile(out);
      ASSERT_FALSE(IO().Aborting()) << IO().LastError();
      sizes[quality > 50] = std::int64_t(fs::file_size(out));
    }
    EXPECT_LT(sizes[0], sizes[1]) << "a lower quality writes a smaller file";
    EXPECT_GT(decodedDiff[0], decodedDiff[1]) << "and its preview strays further from the image";
  }
}

// ---------------------------------------------------------------- OK, Apply, Cancel, page change

TEST_F(IOPreviewsTest, OKWritesTheOptionsAndThePagesCode) {
  // The codes are written as numbers, so the test also fails if a file type's numeric value
  // shifts, which a comparison by name would not notice.
  const struct { TPreviewParam page; TIOFileType code; } cases[] = {
      {ppJPEG, 3}, {ppPNG, 8}, {ppJ2000, 14}, {ppTIFF, 1}, {ppGIF, 2}, {ppBMP, 5}, {ppPDF, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.page));
    IO().Params() = TIOParams();
    // The starting type belongs to none of the pages, so the code found afterwards can only come
    // from the page that was active on OK.
    IO().Params().FileType = ioPCX;
    auto d = Dialog({ppALL});
    d->SetActivePage(c.page);
    d->btnOK->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(IO().Params().FileType, c.code);
  }
  auto d = Dialog({ppJPEG});
  d->tbJPEGQuality->setValue(42);
  EXPECT_EQ(IO().Params().JPEG_Quality, 80);  // edits stay private until OK
  d->btnOK->click();
  EXPECT_EQ(IO().Params().JPEG_Quality, 42);
}

TEST_F(IOPreviewsTest, ApplyWritesWithoutClosingCancelLeaves) {
  // The starting type is neither of the two pages offered, so the ioPNG found later shows that
  // Apply writes the page's code along with the options.
  IO().Params().FileType = ioBMP;
  auto d = Dialog({ppPNG, ppJPEG});
  d->SetActivePage(ppPNG);
  d->cbPNGCompression->setCurrentIndex(9);
  ASSERT_TRUE(d->btnApply->isEnabled());
  d->btnApply->click();
  EXPECT_EQ(IO().Params().PNG_Compression, 9);
  EXPECT_EQ(IO().Params().FileType, ioPNG);
  // With the edits written, nothing is left to apply, so the button is disabled until the next
  // change.
  EXPECT_FALSE(d->btnApply->isEnabled());

  d->cbPNGCompression->setCurrentIndex(2);
  d->btnCancel->click();
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_EQ(IO().Params().PNG_Compression, 9);  // what Apply wrote stays, the later edit does not
}

// Edits live in the dialog's working copy until OK or Apply. Leaving a page loads that copy anew
// from the IO's parameters, so the 20 set here is lost, the quality is back at 80 and Apply is
// disabled.
TEST_F(IOPreviewsTest, PageChangeDiscardsEdits) {
  auto d = Dialog({ppJPEG, ppPNG});
  d->SetActivePage(ppJPEG);
  d->tbJPEGQuality->setValue(20);
  EXPECT_TRUE(d->btnApply->isEnabled());
  d->SetActivePage(ppPNG);
  EXPECT_FALSE(d->btnApply->isEnabled());
  EXPECT_EQ(d->CurrentParams.JPEG_Quality, 80);
  d->SetActivePage(ppJPEG);
  EXPECT_EQ(d->tbJPEGQuality->value(), 80);
}

TEST_F(IOPreviewsTest, ChangeThatAltersNothingLeavesApply) {
  auto d = Dialog({ppBMP});
  // The lock is on so that the timer check below means something: without it, no change would
  // start the timer.
  d->chkLockPreview->setChecked(true);
  ASSERT_EQ(d->cbBMPColors->currentText(), "16M");
  d->cbBMPColors->setCurrentIndex(4);  // "16M (32bit)" sets the same values as "16M"
  EXPECT_FALSE(d->btnApply->isEnabled());
  EXPECT_FALSE(d->Timer1->isActive());
}

TEST_F(IOPreviewsTest, LockPreviewRunsThePreviewAfterAPause) {
  auto d = Dialog({ppJPEG});
  EXPECT_TRUE(d->btnPreview->isEnabled());
  d->tbJPEGQuality->setValue(30);
  EXPECT_FALSE(d->Timer1->isActive());  // not locked: no timer
  d->chkLockPreview->setChecked(true);
  EXPECT_FALSE(d->btnPreview->isEnabled());
  // The text is taken after the lock is set, to serve as the old state for the checks that follow.
  const QString size = d->lblCompressedSize[ppJPEG]->text();
  d->tbJPEGQuality->setValue(100);
  EXPECT_TRUE(d->Timer1->isActive());
  EXPECT_EQ(d->Timer1->interval(), 750);
  // The change has only started the timer, so the old size still stands; the preview is not made
  // within setValue().
  EXPECT_EQ(d->lblCompressedSize[ppJPEG]->text(), size);
  // The wait keeps the events running, as the timer needs them to fire. The 5 seconds have to
  // cover the pause of 750 ms and the encoding itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->lblCompressedSize[ppJPEG]->text() != size; }, 5000));
  EXPECT_FALSE(d->Timer1->isActive());
}

// ---------------------------------------------------------------- previews

TEST_F(IOPreviewsTest, SourceShowsTheIOsBitmapItself) {
  TVXBitmap* own = host->VXBitmap();
  {
    // The dialog is destroyed at the end of this block. The checks after it show that closing left
    // the host's bitmap in place: the source view borrows it and must not free it.
    auto d = Dialog({ppJPEG});
    EXPECT_EQ(d->vxnSource->VXBitmap(), own);
    EXPECT_TRUE(d->vxnSource->HasBorrowedBitmap());
  }
  EXPECT_EQ(host->VXBitmap(), own);
  EXPECT_EQ(own->Width(), 64);
}

TEST_F(IOPreviewsTest, LossyPreviewIsTheDecodedEncoding) {
  auto d = Dialog({ppJPEG, ppJ2000});
  d->SetActivePage(ppJPEG);
  d->tbJPEGQuality->setValue(10);
  d->UpdatePreview();
  // The preview holds what the encoder made of the image: a quality of 10 loses detail.
  TVXBitmap& src = *host->VXBitmap();
  TVXBitmap& prev = *d->vxnPreview->VXBitmap();
  // Size and format are checked first, because counting differences between the two images makes
  // sense only if they agree in both.
  ASSERT_EQ(prev.Width(), src.Width());
  ASSERT_EQ(prev.PixelFormat(), vx24RGB);
  EXPECT_GT(iotest::CountDiff(src, prev, 2), 0);
  EXPECT_EQ(d->vxnPreview->IO()->Params().FileType, ioJPEG);
  EXPECT_EQ(d->lblOriginalSize[ppJPEG]->text(), "9,216 bytes");  // 192-byte rows x 48
  EXPECT_NE(d->lblCompressedSize[ppJPEG]->text(), "---");
  EXPECT_FALSE(d->ProgressBar1->isVisible());

  d->SetActivePage(ppJ2000);
  d->UpdatePreview();
  EXPECT_EQ(d->vxnPreview->IO()->Params().FileType, ioJ2K);
  EXPECT_NE(d->lblCompressedSize[ppJ2000]->text(), "---");
  EXPECT_EQ(d->windowTitle(), "Parameters Preview");
}

TEST_F(IOPreviewsTest, LosslessPreviewReducesColours) {
  // The expected format is that of the preview image, which may differ from the one the options
  // lead to: GIF with 2 colours is previewed as an 8-bit palette, although its parameters lead to
  // vx1g. The colour limit is used only for vx8p, so the other rows carry 0.
  const struct { const char* name; TPreviewParam page; std::function<void(TfIOPreviews&)> choose; TVXPixelFormat pf; int maxColours; } cases[] = {
      {"png 2", ppPNG, [](TfIOPreviews& f) { f.cbPNGColors->setCurrentIndex(0); }, vx1g, 2},
      {"png 256", ppPNG, [](TfIOPreviews& f) { f.cbPNGColors->setCurrentIndex(1); }, vx8p, 256},
      {"png 16M", ppPNG, [](TfIOPreviews& f) { f.cbPNGColors->setCurrentIndex(2); }, vx24RGB, 0},
      {"gif 16", ppGIF, [](TfIOPreviews& f) { f.cbGIFColors->setCurrentIndex(3); }, vx8p, 16},
      {"gif 2 is a palette", ppGIF, [](TfIOPreviews& f) { f.cbGIFColors->setCurrentIndex(0); }, vx8p, 2},
      {"bmp 16", ppBMP, [](TfIOPreviews& f) { f.cbBMPColors->setCurrentIndex(1); }, vx8p, 16},
      {"tiff 8-bit grey is grey", ppTIFF, [](TfIOPreviews& f) { f.cbTIFFPhotometric->setCurrentIndex(1); }, vx8g, 0},
      {"tiff 256 palette", ppTIFF, [](TfIOPreviews& f) { f.cbTIFFColors->setCurrentIndex(2); }, vx8p, 256},
      {"tiff CMYK not reduced", ppTIFF, [](TfIOPreviews& f) { f.cbTIFFPhotometric->setCurrentIndex(5); }, vx24RGB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Previewed(c.page, c.choose);
    TVXBitmap& prev = *d->vxnPreview->VXBitmap();
    EXPECT_EQ(prev.PixelFormat(), c.pf);
    EXPECT_EQ(prev.Width(), 64);
    if (c.pf == vx8p) {
      EXPECT_LE(prev.GetPaletteUsed(), c.maxColours);
    }
    EXPECT_NE(d->lblCompressedSize[c.page]->text(), "---");
  }
}

TEST_F(IOPreviewsTest, PreviewUsesTheDitherMethod) {
  // The setup is filled in by hand because the fixture's Dialog() has no way to pass a dither
  // method.
  TVXPreviewsSetup s;
  s.IO = &IO();
  s.Params = &IO().Params();
  s.Bitmap = host->VXBitmap();
  std::vector<std::vector<std::uint8_t>> rows[2];
  const TVXDitherMethod methods[2] = {vxThreshold, vxFloydSteinberg};
  for (int m = 0; m < 2; ++m) {
    s.DitherMethod = methods[m];
    TfIOPreviews d(s);
    d.SetPreviewParams({ppGIF});
    d.Activate();
    d.cbGIFColors->setCurrentIndex(2);  // 8 colours
    d.UpdatePreview();
    TVXBitmap& b = *d.vxnPreview->VXBitmap();
    // The rows are copied because the dialog and its preview image are gone at the end of each
    // round. A palette image has one byte per pixel, so Width() bytes make up the row without its
    // padding.
    for (int y = 0; y < b.Height(); ++y) rows[m].emplace_back(b.Scanline(y), b.Scanline(y) + b.Width());
  }
  // Image, page and number of colours are the same in both rounds, so a difference can only come
  // from the dither method.
  EXPECT_NE(rows[0], rows[1]);
}

// A photo in a wide-gamut space: every page's preview shows its colours as the source view
// does (through the profile), whether the encoding keeps the profile (JPEG, PNG, TIFF) or the
// file gets sRGB pixels (GIF, BMP, the JPEG 2000 code stream), reduced to a palette or not.
TEST_F(IOPreviewsTest, PreviewShowsTheColoursOfAProfiledImage) {
  TVXBitmap& src = *host->VXBitmap();
  src.Allocate(64, 48, vx24RGB, double(RGBColor(40, 190, 60)));  // a green outside sRGB
  src.SetColorProfile(TVXColorProfile::FromICC(colortest::DisplayP3()));
  host->Update();
  // The tolerance is per channel: 3 for the two lossy encodings, 1 where the colour goes through a
  // palette, and 0 for 24-bit PNG.
  const struct { const char* name; TPreviewParam page; std::function<void(TfIOPreviews&)> choose; int tolerance; } cases[] = {
      {"jpeg", ppJPEG, [](TfIOPreviews& f) { f.tbJPEGQuality->setValue(100); }, 3},
      {"jpeg 2000", ppJ2000, [](TfIOPreviews&) {}, 3},
      {"png 16M", ppPNG, [](TfIOPreviews& f) { f.cbPNGColors->setCurrentIndex(2); }, 0},
      {"png 256", ppPNG, [](TfIOPreviews& f) { f.cbPNGColors->setCurrentIndex(1); }, 1},
      {"gif 16", ppGIF, [](TfIOPreviews& f) { f.cbGIFColors->setCurrentIndex(3); }, 1},
      {"bmp 256", ppBMP, [](TfIOPreviews& f) { f.cbBMPColors->setCurrentIndex(2); }, 1},
      {"tiff 256", ppTIFF, [](TfIOPreviews& f) { f.cbTIFFColors->setCurrentIndex(2); }, 1},
  };
  // The colour is read from the view's back buffer, that is, from what was drawn, because the
  // bitmap's own values do not show whether the profile was applied. The point is the middle of
  // the image area within the view.
  auto centre = [](TVistrelView* v) {
    const QImage& b = v->BackBuffer();
    return QColor(b.pixel(v->OffX() + v->ExtX() / 2, v->OffY() + v->ExtY() / 2));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Previewed(c.page, c.choose);
    ASSERT_EQ(d->windowTitle(), "Parameters Preview");
    const QColor want = centre(d->vxnSource), got = centre(d->vxnPreview);
    // The stored red is 40, so an image drawn without regard to its profile would give exactly 40.
    // Only a smaller value proves that the comparison below is made with a converted colour.
    ASSERT_LT(want.red(), 40) << "the source view shows the green through the profile";
    EXPECT_NEAR(got.red(), want.red(), c.tolerance);
    EXPECT_NEAR(got.green(), want.green(), c.tolerance);
    EXPECT_NEAR(got.blue(), want.blue(), c.tolerance);
  }
}

// While a lossy preview runs, the bar shows the encoding up to 50 % and the decoding after.
TEST_F(IOPreviewsTest, ProgressBarShowsTheEncodingAndTheDecoding) {
  Gradient(*host->VXBitmap(), 1200, 900);
  auto d = Dialog({ppJPEG});
  // The dialog has to be on the screen: a child of a window that is not shown is never visible,
  // and the handler below would then record nothing.
  d->show();
  std::vector<int> seen;
  QObject::connect(d->ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
    // Values set while the bar is hidden are left out, so a reset before or after the run cannot
    // upset the rising order checked below.
    if (d->ProgressBar1->isVisible()) seen.push_back(v);
  });
  d->UpdatePreview();
  EXPECT_FALSE(d->ProgressBar1->isVisible());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
  // Values strictly inside each half are asked for. A bar that jumped from 0 to 50 and then to 100
  // would pass the checks on order and end, but not these two.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 50; }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 50 && v < 100; }));
  d->reject();
}

TEST_F(IOPreviewsTest, PDFHasNoEncoderButTheOptionsStillWork) {
  auto d = Dialog({ppPDF});
  // Three dashes stand for a size that is not known; the tests of the other pages use the same
  // text to tell that a preview was really made.
  EXPECT_EQ(d->lblCompressedSize[ppPDF]->text(), "---");
  d->cbPDFCompression->setCurrentIndex(0);
  d->btnOK->click();
  EXPECT_EQ(IO().Params().PDF_Compression, ioPDF_UNCOMPRESSED);
  EXPECT_EQ(IO().Params().FileType, ioPDF);
}

TEST_F(IOPreviewsTest, ZoomingTheSourceTakesThePreviewAlong) {
  auto d = Dialog({ppPNG});
  EXPECT_DOUBLE_EQ(d->vxnPreview->Zoom(), d->vxnSource->Zoom());
  d->vxnSource->SetZoom(400);
  d->vxnSource->SetViewX(30);
  EXPECT_DOUBLE_EQ(d->vxnPreview->Zoom(), 400);
  // The position is compared with the source's own and not with 30, so the test also holds if the
  // source limits how far it can be scrolled.
  EXPECT_EQ(d->vxnPreview->ViewX(), d->vxnSource->ViewX());
}

TEST_F(IOPreviewsTest, PositionKeptForTheNextDialog) {
  QPoint moved;
  {
    auto d = Dialog({ppJPEG});
    d->show();
    // Under a window manager the frame comes when the window is mapped.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    // A window manager may still move the window just after it is exposed, so the position is read
    // after a short pause, and the move gets the same time to take effect.
    QTest::qWait(50);
    moved = d->geometry().topLeft() + QPoint(37, 21);
    // geometry() and setGeometry() both refer to the client area without the frame, so the two can
    // be combined; pos() would include the frame.
    d->setGeometry(QRect(moved, d->size()));
    QTest::qWait(50);
    d->reject();
  }
  ASSERT_TRUE(VXPreviewsGlobals().HaveDialogPosition);
  // Opened again and again, it stays where it was left (its client area, whatever frame a
  // window manager puts around it; wm_dialog_position runs this under one).
  for (int i = 0; i < 3; ++i) {
    // Several openings are needed to reveal a creeping error: if the frame were counted when
    // saving but not when restoring, the dialog would shift by its width each time.
    auto e = Dialog({ppJPEG});
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    QTest::qWait(50);
    EXPECT_EQ(e->geometry().topLeft(), moved) << "opening " << i;
    e->reject();
  }
}

// Each page with a photograph, as a person sees it: the source and the preview show the
// image. With VX_SCREENSHOT_DIR set the grabs are kept there (for looking at them).
TEST_F(IOPreviewsTest, EveryPageShowsTheImageAndItsPreview) {
  const std::string photo = FindPhoto();
  if (photo.empty()) GTEST_SKIP() << "no photograph installed";
  ASSERT_TRUE(IO().LoadFromFile(photo, true));
  const char* keep = std::getenv("VX_SCREENSHOT_DIR");
  // The order has to match the values 0 to 5 of TPreviewParam, since the loop below uses one index
  // for the name and for the page.
  static constexpr const char* kNames[] = {"jpeg", "png", "tiff", "gif", "bmp", "jpeg2000"};
  auto d = Dialog({ppJPEG, ppPNG, ppTIFF, ppGIF, ppBMP, ppJ2000});
  d->show();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kNames[i]);
    d->SetActivePage(TPreviewParam(i));
    if (i == ppGIF) d->cbGIFColors->setCurrentIndex(3);  // 16 colours: the preview shows the reduction
    d->UpdatePreview();
    QCoreApplication::processEvents();
    const QImage shot = d->grab().toImage();
    // An unset variable and an empty one both mean that nothing is kept.
    if (keep && *keep) shot.save(QString("%1/iopreviews-%2.png").arg(keep, kNames[i]));
    // Inside both views the picture shows: more than a few distinct colours.
    for (TVistrelView* v : {d->vxnSource, d->vxnPreview}) {
      // The margin of 4 pixels keeps the views' borders out of the count, so the colours found
      // come from the picture area.
      const QRect r = v->geometry().adjusted(4, 4, -4, -4);
      QSet<QRgb> colours;
      for (int y = r.top(); y < r.bottom(); y += 3)
        for (int x = r.left(); x < r.right(); x += 3) colours.insert(shot.pixel(x, y));
      // The GIF preview is held to 16 colours, so asking for more than 50 there could not be met;
      // more than 4 still rules out a blank view.
      EXPECT_GT(colours.size(), i == ppGIF && v == d->vxnPreview ? 4 : 50);
      if (i == ppGIF && v == d->vxnPreview) {
        EXPECT_LE(colours.size(), 16 + 1);  // the palette and the view's background around the image
      }
    }
  }
  d->reject();
}

// ---------------------------------------------------------------- DoPreviews

TEST_F(IOPreviewsTest, DoPreviewsPNGAfterAJPEG) {
  TempDir dir;
  const std::string jpg = dir / "in.jpg";
  // Saving and loading again is what makes JPEG the current type, so the dialog has to show the
  // PNG page against the type of the loaded file.
  IO().SaveToFile(jpg);
  ASSERT_TRUE(IO().LoadFromFile(jpg, true));
  ASSERT_EQ(IO().Params().FileType, ioJPEG);
  bool onlyPNG = false;
  const bool ok = DoPreviews({ppPNG}, [&](TfIOPreviews& d) {
    onlyPNG = d.PageVisible(ppPNG) && !d.PageVisible(ppJPEG) && d.ActivePage() == ppPNG;
    d.cbPNGColors->setCurrentIndex(0);
    d.btnOK->click();
  });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(onlyPNG);
  EXPECT_EQ(IO().Params().FileType, ioPNG);
  EXPECT_EQ(IO().Params().BitsPerSample, 1);
  EXPECT_EQ(IO().Params().SamplesPerPixel, 1);
  const std::string png = dir / "out.png";
  IO().SaveToFile(png);
  // A second IO with default parameters reads the file, so the values below come from the file and
  // not from what the dialog left in the first IO.
  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromFile(png));
  EXPECT_EQ(back.Params().FileType, ioPNG);
  EXPECT_EQ(back.Params().BitsPerSample, 1);
  EXPECT_EQ(back.VXBitmap()->PixelFormat(), vx1g);
}

TEST_F(IOPreviewsTest, DoPreviewsShapesTheDialogFromTheIOsProperties) {
  // The script copies the states out, because the dialog no longer exists once DoPreviews() has
  // returned.
  struct Seen { bool applyHidden, locked, previewEnabled, simplified; };
  auto run = [&] {
    Seen s{};
    EXPECT_TRUE(DoPreviews({ppJPEG}, [&](TfIOPreviews& d) {
      s = {d.btnApply->isHidden(), d.chkLockPreview->isChecked(), d.btnPreview->isEnabled(), d.grpJPEGAdvanced->isHidden()};
      d.btnOK->click();
    }));
    return s;
  };
  const Seen byDefault = run();
  EXPECT_TRUE(byDefault.applyHidden);
  EXPECT_FALSE(byDefault.locked);
  EXPECT_TRUE(byDefault.previewEnabled);
  EXPECT_TRUE(byDefault.simplified);
  IO().SetPreviewsParams({ioppDefaultLockPreview, ioppApplyButton});
  IO().SetSimplifiedParamsDialogs(false);
  const Seen shaped = run();
  EXPECT_FALSE(shaped.applyHidden);
  EXPECT_TRUE(shaped.locked);
  // The button is disabled as a consequence of the lock: while changes update the preview on their
  // own, there is nothing to start by hand.
  EXPECT_FALSE(shaped.previewEnabled);
  EXPECT_FALSE(shaped.simplified);
}

TEST_F(IOPreviewsTest, DoPreviewsJ2000GivesTheCodeStreamCodeButTheNameDecides) {
  TempDir dir;
  EXPECT_TRUE(DoPreviews({ppJ2000}, [](TfIOPreviews& d) { d.btnOK->click(); }));
  EXPECT_EQ(IO().Params().FileType, ioJ2K);
  const std::string jp2 = dir / "out.jp2";
  IO().SaveToFile(jp2);
  EXPECT_FALSE(IO().Aborting());
  // Saving corrects the type in the parameters as well: the page had set ioJ2K, and the .jp2
  // extension turns it into ioJP2.
  EXPECT_EQ(IO().Params().FileType, ioJP2);
  EXPECT_EQ(IO().DetectFileFormat(jp2), ioJP2);
}

TEST_F(IOPreviewsTest, DoPreviewsCancelKeepsTheOptions) {
  IO().Params().JPEG_Quality = 61;
  IO().Params().FileType = ioBMP;
  EXPECT_FALSE(DoPreviews({ppJPEG}, [](TfIOPreviews& d) {
    d.tbJPEGQuality->setValue(12);
    d.btnCancel->click();
  }));
  EXPECT_EQ(IO().Params().JPEG_Quality, 61);
  EXPECT_EQ(IO().Params().FileType, ioBMP);
}

TEST_F(IOPreviewsTest, DoPreviewsConvertsA16BitGreyImageFirst) {
  TVXBitmap& b = *host->VXBitmap();
  ASSERT_TRUE(b.Allocate(40, 30, vx16g, 1000.0));
  TVXPixelFormat seen = vxNull;
  EXPECT_TRUE(DoPreviews({ppPNG}, [&](TfIOPreviews& d) {
    // The format is read while the dialog is open, which shows that the conversion came before it
    // and not with OK. The check on the host afterwards shows that its own bitmap was converted,
    // not a copy for the preview.
    seen = d.vxnSource->VXBitmap()->PixelFormat();
    d.btnOK->click();
  }));
  EXPECT_EQ(seen, vx24RGB);
  EXPECT_EQ(host->VXBitmap()->PixelFormat(), vx24RGB);
}

TEST_F(IOPreviewsTest, DoPreviewsHandledOrRefused) {
  // Handled by the owner: True, no dialog.
  int dialogs = 0;
  // An owner that sets handled takes over the whole step: the call returns true without the dialog
  // being made, which the counter in OnIOPreview verifies.
  IO().OnDoPreviews = [](TObject*, bool& handled) { handled = true; };
  IO().OnIOPreview = [&](TObject*, TObject*) { ++dialogs; };
  EXPECT_TRUE(IO().DoPreviews({ppJPEG}));
  EXPECT_EQ(dialogs, 0);
  // The handler has to go before the next check, or it would answer true for the PCX case too.
  IO().OnDoPreviews = nullptr;
  // Only ppAUTO for a format without a page: False, nothing shown.
  IO().Params().FileType = ioPCX;
  EXPECT_FALSE(IO().DoPreviews({ppAUTO}));
  EXPECT_EQ(dialogs, 0);
  // No image: False.
  TVistrelIO alone;
  alone.OnIOPreview = [&](TObject*, TObject*) { ++dialogs; };
  EXPECT_FALSE(alone.DoPreviews({ppJPEG}));
  EXPECT_EQ(dialogs, 0);
}

TEST_F(IOPreviewsTest, DoPreviewsConvertsToTheChosenFormatOnlyWithAutoSetBitDepth) {
  for (const bool autoDepth : {false, true}) {
    SCOPED_TRACE(autoDepth);
    // The second round converts the host's bitmap to 1 bit, so image and options are made anew
    // each time instead of relying on the order of the rounds.
    Gradient(*host->VXBitmap(), 64, 48);
    IO().Params() = TIOParams();
    VXGlobalSettings().AutoSetBitDepth = autoDepth;
    EXPECT_TRUE(DoPreviews({ppPNG}, [](TfIOPreviews& d) {
      d.cbPNGColors->setCurrentIndex(0);
      d.btnOK->click();
    }));
    EXPECT_EQ(host->VXBitmap()->PixelFormat(), autoDepth ? vx1g : vx24RGB);
  }
  // This setting belongs to the process and SetUp() does not restore it, so the test has to.
  VXGlobalSettings().AutoSetBitDepth = false;
}

// ---------------------------------------------------------------- the sizes against the files

// The compressed size shown equals the size of the file the following save writes, and the
// options reach that file.
TEST_F(IOPreviewsTest, ShownSizeIsTheSizeOfTheSavedFile) {
  const std::string photo = FindPhoto();
  if (photo.empty()) GTEST_SKIP() << "no photograph installed";
  ASSERT_TRUE(IO().LoadFromFile(photo, true));
  TempDir dir;
  const struct { const char* name; TPreviewParams pp; TPreviewParam page; std::function<void(TfIOPreviews&)> choose; const char* file; } cases[] = {
      {"jpeg q60 progressive", {ppJPEG}, ppJPEG, [](TfIOPreviews& d) { d.tbJPEGQuality->setValue(60); d.chkJPEGProgressive->setChecked(true); }, "out.jpg"},
      {"jpeg q95", {ppJPEG}, ppJPEG, [](TfIOPreviews& d) { d.tbJPEGQuality->setValue(95); }, "out2.jpg"},
      {"png max interlaced", {ppPNG}, ppPNG, [](TfIOPreviews& d) { d.cbPNGCompression->setCurrentIndex(9); d.chkPNGInterlaced->setChecked(true); }, "out.png"},
      {"png 256", {ppPNG}, ppPNG, [](TfIOPreviews& d) { d.cbPNGColors->setCurrentIndex(1); }, "out2.png"},
      {"tiff lzw", {ppTIFF}, ppTIFF, [](TfIOPreviews& d) { d.cbTIFFCompression->setCurrentIndex(5); }, "out.tif"},
      {"bmp 2", {ppBMP}, ppBMP, [](TfIOPreviews& d) { d.cbBMPColors->setCurrentIndex(0); }, "out2.bmp"},
      {"bmp 16 rle", {ppBMP}, ppBMP, [](TfIOPreviews& d) { d.cbBMPColors->setCurrentIndex(1); d.cbBMPCompression->setCurrentIndex(1); }, "out16.bmp"},
      {"bmp 256 rle", {ppBMP}, ppBMP, [](TfIOPreviews& d) { d.cbBMPColors->setCurrentIndex(2); d.cbBMPCompression->setCurrentIndex(1); }, "out256.bmp"},
  };
  // The parameters are not reset between the cases, so an option written by one may still be set
  // when the next dialog opens. A new case that relies on a default has to choose it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString shown;
    EXPECT_TRUE(DoPreviews(c.pp, [&](TfIOPreviews& d) {
      c.choose(d);
      d.UpdatePreview();
      shown = d.lblCompressedSize[c.page]->text();
      d.btnOK->click();
    }));
    const std::string out = dir / c.file;
    IO().SaveToFile(out);
    ASSERT_FALSE(IO().Aborting());
    // The sizes are compared as texts, so they agree as far as the text goes: to the byte below
    // 1,024 bytes, to the whole KB below 10 MB.
    EXPECT_EQ(shown.toStdString(), IOPreviewsCompressedSizeText(std::int64_t(fs::file_size(out))));
  }
  // Read back with the suite.
  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromFile(dir / "out2.png"));
  EXPECT_EQ(back.VXBitmap()->PixelFormat(), vx8p);
  ASSERT_TRUE(back.LoadFromFile(dir / "out.png"));
  EXPECT_TRUE(back.Params().PNG_Interlaced);
  ASSERT_TRUE(back.LoadFromFile(dir / "out.jpg"));
  EXPECT_TRUE(back.Params().JPEG_Progressive);

  // And with independent tools.
  auto run = [](const std::string& cmd) {
    // The function returns what the command prints, put together from pieces of up to 4,095
    // characters, or an empty string if it cannot be started. pclose() waits for the command and
    // releases the pipe.
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[4096];
      while (std::fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    return out;
  };
  // Each tool is optional: where it is not installed its checks are passed over, and the reading
  // back above remains.
  if (!iotest::Tool("identify").empty()) {
    // The slash binds tighter than the plus signs, so the path is put together first and then
    // placed between the quotes, which keep a folder name with spaces in one piece.
    EXPECT_EQ(run("identify -format %Q '" + dir / "out.jpg" + "'"), "60");
    EXPECT_EQ(run("identify -format %Q '" + dir / "out2.jpg" + "'"), "95");
    EXPECT_NE(run("identify -verbose '" + dir / "out.jpg" + "'").find("Interlace: JPEG"), std::string::npos);
    EXPECT_NE(run("identify -verbose '" + dir / "out.png" + "'").find("Interlace: PNG"), std::string::npos);
    // depth and compression of the BMP pages' files
    EXPECT_EQ(run("identify -format '%z %C' '" + dir / "out2.bmp" + "'"), "1 None");
    // The tool prints the colour space after the class, so only the first 17 characters are
    // compared, the length of "4 RLE PseudoClass".
    EXPECT_EQ(run("identify -format '%z %C %r' '" + dir / "out16.bmp" + "'").substr(0, 17), "4 RLE PseudoClass");
    EXPECT_EQ(run("identify -format '%z %C %r' '" + dir / "out256.bmp" + "'").substr(0, 17), "8 RLE PseudoClass");
  }
  if (!iotest::Tool("djpeg").empty()) {
    // djpeg reports its findings on the error stream, hence the redirection; the decoded picture
    // goes to a file so that it does not mix with the text.
    const std::string v = run("djpeg -verbose -outfile '" + dir / "out.ppm" + "' '" + dir / "out.jpg" + "' 2>&1");
    EXPECT_NE(v.find("Start Of Frame 0xc2"), std::string::npos) << v;  // progressive
  }
  if (!iotest::Tool("tiffinfo").empty()) {
    EXPECT_NE(run("tiffinfo '" + dir / "out.tif" + "' 2>/dev/null").find("Compression Scheme: LZW"), std::string::npos);
  }
}

}  // namespace
