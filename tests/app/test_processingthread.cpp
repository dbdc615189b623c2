// One job per procedure and target against the same filter run directly, the texts the job
// shows, and the edge cases of a job's life: nothing to do, terminated early, the slider read
// late, overlapping previews and a failing filter.
#include "tests/app/job_test_util.h"

namespace {

using namespace jobtest;

// error holds an exception of type E with this message.
template <class E>
void ExpectError(std::exception_ptr error, const char* message) {
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), message);
  } catch (...) {
    ADD_FAILURE() << "an exception of another type";
  }
}

class ProcessingThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    FillPicture(w.Pristine, 48, 36);
    w.FullView.VXBitmap()->Assign(&w.Pristine);
    w.ThumbView.VXBitmap()->Assign(&w.Pristine);
    BuildApplicationThumbnailCard(w.ThumbView.VXBitmap());
    w.Slider[jsTint] = 40;
    w.Slider[jsContrast] = 35;
    w.Slider[jsBrightness] = -60;
  }
  TVistrelView& View(bool apply) { return apply ? w.FullView : w.ThumbView; }
  TVistrelView& OtherView(bool apply) { return apply ? w.ThumbView : w.FullView; }

  TTestWindow w;
};

struct TFilterCase {
  TImageProcessProcedure procedure;
  const char* status;
  const char* undoCaption;
  const char* hint;
  int slider;  // -1: none
};

const TFilterCase kFilterCases[] = {
    {epAutoEnhance1, "Applying Auto Image Enhance Filter", "Auto Image Enhance Filter", "Auto Image Enhance Filter", -1},
    {epAutoEnhance2, "Applying Auto Image Enhance 2 Filter", "Auto Image Enhance Filter", "Auto Image Enhance Filter",
     -1},
    {epAutoEnhance3, "Applying Auto Image Enhance 3 Filter", "Auto Image Enhance Filter", "Auto Image Enhance Filter",
     -1},
    {epTint, "Applying Tint Filter", "Tint Filter", "Tint Filter", jsTint},
    {epContrast, "Applying Contrast Filter", "Contrast Filter", "Contrast Filter", jsContrast},
    {epBrightness, "Applying Brightness Filter", "Brighten Filter", "Brightness Filter", jsBrightness},
};

TEST_F(ProcessingThreadTest, EveryProcedureOnEitherTargetGivesTheDirectFilterAndItsTexts) {
  for (const TFilterCase& c : kFilterCases) {
    for (bool apply : {true, false}) {
      SCOPED_TRACE(std::string(c.status) + (apply ? " apply" : " preview"));
      const TJobTarget target = apply ? jtFullImage : jtThumbnail;
      TVistrelView& view = View(apply);
      const auto before = Pixels(*view.VXBitmap());
      const auto other = Pixels(*OtherView(apply).VXBitmap());
      const int undoBefore = view.Proc()->UndoCount();
      w.ThreadCaptions.clear();
      w.ProcedureCaptions.clear();
      w.StatusPanels.clear();
      w.Gauge.clear();
      w.UndoEnabled[target] = false;

      TJobEnd end;
      StartJob(w, c.procedure, apply, &end);
      RunUntilIdle(w);

      ASSERT_TRUE(end.Ran);
      EXPECT_TRUE(end.SenderWasJob);
      EXPECT_FALSE(end.Error);
      const int value = c.slider < 0 ? 0 : w.Slider[c.slider];
      const auto expected = ExpectedResult(w.Pristine, c.procedure, apply, value);
      EXPECT_TRUE(Pixels(*view.VXBitmap()) == expected);
      EXPECT_FALSE(expected == Pixels(w.Pristine));  // the filter did change the image
      EXPECT_EQ(Pixels(*OtherView(apply).VXBitmap()), other);

      EXPECT_EQ(w.ThreadCaptions, (std::vector<std::string>{"Thread is running...", ""}));
      EXPECT_EQ(w.ProcedureCaptions, std::vector<std::string>{c.status});
      EXPECT_EQ(w.UndoHint[target], c.hint);
      EXPECT_TRUE(w.UndoEnabled[target]);
      ASSERT_EQ(view.Proc()->UndoCount(), undoBefore + 1);
      EXPECT_EQ(view.Proc()->UndoCaptions(0), c.undoCaption);
      EXPECT_EQ(w.StatusPanels,
                (std::vector<std::pair<int, std::string>>{{4, "Undo: " + std::to_string(undoBefore + 1)}}));
      // The snapshot holds the image from before the job; undoing it restores the start state.
      view.Proc()->Undo(false);
      EXPECT_EQ(Pixels(*view.VXBitmap()), before);
      view.Proc()->ClearUndo();
      // Progress reached the gauge and was reset at the end.
      ASSERT_FALSE(w.Gauge.empty());
      EXPECT_EQ(w.Gauge.back(), 0);
      EXPECT_NE(std::find(w.Gauge.begin(), w.Gauge.end(), 100), w.Gauge.end());
    }
  }
}

// Jobs that run no step: only the termination handler is seen.
TEST_F(ProcessingThreadTest, NothingToDoOrTerminatedBeforeStartRunsNoStep) {
  const auto full = Pixels(*w.FullView.VXBitmap());
  const auto thumb = Pixels(*w.ThumbView.VXBitmap());
  TJobEnd none, early;
  StartJob(w, epNone, true, &none);
  TProcessingThread* job = StartJob(w, epAutoEnhance1, false, &early, false);
  job->Terminate();
  job->Start();
  RunUntilIdle(w);
  EXPECT_TRUE(none.Ran);
  EXPECT_TRUE(early.Ran);
  EXPECT_FALSE(none.Error);
  EXPECT_FALSE(early.Error);
  EXPECT_TRUE(w.ThreadCaptions.empty());
  EXPECT_TRUE(w.ProcedureCaptions.empty());
  EXPECT_TRUE(w.Gauge.empty());
  EXPECT_EQ(w.FullView.Proc()->UndoCount(), 0);
  EXPECT_EQ(w.ThumbView.Proc()->UndoCount(), 0);
  EXPECT_EQ(Pixels(*w.FullView.VXBitmap()), full);
  EXPECT_EQ(Pixels(*w.ThumbView.VXBitmap()), thumb);
}

// Closing ends a job that was created but never started: it runs no step and its handler runs
// before the window goes.
TEST_F(ProcessingThreadTest, CloseEndsAJobThatWasNeverStarted) {
  TJobEnd end;
  StartJob(w, epAutoEnhance1, true, &end, false);
  ASSERT_EQ(w.JobRegistry().Count(), 1u);
  w.Close();
  EXPECT_TRUE(end.Ran);
  EXPECT_EQ(w.JobRegistry().Count(), 0u);
  EXPECT_TRUE(w.ThreadCaptions.empty());
  EXPECT_EQ(w.LateCalls, 0);
}

// A termination handler that starts another job while the window closes: the new job is
// terminated as it enters the registry, runs no step, and the close still ends.
TEST_F(ProcessingThreadTest, JobStartedByAHandlerDuringCloseRunsNoStep) {
  TJobEnd second;
  TProcessingThread* first = StartJob(w, epNone, true, nullptr, false);
  first->OnTerminate = [&](TObject*) { StartJob(w, epTint, true, &second); };
  first->Start();
  w.Close();
  EXPECT_TRUE(second.Ran);
  EXPECT_TRUE(w.ThreadCaptions.empty());
  EXPECT_EQ(w.JobRegistry().Count(), 0u);
}

// Terminated while the fetch step runs: no status step, no filter, no snapshot, but the finish
// step still puts the unfiltered working image into the view.
TEST_F(ProcessingThreadTest, TerminatedDuringTheFetchStepStillFinishesWithTheUnfilteredImage) {
  for (bool apply : {true, false}) {
    SCOPED_TRACE(apply ? "apply" : "preview");
    TVistrelView& view = View(apply);
    view.VXBitmap()->Allocate(5, 5, vx24RGB, 0.0);  // something the job must replace
    w.ThreadCaptions.clear();
    TJobEnd end;
    TProcessingThread* job = StartJob(w, epTint, apply, &end, false);
    w.OnFetch = [job] { job->Terminate(); };
    job->Start();
    RunUntilIdle(w);
    w.OnFetch = nullptr;
    EXPECT_TRUE(end.Ran);
    EXPECT_FALSE(end.Error);
    TVXBitmap expected;
    expected.Assign(&w.Pristine);
    if (!apply) BuildApplicationThumbnailCard(&expected);
    EXPECT_TRUE(Pixels(*view.VXBitmap()) == Pixels(expected));
    EXPECT_EQ(view.Proc()->UndoCount(), 0);
    EXPECT_TRUE(w.ProcedureCaptions.empty());
    EXPECT_EQ(w.ThreadCaptions, (std::vector<std::string>{"Thread is running...", ""}));
  }
}

// The slider is read when the status step runs, not when the job was started.
TEST_F(ProcessingThreadTest, SliderValueIsReadAtTheStatusStep) {
  struct TCase {
    TImageProcessProcedure procedure;
    TJobSlider slider;
    int atStart, atStatus;
  };
  for (const TCase& c : {TCase{epTint, jsTint, 10, 200}, TCase{epContrast, jsContrast, -90, 60},
                         TCase{epBrightness, jsBrightness, 255, -255}}) {
    SCOPED_TRACE(c.procedure);
    w.Slider[c.slider] = c.atStart;
    w.OnFetch = [&] { w.Slider[c.slider] = c.atStatus; };
    StartJob(w, c.procedure, false);
    RunUntilIdle(w);
    w.OnFetch = nullptr;
    EXPECT_TRUE(Pixels(*w.ThumbView.VXBitmap()) == ExpectedResult(w.Pristine, c.procedure, false, c.atStatus));
  }
}

// Two previews started in quick succession leave two snapshots, and the card shows the later
// request whichever ends last.
TEST_F(ProcessingThreadTest, TwoPreviewsLeaveTwoSnapshotsAndTheLaterRequestIsShown) {
  StartJob(w, epTint, false);
  StartJob(w, epContrast, false);
  RunUntilIdle(w);
  EXPECT_EQ(w.ThumbView.Proc()->UndoCount(), 2);
  EXPECT_EQ(Pixels(*w.ThumbView.VXBitmap()), ExpectedResult(w.Pristine, epContrast, false, w.Slider[jsContrast]));
}

// A failing filter ends the job: FatalException holds it, the target keeps its image, the
// snapshot of the status step stays, the finish step does not run.
TEST_F(ProcessingThreadTest, FailingFilterReachesFatalExceptionAndLeavesTheViewUnchanged) {
  const auto before = Pixels(*w.FullView.VXBitmap());
  TJobEnd end;
  TProcessingThread* job = StartJob(w, epAutoEnhance3, true, &end, false);
  job->SetFilterCall([](TVistrelProc& proc, std::span<const double>) { proc.AutoImageEnhance3(0, 80); });
  job->Start();
  RunUntilIdle(w);
  ASSERT_TRUE(end.Ran);
  ExpectError<EVXException>(end.Error, "Invalid Gamma value");
  EXPECT_EQ(Pixels(*w.FullView.VXBitmap()), before);
  EXPECT_EQ(w.FullView.Proc()->UndoCount(), 1);
  EXPECT_EQ(w.ThreadCaptions, std::vector<std::string>{"Thread is running..."});
}

// A synchronized step that raises ends the job the same way, with the exception of the step.
TEST_F(ProcessingThreadTest, FailingStepOnTheMainThreadEndsTheJob) {
  const auto before = Pixels(*w.ThumbView.VXBitmap());
  TJobEnd end;
  w.OnFetch = [] { throw EFileError("Read Error"); };
  StartJob(w, epTint, false, &end);
  RunUntilIdle(w);
  ExpectError<EFileError>(end.Error, "Read Error");
  EXPECT_EQ(Pixels(*w.ThumbView.VXBitmap()), before);
  EXPECT_EQ(w.ThumbView.Proc()->UndoCount(), 0);
}

// No memory for the job's copy of the image: the job fails and says so (it once ran on an
// empty copy and put that into the view), and the view keeps its image.
TEST_F(ProcessingThreadTest, AJobWhoseCopyGetsNoMemoryFailsAndLeavesTheViewUnchanged) {
  const auto before = Pixels(*w.FullView.VXBitmap());
  const TVXGlobalSettings saved = VXGlobalSettings();
  VXGlobalSettings().MaxMemoryBlock = 1;
  VXGlobalSettings().AutoLocateOnDisk = false;
  TJobEnd end;
  StartJob(w, epAutoEnhance1, true, &end);
  RunUntilIdle(w);
  VXGlobalSettings() = saved;
  ASSERT_TRUE(end.Ran);
  ASSERT_TRUE(end.Error);
  try {
    std::rethrow_exception(end.Error);
  } catch (const EOutOfMemory& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot copy the image for the job: Not enough memory"), std::string::npos)
        << e.what();
  } catch (...) {
    ADD_FAILURE() << "an exception of another type";
  }
  EXPECT_EQ(Pixels(*w.FullView.VXBitmap()), before);
}

// A job started before any image was opened works on the empty pristine bitmap and ends.
TEST_F(ProcessingThreadTest, JobOnAnEmptyPristineBitmapEnds) {
  w.Pristine.Allocate(0, 0, vx24RGB, 0.0);
  for (const TFilterCase& c : kFilterCases) {
    for (bool apply : {true, false}) {
      TJobEnd end;
      StartJob(w, c.procedure, apply, &end);
      RunUntilIdle(w);
      EXPECT_TRUE(end.Ran);
    }
  }
}

}  // namespace
