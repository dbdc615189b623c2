// The main window: start-up state and layout, the file commands, the filter and undo
// commands, and the processing panel, driven through the controls as a person would.
#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <QUrl>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <set>

#include "platform/gui/application.h"
#include "platform/gui/picturepreview.h"
#include "suite/proc/filters.h"
#include "tests/app/window_test_util.h"

using namespace wintest;

namespace {

QRect Geometry(QWidget* w) { return w->geometry(); }

}  // namespace

TEST_F(WindowTest, StartsEmptyWithEveryControlInItsPlace) {
  TForm1& f = *Form;
  EXPECT_EQ(f.windowTitle().toStdString(), "Processing An Image with Vistrel In A Thread");
  EXPECT_EQ(f.size(), QSize(991, 643));
  EXPECT_EQ(f.minimumWidth(), 758);
  EXPECT_LE(f.minimumHeight(), 643);
  EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is Not Running");
  EXPECT_TRUE(f.LabelProcedure1->text().isEmpty());
  EXPECT_FALSE(f.Undo1->isEnabled());
  EXPECT_FALSE(f.Undo2->isEnabled());
  EXPECT_TRUE(f.ARunTheThread);
  EXPECT_EQ(f.AThread, nullptr);
  EXPECT_TRUE(f.AFilename().isEmpty());
  EXPECT_EQ(f.Gauge1->value(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(f.StatusBar1->PanelText(i).isEmpty()) << i;
  EXPECT_TRUE(f.ProcessingPanel1->isVisible());
  EXPECT_FALSE(f.ViewProcessingPanel1->isChecked());
  EXPECT_TRUE(f.Fit1->isChecked());
  EXPECT_FALSE(f.VistrelView1->Proc()->AutoUndo());
  EXPECT_EQ(f.VistrelView2->Proc()->UndoLimit(), 99);
  // The open dialog offers what the suite reads and every file; the save dialog what it writes.
  const QStringList open = f.OpenPictureDialog1.Filter.split(QStringLiteral(";;"));
  const QStringList save = f.SavePictureDialog1.Filter.split(QStringLiteral(";;"));
  EXPECT_TRUE(open.contains(QStringLiteral("TIFF Image (*.tif *.tiff *.fax *.g3n *.g3f)")));
  EXPECT_EQ(open.back().toStdString(), "All files (*)");
  EXPECT_TRUE(save.contains(QStringLiteral("Portable Network Graphics (*.png)")));
  for (const QStringList& filter : {open, save}) {
    EXPECT_TRUE(filter.front().startsWith(QStringLiteral("All pictures (")));
    EXPECT_FALSE(filter.join(QString()).contains(QStringLiteral("PSD")));
    EXPECT_FALSE(filter.join(QString()).contains(QStringLiteral("Vistrel Image")));
  }

  const struct {
    QWidget* w;
    QRect r;
  } layout[] = {
      {f.ThreadPanel1, {0, 0, 991, 32}},        {f.Panel3, {0, 32, 991, 4}},
      {f.VistrelView1, {0, 36, 991, 552}},      {f.Panel4, {0, 588, 991, 4}},
      {f.Panel1, {0, 592, 991, 32}},            {f.StatusBar1, {0, 624, 991, 19}},
      {f.ProcessingPanel1, {665, 0, 326, 552}}, {f.ViewProcessingPanel1, {910, 3, 75, 25}},
      {f.TintTrackBar1, {7, 22, 190, 27}},      {f.ApplyTint1, {203, 21, 75, 25}},
      {f.ContrastTrackBar1, {7, 79, 190, 27}},  {f.ApplyBrightness1, {203, 134, 75, 25}},
      {f.AutoEnhabce1, {12, 175, 106, 25}},     {f.ApplyAutoEnhance3, {124, 238, 75, 25}},
      {f.Reset1, {12, 279, 75, 25}},            {f.Undo2, {93, 279, 75, 25}},
      {f.VistrelView2, {12, 310, 306, 236}},    {f.Open1, {6, 3, 75, 25}},
      {f.SaveAs1, {171, 3, 75, 25}},            {f.Fit1, {267, 7, 47, 17}},
      {f.Undo1, {312, 3, 75, 25}},              {f.Information1, {393, 3, 89, 25}},
      {f.Gauge1, {488, 6, 145, 20}},            {f.Exit1, {910, 3, 75, 25}},
  };
  for (const auto& c : layout) EXPECT_EQ(Geometry(c.w), c.r) << c.w->metaObject()->className();
  EXPECT_EQ(f.LabelThread1->pos(), QPoint(16, 9));
  EXPECT_EQ(f.LabelProcedure1->pos(), QPoint(735, 9));

  // Captions and hints, shown or kept.
  const struct {
    QWidget* w;
    const char* hint;
    bool shown;
  } hints[] = {
      {f.ViewProcessingPanel1, "Toggle the diaplay of the processing panel", true},
      {f.ApplyTint1, "Apply tint change to the full image", true},
      {f.AutoEnhabce1, "AutoEnhance 1", false},
      {f.ApplyAutoEnhance2, "Apply autoenhance 2 change to the full image", true},
      {f.Reset1, "Reset the full image and the thumbnail to the origianal image", true},
      {f.Undo2, "Undo the last thumbnail change", true},
      {f.Open1, "Open an image from a file", true},
      {f.SaveAs1, "Save the image with a new filename", true},
      {f.Information1, "Information about threading and Vistrel", true},
  };
  for (const auto& h : hints) {
    EXPECT_EQ(Hint(h.w), h.hint);
    EXPECT_EQ(h.w->toolTip().toStdString(), h.shown ? h.hint : "") << h.hint;
  }
  EXPECT_EQ(f.Label4->text().toStdString(), "Btightness");
  EXPECT_EQ(f.SaveAs1->text().toStdString(), "SaveAs...");
  EXPECT_EQ(std::make_pair(f.BrightnessTrackBar1->minimum(), f.BrightnessTrackBar1->maximum()), std::make_pair(-255, 255));
  EXPECT_EQ(f.TintTrackBar1->pageStep(), 20);

  // Anchored controls keep their distance to the right and bottom edges.
  f.resize(1191, 743);
  QCoreApplication::processEvents();
  EXPECT_EQ(Geometry(f.VistrelView1), QRect(0, 36, 1191, 652));
  EXPECT_EQ(f.Exit1->pos(), QPoint(1110, 3));
  EXPECT_EQ(f.ViewProcessingPanel1->pos(), QPoint(1110, 3));
  EXPECT_EQ(f.LabelProcedure1->pos(), QPoint(935, 9));
  EXPECT_EQ(Geometry(f.ProcessingPanel1), QRect(865, 0, 326, 652));
  EXPECT_EQ(f.VistrelView2->pos(), QPoint(12, 410));
  EXPECT_EQ(f.Reset1->pos(), QPoint(12, 379));
  EXPECT_EQ(f.TintTrackBar1->pos(), QPoint(7, 22));
}

// A real photograph through every command: open by the dialog, each filter previewed and
// applied, three undos, reset, one more apply and save.
TEST_F(WindowTest, PhotographThroughEveryFilterUndoResetAndSave) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const fs::path folder = Dir.path() / "a-folder-with-a-long-name-for-the-status-bar" / "holiday-photos";
  const std::string name = "a_photograph_with_a_rather_long_file_name_from_the_camera_0001.png";
  const std::string photo = PreparePhoto(folder, name, 1920);
  if (photo.empty()) GTEST_SKIP() << "no photograph installed (libjxl-testdata or python3-skimage)";

  Open(photo);
  TForm1& f = *Form;
  ASSERT_EQ(f.AFilename().toStdString(), photo);
  EXPECT_TRUE(Messages.empty());
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Kind, TPictureDialogKind::Open);
  EXPECT_EQ(f.windowTitle().toStdString(), "Processing An Image with Vistrel In A Thread- " + photo);
  // Folder shortened in the middle with its last component kept, name shortened at its end.
  EXPECT_NE(Panel(0).find("..."), std::string::npos) << Panel(0);
  EXPECT_TRUE(QString::fromStdString(Panel(0)).endsWith(QStringLiteral(".../holiday-photos"))) << Panel(0);
  EXPECT_TRUE(QString::fromStdString(Panel(1)).endsWith(QStringLiteral("..."))) << Panel(1);
  EXPECT_EQ(name.rfind(Panel(1).substr(0, Panel(1).size() - 3), 0), 0u) << Panel(1);
  EXPECT_EQ(Panel(2), "Width: 1,920");
  EXPECT_EQ(Panel(3), "Height: 1,280");
  EXPECT_EQ(f.AVXBitmap->Width(), 1920);
  EXPECT_EQ(Pixels(f.VistrelView1), jobtest::Pixels(*f.AVXBitmap));
  EXPECT_LT(f.VistrelView1->Zoom(), 100);  // fitted

  struct Filter {
    TImageProcessProcedure p;
    std::function<void()> preview;
    QPushButton* apply;
    int value;
  };
  const Filter filters[] = {
      {epAutoEnhance1, [&] { f.AutoEnhabce1->click(); }, f.ApplyAutoEnhance1, 0},
      {epAutoEnhance2, [&] { f.AutoEnhance2->click(); }, f.ApplyAutoEnhance2, 0},
      {epAutoEnhance3, [&] { f.AutoEnhance3->click(); }, f.ApplyAutoEnhance3, 0},
      {epTint, [&] { f.TintTrackBar1->setValue(40); }, f.ApplyTint1, 40},
      {epContrast, [&] { f.ContrastTrackBar1->setValue(30); }, f.ApplyContrast1, 30},
      {epBrightness, [&] { f.BrightnessTrackBar1->setValue(-50); }, f.ApplyBrightness1, -50},
  };
  std::vector<std::vector<std::uint8_t>> before;  // the full image before each apply
  for (const Filter& flt : filters) {
    flt.preview();
    WaitForJobs();
    EXPECT_EQ(Pixels(f.VistrelView2), Expected(flt.p, false, flt.value)) << "preview " << int(flt.p);
    before.push_back(Pixels(f.VistrelView1));
    flt.apply->click();
    WaitForJobs();
    EXPECT_EQ(Pixels(f.VistrelView1), Expected(flt.p, true, flt.value)) << "apply " << int(flt.p);
    EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is not running...");
    EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "Image Processing Complete...");
    EXPECT_EQ(f.Gauge1->value(), 0);
  }
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(FullUndoCount(), 6);
  EXPECT_EQ(ThumbUndoCount(), 6);
  EXPECT_EQ(Panel(4), "Undo: 6");

  for (int i = 0; i < 3; ++i) {
    f.Undo1->click();
    EXPECT_EQ(Pixels(f.VistrelView1), before[5 - i]) << "undo " << i;
  }
  EXPECT_EQ(Panel(4), "Undo: 3");
  EXPECT_EQ(Hint(f.Undo1), "Auto Image Enhance Filter");

  f.Reset1->click();
  WaitForFile();
  EXPECT_EQ(f.TintTrackBar1->value(), 0);
  EXPECT_EQ(f.BrightnessTrackBar1->value(), 0);
  EXPECT_EQ(f.JobRegistry().Count(), 0u);  // the sliders' return to 0 started no job
  EXPECT_EQ(Pixels(f.VistrelView1), before[0]);
  EXPECT_EQ(jobtest::Pixels(*f.AVXBitmap), before[0]);
  EXPECT_EQ(Pixels(f.VistrelView2), Expected(epNone, false, 0));
  EXPECT_EQ(FullUndoCount(), 3);  // reset keeps the histories

  f.ApplyAutoEnhance3->click();
  WaitForJobs();
  const std::vector<std::uint8_t> result = Pixels(f.VistrelView1);
  f.Save1->click();
  WaitForFile();
  EXPECT_TRUE(Messages.empty());
  TVXBitmap saved;
  TVistrelIO io(&saved);
  ASSERT_TRUE(io.LoadFromFile(photo, true));
  EXPECT_EQ(jobtest::Pixels(saved), result);
}

TEST_F(WindowTest, FitClearedKeepsTheZoomAndSetAgainFits) {
  const std::string file = PreparePicture(Dir.path(), "big.png", 1600, 1200);
  Open(file);
  TForm1& f = *Form;
  const double fitted = f.VistrelView1->Zoom();
  ASSERT_LT(fitted, 100);
  f.VistrelView1->SetZoom(37);
  f.Fit1->click();  // cleared: 100 %, not the zoom before
  EXPECT_FALSE(f.Fit1->isChecked());
  EXPECT_DOUBLE_EQ(f.VistrelView1->Zoom(), 100);
  f.VistrelView1->SetZoom(42);
  f.resize(1100, 700);
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(f.VistrelView1->Zoom(), 42);  // resizing keeps it
  f.Fit1->click();
  EXPECT_DOUBLE_EQ(f.VistrelView1->Zoom(), f.VistrelView1->GetIdealZoom(0));
  EXPECT_NE(f.VistrelView1->Zoom(), fitted);  // fitted to the larger view
  f.resize(991, 643);
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(f.VistrelView1->Zoom(), fitted);  // and again after the resize
}

// With Fit on, a smaller window refits the picture, also when the side that limits it turns
// from the height to the width.
TEST_F(WindowTest, FitFollowsTheWindowDownToItsSmallestSize) {
  Open(PreparePicture(Dir.path(), "wide.png", 1600, 1000));
  TForm1& f = *Form;
  TVistrelView& v = *f.VistrelView1;
  ASSERT_EQ(v.ZoomedHeight(), v.ClientHeight());  // the height limits at the design size
  f.resize(100, 100);
  QCoreApplication::processEvents();
  ASSERT_EQ(f.size(), f.minimumSize());
  EXPECT_DOUBLE_EQ(v.Zoom(), v.GetIdealZoom(0));
  EXPECT_EQ(v.ZoomedWidth(), v.ClientWidth());  // now the width does
  EXPECT_LT(v.ZoomedHeight(), v.ClientHeight());
}

TEST_F(WindowTest, PanelSlidesInOnlyAtTheRightEdgeAndStaysWhileProcessIsDown) {
  TForm1& f = *Form;
  const int cw = f.VistrelView1->ClientWidth();
  // Until the slide has ended (250 ms, longer on a busy machine), then a little more.
  auto settle = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do Pump(20);
    while (f.ProcessingPanelSliding() && std::chrono::steady_clock::now() < end);
    Pump(20);
  };
  auto panelIn = [&] { return f.ProcessingPanel1->isVisible() && f.ProcessingPanel1->x() == cw - 326; };

  // The first move away from the edge slides the panel out (to the right).
  MoveMouse(f.VistrelView1, 100, 100);
  EXPECT_FALSE(f.ProcessingPanelShown());
  EXPECT_TRUE(f.ProcessingPanelSliding());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (f.ProcessingPanel1->x() == cw - 326 && std::chrono::steady_clock::now() < end) Pump(5);
  EXPECT_GT(f.ProcessingPanel1->x(), cw - 326);  // moving to the right
  settle();
  EXPECT_FALSE(f.ProcessingPanel1->isVisible());

  const struct {
    int x;
    bool in;
  } moves[] = {{cw - 11, false}, {cw - 10, true}, {cw - 1, true}, {cw - 327, false}, {cw - 5, true}, {0, false}};
  for (const auto& m : moves) {
    MoveMouse(f.VistrelView1, m.x, 50);
    settle();
    EXPECT_EQ(panelIn(), m.in) << "x = " << m.x;
    EXPECT_EQ(f.ProcessingPanel1->isVisible(), m.in) << "x = " << m.x;
  }

  // "Process" down: in, and kept in whatever the mouse does; raised: out at once.
  f.ViewProcessingPanel1->click();
  EXPECT_TRUE(f.ViewProcessingPanel1->isChecked());
  settle();
  EXPECT_TRUE(panelIn());
  MoveMouse(f.VistrelView1, 10, 10);
  settle();
  EXPECT_TRUE(panelIn());
  f.ViewProcessingPanel1->click();
  EXPECT_FALSE(f.ProcessingPanelShown());
  settle();
  EXPECT_FALSE(f.ProcessingPanel1->isVisible());
}

TEST_F(WindowTest, SlidersDuringResetStartNoJobAndAfterItOneEach) {
  Open(PreparePicture(Dir.path(), "p.png", 320, 240));
  TForm1& f = *Form;
  f.ContrastTrackBar1->setValue(20);
  f.BrightnessTrackBar1->setValue(10);
  WaitForJobs();
  ASSERT_EQ(ThumbUndoCount(), 2);
  f.Reset1->click();
  WaitForFile();
  EXPECT_EQ(f.JobRegistry().Count(), 0u);
  WaitForJobs();
  EXPECT_EQ(ThumbUndoCount(), 2);
  EXPECT_TRUE(f.ARunTheThread);
  // Right after the reset a slider previews again.
  f.TintTrackBar1->setValue(5);
  EXPECT_EQ(f.JobRegistry().Count(), 1u);
  WaitForJobs();
  EXPECT_EQ(ThumbUndoCount(), 3);
  EXPECT_EQ(Pixels(f.VistrelView2), Expected(epTint, false, 5));
}

TEST_F(WindowTest, TintPreviewAtZeroRunsAJobAndUndo1ShowsTheFullImagesCount) {
  Open(PreparePicture(Dir.path(), "p.png", 320, 240));
  TForm1& f = *Form;
  // Hand-made card damage that the preview must replace with a fresh card.
  f.VistrelView2->VXBitmap()->Allocate(10, 10, vx24RGB, 0.0);
  f.TintTrackBar1Change(&f);
  WaitForJobs();
  EXPECT_EQ(ThumbUndoCount(), 1);
  EXPECT_EQ(Pixels(f.VistrelView2), Expected(epTint, false, 0));
  EXPECT_EQ(Hint(f.Undo2), "Tint Filter");
  EXPECT_TRUE(f.Undo2->isEnabled());
  // Undo1 enabled with an empty history; the count shown is the full image's.
  EXPECT_TRUE(f.Undo1->isEnabled());
  EXPECT_EQ(FullUndoCount(), 0);
  EXPECT_EQ(Panel(4), "Undo: 0");
  f.Undo1->click();
  EXPECT_FALSE(f.Undo1->isEnabled());
  EXPECT_EQ(Hint(f.Undo1), "");
  EXPECT_EQ(Panel(4), "Undo: 0");
  // The thumbnail's undo brings the damaged card back and shows its history's count.
  f.Undo2->click();
  EXPECT_EQ(f.VistrelView2->VXBitmap()->Width(), 10);
  EXPECT_FALSE(f.Undo2->isEnabled());
  EXPECT_EQ(Panel(4), "Undo: 0");
}

TEST_F(WindowTest, AppliesStartFromThePristineImageAndUndoHintsFollowTheHistory) {
  Open(PreparePicture(Dir.path(), "p.png", 320, 240));
  TForm1& f = *Form;
  const std::vector<std::uint8_t> pristine = Pixels(f.VistrelView1);
  f.BrightnessTrackBar1->setValue(60);
  f.TintTrackBar1->setValue(90);
  f.ContrastTrackBar1->setValue(-40);
  WaitForJobs();

  const struct {
    QPushButton* button;
    TImageProcessProcedure p;
    int value;
    const char* hint;
  } applies[] = {{f.ApplyBrightness1, epBrightness, 60, "Brightness Filter"},
                 {f.ApplyTint1, epTint, 90, "Tint Filter"},
                 {f.ApplyContrast1, epContrast, -40, "Contrast Filter"}};
  std::vector<std::vector<std::uint8_t>> results;
  for (const auto& a : applies) {
    a.button->click();
    EXPECT_FALSE(f.Undo1->isEnabled());  // until the job's status step or its end
    WaitForJobs();
    // Each on the pristine image, never on the previous result.
    results.push_back(Pixels(f.VistrelView1));
    EXPECT_EQ(results.back(), Expected(a.p, true, a.value)) << a.hint;
    EXPECT_EQ(Hint(f.Undo1), a.hint);
  }
  ASSERT_EQ(FullUndoCount(), 3);

  // Undo: the image before each apply, the hint the caption of the next snapshot in line.
  const struct {
    const std::vector<std::uint8_t>* image;
    const char* hint;
    bool enabled;
  } undos[] = {{&results[1], "Tint Filter", true}, {&results[0], "Brighten Filter", true}, {&pristine, "", false}};
  int n = 3;
  for (const auto& u : undos) {
    f.Undo1->click();
    EXPECT_EQ(Pixels(f.VistrelView1), *u.image) << u.hint;
    EXPECT_EQ(Hint(f.Undo1), u.hint);
    EXPECT_EQ(f.Undo1->isEnabled(), u.enabled);
    EXPECT_EQ(Panel(4), "Undo: " + std::to_string(--n));
    EXPECT_TRUE(f.LabelProcedure1->text().isEmpty());
  }
}

TEST_F(WindowTest, FailingFilterIsShownOnceAndTheWindowReturnsToRest) {
  Open(PreparePicture(Dir.path(), "p.png", 200, 150));
  TForm1& f = *Form;
  const std::vector<std::uint8_t> before = Pixels(f.VistrelView1);
  f.OnJobCreated = [](TProcessingThread* job) {
    job->SetFilterCall([](TVistrelProc&, std::span<const double>) { throw EVXException("Invalid Gamma value"); });
  };
  f.ApplyAutoEnhance3->click();
  WaitForJobs();
  EXPECT_EQ(Messages, std::vector<std::string>{"Invalid Gamma value"});
  EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is not running...");
  EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "Image Processing Complete...");
  EXPECT_EQ(Pixels(f.VistrelView1), before);
  EXPECT_EQ(FullUndoCount(), 1);  // the snapshot taken before the failure stays
  EXPECT_EQ(f.AThread, nullptr);

  // An exception of another family is named by its class.
  Messages.clear();
  f.OnJobCreated = [](TProcessingThread* job) {
    job->SetFilterCall([](TVistrelProc&, std::span<const double>) { throw std::bad_alloc(); });
  };
  f.AutoEnhance2->click();
  WaitForJobs();
  EXPECT_EQ(Messages, std::vector<std::string>{"std::bad_alloc"});
}

TEST_F(WindowTest, ThreadTerminateRefusesASenderThatIsNoThread) {
  TObject notAThread;
  try {
    Form->ThreadTerminate(&notAThread);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (Unit1, line 716)");
  }
}

// Before an image is open the commands that need one are off, and a typed name that is no file
// is refused with a message that says why, changing nothing.
TEST_F(WindowTest, FileCommandsWithoutAFile) {
  TForm1& f = *Form;
  for (QWidget* w : std::initializer_list<QWidget*>{f.Save1, f.SaveAs1, f.Reset1, f.ApplyTint1, f.AutoEnhabce1,
                                                    f.TintTrackBar1, f.ApplyAutoEnhance3})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
  QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Requests.size(), 0u);  // no save dialog
  Open("");  // the dialog cancelled
  EXPECT_TRUE(Messages.empty());
  const fs::path fifo = Dir.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(Dir.path() / "folder.png");
  const struct {
    std::string name;
    const char* why;
  } cases[] = {{(Dir.path() / "missing.png").string(), "the file does not exist"},
               {(Dir.path() / "folder.png").string(), "it is a folder, not a file"},
               {fifo.string(), "it is a named pipe (FIFO), not a file"}};
  for (const auto& c : cases) {
    Messages.clear();
    Open(c.name);
    ASSERT_EQ(Messages.size(), 1u) << c.name;
    EXPECT_EQ(Messages[0], "Cannot open \"" + c.name + "\": " + c.why + ".");
    Messages.clear();
    f.OpenFile(std::filesystem::path(c.name));  // as from the command line
    WaitForFile();
    EXPECT_EQ(Messages.size(), 1u) << c.name;
  }
  EXPECT_TRUE(f.AFilename().isEmpty());
  EXPECT_EQ(f.windowTitle().toStdString(), "Processing An Image with Vistrel In A Thread");
  EXPECT_FALSE(f.Save1->isEnabled());

  // With an image the commands come on.
  Open(PreparePicture(Dir.path(), "p.png", 32, 24));
  for (QWidget* w : std::initializer_list<QWidget*>{f.Save1, f.SaveAs1, f.Reset1, f.ApplyTint1, f.TintTrackBar1})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

// A name is the file system's bytes: a valid picture whose name is not UTF-8 opens, from the
// command line and from the dialog.
TEST_F(WindowTest, NameThatIsNotUtf8Opens) {
  const std::string made = PreparePicture(Dir.path(), "made.png", 40, 30);
  const fs::path odd = Dir.path() / std::string("bad\xff\xfe.png");
  fs::rename(made, odd);
  Form->OpenFile(odd);
  WaitForFile();
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(Form->AVXBitmap->Width(), 40);
  EXPECT_EQ(Form->Document().FileName(), odd);
  // The dialog gives the name as Qt shows it, with replacement characters.
  Open(QFile::decodeName(QByteArray::fromStdString(odd.native())).toStdString());
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(Form->Document().FileName(), odd);
  EXPECT_EQ(Panel(2), "Width: 40");
  // Dropped: the URL carries the bytes percent-encoded.
  Form->OpenFile(PreparePicture(Dir.path(), "other.png", 20, 10));
  WaitForFile();
  QMimeData data;
  data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(odd.native()).toPercentEncoding("/"))});
  ASSERT_TRUE(DropOnWindow(data));
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(Form->Document().FileName(), odd);
}

TEST_F(WindowTest, FailedOpenAndResetTellTheUserWhichFileAndWhy) {
  const std::string broken = (Dir.path() / "broken.png").string();
  iotest::WriteAll(broken, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2});
  Open(broken);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Cannot open \"" + broken + "\": "), std::string::npos) << Messages[0];
  EXPECT_GT(Messages[0].size(), ("Cannot open \"" + broken + "\": .").size()) << "no reason given";
  EXPECT_EQ(Form->AFilename().toStdString(), "");  // the window is left as it was

  // A good file, then spoiled on disk before "Reset".
  Messages.clear();
  const std::string good = PreparePicture(Dir.path(), "good.png", 64, 48);
  Open(good);
  EXPECT_TRUE(Messages.empty());
  iotest::WriteAll(good, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  Form->Reset1->click();
  WaitForFile();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Cannot reload \"" + good + "\": "), std::string::npos) << Messages[0];
}

// "Save" after an open or a reset that could not read the file would replace the file with
// whatever the view was left holding; the file is kept and the user told to choose a name.
TEST_F(WindowTest, SaveAfterAFailedOpenOrResetKeepsTheFile) {
  const auto bytesOf = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string good = PreparePicture(Dir.path(), "photo.png", 64, 48);
  const std::string whole = bytesOf(good);
  const std::string broken = (Dir.path() / "cut.png").string();
  iotest::WriteAll(broken, std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
  const std::string cut = bytesOf(broken);

  // A failed open leaves the photo the document's: "Save" writes it, not the file it could not read.
  Open(good);
  Open(broken);
  ASSERT_EQ(Messages.size(), 1u);
  Messages.clear();
  Form->Save1->click();
  WaitForFile();
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(bytesOf(broken), cut);

  // A failed reset stops "Save".
  iotest::WriteAll(good, std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
  Form->Reset1->click();
  WaitForFile();
  ASSERT_EQ(Messages.size(), 1u);
  Messages.clear();
  EXPECT_FALSE(Form->Save1->isEnabled());
  Form->Save1Click(Form.get());
  WaitForFile();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(bytesOf(good), cut);
}

// An open starts new histories: an undo never brings back another file's picture.
TEST_F(WindowTest, OpenStartsNewUndoHistories) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Open(PreparePicture(Dir.path(), "first.png", 320, 240));
  TForm1& f = *Form;
  QTest::mouseClick(f.ApplyTint1, Qt::LeftButton);
  QTest::mouseClick(f.AutoEnhance3, Qt::LeftButton);
  WaitForJobs();
  ASSERT_EQ(FullUndoCount(), 1);
  ASSERT_EQ(ThumbUndoCount(), 1);
  Open(PreparePicture(Dir.path(), "second.png", 640, 200));
  const auto second = Pixels(f.VistrelView1);
  EXPECT_EQ(FullUndoCount(), 0);
  EXPECT_EQ(ThumbUndoCount(), 0);
  EXPECT_FALSE(f.Undo1->isEnabled());
  EXPECT_FALSE(f.Undo2->isEnabled());
  EXPECT_EQ(Panel(4), "Undo: 0");
  EXPECT_EQ(Panel(2), "Width: 640");
  EXPECT_EQ(Panel(1), "second.png");
  EXPECT_EQ(f.AVXBitmap->Width(), 640);
  QTest::keyClick(&f, Qt::Key_Z, Qt::ControlModifier);  // nothing to undo
  EXPECT_EQ(Pixels(f.VistrelView1), second);
}

TEST_F(WindowTest, DroppedFileOpensAsOpenWould) {
  const std::string file = PreparePicture(Dir.path(), "dropped.png", 100, 80);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  ASSERT_TRUE(DropOnWindow(data));
  EXPECT_EQ(Form->AFilename().toStdString(), file);
  EXPECT_EQ(Form->AVXBitmap->Width(), 100);
  EXPECT_EQ(Form->OpenPictureDialog1.FileName.toStdString(), file);  // so that Reset finds it
}

TEST_F(WindowTest, ProcessShowsOnlyTheEndOfAnEmptyJobAndCancelStopsTheLatestJob) {
  TForm1& f = *Form;
  f.Cancel1Click(&f);  // no job: nothing
  EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is Not Running");

  f.Process1Click(&f);
  EXPECT_EQ(f.ThreadPanel1->palette().color(QPalette::Window), QColor(255, 215, 0));
  EXPECT_NE(f.AThread, nullptr);
  WaitForJobs();
  EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is not running...");
  EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "Image Processing Complete...");
  EXPECT_TRUE(f.Undo1->isEnabled());
  EXPECT_EQ(Panel(4), "Undo: 0");
  EXPECT_EQ(FullUndoCount() + ThumbUndoCount(), 0);  // no step ran

  // Cancelled before its filter's status step (the main thread is busy here until the wait),
  // a job saves no snapshot and leaves the image as it was.
  Open(PreparePicture(Dir.path(), "p.png", 64, 48));
  const std::vector<std::uint8_t> before = Pixels(f.VistrelView1);
  f.ApplyAutoEnhance1->click();
  f.Cancel1Click(&f);
  EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is Not Running...");
  WaitForJobs();
  EXPECT_EQ(FullUndoCount(), 0);
  EXPECT_EQ(Pixels(f.VistrelView1), before);
  EXPECT_EQ(f.AThread, nullptr);
}

TEST_F(WindowTest, KeyboardShortcutsRunTheirCommands) {
  TForm1& f = *Form;
  std::map<QString, QShortcut*> keys;
  for (QShortcut* sc : f.findChildren<QShortcut*>()) keys[sc->key().toString()] = sc;
  for (const char* k : {"Ctrl+O", "Ctrl+S", "Ctrl+Shift+S", "Ctrl+Z", "Ctrl+Q"})
    ASSERT_TRUE(keys.count(QString::fromLatin1(k))) << k;
  const std::string file = PreparePicture(Dir.path(), "k.png", 80, 60);
  Choice = file;
  emit keys["Ctrl+O"]->activated();
  WaitForFile();
  EXPECT_EQ(f.AFilename().toStdString(), file);
  f.ApplyTint1->click();
  WaitForJobs();
  ASSERT_TRUE(f.Undo1->isEnabled());
  emit keys["Ctrl+Z"]->activated();
  EXPECT_EQ(FullUndoCount(), 0);
  EXPECT_FALSE(f.Undo1->isEnabled());
  emit keys["Ctrl+Z"]->activated();  // disabled: nothing, not even the pause
  EXPECT_EQ(Panel(4), "Undo: 0");
  emit keys["Ctrl+Q"]->activated();
  EXPECT_FALSE(f.isVisible());
}

// A baseline little-endian TIFF of one strip of 16-bit grey samples, as other programs write
// them (our own writer keeps no 16-bit grey).
static std::vector<std::uint8_t> Grey16Tiff(const TVXBitmap& src) {
  const int w = src.Width(), h = src.Height();
  std::vector<std::uint8_t> out{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) { out.push_back(std::uint8_t(v)), out.push_back(std::uint8_t(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const std::uint32_t data = 8 + 2 + 9 * 12 + 4;
  const std::pair<unsigned, std::uint32_t> tags[] = {{256, w}, {257, h}, {258, 16}, {259, 1}, {262, 1},
                                                     {273, data}, {277, 1}, {278, h}, {279, std::uint32_t(w * h * 2)}};
  u16(9);
  for (auto [tag, v] : tags) {
    const bool isLong = tag == 273 || tag == 279;
    u16(tag), u16(isLong ? 4 : 3), u32(1), u32(v);
  }
  u32(0);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(const_cast<TVXBitmap&>(src).Scanline(y));
    for (int x = 0; x < w; ++x) u16(row[x]);
  }
  return out;
}

// The views keep their pixels in platform bitmaps, which hold no 16-bit samples: a deep file
// opens as its 8-bit form (a 16-bit grey TIFF once overran the rows it was decoded into).
TEST_F(WindowTest, DeepPicturesOpenAsTheirEightBitForm) {
  struct Case {
    const char* name;
    TVXPixelFormat deep, shown;
  };
  const Case cases[] = {
      {"grey16.tif", vx16g, vx8g},
      {"grey16.png", vx16g, vx8g},
      {"grey16.pgm", vx16g, vx8g},
      {"colour48.png", vx48RGB, vx24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 37, h = 23;  // odd sizes: rows end off the 4-byte padding
    TVXBitmap src;
    ASSERT_TRUE(src.Allocate(w, h, c.deep));
    const int samples = c.deep == vx16g ? 1 : 3;
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<std::uint16_t*>(src.Scanline(y));
      for (int i = 0; i < w * samples; ++i) row[i] = std::uint16_t(i * 1777 + y * 2311);
    }
    const std::string file = (Dir.path() / c.name).string();
    if (std::string(c.name).ends_with(".tif")) {
      iotest::WriteAll(file, Grey16Tiff(src));
    } else {
      TVistrelIO io(&src);
      io.SaveToFile(file, 0);
      ASSERT_FALSE(io.Aborting()) << io.LastError();
    }
    TVXBitmap expected;
    TVistrelIO io(&expected);
    ASSERT_TRUE(io.LoadFromFile(file, true)) << io.LastError();
    ASSERT_EQ(expected.PixelFormat(), c.deep) << "the fixture must be a deep file";
    expected.SetPixelFormat(c.shown);

    Messages.clear();
    Open(file);
    EXPECT_TRUE(Messages.empty()) << Messages.front();
    EXPECT_EQ(Form->VistrelView1->VXBitmap()->PixelFormat(), c.shown);
    EXPECT_EQ(Pixels(Form->VistrelView1), jobtest::Pixels(expected));
    EXPECT_EQ(jobtest::Pixels(*Form->AVXBitmap), jobtest::Pixels(expected));
    EXPECT_EQ(Panel(2), "Width: 37");
  }
}

// A file the system will not open (here: no descriptor left) is a failed open like a broken
// one: the previous picture, its card, its pristine copy and its name stay as they were.
TEST_F(WindowTest, FileTheSystemRefusesLeavesThePreviousPicture) {
  Open(PreparePicture(Dir.path(), "first.png", 64, 48));
  const auto first = jobtest::Pixels(*Form->AVXBitmap);
  const auto firstCard = Pixels(Form->VistrelView2);
  const std::string second = PreparePicture(Dir.path(), "second.png", 40, 30);
  Messages.clear();
  {
    // The lowest free descriptor becomes the limit, so the next open fails with EMFILE.
    const int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    struct Limit {
      rlimit old{};
      ~Limit() { ::setrlimit(RLIMIT_NOFILE, &old); }  // also when the open raises
    } limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit.old), 0);
    rlimit low = limit.old;
    low.rlim_cur = rlim_t(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Form->OpenFile(QString::fromStdString(second));
    WaitForFile();
  }
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find(second), std::string::npos) << Messages[0];
  EXPECT_EQ(Form->AFilename().toStdString(), (Dir.path() / "first.png").string());
  EXPECT_EQ(Panel(1), "first.png");
  EXPECT_EQ(jobtest::Pixels(*Form->AVXBitmap), first);
  EXPECT_EQ(jobtest::Pixels(*Form->AVXBitmap), Pixels(Form->VistrelView1));
  EXPECT_EQ(Pixels(Form->VistrelView2), firstCard);
  EXPECT_TRUE(Form->Save1->isEnabled());
}

// The operation's caption is read whole: it never runs under the "Process" button, whatever
// the font and the window's width; a short caption keeps its design place.
TEST_F(WindowTest, ProcedureCaptionEndsBeforeTheProcessButton) {
  TForm1& f = *Form;
  Open(PreparePicture(Dir.path(), "p.png", 64, 48));
  for (int width : {991, 758}) {
    SCOPED_TRACE(width);
    f.resize(width, 643);
    QCoreApplication::processEvents();
    f.ApplyContrast1->click();
    WaitForJobs();
    ASSERT_EQ(f.LabelProcedure1->text().toStdString(), "Image Processing Complete...");
    const QRect label = f.LabelProcedure1->geometry();
    EXPECT_LE(label.right(), f.ViewProcessingPanel1->x());
    EXPECT_GE(label.width(), f.LabelProcedure1->sizeHint().width());
    EXPECT_LE(label.x(), 735 + width - 991);
    f.LabelProcedure1->clear();
    f.Undo1->click();  // leaves an empty caption
    EXPECT_EQ(f.LabelProcedure1->pos(), QPoint(735 + width - 991, 9));
  }
}

// "Save" creates no file, and says so when the opened file has been removed meanwhile.
TEST_F(WindowTest, SaveOfARemovedFileTellsTheUserAndCreatesNothing) {
  const std::string file = PreparePicture(Dir.path(), "gone.png", 32, 24);
  Open(file);
  ASSERT_TRUE(Messages.empty());
  fs::remove(file);
  Form->Save1->click();
  WaitForFile();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Cannot save \"" + file + "\": the file no longer exists."), std::string::npos)
      << Messages[0];
  EXPECT_FALSE(fs::exists(file));
}

// At its smallest the window keeps every control clear of every other: no control leaves its
// bar or panel, and no two overlap that do not at the design size (where the check box "Fit"
// reaches 2 pixels under "Undo", as designed).
TEST_F(WindowTest, SmallestWindowKeepsEveryControlClear) {
  TForm1& f = *Form;
  f.ViewProcessingPanel1->click();  // the panel stays in
  auto overlaps = [&] {
    std::set<std::pair<QWidget*, QWidget*>> pairs;
    for (QWidget* parent : {f.ThreadPanel1, f.ProcessingPanel1, f.Panel1}) {
      std::vector<QWidget*> controls;
      for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(parent)) controls.push_back(w);
      for (std::size_t i = 0; i < controls.size(); ++i) {
        EXPECT_TRUE(parent->rect().contains(controls[i]->geometry())) << controls[i]->metaObject()->className();
        for (std::size_t j = i + 1; j < controls.size(); ++j)
          if (controls[i]->geometry().intersects(controls[j]->geometry())) pairs.emplace(controls[i], controls[j]);
      }
    }
    return pairs;
  };
  QCoreApplication::processEvents();
  const auto designed = overlaps();
  f.resize(100, 100);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.size(), f.minimumSize());
  const auto smallest = overlaps();
  for (const auto& [a, b] : smallest)
    EXPECT_TRUE(designed.count({a, b})) << a->metaObject()->className() << " at " << a->y() << " covers "
                                        << b->metaObject()->className() << " at " << b->y();
}

// A failed open leaves no width or height of the previous image in the status bar.
namespace {

// The pixels of a view's shown picture that are not its background.
int StrayPixels(TVistrelView* v) {
  const QImage& shown = v->BackBuffer();
  const QRgb background = ToQColor(v->Background()).rgb();
  int others = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) others += (shown.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
  return others;
}

}  // namespace

// A file that cannot be read leaves the window as it was: the edited picture in the view and on
// the card, the pristine image, the caption, the status bar, the undo histories, the document's
// file (Save and Reset still work on it). A reset that cannot read the file again shows nothing:
// no size of the previous image, and not what a codec read before it failed (a truncated GIF
// leaves its first rows).
TEST_F(WindowTest, FailedOpenLeavesTheWindowAsItWas) {
  const char* data = std::getenv("VX_TEST_DATA");
  ASSERT_NE(data, nullptr);
  const std::string good = PreparePicture(Dir.path(), "good.png", 64, 48);
  const std::string broken = (Dir.path() / "broken.png").string();
  iotest::WriteAll(broken, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2});
  const std::string truncated = (Dir.path() / "truncated.gif").string();
  fs::copy_file(fs::path(data) / "broken" / "gif_truncated.gif", truncated);
  const std::string empty = (Dir.path() / "zero.jpg").string();
  iotest::WriteAll(empty, {});
  const std::string header = (Dir.path() / "header.gif").string();
  iotest::WriteAll(header, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
  const struct {
    std::string file;
    std::string reason;  // the same as the batch tool's; "" for any
  } cases[] = {{broken, ""},
               {truncated, ""},
               {empty, "the file is empty"},
               {header, "the file ends before its image data does"}};
  TForm1& f = *Form;
  for (const auto& [bad, reason] : cases) {
    SCOPED_TRACE(bad);
    Open(good);
    QTest::mouseClick(f.ApplyTint1, Qt::LeftButton);
    WaitForJobs();
    ASSERT_EQ(FullUndoCount(), 1);
    const QString title = f.windowTitle();
    std::vector<std::string> panels;
    for (int i = 0; i < 5; ++i) panels.push_back(Panel(i));
    const auto full = Pixels(f.VistrelView1), card = Pixels(f.VistrelView2), pristine = jobtest::Pixels(*f.AVXBitmap);
    const QImage shown = f.VistrelView1->BackBuffer();
    Messages.clear();
    Open(bad);
    ASSERT_EQ(Messages.size(), 1u);
    if (!reason.empty()) {
      EXPECT_EQ(Messages[0], "Cannot open \"" + bad + "\": " + reason + ".");
    }
    EXPECT_EQ(f.windowTitle(), title);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Panel(i), panels[std::size_t(i)]) << "panel " << i;
    EXPECT_EQ(Pixels(f.VistrelView1), full);
    EXPECT_EQ(Pixels(f.VistrelView2), card);
    EXPECT_EQ(jobtest::Pixels(*f.AVXBitmap), pristine);
    EXPECT_EQ(f.VistrelView1->BackBuffer(), shown);
    EXPECT_EQ(f.Document().FileName(), fs::path(good));
    EXPECT_EQ(FullUndoCount(), 1);
    for (QWidget* w : {static_cast<QWidget*>(f.Save1), static_cast<QWidget*>(f.SaveAs1),
                       static_cast<QWidget*>(f.Reset1), static_cast<QWidget*>(f.Undo1)})
      EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    f.Undo1->click();  // the edit is still there to undo
    EXPECT_EQ(Pixels(f.VistrelView1), pristine);
  }
  // The file is replaced by one that cannot be read, and reset.
  Open(good);
  ASSERT_GT(StrayPixels(Form->VistrelView1), 0);
  fs::copy_file(truncated, good, fs::copy_options::overwrite_existing);
  QTest::mouseClick(Form->Reset1, Qt::LeftButton);
  WaitForFile();
  EXPECT_EQ(StrayPixels(Form->VistrelView1), 0);
  EXPECT_EQ(StrayPixels(Form->VistrelView2), 0);
  EXPECT_FALSE(Form->Save1->isEnabled());
}

// The views end with what was asked for last, whatever order the filters end in: a slow
// automatic enhancement started before a tint preview (or an "Apply" before another) does not
// overwrite the newer result when it ends after it.
TEST_F(WindowTest, AResultOlderThanTheShownOneIsDropped) {
  TForm1& f = *Form;
  Open(PreparePicture(Dir.path(), "p.png", 120, 90));
  for (const bool apply : {false, true}) {
    SCOPED_TRACE(apply ? "apply" : "preview");
    std::atomic<bool> release{false};
    int created = 0;
    f.OnJobCreated = [&](TProcessingThread* job) {
      if (created++ > 0) return;  // the first job waits until the second has ended
      job->SetFilterCall(HeldFilter(release, [](TVistrelProc& proc) { proc.AutoImageEnhance2(3, 2, 1.8, 200, true); }));
    };
    QTest::mouseClick(apply ? f.ApplyAutoEnhance2 : f.AutoEnhance2, Qt::LeftButton);
    f.TintTrackBar1->setValue(apply ? 70 : 40);
    if (apply) QTest::mouseClick(f.ApplyTint1, Qt::LeftButton);
    while (f.JobRegistry().Count() > 1) Pump(2);  // the tint has ended and is shown
    release = true;
    WaitForJobs();
    f.OnJobCreated = nullptr;
    TVistrelView* view = apply ? f.VistrelView1 : f.VistrelView2;
    EXPECT_EQ(Pixels(view), Expected(epTint, apply, apply ? 70 : 40));
    EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "Image Processing Complete...");
  }
}

// Undo of the full image waits for the "Apply" jobs: an undo while one works would take back
// its snapshot, and the result it then publishes could never be undone. A preview that ends
// meanwhile does not turn Undo on.
TEST_F(WindowTest, UndoIsOffWhileAnApplyWorks) {
  TForm1& f = *Form;
  Open(PreparePicture(Dir.path(), "p.png", 120, 90));
  const auto before = Pixels(f.VistrelView1);
  std::atomic<bool> release{false};
  f.OnJobCreated = [&](TProcessingThread* job) {
    if (!job->Apply()) return;
    job->SetFilterCall(HeldFilter(release, [](TVistrelProc& proc) { proc.AutoImageEnhance2(3, 2, 1.8, 200, true); }));
  };
  QTest::mouseClick(f.ApplyAutoEnhance2, Qt::LeftButton);
  while (f.VistrelView1->Proc()->UndoCount() == 0) Pump(2);  // its snapshot is taken
  f.TintTrackBar1->setValue(30);                              // a preview ends meanwhile
  while (f.JobRegistry().Count() > 1) Pump(2);
  EXPECT_FALSE(f.Undo1->isEnabled());
  f.Undo1Click(nullptr);  // as a shortcut would, with the button off
  EXPECT_EQ(f.VistrelView1->Proc()->UndoCount(), 1);
  release = true;
  WaitForJobs();
  f.OnJobCreated = nullptr;
  ASSERT_TRUE(f.Undo1->isEnabled());
  QTest::mouseClick(f.Undo1, Qt::LeftButton);
  EXPECT_EQ(Pixels(f.VistrelView1), before);
}

// A job's result belongs to the image it started from: an open or a reset while it runs drops
// the result (the status says so) instead of showing it under the new image, where "Save" would
// then write it over the new file.
TEST_F(WindowTest, OpenOrResetDuringAJobDropsItsResult) {
  TForm1& f = *Form;
  const std::string first = PreparePicture(Dir.path(), "first.png", 120, 90);
  const std::string second = PreparePicture(Dir.path(), "second.png", 100, 70);
  const std::string secondBytes = [&] {
    std::ifstream in(second, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const struct {
    const char* name;
    QPushButton* button;
    bool reset;  // else: open the second picture
  } cases[] = {{"open during an apply", f.ApplyAutoEnhance2, false},
               {"open during a preview", f.AutoEnhance2, false},
               {"reset during an apply", f.ApplyTint1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(first);
    std::atomic<bool> replaced{false};
    f.OnJobCreated = [&](TProcessingThread* job) {
      job->SetFilterCall(HeldFilter(replaced, [](TVistrelProc& proc) { proc.Contrast(50); }));
    };
    QTest::mouseClick(c.button, Qt::LeftButton);
    while (!f.LabelProcedure1->text().startsWith(QStringLiteral("Applying"))) Pump(2);  // inside its filter
    if (c.reset) {
      QTest::mouseClick(f.Reset1, Qt::LeftButton);
      WaitForFile();
    } else {
      Open(second);
    }
    const auto full = Pixels(f.VistrelView1), card = Pixels(f.VistrelView2);
    replaced = true;
    WaitForJobs();
    f.OnJobCreated = nullptr;
    EXPECT_EQ(Pixels(f.VistrelView1), full);
    EXPECT_EQ(Pixels(f.VistrelView2), card);
    EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "Result dropped: the image was replaced");
    EXPECT_TRUE(Messages.empty()) << Messages.front();
    if (!c.reset) {
      EXPECT_EQ(FullUndoCount() + ThumbUndoCount(), 0);  // nothing of the first file to undo
      QTest::mouseClick(f.Save1, Qt::LeftButton);
      WaitForFile();
      std::ifstream in(second, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), secondBytes);
    }
  }
}

// "Save" and "SaveAs..." wait while an "Apply" changes the full image (a save then would write
// the picture from before the filter) and come back with its result; a preview, which leaves
// the full image alone, does not stop them.
TEST_F(WindowTest, SaveWaitsForAnApplyButNotForAPreview) {
  TForm1& f = *Form;
  const std::string file = PreparePicture(Dir.path(), "p.png", 120, 90);
  for (const bool apply : {true, false}) {
    SCOPED_TRACE(apply ? "apply" : "preview");
    Open(file);
    std::atomic<bool> release{false};
    f.OnJobCreated = [&](TProcessingThread* job) {
      job->SetFilterCall(HeldFilter(release, [](TVistrelProc& proc) { proc.Contrast(50); }));
    };
    QTest::mouseClick(apply ? f.ApplyAutoEnhance2 : f.AutoEnhance2, Qt::LeftButton);
    while (!f.LabelProcedure1->text().startsWith(QStringLiteral("Applying"))) Pump(2);  // inside its filter
    EXPECT_EQ(f.Save1->isEnabled(), !apply);
    EXPECT_EQ(f.SaveAs1->isEnabled(), !apply);
    if (apply) {
      f.Save1Click(&f);  // as a shortcut would, were it not off
      EXPECT_EQ(f.FileJob(), nullptr);
    }
    release = true;
    WaitForJobs();
    f.OnJobCreated = nullptr;
    EXPECT_TRUE(f.Save1->isEnabled());
    EXPECT_TRUE(f.SaveAs1->isEnabled());
    if (!apply) continue;
    const auto shown = Pixels(f.VistrelView1);
    QTest::mouseClick(f.Save1, Qt::LeftButton);
    WaitForFile();
    TVXBitmap saved;
    TVistrelIO io(&saved);
    ASSERT_TRUE(io.LoadFromFile(file, true)) << io.LastError();
    EXPECT_EQ(jobtest::Pixels(saved), shown);
  }
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// Before an image is open the views show their background only, not the 1 x 1 bitmap's pixel.
TEST_F(WindowTest, EmptyViewsShowNoStrayPixel) {
  for (TVistrelView* v : {Form->VistrelView1, Form->VistrelView2}) EXPECT_EQ(StrayPixels(v), 0) << v->objectName().toStdString();
}

// The dialogs start in the image's folder, else in the folder used last, also in the next run;
// the window comes back at the size it was left.
TEST_F(WindowTest, DialogsStartInTheImagesFolderElseTheLastOneAcrossRuns) {
  Open("");
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_TRUE(Requests[0].Directory.isEmpty());
  const fs::path folder = Dir.path() / "holiday";
  Open(PreparePicture(folder, "p.png", 32, 24));
  Choice.clear();
  Form->Open1->click();
  EXPECT_EQ(Requests.back().Directory.toStdString(), folder.string());
  Form->SaveAs1->click();
  WaitForFile();
  EXPECT_EQ(Requests.back().Kind, TPictureDialogKind::Save);
  EXPECT_EQ(Requests.back().Directory.toStdString(), folder.string());
  EXPECT_EQ(Requests.back().FileName.toStdString(), "p.png");
  Form->resize(780, 700);  // within the test platform's screen of 800 x 800
  Form->close();

  Form = std::make_unique<TForm1>();  // the next run
  Form->show();
  EXPECT_EQ(Form->size(), QSize(780, 700));
  Form->Open1->click();
  EXPECT_EQ(Requests.back().Directory.toStdString(), folder.string());
}

// A window left larger than the screen it comes back on (a larger monitor, since unplugged)
// starts at the design size, centred, with every control in reach.
TEST_F(WindowTest, AWindowKeptLargerThanTheScreenComesBackAtTheDesignSize) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  Form->resize(avail.width() + 600, avail.height() + 400);
  Form->close();
  Form = std::make_unique<TForm1>();
  Form->show();
  EXPECT_EQ(Form->size(), QSize(991, 643));
  EXPECT_EQ(Form->geometry().center(), avail.center());
}

// A slider tells its value at its handle while it is dragged and while the pointer rests on
// it, and nothing moves in the panel for that.
TEST_F(WindowTest, SlidersShowTheirValueWhileMovingAndOnHover) {
  Open(PreparePicture(Dir.path(), "p.png", 64, 48));
  TForm1& f = *Form;
  QSlider* s = f.ContrastTrackBar1;
  const QRect before = s->geometry();
  const QPoint middle(s->width() / 2, s->height() / 2);
  QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, middle);
  QTest::mouseMove(s, middle + QPoint(40, 0));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), std::to_string(s->value()));
  EXPECT_GT(s->value(), 0);
  QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, middle + QPoint(40, 0));
  WaitForJobs();
  QToolTip::hideText();
  // Resting on another slider: its own value.
  QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), s->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(f.BrightnessTrackBar1, &hover);
  EXPECT_EQ(QToolTip::text().toStdString(), "0");
  EXPECT_EQ(s->geometry(), before);
  QToolTip::hideText();
}

// With Fit off, a picture larger than the view is panned by dragging and scrolled by the wheel.
TEST_F(WindowTest, FitOffPansByDragAndScrollsByWheel) {
  Open(PreparePicture(Dir.path(), "big.png", 2400, 1800));
  TForm1& f = *Form;
  TVistrelView* v = f.VistrelView1;
  const QPoint from(300, 300);
  auto drag = [&](QPoint by) {
    QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(v, from + by);
    QTest::mouseRelease(v, Qt::LeftButton, Qt::NoModifier, from + by);
  };
  drag(QPoint(-50, -40));  // fitted: nothing to pan
  EXPECT_EQ(QPoint(v->ViewX(), v->ViewY()), QPoint(0, 0));
  QTest::mouseClick(f.Fit1, Qt::LeftButton);
  ASSERT_DOUBLE_EQ(v->Zoom(), 100);
  const QPoint start(v->ViewX(), v->ViewY());
  drag(QPoint(-50, -40));
  EXPECT_EQ(QPoint(v->ViewX(), v->ViewY()), start + QPoint(50, 40));
  QWheelEvent wheel(QPointF(200, 200), v->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(v, &wheel);
  EXPECT_EQ(v->ViewY(), start.y() + 40 + TVistrelView::kWheelStep);
  EXPECT_EQ(v->ViewX(), start.x() + 50);
}

// The gamma and saturation row reaches the panel through its table: hidden at the design size
// (no room under the fixed controls), shown in a taller window, its two sliders feeding the
// one filter's two parameters, its defaults the descriptor's.
TEST_F(WindowTest, GammaRowIsShownWhenThereIsRoomAndRunsItsFilter) {
  Open(PreparePicture(Dir.path(), "p.png", 160, 120));
  TForm1& f = *Form;
  f.ViewProcessingPanel1->click();
  auto* gamma = f.ProcessingPanel1->findChild<QSlider*>(QStringLiteral("GammaTrackBar1"));
  auto* saturation = f.ProcessingPanel1->findChild<QSlider*>(QStringLiteral("SaturationTrackBar1"));
  auto* apply = f.ProcessingPanel1->findChild<QPushButton*>(QStringLiteral("ApplyGamma1"));
  ASSERT_TRUE(gamma && saturation && apply);
  EXPECT_FALSE(gamma->isVisible());
  EXPECT_EQ(gamma->value(), 100);  // gamma 1
  EXPECT_EQ(saturation->value(), 0);
  f.resize(991, 720);
  QCoreApplication::processEvents();
  ASSERT_TRUE(gamma->isVisible());
  EXPECT_FALSE(gamma->geometry().intersects(f.Reset1->geometry()));

  const TFilterDescriptor& d = *FindFilter("gamma");
  auto expected = [&](bool applyToFull) {
    TVXBitmap b;
    b.Assign(f.AVXBitmap.get());
    if (!applyToFull) BuildApplicationThumbnailCard(&b);
    const std::vector<double> args{1.5, -40};
    d.Apply(*TVistrelProc::CreateFromBitmap(&b), args);
    return jobtest::Pixels(b);
  };
  f.ARunTheThread = false;
  gamma->setValue(150);
  f.ARunTheThread = true;
  saturation->setValue(-40);  // a preview with both values
  WaitForJobs();
  EXPECT_EQ(Pixels(f.VistrelView2), expected(false));
  QTest::mouseClick(apply, Qt::LeftButton);
  WaitForJobs();
  EXPECT_EQ(Pixels(f.VistrelView1), expected(true));
  EXPECT_EQ(Hint(f.Undo1), "Gamma and Saturation Filter");
  // A reset takes the sliders back to the descriptor's defaults.
  QTest::mouseClick(f.Reset1, Qt::LeftButton);
  WaitForFile();
  EXPECT_EQ(gamma->value(), 100);
  EXPECT_EQ(saturation->value(), 0);
}

// The open and save dialogs show the selected file's picture, size and format beside the list,
// read through the picture classes.
TEST_F(WindowTest, PictureDialogsPreviewTheSelectedFile) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::string file = PreparePicture(Dir.path(), "preview.png", 1200, 600);
  for (TPictureDialogKind kind : {TPictureDialogKind::Open, TPictureDialogKind::Save}) {
    TPictureDialogRequest rq{kind, QString(), Form->OpenPictureDialog1.Filter, 1, QString(), QString(),
                             QString::fromStdString(Dir.path().string())};
    std::unique_ptr<QFileDialog> dlg = CreatePictureFileDialog(rq, Form.get());
    dlg->show();
    auto* preview = dlg->findChild<TPicturePreview*>(QStringLiteral("picturePreview"));
    ASSERT_NE(preview, nullptr);
    dlg->selectFile(QString::fromStdString(file));
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->SizeText()->text().endsWith(QStringLiteral("pixels")); }, 10000))
        << preview->SizeText()->text().toStdString();
    EXPECT_EQ(preview->SizeText()->text().toStdString(), "1,200 x 600 pixels");
    EXPECT_EQ(preview->FormatText()->text().toStdString(), "Portable Network Graphics");
    const QPixmap shown = preview->Picture()->pixmap();
    EXPECT_EQ(shown.size(), QSize(TPicturePreview::kPictureSide, TPicturePreview::kPictureSide / 2));
    // What is shown is the picture: its middle pixel as the file's, reduced.
    const QImage image = shown.toImage();
    TVXBitmap bmp;
    TVistrelIO io(&bmp);
    ASSERT_TRUE(io.LoadFromFile(file, true));
    const std::uint8_t* p = bmp.Scanline(300) + 600 * 3;
    const QColor mid = image.pixelColor(90, 45);
    EXPECT_NEAR(mid.red(), p[2], 12);
    EXPECT_NEAR(mid.blue(), p[0], 12);
  }
}
