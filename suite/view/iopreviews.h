#pragma once
// TfIOPreviews, the save options dialog: the image beside a preview of it as the chosen
// options would encode it, with the encoded size, one page of options per format. "OK" and
// "Apply" write the options into the IO's Params; "Cancel" leaves them.
#include <QDialog>
#include <QPoint>
#include <QSize>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "suite/io/iopreviews_link.h"
#include "suite/io/vistrelio.h"
#include "suite/view/vxview.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QToolButton;
class TVistrelView;

class TVXOptionsPage;

// The size texts: the uncompressed size as bytes below 102,400 bytes, else as KB (div 1024);
// the compressed size as bytes below 1024, KB below 10 MiB, MB with two decimals (trailing
// zeros dropped) below 1 GiB, else GB.
std::string IOPreviewsUncompressedSizeText(std::int64_t bytes);
std::string IOPreviewsCompressedSizeText(std::int64_t bytes);

// Settings shared by every dialog of the process.
struct TVXPreviewsGlobals {
  TColor PreviewsBackground = clBtnFace;
  TVXBackgroundStyle PreviewsBackgroundStyle = vxbsSolid;
  // Where the last dialog was left (in pixels at 96 dpi), when it was moved.
  bool HaveDialogPosition = false;
  QPoint DialogPosition;
  // The client size the user left (at 96 dpi); the next dialog is never smaller.
  QSize UserClientSize;
  // PDF margins: the step of the up-down and the smallest margin, in the dialog's unit.
  double PDFMarginIncrement = 0.25;
  double PDFMarginMinimum = 0;
  bool MeasureInInches = true;  // false: centimetres
};
TVXPreviewsGlobals& VXPreviewsGlobals();

// Makes TVistrelIO::DoPreviews show TfIOPreviews (idempotent; every image view calls it).
void InstallIOPreviewsDialog();

// An edit with up and down buttons. The text is free; Value() reads it as an integer
// (fallback when it is not one). The buttons call Step (by default: the integer +-1 within
// the range).
class TVXEditUpDown : public QWidget {
  Q_OBJECT
public:
  explicit TVXEditUpDown(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return fEdit; }
  QString Text() const;
  void SetText(const QString& t);  // no change signal
  int Value(int fallback) const;
  void SetValue(int v) { SetText(QString::number(v)); }
  void SetRange(int lo, int hi) { fMin = lo; fMax = hi; }
  QToolButton* UpButton() const { return fUp; }
  QToolButton* DownButton() const { return fDown; }
  std::function<void(int direction)> Step;
signals:
  // The user typed or stepped.
  void changed();

private:
  QLineEdit* fEdit;
  QToolButton* fUp;
  QToolButton* fDown;
  int fMin = 0, fMax = 1000000;
};

// A button that shows a colour and lets the user choose another.
class TVXColorButton : public QWidget {
  Q_OBJECT
public:
  explicit TVXColorButton(QWidget* parent = nullptr);
  TColor Color() const { return fColor; }
  void SetColor(TColor c);            // no change signal
  void ChooseColor(TColor c);         // as if chosen by the user
  QPushButton* Button() const { return fButton; }
signals:
  void changed();

private:
  QPushButton* fButton;
  TColor fColor = clBlack;
};

class TfIOPreviews : public QDialog, public IVXPreviewsDialog {
  Q_OBJECT
public:
  explicit TfIOPreviews(const TVXPreviewsSetup& setup, QWidget* parent = nullptr);
  ~TfIOPreviews() override;

  // ---- IVXPreviewsDialog
  bool SetPreviewParams(TPreviewParams xpp) override;
  bool Execute() override;
  TVXPixelFormat ResultPixelFormat() const override { return PixelFormat; }

  // The first activation (runs once; showing the dialog runs it too, with the first preview
  // deferred until the window is on the screen).
  void Activate(bool deferPreview = false);
  void UpdatePreview();
  bool HaveActivated() const { return fHaveActivated; }

  // The pages by their member of TPreviewParams (ppJPEG ... ppPDF).
  TPreviewParam ActivePage() const;
  void SetActivePage(TPreviewParam page);
  bool PageVisible(TPreviewParam page) const;
  // The page objects in the order of the page control; the page of a member, or null.
  const std::vector<std::unique_ptr<TVXOptionsPage>>& OptionPages() const { return fPages; }
  TVXOptionsPage* Page(TPreviewParam page) const;
  // The format code OK writes for a page: JPEG 3, PNG 8, TIFF 1, GIF 2, BMP 5, JPEG 2000 14
  // (the code stream: a save by name still follows the name), PDF 18.
  TIOFileType PageCode(TPreviewParam page) const;

  // ---- fields
  TPreviewParams pp;
  TIOParams* Params = nullptr;   // the IO's, borrowed
  TVXPixelFormat PixelFormat = vxNull;
  TIOParams CurrentParams;       // being edited
  bool DefaultLockPreview = false;
  int xper = 0, xdiv = 1;        // progress offset and divisor

  // ---- controls (for the owner and for tests)
  TVistrelView* vxnSource = nullptr;
  TVistrelView* vxnPreview = nullptr;
  QLabel* lblSource = nullptr;
  QLabel* lblResult = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnPreview = nullptr;
  QPushButton* btnApply = nullptr;
  QCheckBox* chkLockPreview = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QTimer* Timer1 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  // The size values of each page ("---" at first), by its member of TPreviewParams.
  std::array<QLabel*, 64> lblOriginalSize{};
  std::array<QLabel*, 64> lblCompressedSize{};

  // JPEG
  QLineEdit* edJPEGQuality = nullptr;
  QSlider* tbJPEGQuality = nullptr;
  QGroupBox* grpJPEGAdvanced = nullptr;
  QComboBox* cbJPEGDCTMethod = nullptr;
  TVXEditUpDown* edJPEGSmoothing = nullptr;
  QComboBox* cbJPEGPhotometric = nullptr;
  QCheckBox* chkJPEGOptimalHuffman = nullptr;
  QCheckBox* chkJPEGProgressive = nullptr;
  // PNG
  QComboBox* cbPNGColors = nullptr;
  QLabel* lblPNGBackground = nullptr;
  TVXColorButton* btnPNGBackground = nullptr;
  QGroupBox* grpPNGAdvanced = nullptr;
  QComboBox* cbPNGFilter = nullptr;
  QComboBox* cbPNGCompression = nullptr;
  QCheckBox* chkPNGInterlaced = nullptr;
  // TIFF
  QComboBox* cbTIFFCompression = nullptr;
  QLabel* lblTIFFColors = nullptr;
  QComboBox* cbTIFFColors = nullptr;
  QLabel* lblTIFFImageIndex = nullptr;
  TVXEditUpDown* edTIFFImageIndex = nullptr;
  QLabel* lblTIFFPhotometric = nullptr;
  QComboBox* cbTIFFPhotometric = nullptr;
  QGroupBox* grpTIFFDocument = nullptr;
  QLineEdit* edTIFFName = nullptr;
  QLineEdit* edTIFFDescription = nullptr;
  QLineEdit* edTIFFPageName = nullptr;
  TVXEditUpDown* edTIFFPageNumber = nullptr;
  TVXEditUpDown* edTIFFPageCount = nullptr;
  // GIF
  QComboBox* cbGIFColors = nullptr;
  QLabel* lblGIFImageIndex = nullptr;
  TVXEditUpDown* edGIFImageIndex = nullptr;
  QCheckBox* chkGIFTransparent = nullptr;
  QLabel* lblGIFTranspColor = nullptr;
  TVXColorButton* btnGIFTranspColor = nullptr;
  QCheckBox* chkGIFInterlaced = nullptr;
  QLabel* lblGIFBackground = nullptr;
  TVXColorButton* btnGIFBackground = nullptr;
  QGroupBox* grpGIFAdvanced = nullptr;
  TVXEditUpDown* edGIFXPos = nullptr;
  TVXEditUpDown* edGIFYPos = nullptr;
  TVXEditUpDown* edGIFDelay = nullptr;
  // BMP
  QComboBox* cbBMPCompression = nullptr;
  QComboBox* cbBMPColors = nullptr;
  // JPEG 2000
  QLineEdit* edJ2000Rate = nullptr;
  QSlider* tbJ2000Rate = nullptr;
  QLabel* lblJ2000Photometric = nullptr;
  QComboBox* cbJ2000Photometric = nullptr;
  // PDF
  QComboBox* cbPDFPaperSize = nullptr;
  QCheckBox* chkPDFLandscape = nullptr;
  TVXEditUpDown* edPDFMargins = nullptr;
  QLabel* lblPDFUnit = nullptr;
  QComboBox* cbPDFCompression = nullptr;
  QLabel* lblPDFTitle = nullptr;
  QLineEdit* edPDFTitle = nullptr;
  QLabel* lblPDFAuthor = nullptr;
  QLineEdit* edPDFAuthor = nullptr;

protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void BuildForm();
  // Simplified mode hides the further controls; the geometry follows the mode.
  void ApplyMode();
  void PlaceDialog();
  void FillControls();             // the active page's controls from CurrentParams
  void PageChanged(bool preview = true);
  // A control of page changed; what: which (TIFF: 0 colours, 1 compression, 2 photometric, 3 other).
  void ControlChanged(TPreviewParam page, int what = 3);
  friend class TVXOptionsPage;
  void ShowOriginalSize(TPreviewParam page);  // the uncompressed size of the source
  void ShowSizes(std::int64_t compressed);
  void SetProgress(TObject* Sender, int per);
  void Confirm();                  // OK and Apply: Params := CurrentParams with the page's code
  void SyncPreviewView();
  double PixelScale() const;

  bool fHaveActivated = false;
  bool fDoChange = false;          // true while controls are being filled: changes are ignored
  bool fSimplified = true;
  QPoint fDefaultPos;
  TVXDitherMethod fDefaultDitherMethod = vxThreshold;
  bool fInitialized = false;
  bool fInPreview = false;
  bool fPositioned = false;
  TVXBitmap* fSourceBitmap = nullptr;
  std::unique_ptr<TVistrelIO> fEncodeIO;   // encodes the source bitmap (borrowed) for the previews
  QPoint fDragFrom;
  std::vector<QWidget*> fFurtherControls;  // hidden in simplified mode
  std::vector<std::unique_ptr<TVXOptionsPage>> fPages;
};
