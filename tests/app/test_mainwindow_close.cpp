// Closing the main window: with no job, while many jobs run, and while an apply works on a
// large image. No job step may reach the window after it is gone, and nothing may hang.
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "tests/app/window_test_util.h"

using namespace wintest;

TEST_F(WindowTest, ExitClosesAWindowWithNoJob) {
  Form->Exit1->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Form->isVisible());
  EXPECT_TRUE(Messages.empty());
}

TEST_F(WindowTest, ClosingWhileTwentyJobsRunEndsThemAllAgainstTheLiveWindow) {
  Open(PreparePicture(Dir.path(), "p.png", 900, 600));
  TForm1& f = *Form;
  // Slider moves and applies, as fast as a person could not.
  for (int i = 1; i <= 14; ++i) f.TintTrackBar1->setValue(i * 10);
  for (QPushButton* b : {f.ApplyAutoEnhance1, f.ApplyAutoEnhance2, f.ApplyAutoEnhance3, f.ApplyTint1,
                         f.ApplyContrast1, f.ApplyBrightness1})
    b->click();
  ASSERT_EQ(f.JobRegistry().Count(), 20u);
  Pump(50);  // some of them inside their filters
  f.close();
  // close() returns only when every job has ended; their end handlers ran on the window.
  EXPECT_EQ(f.JobRegistry().Count(), 0u);
  EXPECT_EQ(f.AThread, nullptr);
  EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is not running...");
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  Form.reset();
  Pump(50);  // nothing queued may reach the freed window
}

TEST_F(WindowTest, ClosingWhileAnApplyWorksOnALargeImage) {
  Open(PreparePicture(Dir.path(), "p.png", 64, 48));
  TForm1& f = *Form;
  // A 6000 x 4000 pristine image, as if a large photograph had been opened.
  jobtest::FillPicture(*f.AVXBitmap, 6000, 4000);
  std::atomic<bool> inFilter{false};  // set by the worker, polled here
  f.OnJobCreated = [&](TProcessingThread* job) {
    job->SetFilterCall([&inFilter](TVistrelProc& proc, std::span<const double>) {
      inFilter = true;
      proc.AutoImageEnhance2(3, 2, 1.8, 200, true);
    });
  };
  f.ApplyAutoEnhance2->click();
  while (!inFilter) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  f.close();
  EXPECT_EQ(f.JobRegistry().Count(), 0u);
  // The filter ran to its end and its finish step still reached the live window.
  EXPECT_EQ(f.VistrelView1->VXBitmap()->Width(), 6000);
  EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "Image Processing Complete...");
  EXPECT_EQ(f.VistrelView1->Proc()->UndoCount(), 1);
  Form.reset();
  Pump(20);
}

// The window leaves the screen when it is closed, not when its last job has ended.
TEST_F(WindowTest, ClosingHidesTheWindowBeforeItsJobsEnd) {
  Open(PreparePicture(Dir.path(), "p.png", 64, 48));
  TForm1& f = *Form;
  std::atomic<bool> closing{false};
  bool visibleAtEnd = true;
  f.OnJobCreated = [&](TProcessingThread* job) {
    job->SetFilterCall([&closing](TVistrelProc& proc, std::span<const double>) {
      while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // still working after the close
      proc.Contrast(10);
    });
    auto end = job->OnTerminate;
    job->OnTerminate = [&f, &visibleAtEnd, end](TObject* Sender) {
      visibleAtEnd = f.isVisible();
      end(Sender);
    };
  };
  f.ApplyContrast1->click();
  closing = true;
  f.close();
  EXPECT_EQ(f.JobRegistry().Count(), 0u);
  EXPECT_FALSE(visibleAtEnd);
  EXPECT_EQ(f.LabelProcedure1->text().toStdString(), "Image Processing Complete...");
  Form.reset();
  Pump(20);
}

// When the system cannot create a job's thread (the process's thread limit, which a long slider
// drag can reach), the job ends at once with that failure: the user is told, the window returns
// to rest, and closing does not wait for a job that will never run.
TEST_F(WindowTest, AJobWhoseThreadCannotBeCreatedEndsAndClosingDoesNotHang) {
  Open(PreparePicture(Dir.path(), "p.png", 64, 48));
  TForm1& f = *Form;
  struct Restore {
    TThread::TThreadCreator old;
    ~Restore() { TThread::SetThreadCreator(std::move(old)); }
  } restore{TThread::SetThreadCreator([](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  })};
  QTest::mouseClick(f.ApplyAutoEnhance1, Qt::LeftButton);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((f.JobRegistry().Count() > 0 || f.AThread) && std::chrono::steady_clock::now() < limit) Pump(5);
  EXPECT_EQ(f.JobRegistry().Count(), 0u);
  EXPECT_EQ(f.AThread, nullptr);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Cannot start a thread: "), std::string::npos) << Messages[0];
  EXPECT_TRUE(f.Undo1->isEnabled());
  EXPECT_EQ(f.LabelThread1->text().toStdString(), "Thread is not running...");
  EXPECT_EQ(FullUndoCount(), 0);
  f.close();
  EXPECT_EQ(f.JobRegistry().Count(), 0u);
}
