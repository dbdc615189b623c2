// The option pages of the save options dialog: their controls, how the controls are filled
// from the parameters being edited, and how each change sets them (the TIFF page's
// compression, colours and photometric choices hold each other in check).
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

QLabel* Label(QWidget* parent, const char* text, int x, int y, int w = 100) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, 18);
  return l;
}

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

TVXEditUpDown* UpDown(QWidget* parent, int x, int y, int w, int lo, int hi) {
  auto* e = new TVXEditUpDown(parent);
  e->setGeometry(x, y, w, 22);
  e->SetRange(lo, hi);
  return e;
}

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
constexpr int kTIFFJPEG = 6;
bool IsFax(int compressionIndex) { return compressionIndex >= 1 && compressionIndex <= 4; }

int TIFFCompressionIndex(TIOTIFFCompression c) {
  for (int i = 0; i < int(std::size(kTIFFCompressions)); ++i)
    if (kTIFFCompressions[i] == c) return i;
  return 0;  // the old-style JPEG and other codes
}

// TIFF colours: "2", "16", "256", "65,536", "16M".
enum { tc2, tc16, tc256, tc65536, tc16M };

// PDF margins: the dialog's unit per 1/72 inch.
double MarginUnit() { return VXPreviewsGlobals().MeasureInInches ? 1.0 / 72.0 : 2.54 / 72.0; }

QString FourDigits(double v) { return QString::number(v, 'g', 4); }

double ParseDouble(const QString& t, double fallback) {
  bool ok = false;
  const double v = t.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : fallback;
}

int ParseInt(const QString& t, int fallback) {
  bool ok = false;
  const int v = t.trimmed().toInt(&ok);
  return ok ? v : fallback;
}

}  // namespace

// ---------------------------------------------------------------- building

void TfIOPreviews::AddSizeLabels(TIOPreviewsPage page, int y) {
  QWidget* p = Pages[page];
  Label(p, "Original size:", 8, y, 124);
  lblOriginalSize[page] = Label(p, "---", 134, y, 180);
  Label(p, "Compressed size:", 8, y + 20, 124);
  lblCompressedSize[page] = Label(p, "---", 134, y + 20, 180);
}

void TfIOPreviews::BuildPages() {
  static constexpr const char* kTitles[kIOPreviewsPageCount] = {"JPEG", "PNG", "TIFF", "GIF", "BMP", "JPEG2000", "PDF"};
  for (int i = 0; i < kIOPreviewsPageCount; ++i) {
    Pages[std::size_t(i)] = new QWidget;
    PageControl1->addTab(Pages[std::size_t(i)], kTitles[i]);
  }
  BuildJPEGPage(Pages[pgJPEG]);
  BuildPNGPage(Pages[pgPNG]);
  BuildTIFFPage(Pages[pgTIFF]);
  BuildGIFPage(Pages[pgGIF]);
  BuildBMPPage(Pages[pgBMP]);
  BuildJ2000Page(Pages[pgJ2000]);
  BuildPDFPage(Pages[pgPDF]);
}

// A typed number moves the track bar (fallback when it is not one); the track bar shows its
// value in the edit. Either is a change of the page.
void TfIOPreviews::LinkEditAndTrackBar(QLineEdit* edit, QSlider* bar, int fallback, TIOPreviewsPage page) {
  connect(edit, &QLineEdit::textEdited, this, [this, bar, fallback, page](const QString& t) {
    bar->blockSignals(true);
    bar->setValue(ParseInt(t, fallback));
    bar->blockSignals(false);
    ControlChanged(page);
  });
  connect(bar, &QSlider::valueChanged, this, [this, edit, page](int v) {
    edit->setText(QString::number(v));
    ControlChanged(page);
  });
  // Once the typing ends, the edit shows the value in use (a text that is no number stands for
  // the fallback), never a text the dialog does not use.
  connect(edit, &QLineEdit::editingFinished, this, [edit, bar] {
    const QString shown = QString::number(bar->value());
    if (edit->text() != shown) edit->setText(shown);
  });
}

void TfIOPreviews::BuildJPEGPage(QWidget* p) {
  Label(p, "Quality:", 8, 10, 50);
  edJPEGQuality = Edit(p, 60, 8, 40);
  tbJPEGQuality = TrackBar(p, 0, 100, 1, 5, 5, 104, 6, 206);
  AddSizeLabels(pgJPEG, 62);
  grpJPEGAdvanced = new QGroupBox(" Advanced ", p);
  grpJPEGAdvanced->setGeometry(8, 108, 304, 130);
  QWidget* g = grpJPEGAdvanced;
  Label(g, "DCT method:", 8, 22);
  cbJPEGDCTMethod = Combo(g, {"Slow", "Fast", "Float"}, 110, 20, 100);
  Label(g, "Smoothing:", 8, 48);
  edJPEGSmoothing = UpDown(g, 110, 46, 60, 0, 100);
  Label(g, "Photometric:", 8, 74);
  cbJPEGPhotometric = Combo(g, {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"}, 110, 72, 100);
  chkJPEGOptimalHuffman = Check(g, "Optimal Huffman", 8, 100);
  chkJPEGProgressive = Check(g, "Progressive", 150, 100);
  fFurtherControls.push_back(grpJPEGAdvanced);

  LinkEditAndTrackBar(edJPEGQuality, tbJPEGQuality, 50, pgJPEG);
  for (QComboBox* c : {cbJPEGDCTMethod, cbJPEGPhotometric})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgJPEG); });
  for (QCheckBox* c : {chkJPEGOptimalHuffman, chkJPEGProgressive})
    connect(c, &QCheckBox::toggled, this, [this] { ControlChanged(pgJPEG); });
  connect(edJPEGSmoothing, &TVXEditUpDown::changed, this, [this] { ControlChanged(pgJPEG); });
}

void TfIOPreviews::BuildPNGPage(QWidget* p) {
  Label(p, "Colors:", 8, 10);
  cbPNGColors = Combo(p, {"2", "256", "16M"}, 110, 8, 80);
  lblPNGBackground = Label(p, "Background:", 8, 36);
  btnPNGBackground = new TVXColorButton(p);
  btnPNGBackground->setGeometry(110, 34, 40, 22);
  AddSizeLabels(pgPNG, 62);
  grpPNGAdvanced = new QGroupBox(" Advanced ", p);
  grpPNGAdvanced->setGeometry(8, 108, 304, 104);
  QWidget* g = grpPNGAdvanced;
  Label(g, "Filter", 8, 22);
  cbPNGFilter = Combo(g, {"None", "Sub", "Paeth"}, 110, 20, 100);
  Label(g, "Compression", 8, 48);
  cbPNGCompression = Combo(g, {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"}, 110, 46, 100);
  chkPNGInterlaced = Check(g, "Interlaced", 8, 74);
  fFurtherControls.insert(fFurtherControls.end(), {lblPNGBackground, btnPNGBackground, grpPNGAdvanced});

  for (QComboBox* c : {cbPNGColors, cbPNGFilter, cbPNGCompression})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgPNG); });
  connect(chkPNGInterlaced, &QCheckBox::toggled, this, [this] { ControlChanged(pgPNG); });
  connect(btnPNGBackground, &TVXColorButton::changed, this, [this] { ControlChanged(pgPNG); });
}

void TfIOPreviews::BuildTIFFPage(QWidget* p) {
  Label(p, "Compression:", 8, 10);
  cbTIFFCompression = Combo(p, {"Uncompressed", "CCITT1D", "G3 Fax 1D", "G3 Fax 2D", "G4 Fax", "LZW", "JPEG",
                                "Packbits", "ZIP"}, 110, 8, 120);
  // "Colors:" sits under "Compression:" in simplified mode, at the right of the image index else.
  lblTIFFColors = Label(p, "Colors:", 8, 36, 60);
  cbTIFFColors = Combo(p, {"2", "16", "256", "65,536", "16M"}, 110, 34, 100);
  lblTIFFImageIndex = Label(p, "Image index:", 8, 36);
  edTIFFImageIndex = UpDown(p, 110, 34, 50, 0, 1000);
  AddSizeLabels(pgTIFF, 62);
  lblTIFFPhotometric = Label(p, "Photometric:", 8, 110);
  cbTIFFPhotometric = Combo(p, {"WhiteIsZero/Gray", "BlackIsZero/Gray", "RGB", "RGBPalette", "TransPMask", "CMYK",
                                "YCbCr", "CIELab"}, 110, 108, 130);
  grpTIFFDocument = new QGroupBox(" Scanned document info ", p);
  grpTIFFDocument->setGeometry(8, 136, 304, 130);
  QWidget* g = grpTIFFDocument;
  Label(g, "Name:", 8, 22);
  edTIFFName = Edit(g, 100, 20, 190);
  Label(g, "Description:", 8, 48);
  edTIFFDescription = Edit(g, 100, 46, 190);
  Label(g, "Page name:", 8, 74);
  edTIFFPageName = Edit(g, 100, 72, 190);
  Label(g, "Page Number:", 8, 100);
  edTIFFPageNumber = UpDown(g, 100, 98, 60, -1, 65535);
  Label(g, "of", 168, 100, 20);
  edTIFFPageCount = UpDown(g, 190, 98, 60, -1, 65535);
  fFurtherControls.insert(fFurtherControls.end(),
                          {lblTIFFImageIndex, edTIFFImageIndex, lblTIFFPhotometric, cbTIFFPhotometric, grpTIFFDocument});

  connect(cbTIFFColors, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgTIFF, 0); });
  connect(cbTIFFCompression, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgTIFF, 1); });
  connect(cbTIFFPhotometric, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgTIFF, 2); });
  for (TVXEditUpDown* e : {edTIFFImageIndex, edTIFFPageNumber, edTIFFPageCount})
    connect(e, &TVXEditUpDown::changed, this, [this] { ControlChanged(pgTIFF); });
  for (QLineEdit* e : {edTIFFName, edTIFFDescription, edTIFFPageName})
    connect(e, &QLineEdit::textEdited, this, [this] { ControlChanged(pgTIFF); });
}

void TfIOPreviews::BuildGIFPage(QWidget* p) {
  Label(p, "Colors:", 8, 10);
  cbGIFColors = Combo(p, {"2", "4", "8", "16", "32", "64", "128", "256"}, 110, 8, 60);
  lblGIFImageIndex = Label(p, "Image index:", 180, 10, 70);
  edGIFImageIndex = UpDown(p, 252, 8, 56, 0, 65535);
  chkGIFTransparent = Check(p, "Transparent", 8, 36, 90);
  lblGIFTranspColor = Label(p, "Transparent color:", 110, 37, 100);
  btnGIFTranspColor = new TVXColorButton(p);
  btnGIFTranspColor->setGeometry(212, 34, 40, 22);
  AddSizeLabels(pgGIF, 62);
  chkGIFInterlaced = Check(p, "Interlaced", 8, 108, 90);
  lblGIFBackground = Label(p, "Background:", 110, 109, 100);
  btnGIFBackground = new TVXColorButton(p);
  btnGIFBackground->setGeometry(212, 106, 40, 22);
  grpGIFAdvanced = new QGroupBox(" Advanced ", p);
  grpGIFAdvanced->setGeometry(8, 136, 304, 80);
  QWidget* g = grpGIFAdvanced;
  Label(g, "Position:", 8, 22);
  edGIFXPos = UpDown(g, 110, 20, 56, 0, 65535);
  edGIFYPos = UpDown(g, 172, 20, 56, 0, 65535);
  Label(g, "Delay time:", 8, 48);
  edGIFDelay = UpDown(g, 110, 46, 56, 0, 65535);
  Label(g, "1/100 s", 172, 48, 60);
  fFurtherControls.insert(fFurtherControls.end(), {lblGIFImageIndex, edGIFImageIndex, chkGIFTransparent, lblGIFTranspColor,
                                                   btnGIFTranspColor, chkGIFInterlaced, lblGIFBackground, btnGIFBackground,
                                                   grpGIFAdvanced});

  connect(cbGIFColors, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgGIF); });
  for (QCheckBox* c : {chkGIFTransparent, chkGIFInterlaced})
    connect(c, &QCheckBox::toggled, this, [this] { ControlChanged(pgGIF); });
  for (TVXColorButton* b : {btnGIFTranspColor, btnGIFBackground})
    connect(b, &TVXColorButton::changed, this, [this] { ControlChanged(pgGIF); });
  for (TVXEditUpDown* e : {edGIFImageIndex, edGIFXPos, edGIFYPos, edGIFDelay})
    connect(e, &TVXEditUpDown::changed, this, [this] { ControlChanged(pgGIF); });
}

void TfIOPreviews::BuildBMPPage(QWidget* p) {
  Label(p, "Compression:", 8, 10);
  cbBMPCompression = Combo(p, {"Uncompressed", "RLE"}, 110, 8, 120);
  Label(p, "Colors:", 8, 36);
  cbBMPColors = Combo(p, {"2", "16", "256", "16M", "16M (32bit)"}, 110, 34, 120);
  AddSizeLabels(pgBMP, 62);
  for (QComboBox* c : {cbBMPCompression, cbBMPColors})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgBMP); });
}

void TfIOPreviews::BuildJ2000Page(QWidget* p) {
  Label(p, "Rate:", 8, 10, 50);
  edJ2000Rate = Edit(p, 60, 8, 40);
  tbJ2000Rate = TrackBar(p, 0, 1000, 10, 50, 50, 104, 6, 206);
  AddSizeLabels(pgJ2000, 62);
  lblJ2000Photometric = Label(p, "Photometric:", 8, 110);
  cbJ2000Photometric = Combo(p, {"GrayScale", "RGB", "YCbCr"}, 110, 108, 100);
  fFurtherControls.insert(fFurtherControls.end(), {lblJ2000Photometric, cbJ2000Photometric});

  LinkEditAndTrackBar(edJ2000Rate, tbJ2000Rate, 1000, pgJ2000);
  connect(cbJ2000Photometric, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgJ2000); });
}

void TfIOPreviews::BuildPDFPage(QWidget* p) {
  Label(p, "Paper Size:", 8, 10, 70);
  cbPDFPaperSize = Combo(p, {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "B5", "Letter", "Legal", "Ledger", "Tabloid", "Auto"},
                         110, 8, 80);
  chkPDFLandscape = Check(p, "Landscape", 200, 10, 100);
  Label(p, "Margins:", 8, 36, 70);
  edPDFMargins = UpDown(p, 110, 34, 70, 0, 0);
  lblPDFUnit = Label(p, VXPreviewsGlobals().MeasureInInches ? "inches" : "cm", 186, 36, 60);
  Label(p, "Compression:", 8, 62);
  cbPDFCompression = Combo(p, {"Uncompressed", "RLE", "G4FAX", "G3FAX2D", "JPEG", "LZW"}, 110, 60, 120);
  AddSizeLabels(pgPDF, 88);
  lblPDFTitle = Label(p, "Title:", 8, 136, 60);
  edPDFTitle = Edit(p, 110, 134, 190);
  lblPDFAuthor = Label(p, "Author:", 8, 162, 60);
  edPDFAuthor = Edit(p, 110, 160, 190);
  fFurtherControls.insert(fFurtherControls.end(), {lblPDFTitle, edPDFTitle, lblPDFAuthor, edPDFAuthor});

  // The up-down moves the margin by the global increment, not below the global minimum.
  edPDFMargins->Step = [this](int dir) {
    const TVXPreviewsGlobals& g = VXPreviewsGlobals();
    const double v = std::max(g.PDFMarginMinimum, ParseDouble(edPDFMargins->Text(), 0) + dir * g.PDFMarginIncrement);
    edPDFMargins->SetText(FourDigits(v));
  };
  for (QComboBox* c : {cbPDFPaperSize, cbPDFCompression})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(pgPDF); });
  connect(chkPDFLandscape, &QCheckBox::toggled, this, [this] { ControlChanged(pgPDF); });
  connect(edPDFMargins, &TVXEditUpDown::changed, this, [this] { ControlChanged(pgPDF); });
  for (QLineEdit* e : {edPDFTitle, edPDFAuthor})
    connect(e, &QLineEdit::textEdited, this, [this] { ControlChanged(pgPDF); });
}

void TfIOPreviews::ApplyPageMode() {
  for (QWidget* w : fFurtherControls) w->setVisible(!fSimplified);
  if (fSimplified) {
    lblTIFFColors->move(8, 36);
    cbTIFFColors->move(110, 34);
  } else {
    lblTIFFColors->move(170, 36);
    cbTIFFColors->move(212, 34);
  }
}

// ---------------------------------------------------------------- filling

void TfIOPreviews::FillControls() {
  const bool old = fDoChange;
  fDoChange = true;
  const TIOParams& p = CurrentParams;
  const TIOPreviewsPage page = ActivePage();
  ShowOriginalSize(page);
  switch (page) {
    case pgJPEG:
      edJPEGQuality->setText(QString::number(p.JPEG_Quality));
      tbJPEGQuality->setValue(p.JPEG_Quality);
      cbJPEGPhotometric->setCurrentIndex(int(p.JPEG_ColorSpace));
      cbJPEGDCTMethod->setCurrentIndex(int(p.JPEG_DCTMethod));
      chkJPEGOptimalHuffman->setChecked(p.JPEG_OptimalHuffman);
      chkJPEGProgressive->setChecked(p.JPEG_Progressive);
      edJPEGSmoothing->SetValue(p.JPEG_Smooth);
      break;
    case pgPNG:
      cbPNGColors->setCurrentIndex(p.SamplesPerPixel != 1 ? 2 : p.BitsPerSample == 1 ? 0 : 1);
      chkPNGInterlaced->setChecked(p.PNG_Interlaced);
      btnPNGBackground->SetColor(p.PNG_Background);
      cbPNGFilter->setCurrentIndex(int(p.PNG_Filter));
      cbPNGCompression->setCurrentIndex(std::clamp(p.PNG_Compression, 0, 9));
      break;
    case pgJ2000: {
      const int rate = int(std::nearbyint(p.J2000_Rate * 1000));
      edJ2000Rate->setText(QString::number(rate));
      tbJ2000Rate->setValue(rate);
      cbJ2000Photometric->setCurrentIndex(int(p.J2000_ColorSpace));
      break;
    }
    case pgTIFF: {
      int col = tc16M;
      if (p.SamplesPerPixel == 1) {
        if (p.BitsPerSample == 1) col = tc2;
        else if (p.BitsPerSample >= 2 && p.BitsPerSample <= 4) col = tc16;
        else if (p.BitsPerSample == 16) col = tc65536;
        else col = tc256;
      }
      const int ph = int(p.TIFF_PhotometInterpret);
      if (ph >= ioTIFF_CMYK) col = tc16M;
      else if (ph >= ioTIFF_RGB && col == tc2) col = tc16M;
      else if (ph <= ioTIFF_BLACKISZERO && col != tc2) col = tc256;
      cbTIFFCompression->setCurrentIndex(TIFFCompressionIndex(p.TIFF_Compression));
      cbTIFFPhotometric->setCurrentIndex(ph);
      cbTIFFColors->setCurrentIndex(col);
      edTIFFImageIndex->SetValue(p.TIFF_ImageIndex);
      edTIFFName->setText(QString::fromStdString(p.TIFF_DocumentName));
      edTIFFDescription->setText(QString::fromStdString(p.TIFF_ImageDescription));
      edTIFFPageName->setText(QString::fromStdString(p.TIFF_PageName));
      edTIFFPageNumber->SetValue(p.TIFF_PageNumber);
      edTIFFPageCount->SetValue(p.TIFF_PageCount);
      break;
    }
    case pgGIF:
      cbGIFColors->setCurrentIndex(std::clamp(p.BitsPerSample - 1, 0, 7));
      edGIFImageIndex->SetValue(p.GIF_ImageIndex);
      chkGIFTransparent->setChecked(p.GIF_FlagTranspColor);
      btnGIFTranspColor->SetColor(p.GIF_TranspColor);
      chkGIFInterlaced->setChecked(p.GIF_Interlaced);
      btnGIFBackground->SetColor(p.GIF_Background);
      edGIFXPos->SetValue(p.GIF_XPos);
      edGIFYPos->SetValue(p.GIF_YPos);
      edGIFDelay->SetValue(p.GIF_DelayTime);
      break;
    case pgBMP: {
      cbBMPCompression->setCurrentIndex(p.BMP_Compression == ioBMP_RLE ? 1 : 0);
      int col = 3;
      if (p.SamplesPerPixel == 4) col = 4;
      else if (p.SamplesPerPixel == 1) col = p.BitsPerSample == 1 ? 0 : p.BitsPerSample <= 4 ? 1 : 2;
      cbBMPColors->setCurrentIndex(col);
      break;
    }
    case pgPDF:
      cbPDFPaperSize->setCurrentIndex(int(p.PDF_PaperSize));
      chkPDFLandscape->setChecked(p.PDF_PaperLayout == ioLandscape);
      edPDFMargins->SetText(FourDigits(p.PDF_PageMargin * MarginUnit()));
      cbPDFCompression->setCurrentIndex(int(p.PDF_Compression));
      edPDFTitle->setText(QString::fromStdString(p.PDF_Title));
      edPDFAuthor->setText(QString::fromStdString(p.PDF_Author));
      break;
  }
  fDoChange = old;
}

// ---------------------------------------------------------------- changes

void TfIOPreviews::ReadJPEG() {
  TIOParams& p = CurrentParams;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  PixelFormat = vx24RGB;
  p.JPEG_Quality = tbJPEGQuality->value();
  p.JPEG_ColorSpace = TIOJPEGColorSpace(cbJPEGPhotometric->currentIndex());
  p.JPEG_DCTMethod = TIOJPEGDCTMethod(cbJPEGDCTMethod->currentIndex());
  p.JPEG_OptimalHuffman = chkJPEGOptimalHuffman->isChecked();
  p.JPEG_Smooth = edJPEGSmoothing->Value(0);
  p.JPEG_Progressive = chkJPEGProgressive->isChecked();
}

void TfIOPreviews::ReadPNG() {
  TIOParams& p = CurrentParams;
  switch (cbPNGColors->currentIndex()) {
    case 0: p.BitsPerSample = 1; p.SamplesPerPixel = 1; PixelFormat = vx1g; break;
    case 1: p.BitsPerSample = 8; p.SamplesPerPixel = 1; PixelFormat = vx8p; break;
    default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; PixelFormat = vx24RGB; break;
  }
  p.PNG_Interlaced = chkPNGInterlaced->isChecked();
  p.PNG_Filter = TIOPNGFilter(cbPNGFilter->currentIndex());
  p.PNG_Compression = cbPNGCompression->currentIndex();
  p.PNG_Background = btnPNGBackground->Color();
}

// what: 0 colours, 1 compression, 2 photometric, 3 another control.
void TfIOPreviews::ReadTIFF(int what) {
  int comp = cbTIFFCompression->currentIndex(), col = cbTIFFColors->currentIndex(), ph = cbTIFFPhotometric->currentIndex();
  const bool grey = ph <= ioTIFF_BLACKISZERO;
  if (what == 0) {
    if (col == tc2 && !grey) ph = ioTIFF_BLACKISZERO;
    if (col == tc16) ph = ioTIFF_RGBPALETTE;
    if (col == tc256 && ph >= ioTIFF_RGB) ph = ioTIFF_RGBPALETTE;
    if (col == tc65536) ph = ioTIFF_BLACKISZERO;
  } else if (what == 1) {
    if (IsFax(comp)) {
      col = tc2;
      ph = ioTIFF_BLACKISZERO;
    } else if (comp == kTIFFJPEG) {
      col = tc16M;
      ph = ioTIFF_YCBCR;
    }
  } else if (what == 2) {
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
  if (comp == kTIFFJPEG && col != tc256 && col != tc16M) comp = 0;
  for (QComboBox* c : {cbTIFFCompression, cbTIFFColors, cbTIFFPhotometric}) c->blockSignals(true);
  cbTIFFCompression->setCurrentIndex(comp);
  cbTIFFColors->setCurrentIndex(col);
  cbTIFFPhotometric->setCurrentIndex(ph);
  for (QComboBox* c : {cbTIFFCompression, cbTIFFColors, cbTIFFPhotometric}) c->blockSignals(false);

  TIOParams& p = CurrentParams;
  static constexpr struct { int spp, bps; TVXPixelFormat pf; } kColours[] = {
      {1, 1, vx1g}, {1, 4, vxNull}, {1, 8, vx8p}, {1, 16, vxNull}, {3, 8, vx24RGB}};
  p.SamplesPerPixel = kColours[col].spp;
  p.BitsPerSample = kColours[col].bps;
  PixelFormat = kColours[col].pf;
  if (ph == ioTIFF_CMYK) {
    p.SamplesPerPixel = 4;
    p.BitsPerSample = 8;
    PixelFormat = vxCMYK;
  } else if (col == tc256 && ph <= ioTIFF_BLACKISZERO) {
    PixelFormat = vx8g;
  }
  p.TIFF_Compression = kTIFFCompressions[comp];
  p.TIFF_PhotometInterpret = TIOTIFFPhotometInterpret(ph);
  p.TIFF_ImageIndex = edTIFFImageIndex->Value(0);
  p.TIFF_DocumentName = edTIFFName->text().toStdString();
  p.TIFF_ImageDescription = edTIFFDescription->text().toStdString();
  p.TIFF_PageName = edTIFFPageName->text().toStdString();
  p.TIFF_PageNumber = edTIFFPageNumber->Value(0);
  p.TIFF_PageCount = edTIFFPageCount->Value(0);
}

void TfIOPreviews::ReadGIF() {
  TIOParams& p = CurrentParams;
  const int idx = cbGIFColors->currentIndex();
  p.BitsPerSample = idx + 1;
  p.SamplesPerPixel = 1;
  PixelFormat = idx == 0 ? vx1g : vx8p;
  p.GIF_Interlaced = chkGIFInterlaced->isChecked();
  p.GIF_ImageIndex = edGIFImageIndex->Value(0);
  p.GIF_XPos = edGIFXPos->Value(0);
  p.GIF_YPos = edGIFYPos->Value(0);
  p.GIF_DelayTime = edGIFDelay->Value(0);
  p.GIF_FlagTranspColor = chkGIFTransparent->isChecked();
  p.GIF_TranspColor = btnGIFTranspColor->Color();
  p.GIF_Background = btnGIFBackground->Color();
}

void TfIOPreviews::ReadBMP() {
  TIOParams& p = CurrentParams;
  switch (cbBMPColors->currentIndex()) {
    case 0: p.BitsPerSample = 1; p.SamplesPerPixel = 1; PixelFormat = vx1g; break;
    case 1: p.BitsPerSample = 4; p.SamplesPerPixel = 1; PixelFormat = vxNull; break;
    case 2: p.BitsPerSample = 8; p.SamplesPerPixel = 1; PixelFormat = vx8p; break;
    default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; PixelFormat = vx24RGB; break;
  }
  p.BMP_Compression = cbBMPCompression->currentIndex() == 1 ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
}

void TfIOPreviews::ReadJ2000() {
  TIOParams& p = CurrentParams;
  p.J2000_Rate = tbJ2000Rate->value() / 1000.0;
  if (cbJ2000Photometric->currentIndex() == 0) {
    // Eight-bit grey (a 1-bit bitmap would lose the greys the encoder writes).
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    PixelFormat = vx8g;
    p.J2000_ColorSpace = ioJ2000_GRAYLEV;
  } else {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    PixelFormat = vx24RGB;
    p.J2000_ColorSpace = cbJ2000Photometric->currentIndex() == 1 ? ioJ2000_RGB : ioJ2000_YCbCr;
  }
}

void TfIOPreviews::ReadPDF() {
  TIOParams& p = CurrentParams;
  p.PDF_Compression = TIOPDFCompression(cbPDFCompression->currentIndex());
  p.PDF_PageMargin = int(std::nearbyint(ParseDouble(edPDFMargins->Text(), 0) / MarginUnit()));
  p.PDF_Title = edPDFTitle->text().toStdString();
  p.PDF_Author = edPDFAuthor->text().toStdString();
  p.PDF_PaperLayout = chkPDFLandscape->isChecked() ? ioLandscape : ioPortrait;
  p.PDF_PaperSize = TIOPDFPaperSize(cbPDFPaperSize->currentIndex());
}

// The values a page edits, as text: a change that leaves it equal altered nothing.
std::string TfIOPreviews::PageSignature(TIOPreviewsPage page) const {
  const TIOParams& p = CurrentParams;
  std::ostringstream s;
  s << p.BitsPerSample << ' ' << p.SamplesPerPixel << ' ' << int(PixelFormat) << '|';
  switch (page) {
    case pgJPEG:
      s << p.JPEG_Quality << ' ' << p.JPEG_ColorSpace << ' ' << p.JPEG_DCTMethod << ' ' << p.JPEG_OptimalHuffman << ' '
        << p.JPEG_Smooth << ' ' << p.JPEG_Progressive;
      break;
    case pgPNG: s << p.PNG_Interlaced << ' ' << p.PNG_Filter << ' ' << p.PNG_Compression << ' ' << p.PNG_Background; break;
    case pgTIFF:
      s << p.TIFF_Compression << ' ' << p.TIFF_PhotometInterpret << ' ' << p.TIFF_ImageIndex << ' ' << p.TIFF_PageNumber
        << ' ' << p.TIFF_PageCount << '|' << p.TIFF_DocumentName << '|' << p.TIFF_ImageDescription << '|' << p.TIFF_PageName;
      break;
    case pgGIF:
      s << p.GIF_Interlaced << ' ' << p.GIF_ImageIndex << ' ' << p.GIF_XPos << ' ' << p.GIF_YPos << ' ' << p.GIF_DelayTime
        << ' ' << p.GIF_FlagTranspColor << ' ' << p.GIF_TranspColor << ' ' << p.GIF_Background;
      break;
    case pgBMP: s << p.BMP_Compression; break;
    case pgJ2000: s << p.J2000_Rate << ' ' << p.J2000_ColorSpace; break;
    case pgPDF:
      s << p.PDF_Compression << ' ' << p.PDF_PageMargin << ' ' << p.PDF_PaperLayout << ' ' << p.PDF_PaperSize << '|'
        << p.PDF_Title << '|' << p.PDF_Author;
      break;
  }
  return s.str();
}
