// The option pages of the save options dialog: their controls, how the controls are filled
// from the parameters being edited, and how each change sets them (the TIFF page's
// compression, colours and photometric choices hold each other in check). The seven pages are
// laid out as they have always been; a format with a page of its own and no hand-made one
// gets its page from its declared save options.
#include "suite/view/iopreviews_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>

#include <cmath>
#include <sstream>

#include "suite/view/iopreviews.h"

namespace {

// A page's options as one text, each value ended by a separator, to tell one set from another.
template <class... T>
std::string Joined(const T&... values) {
  // The separators keep neighbouring values apart: 1 and 23 give "1|23|", 12 and 3 give "12|3|",
  // where plain joining would give "123" for both.
  std::ostringstream s;
  ((s << values << '|'), ...);
  return s.str();
}

// This and the next helpers create child widgets. The Qt parent deletes them, so the form can keep
// plain pointers to them.
QLabel* Label(QWidget* parent, const char* text, int x, int y, int w = 100) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, 18);
  return l;
}

// The order of the items matters: several pages cast the row number straight to an enumeration or
// use it as a level, so a text put in the middle would shift the meaning of those after it.
QComboBox* Combo(QWidget* parent, std::initializer_list<const char*> items, int x, int y, int w) {
  auto* c = new QComboBox(parent);
  for (const char* t : items) c->addItem(t);
  c->setEditable(false);  // a drop-down list
  c->setGeometry(x, y, w, 22);
  return c;
}

QCheckBox* Check(QWidget* parent, const char* text, int x, int y, int w = 130) {
  auto* c = new QCheckBox(text, parent);
  c->setGeometry(x, y, w, 20);
  return c;
}

QLineEdit* Edit(QWidget* parent, int x, int y, int w) {
  auto* e = new QLineEdit(parent);
  e->setGeometry(x, y, w, 22);
  return e;
}

// lo and hi limit the default stepping of the buttons; they are not a check on what is typed.
TVXEditUpDown* UpDown(QWidget* parent, int x, int y, int w, int lo, int hi) {
  auto* e = new TVXEditUpDown(parent);
  e->setGeometry(x, y, w, 22);
  e->SetRange(lo, hi);
  return e;
}

// line is the step of an arrow key, pageStep that of a page key or a click beside the handle, and
// ticks the distance between the marks, all in units of the value.
QSlider* TrackBar(QWidget* parent, int lo, int hi, int line, int pageStep, int ticks, int x, int y, int w) {
  auto* t = new QSlider(Qt::Horizontal, parent);
  t->setRange(lo, hi);
  t->setSingleStep(line);
  t->setPageStep(pageStep);
  t->setTickInterval(ticks);
  t->setTickPosition(QSlider::TicksBelow);
  t->setGeometry(x, y, w, 28);
  return t;
}

// Combo index of the TIFF compression list <-> the compression.
constexpr TIOTIFFCompression kTIFFCompressions[] = {ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D,
                                                    ioTIFF_G3FAX2D,      ioTIFF_G4FAX,   ioTIFF_LZW,
                                                    ioTIFF_JPEG,         ioTIFF_PACKBITS, ioTIFF_ZIP};
// The row of ioTIFF_JPEG, in kTIFFCompressions as well as in the items of cbTIFFCompression. The
// table, the items and this number have to be changed together.
constexpr int kTIFFJPEG = 6;
// Rows 1 to 4 are CCITT1D, the two G3 kinds and G4, so these four must stay next to each other in
// the table.
bool IsFax(int compressionIndex) { return compressionIndex >= 1 && compressionIndex <= 4; }

// The reverse of kTIFFCompressions: LZW, for example, is found at row 5.
int TIFFCompressionIndex(TIOTIFFCompression c) {
  for (int i = 0; i < int(std::size(kTIFFCompressions)); ++i)
    if (kTIFFCompressions[i] == c) return i;
  // Such a code shows as "Uncompressed", and the next Read of the page then stores
  // ioTIFF_UNCOMPRESSED in its place.
  return 0;  // the old-style JPEG and other codes
}

// TIFF colours: "2", "16", "256", "65,536", "16M".
enum { tc2, tc16, tc256, tc65536, tc16M };

// PDF margins: the dialog's unit per 1/72 inch.
double MarginUnit() { return VXPreviewsGlobals().MeasureInInches ? 1.0 / 72.0 : 2.54 / 72.0; }

// Four significant digits, not four decimals: 100 units of 1/72 inch are 1.38889 inches and show
// as "1.389". Times 72 that is 100.008, which rounds back to 100.
QString FourDigits(double v) { return QString::number(v, 'g', 4); }

double ParseDouble(const QString& t, double fallback) {
  bool ok = false;
  const double v = t.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : fallback;
}

// An empty text, "1.5" and a number too large for an int all give the fallback.
int ParseInt(const QString& t, int fallback) {
  bool ok = false;
  const int v = t.trimmed().toInt(&ok);
  return ok ? v : fallback;
}

}  // namespace

// ---------------------------------------------------------------- the page

TVXOptionsPage::TVXOptionsPage(TfIOPreviews& form, TPreviewParam member, std::string title, TIOFileType code)
    : f(form), fMember(member), fTitle(std::move(title)), fCode(code) {}

// fWidget has to be set first, because BuildControls calls AddSizeLabels, which uses it as the
// parent of its labels.
void TVXOptionsPage::Build(QWidget* widget) {
  fWidget = widget;
  BuildControls(widget);
}

// The general answer comes from the format's declaration, and is no when there is none. The TIFF
// page overrides it, since there the answer depends on the photometric choice.
bool TVXOptionsPage::ReducesColours(const TIOParams&) const {
  const TVXFormat* format = Format();
  return format && format->Palette;
}

// Takes two lines, at y and y + 20. The value labels are registered with the form under the page's
// member, which is an index into arrays of 64 entries, so that the dialog can write the sizes
// without knowing the page.
void TVXOptionsPage::AddSizeLabels(int y) {
  Label(fWidget, "Original size:", 8, y, 124);
  f.lblOriginalSize[fMember] = Label(fWidget, "---", 134, y, 180);
  Label(fWidget, "Compressed size:", 8, y + 20, 124);
  f.lblCompressedSize[fMember] = Label(fWidget, "---", 134, y + 20, 180);
}

// The controls' signals end here and the form takes over. Filling a page raises some of the same
// signals, which is why the form has to ignore changes while it fills.
void TVXOptionsPage::Changed(int what) { f.ControlChanged(fMember, what); }

// Naming a group box is enough to cover the controls in it, as a hidden parent hides its children.
void TVXOptionsPage::Further(std::initializer_list<QWidget*> controls) {
  f.fFurtherControls.insert(f.fFurtherControls.end(), controls);
}

// Couples the two so that the bar holds the value in use and the edit is a way to type it. Pages
// read the bar, never the text, and so get a number within the bar's range even in the middle of
// typing.
void TVXOptionsPage::LinkEditAndTrackBar(QLineEdit* edit, QSlider* bar, int fallback) {
  // textEdited comes from the user's typing and not from setText, so the bar's own writing into
  // the edit does not come back here.
  QObject::connect(edit, &QLineEdit::textEdited, &f, [this, bar, fallback](const QString& t) {
    // Without the block, valueChanged would rewrite the text under the user's cursor and report
    // the change twice. With a range of 0 to 100, typing 250 puts the bar at 100 while the edit
    // still reads 250.
    bar->blockSignals(true);
    bar->setValue(ParseInt(t, fallback));
    bar->blockSignals(false);
    Changed();
  });
  // Runs when the bar is moved by the user and also when Fill sets a different value.
  QObject::connect(bar, &QSlider::valueChanged, &f, [this, edit](int v) {
    edit->setText(QString::number(v));
    Changed();
  });
  // Once the typing ends, the edit shows the value in use (a text that is no number stands for
  // the fallback), never a text the dialog does not use.
  QObject::connect(edit, &QLineEdit::editingFinished, &f, [edit, bar] {
    // The 250 typed above becomes 100 here, and "007" becomes 7. No change is reported, because
    // the value in use stays the same.
    const QString shown = QString::number(bar->value());
    if (edit->text() != shown) edit->setText(shown);
  });
}

// ---------------------------------------------------------------- the hand-made pages

namespace {

// Like the other hand-made pages it keeps no state of its own: the controls are fields of the
// form, Fill copies parameters into them and Read copies them back. An option added to one of the
// two belongs in the other and in Signature as well.
class TJPEGPage final : public TVXOptionsPage {
public:
  explicit TJPEGPage(TfIOPreviews& form) : TVXOptionsPage(form, ppJPEG, "JPEG", ioJPEG) {}

  void Fill(const TIOParams& p) override {
    f.edJPEGQuality->setText(QString::number(p.JPEG_Quality));
    // The bar clamps what it is given, and if its value changes it rewrites the edit, so a quality
    // of 120 ends up as 100 in both unless the bar already stood at 100.
    f.tbJPEGQuality->setValue(p.JPEG_Quality);
    // The value of the enumeration is used as the row here and cast back in Read, so the items
    // must follow the order of TIOJPEGColorSpace. The DCT method works the same way.
    f.cbJPEGPhotometric->setCurrentIndex(int(p.JPEG_ColorSpace));
    f.cbJPEGDCTMethod->setCurrentIndex(int(p.JPEG_DCTMethod));
    f.chkJPEGOptimalHuffman->setChecked(p.JPEG_OptimalHuffman);
    f.chkJPEGProgressive->setChecked(p.JPEG_Progressive);
    f.edJPEGSmoothing->SetValue(p.JPEG_Smooth);
  }
  void Read(TIOParams& p, TVXPixelFormat& pf, int) override {
    // The bitmap is 24-bit RGB whichever photometric is chosen; "GrayScale" or "CMYK" goes to the
    // encoder through JPEG_ColorSpace alone.
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    pf = vx24RGB;
    p.JPEG_Quality = f.tbJPEGQuality->value();
    p.JPEG_ColorSpace = TIOJPEGColorSpace(f.cbJPEGPhotometric->currentIndex());
    p.JPEG_DCTMethod = TIOJPEGDCTMethod(f.cbJPEGDCTMethod->currentIndex());
    p.JPEG_OptimalHuffman = f.chkJPEGOptimalHuffman->isChecked();
    // A smoothing text that is not an integer counts as 0, no smoothing.
    p.JPEG_Smooth = f.edJPEGSmoothing->Value(0);
    p.JPEG_Progressive = f.chkJPEGProgressive->isChecked();
  }
  std::string Signature(const TIOParams& p) const override {
    return Joined(p.JPEG_Quality, p.JPEG_ColorSpace, p.JPEG_DCTMethod, p.JPEG_OptimalHuffman, p.JPEG_Smooth,
                  p.JPEG_Progressive);
  }

protected:
  void BuildControls(QWidget* p) override {
    Label(p, "Quality:", 8, 10, 50);
    f.edJPEGQuality = Edit(p, 60, 8, 40);
    f.tbJPEGQuality = TrackBar(p, 0, 100, 1, 5, 5, 104, 6, 206);
    AddSizeLabels(62);
    f.grpJPEGAdvanced = new QGroupBox(" Advanced ", p);
    f.grpJPEGAdvanced->setGeometry(8, 108, 304, 130);
    QWidget* g = f.grpJPEGAdvanced;
    Label(g, "DCT method:", 8, 22);
    f.cbJPEGDCTMethod = Combo(g, {"Slow", "Fast", "Float"}, 110, 20, 100);
    Label(g, "Smoothing:", 8, 48);
    f.edJPEGSmoothing = UpDown(g, 110, 46, 60, 0, 100);
    Label(g, "Photometric:", 8, 74);
    f.cbJPEGPhotometric = Combo(g, {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"}, 110, 72, 100);
    f.chkJPEGOptimalHuffman = Check(g, "Optimal Huffman", 8, 100);
    f.chkJPEGProgressive = Check(g, "Progressive", 150, 100);
    Further({f.grpJPEGAdvanced});

    // 50 is the quality used while the text is empty or not a number.
    LinkEditAndTrackBar(f.edJPEGQuality, f.tbJPEGQuality, 50);
    // The connections come last, after the lists are filled, so that building the page reports no
    // changes.
    for (QComboBox* c : {f.cbJPEGDCTMethod, f.cbJPEGPhotometric})
      QObject::connect(c, &QComboBox::currentIndexChanged, &f, [this] { Changed(); });
    for (QCheckBox* c : {f.chkJPEGOptimalHuffman, f.chkJPEGProgressive})
      QObject::connect(c, &QCheckBox::toggled, &f, [this] { Changed(); });
    QObject::connect(f.edJPEGSmoothing, &TVXEditUpDown::changed, &f, [this] { Changed(); });
  }
};

class TPNGPage final : public TVXOptionsPage {
public:
  explicit TPNGPage(TfIOPreviews& form) : TVXOptionsPage(form, ppPNG, "PNG", ioPNG) {}

  void Fill(const TIOParams& p) override {
    // Any sample count but 1 shows as "16M". With one sample, 1 bit shows as "2" and every other
    // depth as "256", so a 4-bit setting becomes 8-bit at the next Read.
    f.cbPNGColors->setCurrentIndex(p.SamplesPerPixel != 1 ? 2 : p.BitsPerSample == 1 ? 0 : 1);
    f.chkPNGInterlaced->setChecked(p.PNG_Interlaced);
    f.btnPNGBackground->SetColor(p.PNG_Background);
    f.cbPNGFilter->setCurrentIndex(int(p.PNG_Filter));
    // The row is the compression level itself, "None" being 0 and "Max" 9. The clamp keeps a row
    // selected for values outside the ten: -1 shows as "None" and is read back as 0.
    f.cbPNGCompression->setCurrentIndex(std::clamp(p.PNG_Compression, 0, 9));
  }
  // The colours choice sets three things that must agree: bits per sample, samples per pixel and
  // the pixel format handed back to the caller.
  void Read(TIOParams& p, TVXPixelFormat& pf, int) override {
    switch (f.cbPNGColors->currentIndex()) {
      case 0: p.BitsPerSample = 1; p.SamplesPerPixel = 1; pf = vx1g; break;
      case 1: p.BitsPerSample = 8; p.SamplesPerPixel = 1; pf = vx8p; break;
      default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; pf = vx24RGB; break;
    }
    p.PNG_Interlaced = f.chkPNGInterlaced->isChecked();
    p.PNG_Filter = TIOPNGFilter(f.cbPNGFilter->currentIndex());
    p.PNG_Compression = f.cbPNGCompression->currentIndex();
    p.PNG_Background = f.btnPNGBackground->Color();
  }
  std::string Signature(const TIOParams& p) const override {
    // The colours choice is not in this text, so two sets that differ just in bits or samples per
    // pixel have the same signature.
    return Joined(p.PNG_Interlaced, p.PNG_Filter, p.PNG_Compression, p.PNG_Background);
  }

protected:
  void BuildControls(QWidget* p) override {
    Label(p, "Colors:", 8, 10);
    f.cbPNGColors = Combo(p, {"2", "256", "16M"}, 110, 8, 80);
    f.lblPNGBackground = Label(p, "Background:", 8, 36);
    f.btnPNGBackground = new TVXColorButton(p);
    f.btnPNGBackground->setGeometry(110, 34, 40, 22);
    AddSizeLabels(62);
    f.grpPNGAdvanced = new QGroupBox(" Advanced ", p);
    f.grpPNGAdvanced->setGeometry(8, 108, 304, 104);
    QWidget* g = f.grpPNGAdvanced;
    Label(g, "Filter", 8, 22);
    f.cbPNGFilter = Combo(g, {"None", "Sub", "Paeth"}, 110, 20, 100);
    Label(g, "Compression", 8, 48);
    // Ten items for the levels 0 to 9; Fill and Read use the row as the level without a table.
    f.cbPNGCompression = Combo(g, {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"}, 110, 46, 100);
    f.chkPNGInterlaced = Check(g, "Interlaced", 8, 74);
    Further({f.lblPNGBackground, f.btnPNGBackground, f.grpPNGAdvanced});

    for (QComboBox* c : {f.cbPNGColors, f.cbPNGFilter, f.cbPNGCompression})
      QObject::connect(c, &QComboBox::currentIndexChanged, &f, [this] { Changed(); });
    QObject::connect(f.chkPNGInterlaced, &QCheckBox::toggled, &f, [this] { Changed(); });
    QObject::connect(f.btnPNGBackground, &TVXColorButton::changed, &f, [this] { Changed(); });
  }
};

// The compression, colours and photometric lists restrict each other. Fill adjusts the colours
// shown to the photometric, while Read starts from the list the user changed and moves the others
// to fit.
class TTIFFPage final : public TVXOptionsPage {
public:
  explicit TTIFFPage(TfIOPreviews& form) : TVXOptionsPage(form, ppTIFF, "TIFF", ioTIFF) {}

  // "Colors:" sits under "Compression:" in simplified mode, at the right of the image index else.
  void ApplyMode(bool simplified) override {
    // Simplified mode hides the image index, which frees its place at the left. In full mode the
    // index takes up x from 8 to 160, so the colours begin at 170.
    if (simplified) {
      f.lblTIFFColors->move(8, 36);
      f.cbTIFFColors->move(110, 34);
    } else {
      f.lblTIFFColors->move(170, 36);
      f.cbTIFFColors->move(212, 34);
    }
  }
  // Interpretations below CMYK are reduced, except 8-bit single-sample grey, shown as grey.
  bool PreviewsAsGrey(const TIOParams& p) const override {
    // The comparison relies on the two grey interpretations, white is zero and black is zero,
    // being the first values of the enumeration.
    return p.SamplesPerPixel == 1 && p.BitsPerSample == 8 && p.TIFF_PhotometInterpret <= ioTIFF_BLACKISZERO;
  }
  bool ReducesColours(const TIOParams& p) const override {
    return p.TIFF_PhotometInterpret < ioTIFF_CMYK && !PreviewsAsGrey(p);
  }

  void Fill(const TIOParams& p) override {
    // Anything but one sample per pixel starts as "16M". With one sample, 1 bit is "2", 2 to 4
    // bits are "16", 16 bits are "65,536" and the rest are "256".
    int col = tc16M;
    if (p.SamplesPerPixel == 1) {
      if (p.BitsPerSample == 1) col = tc2;
      else if (p.BitsPerSample >= 2 && p.BitsPerSample <= 4) col = tc16;
      else if (p.BitsPerSample == 16) col = tc65536;
      else col = tc256;
    }
    const int ph = int(p.TIFF_PhotometInterpret);
    // The photometric overrides a depth that does not suit it. CMYK and the values after it show
    // "16M"; RGB, palette and mask turn "2" into "16M"; the greys allow "2" and "256". Three
    // samples with black is zero therefore show as "256".
    if (ph >= ioTIFF_CMYK) col = tc16M;
    else if (ph >= ioTIFF_RGB && col == tc2) col = tc16M;
    else if (ph <= ioTIFF_BLACKISZERO && col != tc2) col = tc256;
    f.cbTIFFCompression->setCurrentIndex(TIFFCompressionIndex(p.TIFF_Compression));
    f.cbTIFFPhotometric->setCurrentIndex(ph);
    f.cbTIFFColors->setCurrentIndex(col);
    f.edTIFFImageIndex->SetValue(p.TIFF_ImageIndex);
    f.edTIFFName->setText(QString::fromStdString(p.TIFF_DocumentName));
    f.edTIFFDescription->setText(QString::fromStdString(p.TIFF_ImageDescription));
    f.edTIFFPageName->setText(QString::fromStdString(p.TIFF_PageName));
    f.edTIFFPageNumber->SetValue(p.TIFF_PageNumber);
    f.edTIFFPageCount->SetValue(p.TIFF_PageCount);
  }
  // what names the list the user has just changed. That choice is kept where possible and the
  // others are moved to suit it; then the three lists are updated and the parameters written from
  // the agreed rows.
  void Read(TIOParams& p, TVXPixelFormat& pf, int what) override {
    int comp = f.cbTIFFCompression->currentIndex(), col = f.cbTIFFColors->currentIndex(), ph = f.cbTIFFPhotometric->currentIndex();
    const bool grey = ph <= ioTIFF_BLACKISZERO;
    // Colours were chosen, so the photometric follows. Going from CMYK to "256" gives RGBPalette
    // with one 8-bit sample, whereas a grey photometric stays grey at "256". "16" needs a palette,
    // and "65,536" is 16-bit grey.
    if (what == 0) {
      if (col == tc2 && !grey) ph = ioTIFF_BLACKISZERO;
      if (col == tc16) ph = ioTIFF_RGBPALETTE;
      if (col == tc256 && ph >= ioTIFF_RGB) ph = ioTIFF_RGBPALETTE;
      if (col == tc65536) ph = ioTIFF_BLACKISZERO;
    } else if (what == 1) {
      // Compression was chosen. Fax forces two colours with black as zero, JPEG forces full colour
      // as YCbCr, and the other kinds leave both lists alone.
      if (IsFax(comp)) {
        col = tc2;
        ph = ioTIFF_BLACKISZERO;
      } else if (comp == kTIFFJPEG) {
        col = tc16M;
        ph = ioTIFF_YCBCR;
      }
    } else if (what == 2) {
      // Photometric was chosen, so the colours follow. Grey keeps "2" and turns the rest into
      // "256", a palette means "256", a transparency mask leaves the colours alone, and RGB, CMYK,
      // YCbCr and CIELab mean "16M".
      if (ph <= ioTIFF_BLACKISZERO) {
        if (col != tc2) col = tc256;
      } else if (ph == ioTIFF_RGBPALETTE) {
        col = tc256;
      } else if (ph != ioTIFF_TRANSPMASK) {
        col = tc16M;
      }
    }
    // Fax needs two colours, JPEG eight bits per sample.
    if (col != tc2 && IsFax(comp)) comp = 0;
    // This and the test before it make the compression yield: with G4 Fax selected, choosing "256"
    // colours falls back to "Uncompressed", and so does choosing "16" under JPEG. After a change
    // of compression neither applies, since the colours were set to fit above.
    if (comp == kTIFFJPEG && col != tc256 && col != tc16M) comp = 0;
    // Unblocked, each of these calls could report a change and start another Read, with a
    // different what, before all three lists agree.
    for (QComboBox* c : {f.cbTIFFCompression, f.cbTIFFColors, f.cbTIFFPhotometric}) c->blockSignals(true);
    f.cbTIFFCompression->setCurrentIndex(comp);
    f.cbTIFFColors->setCurrentIndex(col);
    f.cbTIFFPhotometric->setCurrentIndex(ph);
    for (QComboBox* c : {f.cbTIFFCompression, f.cbTIFFColors, f.cbTIFFPhotometric}) c->blockSignals(false);

    // Indexed by the colours row, so the entries must keep the order of tc2 to tc16M. The depths
    // of 4 and 16 bits have vxNull as their pixel format.
    static constexpr struct { int spp, bps; TVXPixelFormat pf; } kColours[] = {
        {1, 1, vx1g}, {1, 4, vxNull}, {1, 8, vx8p}, {1, 16, vxNull}, {3, 8, vx24RGB}};
    p.SamplesPerPixel = kColours[col].spp;
    p.BitsPerSample = kColours[col].bps;
    pf = kColours[col].pf;
    // CMYK needs a fourth sample, which the colours list cannot express, so it replaces the
    // table's values.
    if (ph == ioTIFF_CMYK) {
      p.SamplesPerPixel = 4;
      p.BitsPerSample = 8;
      pf = vxCMYK;
    } else if (col == tc256 && ph <= ioTIFF_BLACKISZERO) {
      // The table gives the palette format for 256 colours; with a grey photometric the same 8-bit
      // sample is plain grey instead.
      pf = vx8g;
    }
    // A compression row is not the code itself and goes through the table, while a photometric row
    // is cast directly.
    p.TIFF_Compression = kTIFFCompressions[comp];
    p.TIFF_PhotometInterpret = TIOTIFFPhotometInterpret(ph);
    p.TIFF_ImageIndex = f.edTIFFImageIndex->Value(0);
    p.TIFF_DocumentName = f.edTIFFName->text().toStdString();
    p.TIFF_ImageDescription = f.edTIFFDescription->text().toStdString();
    p.TIFF_PageName = f.edTIFFPageName->text().toStdString();
    p.TIFF_PageNumber = f.edTIFFPageNumber->Value(0);
    p.TIFF_PageCount = f.edTIFFPageCount->Value(0);
  }
  std::string Signature(const TIOParams& p) const override {
    // Bits and samples per pixel are left out, so a change of colours shows here if it also moved
    // the photometric or the compression.
    return Joined(p.TIFF_Compression, p.TIFF_PhotometInterpret, p.TIFF_ImageIndex, p.TIFF_PageNumber, p.TIFF_PageCount,
                  p.TIFF_DocumentName, p.TIFF_ImageDescription, p.TIFF_PageName);
  }

protected:
  void BuildControls(QWidget* p) override {
    Label(p, "Compression:", 8, 10);
    // The items must match kTIFFCompressions row by row.
    f.cbTIFFCompression = Combo(p, {"Uncompressed", "CCITT1D", "G3 Fax 1D", "G3 Fax 2D", "G4 Fax", "LZW", "JPEG",
                                  "Packbits", "ZIP"}, 110, 8, 120);
    f.lblTIFFColors = Label(p, "Colors:", 8, 36, 60);
    f.cbTIFFColors = Combo(p, {"2", "16", "256", "65,536", "16M"}, 110, 34, 100);
    // Placed on the same spot as the colours label and list; ApplyMode moves the colours aside
    // when the image index is shown.
    f.lblTIFFImageIndex = Label(p, "Image index:", 8, 36);
    f.edTIFFImageIndex = UpDown(p, 110, 34, 50, 0, 1000);
    AddSizeLabels(62);
    f.lblTIFFPhotometric = Label(p, "Photometric:", 8, 110);
    // The order must be that of TIOTIFFPhotometInterpret, because the row is cast to it and Read
    // compares rows with its values.
    f.cbTIFFPhotometric = Combo(p, {"WhiteIsZero/Gray", "BlackIsZero/Gray", "RGB", "RGBPalette", "TransPMask", "CMYK",
                                  "YCbCr", "CIELab"}, 110, 108, 130);
    f.grpTIFFDocument = new QGroupBox(" Scanned document info ", p);
    f.grpTIFFDocument->setGeometry(8, 136, 304, 130);
    QWidget* g = f.grpTIFFDocument;
    Label(g, "Name:", 8, 22);
    f.edTIFFName = Edit(g, 100, 20, 190);
    Label(g, "Description:", 8, 48);
    f.edTIFFDescription = Edit(g, 100, 46, 190);
    Label(g, "Page name:", 8, 74);
    f.edTIFFPageName = Edit(g, 100, 72, 190);
    Label(g, "Page Number:", 8, 100);
    // The lower limit of -1 lets the buttons go below page 0; a text that is not an integer is
    // read as 0.
    f.edTIFFPageNumber = UpDown(g, 100, 98, 60, -1, 65535);
    Label(g, "of", 168, 100, 20);
    f.edTIFFPageCount = UpDown(g, 190, 98, 60, -1, 65535);
    Further({f.lblTIFFImageIndex, f.edTIFFImageIndex, f.lblTIFFPhotometric, f.cbTIFFPhotometric, f.grpTIFFDocument});

    // The numbers 0, 1 and 2 select the branch of Read that treats this list as the one to keep,
    // so they must match the tests there.
    QObject::connect(f.cbTIFFColors, &QComboBox::currentIndexChanged, &f, [this] { Changed(0); });
    QObject::connect(f.cbTIFFCompression, &QComboBox::currentIndexChanged, &f, [this] { Changed(1); });
    QObject::connect(f.cbTIFFPhotometric, &QComboBox::currentIndexChanged, &f, [this] { Changed(2); });
    for (TVXEditUpDown* e : {f.edTIFFImageIndex, f.edTIFFPageNumber, f.edTIFFPageCount})
      QObject::connect(e, &TVXEditUpDown::changed, &f, [this] { Changed(); });
    for (QLineEdit* e : {f.edTIFFName, f.edTIFFDescription, f.edTIFFPageName})
      QObject::connect(e, &QLineEdit::textEdited, &f, [this] { Changed(); });
  }
};

class TGIFPage final : public TVXOptionsPage {
public:
  explicit TGIFPage(TfIOPreviews& form) : TVXOptionsPage(form, ppGIF, "GIF", ioGIF) {}
  bool TwoColoursAsBits() const override { return false; }  // GIF keeps a palette of two

  void Fill(const TIOParams& p) override {
    // The row is the number of bits less one: 4 bits are row 3, "16". A depth above 8 shows as
    // "256", and 0 shows as "2".
    f.cbGIFColors->setCurrentIndex(std::clamp(p.BitsPerSample - 1, 0, 7));
    f.edGIFImageIndex->SetValue(p.GIF_ImageIndex);
    f.chkGIFTransparent->setChecked(p.GIF_FlagTranspColor);
    f.btnGIFTranspColor->SetColor(p.GIF_TranspColor);
    f.chkGIFInterlaced->setChecked(p.GIF_Interlaced);
    f.btnGIFBackground->SetColor(p.GIF_Background);
    f.edGIFXPos->SetValue(p.GIF_XPos);
    f.edGIFYPos->SetValue(p.GIF_YPos);
    f.edGIFDelay->SetValue(p.GIF_DelayTime);
  }
  void Read(TIOParams& p, TVXPixelFormat& pf, int) override {
    // The reverse of Fill: row 7 gives 8 bits, hence 256 colours. From 4 to 256 colours the bitmap
    // is an 8-bit palette one and BitsPerSample alone carries the smaller count; two colours use
    // the 1-bit format.
    const int idx = f.cbGIFColors->currentIndex();
    p.BitsPerSample = idx + 1;
    p.SamplesPerPixel = 1;
    pf = idx == 0 ? vx1g : vx8p;
    p.GIF_Interlaced = f.chkGIFInterlaced->isChecked();
    p.GIF_ImageIndex = f.edGIFImageIndex->Value(0);
    p.GIF_XPos = f.edGIFXPos->Value(0);
    p.GIF_YPos = f.edGIFYPos->Value(0);
    p.GIF_DelayTime = f.edGIFDelay->Value(0);
    p.GIF_FlagTranspColor = f.chkGIFTransparent->isChecked();
    p.GIF_TranspColor = f.btnGIFTranspColor->Color();
    p.GIF_Background = f.btnGIFBackground->Color();
  }
  std::string Signature(const TIOParams& p) const override {
    // BitsPerSample is missing here, so 16 and 256 colours with equal GIF options give the same
    // text.
    return Joined(p.GIF_Interlaced, p.GIF_ImageIndex, p.GIF_XPos, p.GIF_YPos, p.GIF_DelayTime, p.GIF_FlagTranspColor,
                  p.GIF_TranspColor, p.GIF_Background);
  }

protected:
  void BuildControls(QWidget* p) override {
    Label(p, "Colors:", 8, 10);
    f.cbGIFColors = Combo(p, {"2", "4", "8", "16", "32", "64", "128", "256"}, 110, 8, 60);
    f.lblGIFImageIndex = Label(p, "Image index:", 180, 10, 70);
    f.edGIFImageIndex = UpDown(p, 252, 8, 56, 0, 65535);
    f.chkGIFTransparent = Check(p, "Transparent", 8, 36, 90);
    f.lblGIFTranspColor = Label(p, "Transparent color:", 110, 37, 100);
    f.btnGIFTranspColor = new TVXColorButton(p);
    f.btnGIFTranspColor->setGeometry(212, 34, 40, 22);
    AddSizeLabels(62);
    f.chkGIFInterlaced = Check(p, "Interlaced", 8, 108, 90);
    f.lblGIFBackground = Label(p, "Background:", 110, 109, 100);
    f.btnGIFBackground = new TVXColorButton(p);
    f.btnGIFBackground->setGeometry(212, 106, 40, 22);
    f.grpGIFAdvanced = new QGroupBox(" Advanced ", p);
    f.grpGIFAdvanced->setGeometry(8, 136, 304, 80);
    QWidget* g = f.grpGIFAdvanced;
    Label(g, "Position:", 8, 22);
    // GIF stores the position and the delay as unsigned 16-bit numbers, hence the limit of 65535.
    f.edGIFXPos = UpDown(g, 110, 20, 56, 0, 65535);
    f.edGIFYPos = UpDown(g, 172, 20, 56, 0, 65535);
    Label(g, "Delay time:", 8, 48);
    // Counted in hundredths of a second, so 50 means half a second.
    f.edGIFDelay = UpDown(g, 110, 46, 56, 0, 65535);
    Label(g, "1/100 s", 172, 48, 60);
    // In simplified mode this leaves the colours list and the two sizes.
    Further({f.lblGIFImageIndex, f.edGIFImageIndex, f.chkGIFTransparent, f.lblGIFTranspColor,
                                                     f.btnGIFTranspColor, f.chkGIFInterlaced, f.lblGIFBackground, f.btnGIFBackground,
                                                     f.grpGIFAdvanced});

    QObject::connect(f.cbGIFColors, &QComboBox::currentIndexChanged, &f, [this] { Changed(); });
    for (QCheckBox* c : {f.chkGIFTransparent, f.chkGIFInterlaced})
      QObject::connect(c, &QCheckBox::toggled, &f, [this] { Changed(); });
    for (TVXColorButton* b : {f.btnGIFTranspColor, f.btnGIFBackground})
      QObject::connect(b, &TVXColorButton::changed, &f, [this] { Changed(); });
    for (TVXEditUpDown* e : {f.edGIFImageIndex, f.edGIFXPos, f.edGIFYPos, f.edGIFDelay})
      QObject::connect(e, &TVXEditUpDown::changed, &f, [this] { Changed(); });
  }
};

class TBMPPage final : public TVXOptionsPage {
public:
  explicit TBMPPage(TfIOPreviews& form) : TVXOptionsPage(form, ppBMP, "BMP", ioBMP) {}

  void Fill(const TIOParams& p) override {
    // Whatever is not RLE shows as "Uncompressed".
    f.cbBMPCompression->setCurrentIndex(p.BMP_Compression == ioBMP_RLE ? 1 : 0);
    // Three samples stay at row 3, "16M". With one sample, 1 bit is "2", up to 4 bits is "16" and
    // anything deeper is "256".
    int col = 3;
    if (p.SamplesPerPixel == 4) col = 4;
    else if (p.SamplesPerPixel == 1) col = p.BitsPerSample == 1 ? 0 : p.BitsPerSample <= 4 ? 1 : 2;
    f.cbBMPColors->setCurrentIndex(col);
  }
  void Read(TIOParams& p, TVXPixelFormat& pf, int) override {
    switch (f.cbBMPColors->currentIndex()) {
      case 0: p.BitsPerSample = 1; p.SamplesPerPixel = 1; pf = vx1g; break;
      case 1: p.BitsPerSample = 4; p.SamplesPerPixel = 1; pf = vxNull; break;
      case 2: p.BitsPerSample = 8; p.SamplesPerPixel = 1; pf = vx8p; break;
      default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; pf = vx24RGB; break;
    }
    p.BMP_Compression = f.cbBMPCompression->currentIndex() == 1 ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  }
  std::string Signature(const TIOParams& p) const override {
    return Joined(p.BMP_Compression);
  }

protected:
  // Nothing is passed to Further, so this page looks the same in both modes.
  void BuildControls(QWidget* p) override {
    Label(p, "Compression:", 8, 10);
    f.cbBMPCompression = Combo(p, {"Uncompressed", "RLE"}, 110, 8, 120);
    Label(p, "Colors:", 8, 36);
    f.cbBMPColors = Combo(p, {"2", "16", "256", "16M", "16M (32bit)"}, 110, 34, 120);
    AddSizeLabels(62);
    for (QComboBox* c : {f.cbBMPCompression, f.cbBMPColors})
      QObject::connect(c, &QComboBox::currentIndexChanged, &f, [this] { Changed(); });
  }
};

class TJ2000Page final : public TVXOptionsPage {
public:
  explicit TJ2000Page(TfIOPreviews& form) : TVXOptionsPage(form, ppJ2000, "JPEG2000", ioJ2K) {}

  void Fill(const TIOParams& p) override {
    // The rate is a fraction, but edit and bar work in whole thousandths: 0.05 shows as 50. It is
    // rounded rather than cut off, because the product can fall just below the whole number.
    const int rate = int(std::nearbyint(p.J2000_Rate * 1000));
    f.edJ2000Rate->setText(QString::number(rate));
    f.tbJ2000Rate->setValue(rate);
    f.cbJ2000Photometric->setCurrentIndex(int(p.J2000_ColorSpace));
  }
  void Read(TIOParams& p, TVXPixelFormat& pf, int) override {
    // 50 on the bar gives a rate of 0.05, and 1000 gives 1.
    p.J2000_Rate = f.tbJ2000Rate->value() / 1000.0;
    // The rows are taken one by one here, but Fill uses the colour space's value as the row, so
    // the items must stay in the order grey, RGB, YCbCr.
    if (f.cbJ2000Photometric->currentIndex() == 0) {
      // Eight-bit grey (a 1-bit bitmap would lose the greys the encoder writes).
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 1;
      pf = vx8g;
      p.J2000_ColorSpace = ioJ2000_GRAYLEV;
    } else {
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 3;
      pf = vx24RGB;
      // YCbCr also starts from a 24-bit RGB bitmap; the difference is passed on in the colour
      // space alone.
      p.J2000_ColorSpace = f.cbJ2000Photometric->currentIndex() == 1 ? ioJ2000_RGB : ioJ2000_YCbCr;
    }
  }
  std::string Signature(const TIOParams& p) const override {
    return Joined(p.J2000_Rate, p.J2000_ColorSpace);
  }

protected:
  void BuildControls(QWidget* p) override {
    Label(p, "Rate:", 8, 10, 50);
    f.edJ2000Rate = Edit(p, 60, 8, 40);
    f.tbJ2000Rate = TrackBar(p, 0, 1000, 10, 50, 50, 104, 6, 206);
    AddSizeLabels(62);
    f.lblJ2000Photometric = Label(p, "Photometric:", 8, 110);
    f.cbJ2000Photometric = Combo(p, {"GrayScale", "RGB", "YCbCr"}, 110, 108, 100);
    Further({f.lblJ2000Photometric, f.cbJ2000Photometric});

    // While the text is not a number the rate is 1000 thousandths, the top of the bar.
    LinkEditAndTrackBar(f.edJ2000Rate, f.tbJ2000Rate, 1000);
    QObject::connect(f.cbJ2000Photometric, &QComboBox::currentIndexChanged, &f, [this] { Changed(); });
  }
};

class TPDFPage final : public TVXOptionsPage {
public:
  explicit TPDFPage(TfIOPreviews& form) : TVXOptionsPage(form, ppPDF, "PDF", ioPDF) {}

  void Fill(const TIOParams& p) override {
    f.cbPDFPaperSize->setCurrentIndex(int(p.PDF_PaperSize));
    f.chkPDFLandscape->setChecked(p.PDF_PaperLayout == ioLandscape);
    // The margin is held in whole units of 1/72 inch and shown in the dialog's unit: 72 shows as
    // "1" in inches or "2.54" in centimetres.
    f.edPDFMargins->SetText(FourDigits(p.PDF_PageMargin * MarginUnit()));
    f.cbPDFCompression->setCurrentIndex(int(p.PDF_Compression));
    f.edPDFTitle->setText(QString::fromStdString(p.PDF_Title));
    f.edPDFAuthor->setText(QString::fromStdString(p.PDF_Author));
  }
  // Bits, samples and pixel format are left as they were, since no control of this page chooses
  // colours.
  void Read(TIOParams& p, TVXPixelFormat&, int) override {
    p.PDF_Compression = TIOPDFCompression(f.cbPDFCompression->currentIndex());
    // Goes back to 1/72 inch and rounds: 0.25 inch becomes 18, and 0.26, which is 18.72, becomes
    // 19. A text that is not a number gives a margin of 0.
    p.PDF_PageMargin = int(std::nearbyint(ParseDouble(f.edPDFMargins->Text(), 0) / MarginUnit()));
    p.PDF_Title = f.edPDFTitle->text().toStdString();
    p.PDF_Author = f.edPDFAuthor->text().toStdString();
    p.PDF_PaperLayout = f.chkPDFLandscape->isChecked() ? ioLandscape : ioPortrait;
    p.PDF_PaperSize = TIOPDFPaperSize(f.cbPDFPaperSize->currentIndex());
  }
  std::string Signature(const TIOParams& p) const override {
    return Joined(p.PDF_Compression, p.PDF_PageMargin, p.PDF_PaperLayout, p.PDF_PaperSize, p.PDF_Title, p.PDF_Author);
  }

protected:
  void BuildControls(QWidget* p) override {
    Label(p, "Paper Size:", 8, 10, 70);
    // Row and TIOPDFPaperSize are cast to each other, so the items must keep the order of the
    // enumeration. The compression list below follows TIOPDFCompression in the same way.
    f.cbPDFPaperSize = Combo(p, {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "B5", "Letter", "Legal", "Ledger", "Tabloid", "Auto"},
                           110, 8, 80);
    f.chkPDFLandscape = Check(p, "Landscape", 200, 10, 100);
    Label(p, "Margins:", 8, 36, 70);
    // The empty range does not matter because Step is replaced below; the default stepping by
    // whole numbers could not move a margin by a fraction.
    f.edPDFMargins = UpDown(p, 110, 34, 70, 0, 0);
    // The unit is read once here but on each call in MarginUnit, so MeasureInInches must not
    // change while a dialog exists, or the label and the number would disagree.
    f.lblPDFUnit = Label(p, VXPreviewsGlobals().MeasureInInches ? "inches" : "cm", 186, 36, 60);
    Label(p, "Compression:", 8, 62);
    f.cbPDFCompression = Combo(p, {"Uncompressed", "RLE", "G4FAX", "G3FAX2D", "JPEG", "LZW"}, 110, 60, 120);
    AddSizeLabels(88);
    f.lblPDFTitle = Label(p, "Title:", 8, 136, 60);
    f.edPDFTitle = Edit(p, 110, 134, 190);
    f.lblPDFAuthor = Label(p, "Author:", 8, 162, 60);
    f.edPDFAuthor = Edit(p, 110, 160, 190);
    Further({f.lblPDFTitle, f.edPDFTitle, f.lblPDFAuthor, f.edPDFAuthor});

    // The up-down moves the margin by the global increment, not below the global minimum.
    f.edPDFMargins->Step = [this](int dir) {
      const TVXPreviewsGlobals& g = VXPreviewsGlobals();
      // From 1, one step down by 0.25 gives 0.75; from 0.1 it would give -0.15 and stops at a
      // minimum of 0. An unreadable text counts as 0, so a step up from it gives 0.25.
      const double v = std::max(g.PDFMarginMinimum, ParseDouble(f.edPDFMargins->Text(), 0) + dir * g.PDFMarginIncrement);
      // SetText sends no signal; the page learns of the step from the changed signal connected
      // below.
      f.edPDFMargins->SetText(FourDigits(v));
    };
    for (QComboBox* c : {f.cbPDFPaperSize, f.cbPDFCompression})
      QObject::connect(c, &QComboBox::currentIndexChanged, &f, [this] { Changed(); });
    QObject::connect(f.chkPDFLandscape, &QCheckBox::toggled, &f, [this] { Changed(); });
    QObject::connect(f.edPDFMargins, &TVXEditUpDown::changed, &f, [this] { Changed(); });
    for (QLineEdit* e : {f.edPDFTitle, f.edPDFAuthor})
      QObject::connect(e, &QLineEdit::textEdited, &f, [this] { Changed(); });
  }
};

}  // namespace

// The order of this list is the order of the tabs. The pages are just constructed here; their
// controls do not exist until Build is called, so Fill and Read must wait for that.
std::vector<std::unique_ptr<TVXOptionsPage>> VXOptionsPages(TfIOPreviews& form) {
  std::vector<std::unique_ptr<TVXOptionsPage>> pages;
  pages.push_back(std::make_unique<TJPEGPage>(form));
  pages.push_back(std::make_unique<TPNGPage>(form));
  pages.push_back(std::make_unique<TTIFFPage>(form));
  pages.push_back(std::make_unique<TGIFPage>(form));
  pages.push_back(std::make_unique<TBMPPage>(form));
  pages.push_back(std::make_unique<TJ2000Page>(form));
  pages.push_back(std::make_unique<TPDFPage>(form));
  // Adds the declared formats after the seven, in the order of their declarations.
  for (const TVXFormat* format : FormatDeclarations()) {
    if (!format->Page) continue;
    bool made = false;
    // The search covers pages added by this loop too, so if two declarations name the same member
    // the first one gets the page. This matters because the member is the key to a page and its
    // size labels.
    for (const auto& page : pages) made = made || page->Member() == *format->Page;
    // The new page keeps pointers into the declaration, which therefore has to outlive the dialog.
    if (!made) pages.push_back(std::make_unique<TVXDeclaredPage>(form, *format->Page, *format));
  }
  return pages;
}
