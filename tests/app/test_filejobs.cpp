// Open, Reset and Save read and write on a file job's thread: while a read or a write is held
// on that thread (TFileJob::BeforeWork), the window's event loop keeps running, the commands
// that need or change the image wait, a second open is ignored, and closing stops the job and
// waits for it. The hold makes a job as slow as the test needs, with no timing involved.
#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "app/filejob.h"
#include "tests/app/window_test_util.h"

using namespace wintest;

namespace {

// Holds every file job of Kind (both when unset) on its thread until released, or until the
// job is asked to stop.
class Hold {
public:
  explicit Hold(int kind = -1) {
    TFileJob::BeforeWork = [this, kind](TFileJob& job) {
      if (kind >= 0 && job.Kind() != kind) return;
      fEntered = true;
      while (!fReleased && !job.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      fSawStop = job.StopRequested();
    };
  }
  ~Hold() {
    fReleased = true;
    TFileJob::BeforeWork = nullptr;
  }
  // Serves the window until a job is held.
  void WaitEntered() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fEntered && std::chrono::steady_clock::now() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(fEntered);
  }
  void Release() { fReleased = true; }
  bool SawStop() const { return fSawStop; }

private:
  std::atomic<bool> fEntered{false}, fReleased{false}, fSawStop{false};
};

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

// Serves the event loop until done() holds (at most a minute, so a fault fails instead of hanging).
template <class F>
bool ServeUntil(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

std::string Bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class FileJobTest : public WindowTest {
protected:
  // The image commands and "Open": every one off while a file job runs, back on afterwards.
  std::vector<QWidget*> Commands() {
    TForm1& f = *Form;
    std::vector<QWidget*> all{f.Open1, f.Save1, f.SaveAs1, f.Reset1, f.Undo1};
    for (QSlider* s : f.PanelSliderControls()) all.push_back(s);
    for (QPushButton* b : f.PanelButtonControls()) all.push_back(b);
    return all;
  }
  void ExpectAllOff(const char* when) {
    for (QWidget* w : Commands()) EXPECT_FALSE(w->isEnabled()) << when << ": " << w->objectName().toStdString();
  }
};

// A held read: timers fire and the views repaint; the image commands, Open, its shortcut and a
// dropped or second file wait; the caption says what is read. Released, the open ends as it
// always did, and nothing of the wait stays on screen.
TEST_F(FileJobTest, TheWindowAnswersWhileAReadIsHeldAndTheOpenThenEndsAsBefore) {
  TForm1& f = *Form;
  const std::string first = PreparePicture(Dir.path(), "first.png", 320, 240);
  const std::string second = PreparePicture(Dir.path(), "second.png", 64, 48);
  Hold hold;
  Choice = first;
  f.Open1->click();
  hold.WaitEntered();
  ASSERT_NE(f.FileJob(), nullptr);

  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  PaintCounter paints;
  f.VistrelView1->installEventFilter(&paints);
  f.VistrelView1->update();
  EXPECT_TRUE(ServeUntil([&] { return fired && paints.Paints > 0; })) << "the event loop is blocked";
  f.VistrelView1->removeEventFilter(&paints);
  EXPECT_TRUE(ServeUntil([&] { return f.LabelProcedure1->text() == QStringLiteral("Loading \"first.png\"... (Esc stops)"); }))
      << f.LabelProcedure1->text().toStdString();
  ExpectAllOff("during the read");
  EXPECT_EQ(f.AFilename().toStdString(), "");  // the name is the new file's once it has been read

  f.OpenFile(fs::path(second));  // a second open (the command line, a dropped file) is ignored
  Choice = second;
  f.Open1Click(&f);  // as the shortcut would, were it not off

  hold.Release();
  WaitForFile();
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(f.AFilename().toStdString(), first);
  EXPECT_EQ(f.AVXBitmap->Width(), 320);
  EXPECT_EQ(f.VistrelView1->VXBitmap()->Width(), 320);
  EXPECT_LE(f.VistrelView2->VXBitmap()->Width(), 640);
  EXPECT_EQ(Panel(2), "Width: 320");
  EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "");
  EXPECT_EQ(f.Gauge1->value(), 0);
  for (QWidget* w : {static_cast<QWidget*>(f.Open1), static_cast<QWidget*>(f.Save1),
                     static_cast<QWidget*>(f.Reset1), static_cast<QWidget*>(f.ApplyTint1)})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(f.Undo1->isEnabled());  // a new file starts a new history
  EXPECT_EQ(f.JobRegistry().Count(), 0u);
}

// Closing (or freeing) the window during a read stops the read and waits for it; nothing is
// shown afterwards.
TEST_F(FileJobTest, ClosingDuringAReadStopsItAndEndsCleanly) {
  const std::string file = PreparePicture(Dir.path(), "p.png", 120, 90);
  const struct {
    const char* name;
    bool destroy;  // else close
  } cases[] = {{"close during a read", false}, {"free during a read", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Form) {
      Form = std::make_unique<TForm1>();
      Form->show();
    }
    const std::string before = Bytes(file);
    Hold hold;
    Form->OpenFile(fs::path(file));
    hold.WaitEntered();
    if (c.destroy) {
      Form.reset();
    } else {
      Form->close();
      EXPECT_EQ(Form->FileJob(), nullptr);
      EXPECT_EQ(Form->JobRegistry().Count(), 0u);
      Form.reset();
    }
    EXPECT_TRUE(hold.SawStop());
    EXPECT_TRUE(Messages.empty()) << Messages.front();
    EXPECT_EQ(Bytes(file), before);
  }
}

// Closing the window (Exit, Ctrl+Q, the window's close) during a save waits for it: the
// caption says so, and the window closes once the image is written. A save that fails, or that
// Esc stops, keeps the window open with its message.
TEST_F(FileJobTest, ClosingDuringASaveClosesWhenTheSaveHasEnded) {
  enum { kWritten, kFails, kEsc };
  const struct {
    const char* name;
    int end;
  } cases[] = {{"the save fails", kFails}, {"Esc stops the save", kEsc}, {"written", kWritten}};
  QShortcut* esc = nullptr;
  for (QShortcut* sc : Form->findChildren<QShortcut*>())
    if (sc->key() == QKeySequence(Qt::Key_Escape)) esc = sc;
  ASSERT_NE(esc, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Dir.path() / c.name;
    const std::string file = PreparePicture(folder, "p.png", 120, 90);
    Open(file);
    Form->ApplyTint1->click();
    WaitForJobs();
    const auto shown = Pixels(Form->VistrelView1);
    const std::string before = Bytes(file);
    Messages.clear();
    Hold hold(TFileJob::fjWrite);
    Form->Save1->click();
    hold.WaitEntered();
    Form->Exit1->click();
    Pump(50);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->LabelProcedure1->text().toStdString(), "Saving \"p.png\"... Closing when the save has ended");
    EXPECT_EQ(Bytes(file), before);
    if (c.end == kFails) fs::remove_all(folder);
    if (c.end == kEsc) emit esc->activated();
    hold.Release();
    WaitForFile();
    if (c.end == kWritten) {
      EXPECT_TRUE(ServeUntil([&] { return !Form->isVisible(); })) << "the window stays after the save";
      EXPECT_TRUE(Messages.empty()) << Messages.front();
      TVXBitmap saved;
      TVistrelIO io(&saved);
      ASSERT_TRUE(io.LoadFromFile(file, true)) << io.LastError();
      EXPECT_EQ(jobtest::Pixels(saved), shown);
      continue;
    }
    Pump(50);
    EXPECT_TRUE(Form->isVisible());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find(file), std::string::npos) << Messages[0];
    if (c.end == kEsc) {
      EXPECT_EQ(Bytes(file), before);
    }
    EXPECT_EQ(Form->LabelProcedure1->text().toStdString(), "");
    EXPECT_TRUE(Form->Save1->isEnabled());
  }
}

// Open and the close ask "Save changes to NAME?" when an "Apply" has changed the image since it
// was opened or saved: Save writes it and then goes on, Discard goes on, Cancel changes
// nothing. Without such edits (none yet, or saved) nothing is asked.
TEST_F(FileJobTest, OpenAndCloseAskToSaveEdits) {
  const struct {
    const char* name;
    bool open;  // else close
    TForm1::TSaveChanges answer;
  } cases[] = {{"close, cancel", false, TForm1::scCancel}, {"close, discard", false, TForm1::scDiscard},
               {"close, save", false, TForm1::scSave},     {"open, cancel", true, TForm1::scCancel},
               {"open, discard", true, TForm1::scDiscard}, {"open, save", true, TForm1::scSave}};
  const std::string second = PreparePicture(Dir.path(), "second.png", 64, 48);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Form = std::make_unique<TForm1>();
    Form->show();
    const std::string file = PreparePicture(Dir.path() / c.name, "p.png", 120, 90);
    Open(file);
    Open(file);  // nothing to lose yet
    ASSERT_TRUE(Questions.empty()) << Questions.front();
    Form->ApplyTint1->click();
    WaitForJobs();
    const auto edited = Pixels(Form->VistrelView1);
    const std::string before = Bytes(file);
    Answer = c.answer;
    if (c.open) Form->OpenFile(fs::path(second));
    else Form->Exit1->click();
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0], "Save changes to p.png?");
    Questions.clear();
    WaitForFile();
    Pump(20);
    if (c.answer == TForm1::scSave) {
      TVXBitmap saved;
      TVistrelIO io(&saved);
      ASSERT_TRUE(io.LoadFromFile(file, true)) << io.LastError();
      EXPECT_EQ(jobtest::Pixels(saved), edited);
      if (c.open) WaitForFile();  // the open that follows the save
    } else {
      EXPECT_EQ(Bytes(file), before);
    }
    EXPECT_TRUE(Messages.empty()) << Messages.front();
    EXPECT_EQ(Form->isVisible(), c.open || c.answer == TForm1::scCancel);
    if (c.open) {
      EXPECT_EQ(Form->AFilename().toStdString(), c.answer == TForm1::scCancel ? file : second);
    }
    EXPECT_TRUE(Questions.empty()) << "asked twice";
  }
  // A saved image closes without a question.
  Form = std::make_unique<TForm1>();
  Form->show();
  Open(second);
  Form->ApplyTint1->click();
  WaitForJobs();
  Form->Save1->click();
  WaitForFile();
  Form->close();
  EXPECT_TRUE(Questions.empty()) << Questions.front();
  EXPECT_FALSE(Form->isVisible());
}

// A held save: the event loop runs, the commands that would change the image wait and the file
// is untouched; released, the file holds the image as it was when Save was pressed, and Undo
// comes back.
TEST_F(FileJobTest, ASaveWritesTheImageOfItsClickWhileTheWindowAnswers) {
  TForm1& f = *Form;
  const std::string file = PreparePicture(Dir.path(), "p.png", 160, 120);
  Open(file);
  f.ApplyTint1->click();
  WaitForJobs();
  ASSERT_TRUE(f.Undo1->isEnabled());
  const auto shown = Pixels(f.VistrelView1);
  const std::string before = Bytes(file);
  {
    Hold hold(TFileJob::fjWrite);
    f.Save1->click();
    hold.WaitEntered();
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(ServeUntil([&] { return fired; }));
    ExpectAllOff("during the write");
    EXPECT_TRUE(ServeUntil([&] { return f.LabelProcedure1->text() == QStringLiteral("Saving \"p.png\"... (Esc stops)"); }));
    EXPECT_EQ(Bytes(file), before);
    hold.Release();
    WaitForFile();
  }
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_TRUE(f.Undo1->isEnabled());
  EXPECT_TRUE(f.Save1->isEnabled());
  TVXBitmap saved;
  TVistrelIO io(&saved);
  ASSERT_TRUE(io.LoadFromFile(file, true)) << io.LastError();
  EXPECT_EQ(jobtest::Pixels(saved), shown);
}

// A read whose thread the system cannot create is a failed open with its reason; the window
// stays usable and the next open works.
TEST_F(FileJobTest, AReadWithNoThreadFailsAsAnUnreadableFile) {
  const std::string file = PreparePicture(Dir.path(), "p.png", 40, 30);
  {
    struct Restore {
      TThread::TThreadCreator old;
      ~Restore() { TThread::SetThreadCreator(std::move(old)); }
    } restore{TThread::SetThreadCreator([](std::function<void()>) -> std::thread {
      throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
    })};
    Open(file);
  }
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Cannot open \"" + file + "\": "), std::string::npos) << Messages[0];
  EXPECT_FALSE(Form->Save1->isEnabled());
  EXPECT_TRUE(Form->Open1->isEnabled());
  Messages.clear();
  Open(file);
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(Form->AVXBitmap->Width(), 40);
}

// Esc stops a held read or write with the reason: a stopped reset leaves the window as it was
// (the picture, its edit and its undo), and a stopped save leaves the file as it was and the
// image as it is.
TEST_F(FileJobTest, EscStopsAReadOrAWrite) {
  const std::string file = PreparePicture(Dir.path(), "p.png", 80, 60);
  QShortcut* esc = nullptr;
  for (QShortcut* sc : Form->findChildren<QShortcut*>())
    if (sc->key() == QKeySequence(Qt::Key_Escape)) esc = sc;
  ASSERT_NE(esc, nullptr);
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    Open(file);
    Form->ApplyTint1->click();
    WaitForJobs();
    const std::string before = Bytes(file);
    const auto shown = Pixels(Form->VistrelView1);
    Messages.clear();
    Hold hold;
    if (write) Form->Save1->click();
    else Form->Reset1->click();
    hold.WaitEntered();
    emit esc->activated();
    WaitForFile();
    EXPECT_TRUE(hold.SawStop());
    ASSERT_EQ(Messages.size(), 1u);
    const std::string want = write ? "Cannot save \"" + file + "\": the save was stopped; the file is as it was."
                                   : "Cannot reload \"" + file + "\": the read was stopped.";
    EXPECT_EQ(Messages[0], want);
    EXPECT_EQ(Bytes(file), before);
    EXPECT_TRUE(Form->Save1->isEnabled());
    EXPECT_EQ(Pixels(Form->VistrelView1), shown);
    EXPECT_EQ(Form->VistrelView1->Proc()->UndoCount(), 1);
    EXPECT_TRUE(Form->Undo1->isEnabled());
  }
}
