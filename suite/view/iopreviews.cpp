// The save options dialog: the form, its first activation, the previews, the size texts,
// OK/Apply/Cancel and the position kept for the next dialog. The pages' controls and their
// rules are in iopreviews_pages.cpp.
#include "suite/view/iopreviews.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <sstream>

#include "platform/gui/textutil.h"
#include "suite/bitmap/quantize.h"
#include "suite/io/colorio.h"
#include "suite/view/iopreviews_pages.h"
#include "suite/view/vistrelview.h"

namespace {

// Client sizes in unscaled units, meant for 96 dots per inch. ApplyMode multiplies them by
// PixelScale, and done compares the closing size with them, so a change here also shifts what
// counts as enlarged by the user.
constexpr int kClientWidth = 580;
constexpr int kClientHeightSimplified = 390;
constexpr int kClientHeightFull = 470;
constexpr int kPageControlHeightSimplified = 150;
constexpr int kPageControlHeightFull = 380;
constexpr char kCannotShow[] = "Result cannot be shown but parameters may be entered";
constexpr char kCaption[] = "Parameters Preview";

// Two decimals, trailing zeros (and a trailing decimal point) dropped.
std::string TwoDecimals(double v) {
  // Rounding happens before formatting, and the text always carries two decimals at first, so
  // chopping zeros stops at the point: 10 gives "10.00", then "10.", then "10", and never "1". The
  // point is swapped for the locale's own only at the end, since the chopping looks for '.'.
  const double r = std::nearbyint(v * 100) / 100;
  QString t = QString::number(r, 'f', 2);
  while (t.endsWith('0')) t.chop(1);
  if (t.endsWith('.')) t.chop(1);
  t.replace('.', QLocale().decimalPoint());
  return t.toStdString();
}

// Switches the global AutoSetBitDepth off for a scope.
class TAutoSetBitDepthOff {
public:
  // The old value is taken in the initializer list, before the body overwrites the global. Copying
  // is deleted because a copy would restore the setting a second time.
  TAutoSetBitDepthOff() : old_(VXGlobalSettings().AutoSetBitDepth) { VXGlobalSettings().AutoSetBitDepth = false; }
  ~TAutoSetBitDepthOff() { VXGlobalSettings().AutoSetBitDepth = old_; }
  TAutoSetBitDepthOff(const TAutoSetBitDepthOff&) = delete;
  TAutoSetBitDepthOff& operator=(const TAutoSetBitDepthOff&) = delete;

private:
  bool old_;
};

// Qt keeps override cursors on a stack, so each set needs exactly one restore; tying the pair to a
// scope keeps it balanced on early returns and exceptions too.
class TWaitCursor {
public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

// Switches to whole KB at 100 * 1024 bytes, rounding down: 102399 is shown in bytes, 102400 as 100
// KB.
std::string IOPreviewsUncompressedSizeText(std::int64_t bytes) {
  if (bytes < 102400) return IntToStrThousands(bytes).toStdString() + " bytes";
  return IntToStrThousands(bytes / 1024).toStdString() + " KB";
}

// Bytes below 1024, whole KB rounded down below 10 MiB, then MB and GB with up to two decimals.
// 10485759 bytes give 10239 KB and one byte more gives 10 MB; 1610612736 bytes give 1.5 GB.
std::string IOPreviewsCompressedSizeText(std::int64_t bytes) {
  constexpr std::int64_t MiB = 1024 * 1024, GiB = MiB * 1024;
  if (bytes < 10 * MiB) {
    if (bytes < 1024) return IntToStrThousands(bytes).toStdString() + " bytes";
    return IntToStrThousands(bytes / 1024).toStdString() + " KB";
  }
  if (bytes < GiB) return TwoDecimals(double(bytes) / double(MiB)) + " MB";
  return TwoDecimals(double(bytes) / double(GiB)) + " GB";
}

// One instance for the whole process, built at the first call. It carries the dialog position, the
// enlarged size and the preview background from one dialog to the next.
TVXPreviewsGlobals& VXPreviewsGlobals() {
  static TVXPreviewsGlobals g;
  return g;
}

void InstallIOPreviewsDialog() {
  // A factory that is already set wins, so repeated calls are harmless and a dialog installed
  // earlier is not replaced.
  if (VXPreviewsDialogFactory()) return;
  SetVXPreviewsDialogFactory([](const TVXPreviewsSetup& setup) -> std::unique_ptr<IVXPreviewsDialog> {
    return std::make_unique<TfIOPreviews>(setup);
  });
}

// ---------------------------------------------------------------- small controls

TVXEditUpDown::TVXEditUpDown(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  fEdit = new QLineEdit(this);
  row->addWidget(fEdit, 1);
  auto* col = new QVBoxLayout;
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  fUp = new QToolButton(this);
  fDown = new QToolButton(this);
  fUp->setArrowType(Qt::UpArrow);
  fDown->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {fUp, fDown}) {
    b->setFixedSize(15, 10);
    b->setAutoRepeat(true);
    col->addWidget(b);
  }
  row->addLayout(col);
  // The default step: an empty or unreadable text counts as 0, and the result is held within
  // fMin..fMax, so fMin must not exceed fMax. The buttons call Step through the member at each
  // click, so a function assigned later takes effect.
  Step = [this](int dir) { SetValue(std::clamp(Value(0) + dir, fMin, fMax)); };
  // textEdited fires for typing only, not for setText. SetText and a direct call of Step therefore
  // stay silent, and the arrow buttons emit changed themselves.
  connect(fEdit, &QLineEdit::textEdited, this, [this] { emit changed(); });
  connect(fUp, &QToolButton::clicked, this, [this] { Step(1); emit changed(); });
  connect(fDown, &QToolButton::clicked, this, [this] { Step(-1); emit changed(); });
}

QString TVXEditUpDown::Text() const { return fEdit->text(); }
void TVXEditUpDown::SetText(const QString& t) { fEdit->setText(t); }

// Surrounding blanks are ignored. Text that is not a whole number within the range of int yields
// the fallback, and the result is not clamped to fMin..fMax.
int TVXEditUpDown::Value(int fallback) const {
  bool ok = false;
  const int v = fEdit->text().trimmed().toInt(&ok);
  return ok ? v : fallback;
}

TVXColorButton::TVXColorButton(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  fButton = new QPushButton(this);
  row->addWidget(fButton);
  SetColor(clBlack);
  connect(fButton, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(ToQColor(fColor), this);
    // An invalid colour means the colour dialog was cancelled; the old colour stays and no change
    // is reported.
    if (c.isValid()) ChooseColor(FromQColor(c));
  });
}

// Sets the colour without emitting changed, for filling the control from code; ChooseColor is the
// variant that reports.
void TVXColorButton::SetColor(TColor c) {
  fColor = c;
  const QColor q = ToQColor(c);
  fButton->setStyleSheet(QString("background-color: %1; border: 1px solid gray;").arg(q.name()));
}

void TVXColorButton::ChooseColor(TColor c) {
  SetColor(c);
  emit changed();
}

// ---------------------------------------------------------------- the form

TfIOPreviews::TfIOPreviews(const TVXPreviewsSetup& setup, QWidget* parent)
    : QDialog(parent), fEncodeIO(std::make_unique<TVistrelIO>()) {
  // Params stays a pointer to the caller's parameters, which must outlive the dialog. Edits go to
  // the copy in CurrentParams, and only Confirm writes them back.
  Params = setup.Params;
  PixelFormat = setup.PixelFormat;
  DefaultLockPreview = setup.DefaultLockPreview;
  fSimplified = setup.Simplified;
  fDefaultDitherMethod = setup.DitherMethod;
  fSourceBitmap = setup.Bitmap;
  if (Params) CurrentParams = *Params;

  setWindowTitle(kCaption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);
  if (setup.FontEnabled && !setup.FontName.empty()) {
    QFont f(QString::fromStdString(setup.FontName));
    if (setup.FontHeight > 0) f.setPixelSize(setup.FontHeight);
    setFont(f);
  }
  // The form must exist before the lines below touch its buttons and views.
  BuildForm();
  btnApply->setVisible(setup.ApplyButton);

  // The source view shows the IO's bitmap itself; the preview starts blank.
  if (fSourceBitmap) {
    vxnSource->BorrowBitmap(fSourceBitmap);
    fEncodeIO->SetAttachedVXBitmap(fSourceBitmap);
  }
  vxnPreview->Clear();
  fEncodeIO->OnProgress = [this](TObject* s, int per) { SetProgress(s, per); };
  vxnPreview->OnProgress = [this](TObject* s, int per) { SetProgress(s, per); };
  // Set last: until then ControlChanged ignores the signals that controls send while they are
  // being built.
  fInitialized = true;
}

TfIOPreviews::~TfIOPreviews() {
  // Shuts off ControlChanged and the pending preview first, then takes the caller's bitmap back
  // from the encoder and the source view before either of them is destroyed.
  fInitialized = false;
  Timer1->stop();
  fEncodeIO->SetAttachedVXBitmap(nullptr);
  vxnSource->ReleaseBorrowedBitmap();
}

void TfIOPreviews::BuildForm() {
  lblSource = new QLabel("Source:", this);
  lblSource->setGeometry(8, 4, 226, 16);
  vxnSource = new TVistrelView(this);
  vxnSource->setGeometry(8, 20, 226, 140);
  lblResult = new QLabel("Result:", this);
  lblResult->setGeometry(8, 166, 226, 16);
  vxnPreview = new TVistrelView(this);
  vxnPreview->setGeometry(8, 182, 226, 140);
  vxnSource->installEventFilter(this);
  // Scrolling or zooming the source takes the preview along.
  vxnSource->OnViewChange = [this](TObject*, int) { SyncPreviewView(); };

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(8, 326, 226, 6);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->hide();

  PageControl1 = new QTabWidget(this);
  // Pages are added in the order of fPages, so a tab's index is also its index in fPages. TabOf,
  // ActivePage and Activate depend on this; a tab inserted or moved elsewhere would break them.
  fPages = VXOptionsPages(*this);
  for (const auto& page : fPages) {
    auto* widget = new QWidget;
    PageControl1->addTab(widget, QString::fromStdString(page->Title()));
    page->Build(widget);
  }
  // Connected after the tabs are added and gated by fHaveActivated, so that building and first
  // showing the form cause no page change; Activate calls PageChanged itself.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    if (fHaveActivated) PageChanged();
  });

  chkLockPreview = new QCheckBox("Lock Preview", this);
  chkLockPreview->setToolTip("Automatically updates your preview with the changes you have selected");
  btnPreview = new QPushButton("Preview", this);
  btnApply = new QPushButton("Apply", this);
  btnOK = new QPushButton("OK", this);
  btnCancel = new QPushButton("Cancel", this);
  btnOK->setDefault(true);
  btnApply->setEnabled(false);

  Timer1 = new QTimer(this);
  // Single shot, and started again by each edit: a burst of changes leads to one preview, 750 ms
  // after the last of them.
  Timer1->setInterval(750);
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, [this] { UpdatePreview(); });
  connect(btnPreview, &QPushButton::clicked, this, [this] { UpdatePreview(); });
  // With the lock on, previews follow the edits and the Preview button is disabled; switching the
  // lock on brings the preview up to date at once.
  connect(chkLockPreview, &QCheckBox::toggled, this, [this](bool on) {
    btnPreview->setEnabled(!on);
    if (on) UpdatePreview();
  });
  connect(btnOK, &QPushButton::clicked, this, [this] {
    Confirm();
    accept();
  });
  connect(btnApply, &QPushButton::clicked, this, [this] {
    Confirm();
    btnApply->setEnabled(false);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  // Needs all the controls above, since it positions them.
  ApplyMode();
}

// Factor from design units to the screen's: 1.0 at 96 dots per inch, 1.5 at 144, and 1.0 when
// there is no screen.
double TfIOPreviews::PixelScale() const {
  const QScreen* s = screen();
  return s ? s->logicalDotsPerInch() / 96.0 : 1.0;
}

// Lays out the form for the simplified or the full mode. It runs when the form is built and again
// at activation, so it must stay repeatable.
void TfIOPreviews::ApplyMode() {
  const double scale = PixelScale();
  const int pcH = fSimplified ? kPageControlHeightSimplified : kPageControlHeightFull;
  int w = kClientWidth, h = fSimplified ? kClientHeightSimplified : kClientHeightFull;
  const QSize& left = VXPreviewsGlobals().UserClientSize;
  // The larger of the design size and the size kept from an earlier dialog, each side on its own.
  // An unset kept size loses the comparison. At scale 1.5 the design width 580 becomes 870.
  w = std::max(int(std::lround(w * scale)), int(std::lround(left.width() * scale)));
  h = std::max(int(std::lround(h * scale)), int(std::lround(left.height() * scale)));
  for (QWidget* w : fFurtherControls) w->setVisible(!fSimplified);
  for (const auto& page : fPages) page->ApplyMode(fSimplified);
  // 250 is the left edge 242 plus a right margin of 8. In full mode at scale 1 the tabs are 330
  // wide and end at y 387, the check box starts at 395 and the buttons at 470 - 33 = 437.
  PageControl1->setGeometry(242, 8, w - 250, int(std::lround(pcH * scale)));
  const int below = PageControl1->geometry().bottom() + 8;
  chkLockPreview->setGeometry(242, below, 200, 20);
  const int by = h - 33;
  btnPreview->setGeometry(242, by, 78, 25);
  btnApply->setGeometry(324, by, 78, 25);
  btnOK->setGeometry(w - 166, by, 78, 25);
  btnCancel->setGeometry(w - 84, by, 78, 25);
  resize(w, h);
  setMinimumSize(int(std::lround(kClientWidth * scale)), int(std::lround((fSimplified ? kClientHeightSimplified : kClientHeightFull) * scale)));
}

// With ppAUTO the page of the file type is added to the set. The result is false only when the set
// is still ppAUTO alone, that is, when no page was found for the type and none was named.
bool TfIOPreviews::SetPreviewParams(TPreviewParams xpp) {
  pp = xpp;
  TPreviewParam page;
  if (pp.Contains(ppAUTO) && Params && PreviewPageOfFileType(Params->FileType, page)) pp.Include(page);
  return !(pp == TPreviewParams{ppAUTO});
}

bool TfIOPreviews::Execute() { return exec() == QDialog::Accepted; }

namespace {
// Linear search by member; -1 when no page has it, which the callers must check before indexing.
int TabOf(const std::vector<std::unique_ptr<TVXOptionsPage>>& pages, TPreviewParam page) {
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (pages[i]->Member() == page) return int(i);
  return -1;
}
}  // namespace

TVXOptionsPage* TfIOPreviews::Page(TPreviewParam page) const {
  const int tab = TabOf(fPages, page);
  return tab >= 0 ? fPages[std::size_t(tab)].get() : nullptr;
}

TIOFileType TfIOPreviews::PageCode(TPreviewParam page) const {
  const TVXOptionsPage* p = Page(page);
  return p ? p->Code() : ioUnknown;
}

bool TfIOPreviews::PageVisible(TPreviewParam page) const {
  const int tab = TabOf(fPages, page);
  return tab >= 0 && PageControl1->isTabVisible(tab);
}
TPreviewParam TfIOPreviews::ActivePage() const {
  // The current index is -1 when no tab is current; the first page stands in then, so fPages must
  // not be empty.
  return fPages[std::size_t(std::max(0, PageControl1->currentIndex()))]->Member();
}
void TfIOPreviews::SetActivePage(TPreviewParam page) {
  const int tab = TabOf(fPages, page);
  if (tab >= 0) PageControl1->setCurrentIndex(tab);
}

// Runs once per dialog. It needs the set from SetPreviewParams, because that decides which tabs
// are shown.
void TfIOPreviews::Activate(bool deferPreview) {
  if (fHaveActivated) return;
  // Without the block, setChecked would run the toggled handler. As that handler also sets the
  // Preview button, the button's state is set by hand below.
  chkLockPreview->blockSignals(true);
  chkLockPreview->setChecked(DefaultLockPreview);
  chkLockPreview->blockSignals(false);
  btnPreview->setEnabled(!chkLockPreview->isChecked());

  // The pages that pp asks for; the one of the file type, or a single one, is active.
  PageControl1->blockSignals(true);
  int first = -1, matching = -1;
  TPreviewParam typePage = ppALL;
  // typePage means something only when haveType is true; otherwise it keeps its start value ppALL.
  const bool haveType = Params && PreviewPageOfFileType(Params->FileType, typePage);
  for (int i = 0; i < int(fPages.size()); ++i) {
    const TPreviewParam member = fPages[std::size_t(i)]->Member();
    const bool show = pp.Contains(ppALL) || pp.Contains(member);
    PageControl1->setTabVisible(i, show);
    if (!show) continue;
    if (first < 0) first = i;
    if (haveType && member == typePage) matching = i;
  }
  if (matching >= 0) PageControl1->setCurrentIndex(matching);
  else if (first >= 0) PageControl1->setCurrentIndex(first);
  PageControl1->blockSignals(false);

  ApplyMode();
  for (TVistrelView* v : {vxnSource, vxnPreview}) {
    v->SetBackground(VXPreviewsGlobals().PreviewsBackground);
    v->SetBackgroundStyle(VXPreviewsGlobals().PreviewsBackgroundStyle);
  }
  // The caller may have changed the parameters since construction, so they are copied again before
  // the controls are filled.
  if (Params) CurrentParams = *Params;
  FillControls();
  vxnSource->Fit(true, 0);
  // Must precede the calls below: UpdatePreview returns at once while it is false. PageChanged
  // gets false so that a locked preview is not computed twice; the first preview is made here
  // whether or not the lock is on.
  fHaveActivated = true;
  PageChanged(false);
  if (!deferPreview) UpdatePreview();
  else QTimer::singleShot(0, this, [this] { UpdatePreview(); });  // once the window is on the screen
}

void TfIOPreviews::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!fPositioned) PlaceDialog();
  if (!fHaveActivated) Activate(true);
}

// The place the last dialog was left, else the centre of the screen. The position kept and
// restored is the client area's: a window manager's frame is not known yet when the dialog is
// placed, so a frame position stored at closing would come back shifted by the frame (the
// dialog crept by the border's width and the title bar's height at every opening).
void TfIOPreviews::PlaceDialog() {
  fPositioned = true;
  const TVXPreviewsGlobals& g = VXPreviewsGlobals();
  const double scale = PixelScale();
  if (g.HaveDialogPosition) {
    const QPoint p(int(std::lround(g.DialogPosition.x() * scale)), int(std::lround(g.DialogPosition.y() * scale)));
    setGeometry(QRect(p, size()));
  } else if (const QScreen* s = screen()) {
    const QRect r = s->availableGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }
  // Read back after placing, so that done can tell whether the user has moved the dialog.
  fDefaultPos = geometry().topLeft();
}

// OK, Cancel and closing the window all end here, so the place is kept whichever way the dialog
// ends. The base call comes last because it hides the dialog, and the isVisible tests would then
// fail.
void TfIOPreviews::done(int r) {
  Timer1->stop();
  TVXPreviewsGlobals& g = VXPreviewsGlobals();
  const double scale = PixelScale();
  const QPoint client = geometry().topLeft();
  if (isVisible() && client != fDefaultPos) {
    g.HaveDialogPosition = true;
    // Stored in unscaled units, so the place carries over between scales: x 300 at scale 1.5 is
    // kept as 200, and PlaceDialog turns it back into 300.
    g.DialogPosition = QPoint(int(std::lround(client.x() / scale)), int(std::lround(client.y() / scale)));
  }
  const QSize designed(kClientWidth, fSimplified ? kClientHeightSimplified : kClientHeightFull);
  const QSize now(int(std::lround(width() / scale)), int(std::lround(height() / scale)));
  // Only a dialog enlarged in at least one direction replaces the kept size.
  if (isVisible() && now != designed && (now.width() > designed.width() || now.height() > designed.height())) {
    g.UserClientSize = now;
  }
  QDialog::done(r);
}

// The source zooms with the wheel and scrolls with a drag of the mouse.
bool TfIOPreviews::eventFilter(QObject* watched, QEvent* e) {
  if (watched == vxnSource) {
    if (e->type() == QEvent::Wheel) {
      const auto* w = static_cast<QWheelEvent*>(e);
      const double z = vxnSource->Zoom();
      // One wheel step up zooms by 1.25 and one step down by its inverse, so equal steps up and
      // down cancel out. Returning true keeps the view from handling the wheel as well.
      vxnSource->SetZoom(w->angleDelta().y() > 0 ? z * 1.25 : z / 1.25);
      SyncPreviewView();
      return true;
    }
    if (e->type() == QEvent::MouseButtonPress) {
      fDragFrom = static_cast<QMouseEvent*>(e)->position().toPoint();
      return true;
    }
    if (e->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(e)->buttons() & Qt::LeftButton)) {
      const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
      // The view moves against the mouse so that the picture follows it: a drag 10 pixels to the
      // right lowers ViewX by 10. fDragFrom then advances, so each move event adds only its own
      // distance.
      vxnSource->SetViewX(vxnSource->ViewX() - (p.x() - fDragFrom.x()));
      vxnSource->SetViewY(vxnSource->ViewY() - (p.y() - fDragFrom.y()));
      fDragFrom = p;
      SyncPreviewView();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

// One way only: the preview takes zoom and scroll from the source, never the reverse.
void TfIOPreviews::SyncPreviewView() {
  if (!vxnPreview || !vxnSource) return;
  vxnPreview->SetZoom(vxnSource->Zoom());
  vxnPreview->SetViewX(vxnSource->ViewX());
  vxnPreview->SetViewY(vxnSource->ViewY());
}

void TfIOPreviews::PageChanged(bool preview) {
  // Edits of the page left are discarded.
  if (Params) CurrentParams = *Params;
  // Taken from the bitmap again, because the page being left may have changed it through Read.
  PixelFormat = fSourceBitmap ? fSourceBitmap->PixelFormat() : vxNull;
  btnApply->setEnabled(false);
  FillControls();
  if (preview && chkLockPreview->isChecked()) UpdatePreview();
}

void TfIOPreviews::ControlChanged(TPreviewParam page, int what) {
  TVXOptionsPage* p = Page(page);
  // fDoChange is true while FillControls writes to the controls; without this test their signals
  // would be read back as user edits from a half-filled page.
  if (fDoChange || !fInitialized || !p) return;
  // The depth and pixel format every page may set, and the page's own values.
  auto signature = [&] {
    std::ostringstream s;
    s << CurrentParams.BitsPerSample << ' ' << CurrentParams.SamplesPerPixel << ' ' << int(PixelFormat) << '|'
      << p->Signature(CurrentParams);
    return s.str();
  };
  // Values are compared as text before and after Read, so an event that changes nothing neither
  // enables Apply nor starts the timer. The separators keep neighbouring numbers apart: 1 and 24
  // cannot look like 12 and 4.
  const std::string before = signature();
  p->Read(CurrentParams, PixelFormat, what);
  if (signature() == before) return;
  btnApply->setEnabled(true);
  if (chkLockPreview->isChecked()) Timer1->start();
}

void TfIOPreviews::FillControls() {
  // The former value is put back rather than false, so a call made while controls are already
  // being filled does not lift the guard early.
  const bool old = fDoChange;
  fDoChange = true;
  ShowOriginalSize(ActivePage());
  if (TVXOptionsPage* p = Page(ActivePage())) p->Fill(CurrentParams);
  fDoChange = old;
}

// Shared by OK and Apply. Cancel does not undo an earlier Apply: the caller's parameters stay
// changed although Execute returns false.
void TfIOPreviews::Confirm() {
  if (!Params) return;
  *Params = CurrentParams;
  // Must follow the copy, which would otherwise overwrite it; the page decides the file type, not
  // the type the parameters came with.
  Params->FileType = PageCode(ActivePage());
}

void TfIOPreviews::SetProgress(TObject*, int per) {
  if (!ProgressBar1->isVisible()) return;
  // Maps one stage's percentage onto the bar. When encoding with xper 0 and xdiv 2, 100 gives 50;
  // when decoding with xper 50, 100 gives 50 + 50 = 100. A lossless run uses 0 and 1 and fills the
  // bar in one stage.
  ProgressBar1->setValue(std::clamp(xper + per / std::max(1, xdiv), 0, 100));
  // Painted at once: the encoders run on this thread.
  ProgressBar1->repaint();
}

void TfIOPreviews::ShowOriginalSize(TPreviewParam page) {
  const std::int64_t raw = fSourceBitmap ? fSourceBitmap->RowLen() * fSourceBitmap->Height() : 0;
  lblOriginalSize[page]->setText(QString::fromStdString(IOPreviewsUncompressedSizeText(raw)));
}

// A negative size means the encoding was aborted and shows as dashes.
void TfIOPreviews::ShowSizes(std::int64_t compressed) {
  const TPreviewParam page = ActivePage();
  ShowOriginalSize(page);
  lblCompressedSize[page]->setText(compressed < 0 ? QString("---")
                                                  : QString::fromStdString(IOPreviewsCompressedSizeText(compressed)));
}

void TfIOPreviews::UpdatePreview() {
  // fInPreview turns away a call that arrives while a preview is being made. Without a bitmap, or
  // with an empty one, nothing is encoded and the labels stay as they are.
  if (!fHaveActivated || fInPreview || !fSourceBitmap || fSourceBitmap->IsEmpty()) return;
  fInPreview = true;
  // This preview covers the edits the timer was waiting for, so a pending run is dropped.
  Timer1->stop();
  const TWaitCursor wait;
  // Lasts for the whole function, so it covers the encoding and the decoding, and ends on an
  // exception too.
  const TAutoSetBitDepthOff noAutoDepth;
  const TVXOptionsPage& page = *Page(ActivePage());
  const TIOFileType code = page.Code();
  fEncodeIO->SetDefaultDitherMethod(fDefaultDitherMethod);
  fEncodeIO->Params() = CurrentParams;
  // The copied parameters may still carry the type they came with, so the active page's type is
  // set over it.
  fEncodeIO->Params().FileType = code;
  setWindowTitle(kCaption);
  ProgressBar1->setValue(0);
  ProgressBar1->show();
  ProgressBar1->repaint();
  bool shown = false;
  try {
    if (page.Format() && page.Format()->Lossy) {
      // Lossy: encoded into memory, the size shown, the encoding decoded into the preview.
      TMemoryStream ms;
      xper = 0;
      xdiv = 2;
      fEncodeIO->SaveToStream(ms, code);
      const bool encoded = !fEncodeIO->Aborting();
      ShowSizes(encoded ? ms.Size() : -1);
      if (encoded) {
        // Writing left the position at the end of the stream; decoding has to start at the
        // beginning.
        ms.SetPosition(0);
        xper = 50;
        shown = vxnPreview->IO()->LoadFromStream(ms, code);
      }
    } else {
      // Lossless: only the size of the encoding is needed.
      TCountingStream cs;
      xper = 0;
      xdiv = 1;
      const TIOParams ep = fEncodeIO->Params();  // as chosen (an encoder may note what it wrote)
      fEncodeIO->SaveToStream(cs, code);
      ShowSizes(fEncodeIO->Aborting() ? -1 : cs.Size());
      TVXBitmap& dst = *vxnPreview->VXBitmap();
      const int bits = ep.BitsPerSample * ep.SamplesPerPixel;
      // A palette format shows the colours its options imply.
      const bool grey8 = page.PreviewsAsGrey(ep);
      // The range 1..8 keeps the shift below within 2 to 256 colours. 4 bits with 1 sample give 16
      // colours, while 8 bits with 3 samples make 24 and leave the picture unreduced.
      const bool reduce = page.ReducesColours(ep) && bits >= 1 && bits <= 8;
      if (reduce) {
        // Reduced from the pixels the writer gets (sRGB for a format without a profile), and
        // shown through their profile.
        std::unique_ptr<TVXBitmap> holder;
        TVXBitmap& pixels = ColorForWrite(*fSourceBitmap, code, holder);
        TVXBitmap reduced;
        const int colours = 1 << bits;
        // Two colours become a black and white bitmap on pages that ask for it; otherwise they are
        // a palette of two like any other count.
        if (colours == 2 && page.TwoColoursAsBits()) shown = vxquant::DitherToBlackWhite(pixels, reduced, fDefaultDitherMethod);
        else shown = vxquant::QuantizeToPalette(pixels, reduced, colours, fDefaultDitherMethod);
        if (reduced.PixelFormat() == vx8p) reduced.SetColorProfile(pixels.ColorProfile());
        if (shown) dst.Assign(&reduced);
      } else {
        dst.Assign(fSourceBitmap);
        if (grey8) dst.SetPixelFormat(vx8g);
        shown = true;
      }
      // The bitmap was filled directly and not by a load, so the preview's parameters, its content
      // flag and the repaint are set by hand.
      vxnPreview->IO()->Params() = ep;
      vxnPreview->SetImageHasContent(true);
      vxnPreview->Update();
    }
  } catch (const std::exception&) {
    // A failed encoding or decoding is not passed on: the window title says that there is no
    // result, and the parameters can still be edited. The next run sets the title back.
    shown = false;
  }
  if (!shown) setWindowTitle(kCannotShow);
  ProgressBar1->hide();
  // Brings the preview back to the source's zoom and scroll position after its bitmap may have
  // been replaced.
  SyncPreviewView();
  fInPreview = false;
}
