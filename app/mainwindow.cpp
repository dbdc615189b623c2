#include "app/mainwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QThread>
#include <QToolButton>

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <typeinfo>

#include "app/icons.h"
#include "app/unit2.h"
#include "platform/core/graphic.h"
#include "platform/gui/application.h"
#include "platform/gui/controls.h"
#include "platform/gui/cursor.h"
#include "platform/gui/exceptions.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/statusbar.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"
#include "suite/io/vistrelio.h"
#include "suite/view/vistrelview.h"

TForm1* Form1 = nullptr;

namespace {

// Design sizes: the window's client area, the full view's area within it and the panel.
constexpr int kDesignWidth = 991;
constexpr int kDesignHeight = 643;
constexpr int kDesignPanelHeight = 552;  // ProcessingPanel1 (the full view's height)
constexpr int kPanelWidth = 326;
constexpr int kMinimumWidth = 758;
// The panel's bottom-anchored controls move up with the window's height; Reset1 (design top 279)
// stays 4 pixels below the lowest auto-enhance button (bottom 263).
constexpr int kMinimumHeight = kDesignHeight - (279 - 263 - 4);
constexpr int kSlideMs = 250;
constexpr int kUndoPauseMs = 250;
// The pointer within this many pixels of the full view's right edge brings the panel in.
constexpr int kEdgeWidth = 10;

const QColor kGold(255, 215, 0);  // clGold

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

bool FileExists(const QString& name) {
  std::error_code ec;
  return !name.isEmpty() && std::filesystem::is_regular_file(std::filesystem::path(S(name)), ec);
}

QWidget* MakePanel(QWidget* parent, const QColor& color) {
  auto* w = new QWidget(parent);
  SetBackgroundColor(w, color);
  return w;
}

QLabel* MakeLabel(QWidget* parent, int x, int y, const QString& caption, bool bold) {
  auto* l = new QLabel(caption, parent);
  l->setFont(FormFont(bold));
  l->move(x, y);
  l->adjustSize();
  return l;
}

QPushButton* MakeButton(QWidget* parent, const QRect& r, const QString& caption, int image, const QString& hint,
                        bool showHint = true) {
  auto* b = new QPushButton(caption, parent);
  b->setGeometry(r);
  if (image >= 0) {
    b->setIcon(ImageListIcon(TImageListIndex(image)));
    b->setIconSize(QSize(16, 16));
  }
  b->setProperty("showHint", showHint);
  TForm1::SetHint(b, hint);
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

QSlider* MakeTrackBar(QWidget* parent, const QRect& r, int min, int max) {
  auto* t = new QSlider(Qt::Horizontal, parent);
  t->setGeometry(r);
  t->setRange(min, max);
  t->setPageStep(20);
  // Ticks at both ends only.
  t->setTickPosition(QSlider::TicksBelow);
  t->setTickInterval(max - min);
  t->setValue(0);
  return t;
}

// Name of the class of the exception in flight; call only inside a catch block.
QString CurrentExceptionClassName() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return QStringLiteral("Exception");
  int status = 0;
  char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  const QString result = QString::fromUtf8(status == 0 && name ? name : t->name());
  std::free(name);
  return result;
}

// The reason of a failed load or save in the words of the IO, or a general one.
QString IOReason(TVistrelIO* io, const char* fallback) {
  return io->LastError().empty() ? QString::fromUtf8(fallback) : Q(io->LastError());
}

// The format a registration of the picture registry stands for: its picture class's code, or
// for the platform's own classes the code of its extension.
const TVXFileFormatInfo* PictureFormatInfo(const TPictureFormat& f) {
  if (f.GraphicClass && f.GraphicClass->Create)
    if (std::unique_ptr<TGraphic> g = f.GraphicClass->Create())
      if (auto* vx = dynamic_cast<TVXGraphicBase*>(g.get())) return FindFormatInfo(vx->FileCode());
  return FindFormatInfoByExtension(f.Extension);
}

// The dialogs' filters: the open dialog lists what the suite reads, and every file besides;
// the save dialog what it writes.
QString OpenDialogFilter() {
  const std::string pictures = GraphicFilter(TGraphic::ClassRec(), [](const TPictureFormat& f) {
    const TVXFileFormatInfo* info = PictureFormatInfo(f);
    return info && info->Reader();
  });
  return Q(pictures) + QStringLiteral(";;All files (*)");
}

QString SaveDialogFilter() {
  return Q(GraphicFilter(TGraphic::ClassRec(), [](const TPictureFormat& f) {
    const TVXFileFormatInfo* info = PictureFormatInfo(f);
    return info && info->Writer();
  }));
}

}  // namespace

// ---- construction

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kMainWindowCaption));
  setWindowIcon(ApplicationIcon());
  setFont(FormFont(false));
  SetBackgroundColor(this, ToQColor(clBtnFace));
  // The design's minimum width, and the height below which the panel's bottom-anchored
  // controls (Reset, Undo, the card) would cover the auto-enhance buttons.
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kDesignWidth, kDesignHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    move(avail.center() - QPoint(kDesignWidth / 2, kDesignHeight / 2));
  }
  setAcceptDrops(true);
  CreateControls();
  ConnectHandlers();
  AlignControls();
  GuardedCall([&] { FormCreate(this); });
  VistrelView1->setFocus();
}

TForm1::~TForm1() {
  EndAllJobs();
  GuardedCall([&] { FormDestroy(this); });
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::CreateControls() {
  // 1. The thread panel.
  ThreadPanel1 = MakePanel(this, ToQColor(clWindow));
  LabelThread1 = MakeLabel(ThreadPanel1, 16, 9, QString(), true);
  LabelProcedure1 = MakeLabel(ThreadPanel1, 735, 9, QString(), true);
  ViewProcessingPanel1 = new QToolButton(ThreadPanel1);
  ViewProcessingPanel1->setGeometry(910, 3, 75, 25);
  ViewProcessingPanel1->setText(QStringLiteral("Process"));
  ViewProcessingPanel1->setIcon(ProcessGlyph());
  ViewProcessingPanel1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ViewProcessingPanel1->setCheckable(true);
  ViewProcessingPanel1->setProperty("showHint", true);
  SetHint(ViewProcessingPanel1, QStringLiteral("Toggle the diaplay of the processing panel"));

  // 2. The gold rule.
  Panel3 = MakePanel(this, kGold);

  // 3. The full view and the processing panel inside it.
  VistrelView1 = new TVistrelView(this);
  VistrelView1->setObjectName(QStringLiteral("VistrelView1"));
  VistrelView1->SetScrollBars(ssNone);
  VistrelView1->SetBorderStyle(bsNone);
  VistrelView1->SetLegacyBitmap(true);
  VistrelView1->setFocusPolicy(Qt::StrongFocus);

  ProcessingPanel1 = MakePanel(VistrelView1, ToQColor(clWindow));
  ProcessingPanel1->setObjectName(QStringLiteral("ProcessingPanel1"));
  QWidget* pp = ProcessingPanel1;
  Label2 = MakeLabel(pp, 7, 7, QStringLiteral("Tint"), false);
  TintTrackBar1 = MakeTrackBar(pp, QRect(7, 22, 190, 27), 0, 255);
  ApplyTint1 = MakeButton(pp, QRect(203, 21, 75, 25), QStringLiteral("Apply"), iiApply,
                          QStringLiteral("Apply tint change to the full image"));
  Label3 = MakeLabel(pp, 7, 64, QStringLiteral("Contrast"), false);
  ContrastTrackBar1 = MakeTrackBar(pp, QRect(7, 79, 190, 27), -100, 100);
  ApplyContrast1 = MakeButton(pp, QRect(203, 79, 75, 25), QStringLiteral("Apply"), iiApply,
                              QStringLiteral("Apply contrast change to the full image"));
  Label4 = MakeLabel(pp, 7, 120, QStringLiteral("Btightness"), false);
  BrightnessTrackBar1 = MakeTrackBar(pp, QRect(7, 136, 190, 27), -255, 255);
  ApplyBrightness1 = MakeButton(pp, QRect(203, 134, 75, 25), QStringLiteral("Apply"), iiApply,
                                QStringLiteral("Apply brightness change to the full image"));
  AutoEnhabce1 = MakeButton(pp, QRect(12, 175, 106, 25), QStringLiteral("AutoEnhance 1"), -1,
                            QStringLiteral("AutoEnhance 1"), false);
  ApplyAutoEnhance1 = MakeButton(pp, QRect(124, 175, 75, 25), QStringLiteral("Apply"), iiApply,
                                 QStringLiteral("Apply autoenhance 1 change to the full image"));
  AutoEnhance2 = MakeButton(pp, QRect(12, 206, 106, 25), QStringLiteral("AutoEnhance 2"), -1,
                            QStringLiteral("AutoEnhance 2"), false);
  ApplyAutoEnhance2 = MakeButton(pp, QRect(124, 206, 75, 25), QStringLiteral("Apply"), iiApply,
                                 QStringLiteral("Apply autoenhance 2 change to the full image"));
  AutoEnhance3 = MakeButton(pp, QRect(12, 237, 106, 25), QStringLiteral("AutoEnhance 3"), -1,
                            QStringLiteral("AutoEnhance 3"), false);
  ApplyAutoEnhance3 = MakeButton(pp, QRect(124, 238, 75, 25), QStringLiteral("Apply"), iiApply,
                                 QStringLiteral("Apply autoenhance 3 change to the full image"));
  Reset1 = MakeButton(pp, QRect(12, 279, 75, 25), QStringLiteral("Reset"), iiReset,
                      QStringLiteral("Reset the full image and the thumbnail to the origianal image"));
  Undo2 = MakeButton(pp, QRect(93, 279, 75, 25), QStringLiteral("Undo"), iiUndo,
                     QStringLiteral("Undo the last thumbnail change"));
  VistrelView2 = new TVistrelView(pp);
  VistrelView2->setObjectName(QStringLiteral("VistrelView2"));
  VistrelView2->setGeometry(12, 310, 306, 236);
  VistrelView2->SetBorderStyle(bsNone);
  VistrelView2->SetScrollBars(ssNone);
  VistrelView2->SetLegacyBitmap(true);
  VistrelView2->SetAutoStretch(true);
  VistrelView2->SetAutoShrink(true);

  // 4. The lower gold rule, 5. the command bar.
  Panel4 = MakePanel(this, kGold);
  Panel1 = MakePanel(this, ToQColor(clWindow));
  Open1 = new QToolButton(Panel1);
  Open1->setGeometry(6, 3, 75, 25);
  Open1->setText(QStringLiteral("Open"));
  Open1->setIcon(ImageListIcon(iiOpen));
  Open1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // A split button with no menu: the arrow part is drawn and does nothing.
  Open1->setPopupMode(QToolButton::MenuButtonPopup);
  Open1->setProperty("showHint", true);
  SetHint(Open1, QStringLiteral("Open an image from a file"));
  Save1 = MakeButton(Panel1, QRect(90, 3, 75, 25), QStringLiteral("Save"), iiSave, QStringLiteral("Save the image"));
  SaveAs1 = MakeButton(Panel1, QRect(171, 3, 75, 25), QStringLiteral("SaveAs..."), iiSaveAs,
                       QStringLiteral("Save the image with a new filename"));
  Fit1 = new QCheckBox(QStringLiteral("Fit"), Panel1);
  Fit1->setGeometry(267, 7, 47, 17);
  Fit1->setChecked(true);
  Undo1 = MakeButton(Panel1, QRect(312, 3, 75, 25), QStringLiteral("Undo"), iiUndo, QString());
  Information1 = MakeButton(Panel1, QRect(393, 3, 89, 25), QStringLiteral("Information"), iiInformation,
                            QStringLiteral("Information about threading and Vistrel"));
  Gauge1 = new QProgressBar(Panel1);
  Gauge1->setGeometry(488, 6, 145, 20);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Gauge1->setAlignment(Qt::AlignCenter);
  Exit1 = MakeButton(Panel1, QRect(910, 3, 75, 25), QStringLiteral("Exit"), iiExit, QString());

  // 6. The status bar.
  StatusBar1 = new TStatusBar({200, 275, 100, 100, 75, 50}, this);
  SetBackgroundColor(StatusBar1, ToQColor(clBtnFace));

  fSlide = new QPropertyAnimation(ProcessingPanel1, "geometry", this);
  fSlide->setDuration(kSlideMs);
  connect(fSlide, &QPropertyAnimation::finished, this, [this] {
    if (!fPanelShown) ProcessingPanel1->hide();
  });
}

void TForm1::ConnectHandlers() {
  auto click = [this](QAbstractButton* b, void (TForm1::*handler)(TObject*)) {
    connect(b, &QAbstractButton::clicked, this, [this, handler] { GuardedCall([&] { (this->*handler)(this); }); });
  };
  auto change = [this](QSlider* t, void (TForm1::*handler)(TObject*)) {
    connect(t, &QSlider::valueChanged, this, [this, handler] { GuardedCall([&] { (this->*handler)(this); }); });
  };
  click(ViewProcessingPanel1, &TForm1::ViewProcessingPanel1Click);
  change(TintTrackBar1, &TForm1::TintTrackBar1Change);
  change(ContrastTrackBar1, &TForm1::ContrastTrackBar1Change);
  change(BrightnessTrackBar1, &TForm1::BrightnessTrackBar1Change);
  click(ApplyTint1, &TForm1::ApplyTint1Click);
  click(ApplyContrast1, &TForm1::ApplyContrast1Click);
  click(ApplyBrightness1, &TForm1::ApplyBrightness1Click);
  click(AutoEnhabce1, &TForm1::AutoEnhabce1Click);
  click(ApplyAutoEnhance1, &TForm1::ApplyAutoEnhance1Click);
  click(AutoEnhance2, &TForm1::AutoEnhance2Click);
  click(ApplyAutoEnhance2, &TForm1::ApplyAutoEnhance2Click);
  click(AutoEnhance3, &TForm1::AutoEnhance3Click);
  click(ApplyAutoEnhance3, &TForm1::ApplyAutoEnhance3Click);
  click(Reset1, &TForm1::Reset1Click);
  click(Undo2, &TForm1::Undo2Click);
  click(Open1, &TForm1::Open1Click);
  click(Save1, &TForm1::Save1Click);
  click(SaveAs1, &TForm1::SaveAs1Click);
  click(Undo1, &TForm1::Undo1Click);
  click(Information1, &TForm1::Information1Click);
  click(Exit1, &TForm1::Exit1Click);
  // The check box's click also follows a change of Checked made by the program.
  connect(Fit1, &QCheckBox::toggled, this, [this] { GuardedCall([&] { Fit1Click(this); }); });

  VistrelView1->OnResize = [this](TObject* Sender) {
    PlaceProcessingPanel();
    VistrelView1Resize(Sender);
  };
  VistrelView1->OnMouseMove = [this](TObject* Sender, TShiftState Shift, int X, int Y) {
    VistrelView1MouseMove(Sender, Shift, X, Y);
  };
  VistrelView1->OnProgress = [this](TObject* Sender, int per) { VistrelView1Progress(Sender, per); };
  VistrelView1->OnFinishWork = [this](TObject* Sender) { VistrelView1FinishWork(Sender); };

  // Keyboard commands a desktop user expects; Undo only while its button is enabled.
  auto key = [this](const QKeySequence& seq, auto&& action) {
    auto* sc = new QShortcut(seq, this);
    connect(sc, &QShortcut::activated, this, [action] { GuardedCall(action); });
  };
  key(QKeySequence::Open, [this] { Open1Click(this); });
  key(QKeySequence::Save, [this] { Save1Click(this); });
  key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { SaveAs1Click(this); });
  key(QKeySequence::Undo, [this] {
    if (Undo1->isEnabled()) Undo1Click(this);
  });
  key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { Exit1Click(this); });
}

// The platform's alignment: top-aligned controls stack downwards, bottom-aligned ones
// upwards, the client-aligned view takes the rest; right- and bottom-anchored controls keep
// their distance to that edge.
void TForm1::AlignControls() {
  const int w = width(), h = height();
  ThreadPanel1->setGeometry(0, 0, w, 32);
  Panel3->setGeometry(0, 32, w, 4);
  StatusBar1->setGeometry(0, h - 19, w, 19);
  Panel1->setGeometry(0, h - 19 - 32, w, 32);
  Panel4->setGeometry(0, h - 19 - 32 - 4, w, 4);
  VistrelView1->setGeometry(0, 36, w, std::max(0, h - 36 - 55));
  const int dx = w - kDesignWidth;
  ViewProcessingPanel1->move(910 + dx, 3);
  PlaceProcedureLabel();
  Exit1->move(910 + dx, 3);
  PlaceProcessingPanel();
}

// The operation's caption stands at its design place and ends before the "Process" button;
// a caption too long for that room (a wider font than the design's) moves left instead of
// running under the button.
void TForm1::PlaceProcedureLabel() {
  const int right = ViewProcessingPanel1->x() - 4;
  const int text = LabelProcedure1->sizeHint().width();
  const int x = std::max(0, std::min(735 + width() - kDesignWidth, right - text));
  LabelProcedure1->setGeometry(x, 9, std::max(0, right - x), LabelProcedure1->sizeHint().height());
}

void TForm1::SetProcedureCaption(const QString& text) {
  LabelProcedure1->setText(text);
  PlaceProcedureLabel();
}

void TForm1::PlaceProcessingPanel() {
  if (!ProcessingPanel1 || !VistrelView1) return;
  if (fSlide && fSlide->state() == QAbstractAnimation::Running) fSlide->stop();
  const int vw = VistrelView1->width(), vh = VistrelView1->height();
  ProcessingPanel1->setGeometry(fPanelShown ? vw - kPanelWidth : vw, 0, kPanelWidth, vh);
  ProcessingPanel1->setVisible(fPanelShown);
  const int dy = vh - kDesignPanelHeight;
  Reset1->move(12, 279 + dy);
  Undo2->move(93, 279 + dy);
  VistrelView2->move(12, 310 + dy);
}

void TForm1::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AlignControls();
}

// ---- hints

QString TForm1::Hint(const QWidget* control) { return control->property("hint").toString(); }

void TForm1::SetHint(QWidget* control, const QString& hint) {
  control->setProperty("hint", hint);
  control->setToolTip(control->property("showHint").toBool() ? hint : QString());
}

// ---- start-up, closing, destruction

void TForm1::FormCreate(TObject*) {
  AVXBitmap = std::make_unique<TVXBitmap>();
  RegisterPictureFormats();
  OpenPictureDialog1.Filter = OpenDialogFilter();
  SavePictureDialog1.Filter = SaveDialogFilter();
  Undo1->setEnabled(false);
  Undo2->setEnabled(false);
  ARunTheThread = true;
  for (TVistrelView* v : {VistrelView1, VistrelView2}) {
    v->Proc()->SetAutoUndo(false);
    v->Proc()->SetUndoLimit(99);
  }
  Undo1->setEnabled(VistrelView1->Proc()->CanUndo());
  SetJobThreadCaption(QStringLiteral("Thread is Not Running"));
}

void TForm1::FormDestroy(TObject*) {
  UnregisterPictureFormats();
  AVXBitmap.reset();
}

void TForm1::FormClose(TObject*, TCloseAction&) {
  if (AThread) AThread->Terminate();
}

// Every job still registered is asked to stop, and its remaining steps and end handler run
// against this window while it still exists.
void TForm1::EndAllJobs() {
  if (fJobsEnded) return;
  fJobsEnded = true;
  GuardedCall([&] { fJobs.TerminateAndWait(); });
}

void TForm1::closeEvent(QCloseEvent* e) {
  TCloseAction action = caHide;
  GuardedCall([&] { FormClose(this, action); });
  // The window goes at once; a job that is inside its filter runs on to its end behind it
  // rather than in front of the user in a window that no longer answers.
  if (fJobs.Count() > 0) hide();
  EndAllJobs();
  e->accept();
}

void TForm1::Exit1Click(TObject*) { close(); }

// ---- fitting and the processing panel

void TForm1::Fit1Click(TObject*) {
  if (Fit1->isChecked()) VistrelView1->Fit(true, 0);
  else VistrelView1->SetZoom(100);
}

void TForm1::VistrelView1Resize(TObject*) {
  if (Fit1 && Fit1->isChecked()) VistrelView1->Fit(true, 0);
}

void TForm1::VistrelView1MouseMove(TObject*, TShiftState, int X, int) {
  if (X >= VistrelView1->ClientWidth() - kEdgeWidth) ShowProcessingPanel();
  else if (!ViewProcessingPanel1->isChecked()) HideProcessingPanel();
}

void TForm1::ViewProcessingPanel1Click(TObject*) {
  if (ViewProcessingPanel1->isChecked()) ShowProcessingPanel();
  else HideProcessingPanel();
}

void TForm1::ShowProcessingPanel() { SlidePanelTo(true); }
void TForm1::HideProcessingPanel() { SlidePanelTo(false); }

bool TForm1::ProcessingPanelSliding() const { return fSlide->state() == QAbstractAnimation::Running; }

// Slides the panel in from the right edge or out to it, keeping its width and the view's
// height. A request for the state the panel is already in or heading to changes nothing.
void TForm1::SlidePanelTo(bool shown) {
  if (shown == fPanelShown) return;
  fPanelShown = shown;
  const int vw = VistrelView1->width(), vh = VistrelView1->height();
  const QRect in(vw - kPanelWidth, 0, kPanelWidth, vh), out(vw, 0, kPanelWidth, vh);
  QRect from = ProcessingPanel1->isVisible() ? ProcessingPanel1->geometry() : out;
  fSlide->stop();
  fSlide->setStartValue(from);
  fSlide->setEndValue(shown ? in : out);
  ProcessingPanel1->setGeometry(from);
  ProcessingPanel1->show();
  ProcessingPanel1->raise();
  fSlide->start();
}

void TForm1::VistrelView1Progress(TObject*, int per) { Gauge1->setValue(per); }
void TForm1::VistrelView1FinishWork(TObject*) { Gauge1->setValue(0); }

// ---- file commands

void TForm1::BuildCard() {
  VistrelView2->Assign(VistrelView1);
  BuildApplicationThumbnailCard(VistrelView2->VXBitmap());
}

void TForm1::ShowStatusFileInfo(const QString& fileName) {
  const QFileInfo fi(fileName);
  const QFontMetrics canvas(font());
  StatusBar1->SetPanelText(0, ShortenTextToWidth(true, fi.absolutePath(), canvas, StatusBar1->PanelWidth(0)));
  StatusBar1->SetPanelText(1, ShortenTextToWidth(false, fi.fileName(), canvas, StatusBar1->PanelWidth(1)));
  TIOParams& params = VistrelView1->IO()->Params();
  StatusBar1->SetPanelText(2, QStringLiteral("Width: ") + IntToStrThousands(params.Width));
  StatusBar1->SetPanelText(3, QStringLiteral("Height: ") + IntToStrThousands(params.Height));
}

void TForm1::Open1Click(TObject*) {
  if (!OpenPictureDialog1.Execute(this)) return;
  OpenFile(OpenPictureDialog1.FileName);
}

void TForm1::OpenFile(const QString& FileName) {
  if (!FileExists(FileName)) return;
  const QString full = QFileInfo(FileName).absoluteFilePath();
  OpenPictureDialog1.FileName = full;
  AFilename = full;
  VistrelView1->Clear();
  setWindowTitle(QString::fromUtf8(kMainWindowCaption) + QStringLiteral("- ") + full);
  // A file the system refuses to open raises; it is a failed load like any other, so the
  // steps below still run and the card, the pristine copy and the status bar follow the
  // cleared view instead of keeping the previous picture under the new file's name.
  bool loaded = false;
  QString reason;
  try {
    loaded = VistrelView1->IO()->LoadFromFile(S(full), true);
    if (!loaded) reason = IOReason(VistrelView1->IO(), "the file could not be read");
  } catch (const std::exception& e) {
    reason = QString::fromUtf8(e.what());
  }
  BuildCard();
  VistrelView2->Update();
  AVXBitmap->Assign(VistrelView1->VXBitmap());
  ShowStatusFileInfo(full);
  if (Fit1->isChecked()) VistrelView1->Fit(true, 0);
  VistrelView1->Update();
  Undo1->setEnabled(false);
  Undo2->setEnabled(false);
  AFilenameUnread = !loaded;
  if (!loaded) {
    // No image: no size to show (the IO's parameters still hold the previous file's).
    StatusBar1->SetPanelText(2, QString());
    StatusBar1->SetPanelText(3, QString());
  }
  // The commands go on with what the cleared view holds; the user learns why it is empty.
  if (!loaded) {
    // The system's own text already names the file.
    const QString text = reason.contains(full) ? reason + QStringLiteral(".")
                                               : QStringLiteral("Cannot open \"%1\": %2.").arg(full, reason);
    MessageDlg(text, mtWarning);
  }
}

void TForm1::Reset1Click(TObject*) {
  if (!FileExists(OpenPictureDialog1.FileName)) return;
  ARunTheThread = false;
  TintTrackBar1->setValue(0);
  ContrastTrackBar1->setValue(0);
  BrightnessTrackBar1->setValue(0);
  ARunTheThread = true;
  TVistrelIO* io = VistrelView1->IO();
  const bool reloaded = ReloadImage(*io);
  if (Q(io->Params().Filename) == AFilename) AFilenameUnread = !reloaded;
  const QString reason = reloaded ? QString() : IOReason(io, "the file could not be read");
  BuildCard();
  AVXBitmap->Assign(VistrelView1->VXBitmap());
  VistrelView2->Update();
  if (!reloaded)
    MessageDlg(QStringLiteral("Cannot reload \"%1\": %2.").arg(Q(io->Params().Filename), reason), mtWarning);
}

void TForm1::Save1Click(TObject*) {
  if (!FileExists(AFilename)) {
    // "Save" never creates a file; when the opened file has gone, the user is told so rather
    // than left to believe the changes are kept. Before any open there is nothing to say.
    if (!AFilename.isEmpty())
      MessageDlg(QStringLiteral("Cannot save \"%1\": the file no longer exists. Use \"SaveAs...\" to save the image "
                                "under a new name.")
                     .arg(AFilename),
                 mtError);
    return;
  }
  if (AFilenameUnread) {
    // Saving would replace a file that could not be read with what the view was left holding.
    MessageDlg(QStringLiteral("Cannot save \"%1\": the file could not be read when it was opened, and saving "
                              "would replace it. Use \"SaveAs...\" to save the image under a new name.")
                   .arg(AFilename),
               mtError);
    return;
  }
  TVistrelIO* io = VistrelView1->IO();
  {
    THourGlass hourglass;
    io->SaveToFile(S(AFilename), 0);
  }
  // A save that failed without raising leaves the file as it was; say so rather than
  // letting the user believe the image is saved.
  if (io->Aborting()) ReportSaveFailure(AFilename);
}

void TForm1::ReportSaveFailure(const QString& name) {
  const QString why = IOReason(VistrelView1->IO(), "the file could not be written");
  MessageDlg(QStringLiteral("Cannot save \"%1\": %2.").arg(name, why), mtError);
}

// SaveAs1Click: app/saveas.cpp.

void TForm1::Information1Click(TObject*) {
  // Created for each showing, shown modally, and freed when it closes (also when showing
  // raises: the window is owned by the pointer as well as by this window).
  auto Form2 = std::make_unique<TForm2>(this);
  Form2->ShowModal();
}

// ---- filter and undo commands

void TForm1::StartJob(bool setApply, bool apply, bool setProcedure, TImageProcessProcedure procedure) {
  Undo1->setEnabled(false);
  AThread = new TProcessingThread(this, true);
  if (setApply) AThread->SetApply(apply);
  if (setProcedure) AThread->SetImageProcessProcedure(procedure);
  AThread->OnTerminate = [this](TObject* Sender) { ThreadTerminate(Sender); };
  if (OnJobCreated) OnJobCreated(AThread);
  AThread->Start();
}

void TForm1::AutoEnhabce1Click(TObject*) {
  Undo1->setEnabled(false);
  Undo1->setEnabled(false);
  // The disabled button is painted before the job starts.
  Application.ProcessMessages();
  StartJob(false, false, true, epAutoEnhance1);
}

void TForm1::AutoEnhance2Click(TObject*) { StartJob(false, false, true, epAutoEnhance2); }
void TForm1::AutoEnhance3Click(TObject*) { StartJob(false, false, true, epAutoEnhance3); }

void TForm1::TintTrackBar1Change(TObject*) {
  if (ARunTheThread) StartJob(true, false, true, epTint);
}

void TForm1::ContrastTrackBar1Change(TObject*) {
  if (ARunTheThread) StartJob(true, false, true, epContrast);
}

void TForm1::BrightnessTrackBar1Change(TObject*) {
  if (ARunTheThread) StartJob(true, false, true, epBrightness);
}

void TForm1::ApplyAutoEnhance1Click(TObject*) { StartJob(true, true, true, epAutoEnhance1); }
void TForm1::ApplyAutoEnhance2Click(TObject*) { StartJob(true, true, true, epAutoEnhance2); }
void TForm1::ApplyAutoEnhance3Click(TObject*) { StartJob(true, true, true, epAutoEnhance3); }
void TForm1::ApplyTint1Click(TObject*) { StartJob(true, true, true, epTint); }
void TForm1::ApplyContrast1Click(TObject*) { StartJob(true, true, true, epContrast); }
void TForm1::ApplyBrightness1Click(TObject*) { StartJob(true, true, true, epBrightness); }

void TForm1::Process1Click(TObject*) {
  SetBackgroundColor(ThreadPanel1, kGold);
  for (QLabel* l : {LabelThread1, LabelProcedure1}) SetBackgroundColor(l, Qt::white);
  StartJob(false, false, false, epNone);
}

void TForm1::Cancel1Click(TObject*) {
  if (!AThread) return;
  AThread->Terminate();
  SetJobThreadCaption(QStringLiteral("Thread is Not Running..."));
}

// Restores the newest snapshot of the view's history and drops it; the button's hint then
// names the snapshot next in line. The full image's undo pauses so that the label is read.
void TForm1::UndoView(TVistrelView* view, QPushButton* button, bool pause) {
  THourGlass hourglass;
  SetProcedureCaption(QStringLiteral("Undoing ") + Hint(button));
  LabelProcedure1->repaint();
  if (pause) QThread::msleep(kUndoPauseMs);
  TVistrelProc* proc = view->Proc();
  proc->Undo(false);
  proc->ClearUndo();
  SetHint(button, Q(proc->UndoCaptions(0)));
  button->setEnabled(proc->CanUndo());
  SetProcedureCaption(QString());
  StatusBar1->SetPanelText(4, QStringLiteral("Undo: ") + QString::number(proc->UndoCount()));
}

void TForm1::Undo1Click(TObject*) { UndoView(VistrelView1, Undo1, true); }
void TForm1::Undo2Click(TObject*) { UndoView(VistrelView2, Undo2, false); }

void TForm1::ThreadTerminate(TObject* Sender) {
  auto* thread = dynamic_cast<TThread*>(Sender);
  if (!thread) throw EAssertionFailed("Assertion failure", "Unit1", 716);
  if (std::exception_ptr fatal = thread->FatalException()) {
    try {
      std::rethrow_exception(fatal);
    } catch (const Exception& e) {
      Application.ShowException(e);
    } catch (...) {
      ShowMessage(CurrentExceptionClassName());
    }
  }
  SetJobThreadCaption(QStringLiteral("Thread is not running..."));
  SetProcedureCaption(QStringLiteral("Image Processing Complete..."));
  Undo1->setEnabled(true);
  Gauge1->setValue(0);
  StatusBar1->SetPanelText(4, QStringLiteral("Undo: ") + QString::number(VistrelView1->Proc()->UndoCount()));
  AThread = nullptr;
}

// ---- what the jobs reach

void TForm1::SetJobThreadCaption(const QString& text) {
  LabelThread1->setText(text);
  LabelThread1->adjustSize();
}

void TForm1::SetJobProcedureCaption(const QString& text) { SetProcedureCaption(text); }
void TForm1::SetJobGaugeProgress(int per) { Gauge1->setValue(per); }
void TForm1::SetJobStatusPanelText(int panel, const QString& text) { StatusBar1->SetPanelText(panel, text); }

void TForm1::SetJobUndoHint(TJobTarget target, const QString& hint) {
  SetHint(target == jtFullImage ? Undo1 : Undo2, hint);
}

void TForm1::SetJobUndoEnabled(TJobTarget target, bool enabled) {
  (target == jtFullImage ? Undo1 : Undo2)->setEnabled(enabled);
}

int TForm1::JobSliderPosition(TJobSlider slider) {
  switch (slider) {
    case jsTint: return TintTrackBar1->value();
    case jsContrast: return ContrastTrackBar1->value();
    case jsBrightness: return BrightnessTrackBar1->value();
  }
  return 0;
}

TVistrelView* TForm1::JobView(TJobTarget target) { return target == jtFullImage ? VistrelView1 : VistrelView2; }

// ---- dropping a file

namespace {

// The first dropped item when it is a local file, else an empty string.
QString DroppedLocalFile(const QMimeData* md) {
  if (!md->hasUrls()) return QString();
  const QList<QUrl> urls = md->urls();
  return !urls.isEmpty() && urls.front().isLocalFile() ? urls.front().toLocalFile() : QString();
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
  if (!DroppedLocalFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
  const QString file = DroppedLocalFile(e->mimeData());
  if (file.isEmpty()) return;
  e->acceptProposedAction();
  GuardedCall([&] { OpenFile(file); });
}
