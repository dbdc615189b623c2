#pragma once
// Helpers of the main window tests: a shown window whose dialogs and message boxes are
// answered by the test, photographs prepared in a private folder, and waiting for jobs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/mainwindow.h"
#include "platform/gui/exceptions.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/picturedialogs.h"
#include "platform/gui/statusbar.h"
#include "suite/io/vistrelio.h"
#include "suite/view/vistrelview.h"
#include "tests/app/job_test_util.h"
#include "tests/suite/io/io_test_util.h"

namespace wintest {

namespace fs = std::filesystem;

// A real photograph from the test data packages, found at run time; empty when none is there.
inline std::string FindPhoto() {
  const char* candidates[] = {
      "/usr/share/libjxl-testdata/jxl/flower/flower.png.im_q85_420.jpg",
      "/usr/lib/python3/dist-packages/skimage/data/coffee.png",
      "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
  };
  std::error_code ec;
  for (const char* c : candidates)
    if (fs::is_regular_file(c, ec)) return c;
  return {};
}

// Writes bmp as a PNG file.
inline void SavePng(TVXBitmap& bmp, const std::string& name) {
  TVistrelIO io(&bmp);
  io.SaveToFile(name, ioPNG);
  ASSERT_FALSE(io.Aborting()) << io.LastError();
}

// A copy of the photograph resampled to width pixels across (nearest pixel), as a PNG;
// empty when there is no photograph.
inline std::string PreparePhoto(const fs::path& dir, const std::string& name, int width) {
  const std::string photo = FindPhoto();
  if (photo.empty()) return {};
  TVXBitmap bmp;
  TVistrelIO io(&bmp);
  EXPECT_TRUE(io.LoadFromFile(photo, true)) << io.LastError();
  if (bmp.PixelFormat() != vx24RGB) bmp.SetPixelFormat(vx24RGB);
  bmp.Resample(width, int(std::int64_t(bmp.Height()) * width / bmp.Width()), rfNone);
  fs::create_directories(dir);
  const std::string out = (dir / name).string();
  SavePng(bmp, out);
  return out;
}

// A synthetic picture as a PNG file.
inline std::string PreparePicture(const fs::path& dir, const std::string& name, int w, int h) {
  TVXBitmap bmp;
  jobtest::FillPicture(bmp, w, h);
  fs::create_directories(dir);
  const std::string out = (dir / name).string();
  SavePng(bmp, out);
  return out;
}

inline std::vector<std::uint8_t> Pixels(TVistrelView* v) { return jobtest::Pixels(*v->VXBitmap()); }

// Runs the event loop for ms milliseconds.
// A filter call that waits until released is true and then runs filter: a job held inside its
// filter for as long as a test needs.
inline TJobFilterCall HeldFilter(const std::atomic<bool>& released, std::function<void(TVistrelProc&)> filter) {
  return [&released, filter = std::move(filter)](TVistrelProc& proc, std::span<const double>) {
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    filter(proc);
  };
}

inline void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A mouse move over a widget, at x, y of its own coordinates, with no button down.
inline void MoveMouse(QWidget* w, int x, int y) {
  const QPointF local(x, y);
  QMouseEvent e(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    // What the window remembers goes to a folder of this test's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Config.path().string()));
    SetMessageDisplay([this](const QString& msg, TMsgDlgType) { Messages.push_back(msg.toStdString()); });
    SetExceptionDisplay([this](const std::string& msg) { Messages.push_back(msg); });
    SetPictureDialogHook([this](const TPictureDialogRequest& rq) -> std::optional<TPictureDialogAnswer> {
      Requests.push_back(rq);
      if (Choice.empty()) return std::nullopt;
      return TPictureDialogAnswer{QString::fromStdString(Choice), 1};
    });
    // "Save changes to NAME?" is answered by the test (Discard unless told).
    TForm1::AskSaveChanges = [this](const QString& question) {
      Questions.push_back(question.toStdString());
      return Answer;
    };
    Form = std::make_unique<TForm1>();
    Form->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    Form.reset();
    TForm1::AskSaveChanges = nullptr;
    SetPictureDialogHook({});
    SetExceptionDisplay({});
    SetMessageDisplay({});
  }

  // "Open" with the dialog answered by name.
  void Open(const std::string& name) {
    Choice = name;
    Form->Open1->click();
    WaitForFile();
  }
  // Serves the window until the read or write under way (an open, a reset, a save) has ended
  // and its end steps have run; at once when none is.
  // Drags data over the window and drops it there, as a file manager does; true when the
  // window accepted the drag. The read the drop starts has ended when it returns.
  bool DropOnWindow(QMimeData& data) {
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &drop);
    WaitForFile();
    return true;
  }
  void WaitForFile() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (Form->FileJob()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the file job did not end";
    }
  }
  // Serves the jobs until every one has ended (and its end handler has run).
  void WaitForJobs() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (Form->JobRegistry().Count() > 0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "jobs did not end";
    }
    QCoreApplication::processEvents();
  }
  std::string Panel(int i) const { return Form->StatusBar1->PanelText(i).toStdString(); }
  std::string Hint(QWidget* w) const { return TForm1::Hint(w).toStdString(); }
  int FullUndoCount() const { return Form->VistrelView1->Proc()->UndoCount(); }
  int ThumbUndoCount() const { return Form->VistrelView2->Proc()->UndoCount(); }
  // What a job of p with value makes of the pristine image (apply) or of a fresh card.
  std::vector<std::uint8_t> Expected(TImageProcessProcedure p, bool apply, int value) {
    return jobtest::ExpectedResult(*Form->AVXBitmap, p, apply, value);
  }

  iotest::TempDir Dir;
  iotest::TempDir Config;
  std::unique_ptr<TForm1> Form;
  std::string Choice;
  std::vector<TPictureDialogRequest> Requests;
  std::vector<std::string> Messages;
  std::vector<std::string> Questions;  // "Save changes to NAME?" as asked
  TForm1::TSaveChanges Answer = TForm1::scDiscard;
};

}  // namespace wintest
