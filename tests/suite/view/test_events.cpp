// Raising an event that nobody assigned does nothing, for every event of every class: the
// view's own and platform events, its IO's and processing component's, the bitmap's, and
// the same components on their own without a view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/exceptions.h"
#include "suite/view/vistrelview.h"
#include "view_test_util.h"

namespace {

// Collects what would have reached the user's message box.
class EventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    fOld = SetExceptionDisplay([this](const std::string& m) { shown.push_back(m); });
    // One file per test: ctest runs the tests of this fixture side by side in one folder.
    file = (TestTempDir() / (std::string("unassigned_events_") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png"))
               .string();
  }
  void TearDown() override {
    SetExceptionDisplay(fOld);
    std::filesystem::remove(file);
  }
  std::vector<std::string> shown;
  std::string file;

private:
  TExceptionDisplay fOld;
};

TEST_F(EventsTest, ViewRaisesNothingWhenNothingIsAssigned) {
  auto view = std::make_unique<TVistrelView>();
  view->resize(120, 90);
  view->show();  // a shown view hears of its IO's work
  // Platform events: mouse move and resize.
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 7), QPointF(10, 7), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &move);
  view->resize(140, 100);
  QResizeEvent resize(QSize(140, 100), QSize(120, 90));
  QApplication::sendEvent(view.get(), &resize);
  // Image change and view change.
  TVXBitmap b;
  FillBitmap(b, 40, 30, clRed);
  ASSERT_NO_THROW(view->Assign(&b));
  ASSERT_NO_THROW(view->SetZoom(200));
  // Filter with undo snapshot, undo: progress, finish work, save undo, undo/redo.
  ASSERT_NO_THROW(view->Proc()->IntensityRGBAll(10, 10, 10));
  ASSERT_NO_THROW(view->Proc()->Undo());
  // Save and load: progress, finish work, before-load, loaded, I/O notification.
  ASSERT_NO_THROW(view->IO()->SaveToFile(file));
  ASSERT_FALSE(view->IO()->Aborting()) << view->IO()->LastError();
  ASSERT_NO_THROW(view->IO()->LoadFromFile(file, false));
  EXPECT_EQ(view->VXBitmap()->Width(), 40);
  // Work posted as from another thread.
  view->PostProgress(50);
  view->PostFinishWork();
  view->PostIONotification(vxftAfterLoad);
  QApplication::processEvents();
  EXPECT_TRUE(shown.empty()) << shown.front();
}

TEST_F(EventsTest, ComponentsWithoutAViewRaiseNothingWhenNothingIsAssigned) {
  TVXBitmap b;
  FillBitmap(b, 30, 20, clBlue);
  ASSERT_NO_THROW(b.Changed());
  ASSERT_NO_THROW(b.Resample(60, 40, rfNone, false, false));
  const auto proc = TVistrelProc::CreateFromBitmap(&b);
  proc->SetAutoUndo(true);
  ASSERT_NO_THROW(proc->IntensityRGBAll(5, 5, 5));
  ASSERT_NO_THROW(proc->Undo());
  TVistrelIO io(&b);
  ASSERT_NO_THROW(io.SaveToFile(file));
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  ASSERT_NO_THROW(io.LoadFromFile(file, false));
  EXPECT_EQ(b.Width(), 60);
  EXPECT_TRUE(shown.empty());
}

}  // namespace
