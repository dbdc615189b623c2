#include "app/mainwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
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
#include <QToolButton>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/filterpanel.h"
#include "app/icons.h"
#include "app/settings.h"
#include "app/unit2.h"
#include "platform/core/graphic.h"
#include "platform/gui/application.h"
#include "platform/gui/controls.h"
#include "platform/gui/cursor.h"
#include "platform/gui/exceptions.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/slidertip.h"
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
// The pointer within this many pixels of the full view's right edge brings the panel in.
constexpr int kEdgeWidth = 10;

const QColor kGold(255, 215, 0);  // clGold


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

}  // namespace

// ---- construction

namespace {

// Whether a window of client rectangle r lies on a screen that holds it whole.
bool FitsOnItsScreen(const QRect& r) {
  const QScreen* screen = QGuiApplication::screenAt(r.center());
  if (!screen) return false;
  const QRect avail = screen->availableGeometry();
  return r.width() <= avail.width() && r.height() <= avail.height();
}

}  // namespace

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
  // The size and place the window was left at the last run, unless it no longer fits on the
  // screen it would come back on (it was left on a larger monitor, or on one since removed):
  // then the design size, centred, as on a first run, so that no control is out of reach.
  const QRect designed = geometry();
  const QByteArray kept = appsettings::WindowGeometry();
  if (!kept.isEmpty() && restoreGeometry(kept) && !FitsOnItsScreen(geometry())) {
    setWindowState(Qt::WindowNoState);
    setGeometry(designed);
  }
  setAcceptDrops(true);
  CreateControls();
  fDocument = std::make_unique<TDocument>();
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
  VistrelView1->SetMousePanning(true);

  ProcessingPanel1 = MakePanel(VistrelView1, ToQColor(clWindow));
  ProcessingPanel1->setObjectName(QStringLiteral("ProcessingPanel1"));
  QWidget* pp = ProcessingPanel1;
  CreatePanelControls();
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

// The filter sliders and buttons from the panel's tables (filterpanel.cpp): each at its place,
// in the window's member the table names, with the handler the table names or the generic one.
// A slider starts at its parameter's default (0 where the parameter has none).
void TForm1::CreatePanelControls() {
  QWidget* pp = ProcessingPanel1;
  for (const TPanelSlider& row : PanelSliders()) {
    QLabel* label = MakeLabel(pp, row.LabelPos.x(), row.LabelPos.y(), QString::fromUtf8(row.Caption), false);
    QSlider* slider = MakeTrackBar(pp, row.Geometry, row.Min, row.Max);
    slider->setObjectName(QString::fromLatin1(row.Name));
    if (row.Control) this->*row.Control = slider;
    if (row.Label) this->*row.Label = label;
    fPanelSliders.push_back(slider);
    fPanelLabels.push_back(label);
    const double scale = row.Scale;
    ShowSliderValueTips(slider, [scale](int position) { return QString::number(position * scale); });
    connect(slider, &QSlider::valueChanged, this, [this, &row] {
      GuardedCall([&] {
        if (row.Change) (this->*row.Change)(this);
        else PanelSliderChange(row);
      });
    });
  }
  ResetPanelSliders();
  for (const TPanelButton& row : PanelButtons()) {
    QPushButton* b = MakeButton(pp, row.Geometry, QString::fromUtf8(row.Caption), row.HasImage ? iiApply : -1,
                                QString::fromUtf8(row.Hint), row.ShowHint);
    b->setObjectName(QString::fromLatin1(row.Name));
    if (row.Control) this->*row.Control = b;
    fPanelButtons.push_back(b);
    connect(b, &QAbstractButton::clicked, this, [this, &row] {
      GuardedCall([&] {
        if (row.Click) (this->*row.Click)(this);
        else PanelButtonClick(row);
      });
    });
  }
  // The keyboard goes through the controls row by row, left to right, as they are read.
  std::vector<QWidget*> order(fPanelSliders.begin(), fPanelSliders.end());
  order.insert(order.end(), fPanelButtons.begin(), fPanelButtons.end());
  std::stable_sort(order.begin(), order.end(), [](const QWidget* a, const QWidget* b) {
    return a->y() + 5 < b->y() || (std::abs(a->y() - b->y()) <= 5 && a->x() < b->x());
  });
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// The extra rows stand under the fixed controls only while the bottom-anchored ones (Reset1 at
// 279 + dy) leave them room.
void TForm1::PlacePanelControls(int dy) {
  const bool room = 279 + dy >= kPanelExtraBottom;
  const auto sliders = PanelSliders();
  for (std::size_t i = 0; i < sliders.size() && i < fPanelSliders.size(); ++i)
    if (sliders[i].Extra) {
      fPanelSliders[i]->setVisible(room);
      fPanelLabels[i]->setVisible(room);
    }
  const auto buttons = PanelButtons();
  for (std::size_t i = 0; i < buttons.size() && i < fPanelButtons.size(); ++i)
    if (buttons[i].Extra) fPanelButtons[i]->setVisible(room);
}

void TForm1::ConnectHandlers() {
  auto click = [this](QAbstractButton* b, void (TForm1::*handler)(TObject*)) {
    connect(b, &QAbstractButton::clicked, this, [this, handler] { GuardedCall([&] { (this->*handler)(this); }); });
  };
  click(ViewProcessingPanel1, &TForm1::ViewProcessingPanel1Click);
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
  key(QKeySequence::Open, [this] {
    if (Open1->isEnabled()) Open1Click(this);
  });
  key(QKeySequence::Save, [this] {
    if (Save1->isEnabled()) Save1Click(this);
  });
  key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] {
    if (SaveAs1->isEnabled()) SaveAs1Click(this);
  });
  key(QKeySequence::Undo, [this] {
    if (Undo1->isEnabled()) Undo1Click(this);
  });
  key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { Exit1Click(this); });
  // Esc stops a read or a write under way: an open or a reset then shows no picture, as for a
  // file that cannot be read, and a save leaves its file as it was.
  key(QKeySequence(Qt::Key_Escape), [this] {
    if (fFileJob) fFileJob->Stop();
  });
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
  PlacePanelControls(dy);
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
  fPristineCard = std::make_unique<TVXBitmap>();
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
  // Before an image is open the views show only their background (their 1 x 1 bitmaps would
  // otherwise show a stray pixel), and the commands that need an image are off.
  VistrelView1->Clear();
  VistrelView2->Clear();
  UpdateCommands();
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
  // A read under way stops at the codec's next report; a save the user asked for is written
  // to its end (waited for below). The file job's end handler then changes nothing.
  if (fFileJob && fFileJob->Kind() == TFileJob::fjRead) fFileJob->Stop();
  GuardedCall([&] { fJobs.TerminateAndWait(); });
}

void TForm1::closeEvent(QCloseEvent* e) {
  // A save under way is not given up: the window closes when it has been written, and stays
  // open with the save's message when it fails (or Esc stops it).
  if (fFileJob && fFileJob->Kind() == TFileJob::fjWrite) {
    fCloseWhenSaved = true;
    ShowFileJobProgress(true);
    e->ignore();
    return;
  }
  // Edits not yet saved are saved (the window closes when the save has ended), dropped, or the
  // close is called off.
  if (!fJobsEnded && !MayDropEdits(nullptr)) {
    if (fFileJob) {
      fCloseWhenSaved = true;
      ShowFileJobProgress(true);
    }
    e->ignore();
    return;
  }
  appsettings::SetWindowGeometry(saveGeometry());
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

// ---- dropping a file

namespace {

// The first dropped item when it is a local file, as the file system's bytes (a URL carries
// a name that is not UTF-8 percent-encoded), else an empty path.
std::filesystem::path DroppedLocalFile(const QMimeData* md) {
  if (!md->hasUrls()) return {};
  const QList<QUrl> urls = md->urls();
  if (urls.isEmpty() || !urls.front().isLocalFile()) return {};
  return QByteArray::fromPercentEncoding(urls.front().path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
  // While a file is read or written a dropped file is not taken.
  if (!fFileJob && !DroppedLocalFile(e->mimeData()).empty()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
  const std::filesystem::path file = DroppedLocalFile(e->mimeData());
  if (file.empty()) return;
  e->acceptProposedAction();
  GuardedCall([&] { OpenFile(file); });
}
