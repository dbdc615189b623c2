// The information window: the document beside the executable (or in the installed data
// folder), the line naming the missing path, a fresh read at every showing, its geometry, and
// the main window's command that creates, shows and frees it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/mainwindow.h"
#include "app/unit2.h"
#include "platform/gui/rtf.h"
#include "platform/core/exception.h"
#include "tests/app/window_test_util.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder laid out like an installation. The form is given only
// the path bin/vistrel, and no file is ever created there, so just the path's folder matters.
class InfoWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    dir = tmp.path();
    fs::create_directories(dir / "bin");
    exe = QString::fromStdString((dir / "bin" / "vistrel").string());
  }

  // Replaces earlier content, since ofstream truncates. The temporary stream closes at the end of
  // the statement, so a form built next reads the complete file.
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Gives an empty array when the file cannot be opened; the caller must check for that before
  // using the text.
  static QByteArray ShippedText() {
    QFile f(QString(qgetenv("VX_TEST_DATA")) + "/../../app/Threading.rtf");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  iotest::TempDir tmp;
  fs::path dir;
  QString exe;
};

TEST_F(InfoWindowTest, ShowsTheFormattedFileBesideTheExecutable) {
  Write(dir / "bin" / "Threading.rtf", R"({\rtf1\ansi{\fonttbl{\f0 Serif;}}\f0 Plain {\b bold} text.\par Second.})");
  TForm2 form(nullptr, exe);
  // The font table must not appear as text, the space ending a control word such as \b is
  // swallowed, and \par becomes the line break.
  EXPECT_EQ(form.RichEdit1->toPlainText(), "Plain bold text.\nSecond.");
  const QTextBlock first = form.RichEdit1->document()->firstBlock();
  // Qt splits a block into fragments where the character format changes, so "bold" is a fragment
  // of its own only if its format differs from its neighbours'. Otherwise this stays false.
  bool sawBold = false;
  for (auto it = first.begin(); !it.atEnd(); ++it)
    if (it.fragment().text() == "bold") sawBold = it.fragment().charFormat().fontWeight() >= QFont::Bold;
  EXPECT_TRUE(sawBold);
}

TEST_F(InfoWindowTest, MissingFileGivesOneLineNamingThePath) {
  TForm2 form(nullptr, exe);
  const QString folder = QString::fromStdString((dir / "bin").string()) + "/";
  EXPECT_EQ(form.RichEdit1->toPlainText(), "Can not find " + folder + "Threading.rtf.");
  EXPECT_EQ(form.RichEdit1->document()->blockCount(), 1);
}

TEST_F(InfoWindowTest, InstalledExecutableFindsTheInstalledCopy) {
  // Seen from bin this is ../share/vistrel. SetUp leaves bin without a document, so the lookup has
  // to go on to this folder.
  Write(dir / "share" / "vistrel" / "Threading.rtf", R"({\rtf1 installed})");
  TForm2 form(nullptr, exe);
  EXPECT_EQ(form.RichEdit1->toPlainText(), "installed");
  // The copy beside the executable comes first.
  Write(dir / "bin" / "Threading.rtf", R"({\rtf1 beside})");
  TForm2 again(nullptr, exe);
  EXPECT_EQ(again.RichEdit1->toPlainText(), "beside");
}

TEST_F(InfoWindowTest, FileThatCannotBeReadRaisesTheLoadError) {
  // A folder of that name passes a mere existence check, so this reaches the read error and not
  // the "Can not find" line.
  fs::create_directories(dir / "bin" / "Threading.rtf");  // exists, but is no file
  try {
    TForm2 form(nullptr, exe);
    FAIL() << "no error raised";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("Threading.rtf"), std::string::npos) << e.what();
  }
}

TEST_F(InfoWindowTest, AFifoIsRefusedAtOnce) {
  const fs::path fifo = dir / "bin" / "Threading.rtf";
  // Fatal assertions belong before the thread starts: one that returned early afterwards would
  // destroy a joinable std::thread, which ends the process.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the window wait for a writer, a writer comes after 20 s and the test fails
  // instead of hanging.
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. Waiting on this flag and not on the bare notification means that a form
  // finishing before the watchdog waits is still noticed.
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished; })) return;
    // With O_NONBLOCK this open fails at once if nobody is reading. If the form is blocked opening
    // the pipe, it succeeds and releases it, and the close then gives end of file.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  // Stays empty if no error is raised, so the final check fails in that case too.
  std::string error;
  try {
    TForm2 form(nullptr, exe);
  } catch (const EFileError& e) {
    error = e.what();
  }
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_one();
  // The watchdog uses locals by reference, so it must end before they go out of scope.
  watchdog.join();
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(InfoWindowTest, AHostileDocumentIsShownBoundedAndEscapeCloses) {
  std::string rtf = "{\\rtf1\\ansi ";
  // Six bytes a turn, so about 6 MB of text and a million paragraphs.
  for (int i = 0; i < 1'000'000; ++i) rtf += "x\\par ";
  Write(dir / "bin" / "Threading.rtf", rtf + "}");
  TForm2 form(nullptr, exe);
  EXPECT_LE(form.RichEdit1->document()->blockCount(), kRichTextMaxParagraphs + 2);
  EXPECT_TRUE(form.RichEdit1->document()->lastBlock().text().contains("not shown"));
  // Without showing the form first, the visibility check below would pass even if Escape did
  // nothing.
  form.show();
  QCoreApplication::processEvents();
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(InfoWindowTest, EveryShowingReadsTheFileAgainAndEditsAreNotSaved) {
  const fs::path file = dir / "bin" / "Threading.rtf";
  Write(file, R"({\rtf1 first})");
  {
    // The inner scope destroys the edited form before the file is compared, so a write on closing
    // would be caught as well.
    TForm2 form(nullptr, exe);
    // Inserting through a text cursor works even in a read-only editor, so only this check proves
    // that the user can type.
    ASSERT_FALSE(form.RichEdit1->isReadOnly());
    form.RichEdit1->textCursor().insertText("typed ");
    EXPECT_TRUE(form.RichEdit1->toPlainText().contains("typed"));
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({\rtf1 first})");
  TForm2 second(nullptr, exe);
  EXPECT_EQ(second.RichEdit1->toPlainText(), "first");
  Write(file, R"({\rtf1 changed})");
  TForm2 third(nullptr, exe);
  EXPECT_EQ(third.RichEdit1->toPlainText(), "changed");
}

TEST_F(InfoWindowTest, DesignGeometryAndAnchoring) {
  TForm2 form(nullptr, exe);
  EXPECT_EQ(form.windowTitle(), "Information");
  EXPECT_TRUE(form.isModal());
  EXPECT_EQ(form.size(), QSize(738, 449));
  EXPECT_EQ(form.RichEdit1->geometry(), QRect(8, 8, 721, 435));
  EXPECT_EQ(form.palette().color(QPalette::Window), ToQColor(clBtnFace));
  EXPECT_EQ(form.font().pixelSize(), 12);
  EXPECT_EQ(form.RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  form.show();
  form.resize(900, 600);
  QCoreApplication::processEvents();
  // The design margins are kept: 8 left plus 738 - 8 - 721 = 9 right gives 17, and 8 above plus
  // 449 - 8 - 435 = 6 below gives 14.
  EXPECT_EQ(form.RichEdit1->geometry(), QRect(8, 8, 900 - 17, 600 - 14));
}

TEST_F(InfoWindowTest, ShippedDocumentReadsAsFormattedText) {
  const QByteArray rtf = ShippedText();
  ASSERT_FALSE(rtf.isEmpty());
  Write(dir / "bin" / "Threading.rtf", rtf.toStdString());
  TForm2 form(nullptr, exe);
  const QString text = form.RichEdit1->toPlainText();
  // The line break in the expected text makes the title a paragraph of its own.
  EXPECT_TRUE(text.startsWith("How Vistrel runs its filters on worker threads\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("synchronous call"));
  EXPECT_FALSE(text.contains("\\")) << "no control word shows as text";
  EXPECT_FALSE(text.contains("Threading in Vistrel")) << "the document information is not shown";
  const QTextBlock title = form.RichEdit1->document()->firstBlock();
  EXPECT_GE(title.begin().fragment().charFormat().fontWeight(), QFont::Bold);
}

// The main window's command: a modal window owned by the main window, closed by the user,
// then freed. The test executable has no document beside it, so the window names the path.
class InfoWindowCommand : public wintest::WindowTest {};

TEST_F(InfoWindowCommand, InformationButtonShowsTheWindowModallyAndFreesIt) {
  QString caption, text;
  bool ownedByMain = false, modal = false, centred = false;
  // Queued before the click, which does not return until the modal window closes; the timer fires
  // inside that window's event loop. Findings are copied to locals because the window is gone by
  // the time they are checked.
  QTimer::singleShot(0, [&] {
    auto* w = qobject_cast<TForm2*>(QApplication::activeModalWidget());
    if (!w) return;
    caption = w->windowTitle();
    text = w->RichEdit1->toPlainText();
    ownedByMain = w->parentWidget() == Form.get();
    modal = w->isModal();
    // Two pixels of tolerance absorb the rounding of the integer centres.
    centred = (w->frameGeometry().center() - Form->frameGeometry().center()).manhattanLength() <= 2;
    w->close();
  });
  Form->Information1->click();
  EXPECT_EQ(caption, "Information");
  EXPECT_TRUE(ownedByMain);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(centred);
  // Only the start and end are compared, as the folder between them depends on where the test
  // executable lies.
  EXPECT_TRUE(text.startsWith("Can not find ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("/Threading.rtf.")) << text.toStdString();
  // The search also finds hidden children, so a window merely closed but still owned would fail
  // here.
  EXPECT_TRUE(Form->findChildren<TForm2*>().isEmpty()) << "freed after closing";
  EXPECT_TRUE(Messages.empty());
}

}  // namespace
