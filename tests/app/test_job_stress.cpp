// Many jobs at once: a tint slider dragged end to end (255 previews), and closing the window
// while 20 full-size jobs run. Every job must end, the last finish step must win, and nothing
// may be left behind: no job, no call against the closed window, no temporary file.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "tests/app/job_test_util.h"

namespace {

using namespace jobtest;
namespace fs = std::filesystem;

// The jobs' temporary files (undo snapshots) go into a folder of the test's own, which must be
// empty once the window is gone.
class JobStressTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    fSavedTmp = t ? t : "";
    fDir = TestTempDir() / ("job-stress-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
    setenv("TMPDIR", fDir.c_str(), 1);
  }
  void TearDown() override {
    EXPECT_EQ(CountFiles(fDir), 0) << "temporary files left";
    if (fSavedTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", fSavedTmp.c_str(), 1);
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }

  // Peak resident memory of the process so far, in MiB.
  static long PeakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
  }

  fs::path fDir;
  std::string fSavedTmp;
};

TEST_F(JobStressTest, TintSliderDraggedEndToEndEndsEveryPreviewAndShowsTheLastPosition) {
  const long rssBefore = PeakRssMiB();
  {
    TTestWindow w;
    FillPicture(w.Pristine, 800, 600);
    // The card is shown before the slider moves, as the window builds it at open. Every job's
    // snapshot then has a picture to hold, however late the first preview arrives, so the
    // history reaches its limit.
    w.ThumbView.VXBitmap()->Assign(&w.Pristine);
    BuildApplicationThumbnailCard(w.ThumbView.VXBitmap());
    std::vector<std::uint8_t> lastFinished;
    int finishes = 0;
    w.OnThreadCaption = [&](const std::string& text) {
      if (!text.empty()) return;
      ++finishes;
      lastFinished = Pixels(*w.ThumbView.VXBitmap());
    };
    std::vector<TJobEnd> ends(255);
    for (int v = 0; v < 255; ++v) {
      w.Slider[jsTint] = v;
      StartJob(w, epTint, false, &ends[v]);
      QCoreApplication::processEvents();  // a drag lets the event loop run between moves
    }
    RunUntilIdle(w);
    for (const TJobEnd& e : ends) {
      EXPECT_TRUE(e.Ran);
      EXPECT_FALSE(e.Error);
    }
    EXPECT_EQ(finishes, 255);
    EXPECT_EQ(w.ThumbView.Proc()->UndoCount(), 99);  // the history's limit
    const auto shown = Pixels(*w.ThumbView.VXBitmap());
    EXPECT_TRUE(shown == lastFinished);
    // The shown card is the tint of the slider's last position, whatever order the jobs ended in.
    EXPECT_EQ(w.SliderReads.size(), 255u);
    EXPECT_TRUE(shown == ExpectedResult(w.Pristine, epTint, false, 254));
  }
  const long grown = PeakRssMiB() - rssBefore;
  std::cout << "255 tint previews of an 800 x 600 image: peak resident memory grew by " << grown << " MiB\n";
  RecordProperty("peak_rss_growth_mib", std::to_string(grown));
  // Each running job holds one card (640 x 480) and its filter's buffers; the undo snapshots
  // live in temporary files. A leak of every working image alone would exceed this.
  EXPECT_LT(grown, 1024);
}

TEST_F(JobStressTest, ClosingWhileTwentyFullSizeJobsRunEndsThemAllBeforeTheWindowGoes) {
  auto w = std::make_unique<TTestWindow>();
  FillPicture(w->Pristine, 1600, 1200);
  w->FullView.VXBitmap()->Assign(&w->Pristine);
  std::vector<TJobEnd> ends(20);
  const TImageProcessProcedure procs[] = {epAutoEnhance1, epAutoEnhance2, epAutoEnhance3,
                                          epTint,         epContrast,     epBrightness};
  // Each filter is timed, for comparison with the close (reported, not asserted).
  std::mutex lock;
  double longestFilter = 0;
  for (int i = 0; i < 20; ++i) {
    TProcessingThread* job = StartJob(*w, procs[i % 6], true, &ends[i], false);
    job->SetFilterCall([&, p = procs[i % 6]](TVistrelProc& proc, std::span<const double> args) {
      const auto t0 = std::chrono::steady_clock::now();
      CallFilter(proc, p, args.empty() ? 0 : int(args[0]));
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::lock_guard g(lock);
      longestFilter = std::max(longestFilter, s);
    });
    job->Start();
  }
  // Let some jobs reach their filters, then close.
  while (w->ProcedureCaptions.size() < 8) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const auto c0 = std::chrono::steady_clock::now();
  w->Close();
  const double close = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  EXPECT_EQ(w->JobRegistry().Count(), 0u);
  for (const TJobEnd& e : ends) {
    EXPECT_TRUE(e.Ran);
    EXPECT_FALSE(e.Error);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(w->LateCalls, 0);
  w.reset();
  std::cout << "close with 20 running 1600 x 1200 jobs took " << close << " s; the longest filter among them "
            << longestFilter << " s\n";
}

}  // namespace
