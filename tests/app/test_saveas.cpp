// "SaveAs..." through the main window, with the file dialog and the options dialog scripted.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "suite/view/iopreviews.h"
#include "suite/view/iopreviews_pages.h"
#include "tests/app/window_test_util.h"

namespace {

using wintest::WindowTest;
namespace fs = std::filesystem;

class SaveAsTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    Original = wintest::PreparePicture(Dir.path(), "photo.png", 80, 60);
    Open(Original);
    ASSERT_EQ(Form->AFilename().toStdString(), Original);
    // The options dialog is answered by Script once it is on the screen.
    Form->VistrelView1->IO()->OnIOPreview = [this](TObject*, TObject* dlg) {
      auto* d = dynamic_cast<TfIOPreviews*>(dlg);
      ASSERT_NE(d, nullptr);
      ++Dialogs;
      QTimer::singleShot(0, d, [this, d] {
        for (const auto& page : d->OptionPages())
          if (d->PageVisible(page->Member())) Shown.push_back(page->Member());
        if (Script) Script(*d);
      });
    };
  }

  // "SaveAs..." with the file dialog answering name.
  void SaveAs(const std::string& name) {
    Choice = name;
    Shown.clear();
    Form->SaveAs1->click();
    WaitForFile();
  }

  std::string Original;
  int Dialogs = 0;
  std::vector<TPreviewParam> Shown;
  std::function<void(TfIOPreviews&)> Script;
};

TIOFileType WrittenFormat(const std::string& name) {
  TVistrelIO io;
  return io.DetectFileFormat(name);
}

TEST_F(SaveAsTest, PNGNameShowsThePNGPageAndBecomesTheTargetOfSave) {
  Script = [](TfIOPreviews& d) {
    d.cbPNGColors->setCurrentIndex(1);  // 256 colours
    d.btnOK->click();
  };
  const std::string out = Dir / "new.png";
  SaveAs(out);
  EXPECT_EQ(Shown, std::vector<TPreviewParam>{ppPNG});
  EXPECT_EQ(Requests.back().FileName, "photo.png");  // the name part of the opened file
  ASSERT_EQ(WrittenFormat(out), ioPNG);
  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromFile(out));
  EXPECT_EQ(back.VXBitmap()->PixelFormat(), vx8p);
  EXPECT_EQ(Form->AFilename().toStdString(), out);

  // "Save" now writes the new file, not the opened one.
  std::ofstream(out, std::ios::trunc) << "spoiled";
  const auto before = fs::last_write_time(Original);
  Form->Save1->click();
  WaitForFile();
  EXPECT_EQ(WrittenFormat(out), ioPNG);
  EXPECT_EQ(fs::last_write_time(Original), before);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(SaveAsTest, DefaultExtensionIsJpg) {
  Script = [](TfIOPreviews& d) { d.btnOK->click(); };
  const std::string out = Dir / "completed.jpg";  // what the dialog makes of "completed"
  SaveAs(out);
  ASSERT_FALSE(Requests.empty());
  EXPECT_EQ(Requests.back().DefaultExt, "jpg");
  EXPECT_EQ(Shown, std::vector<TPreviewParam>{ppJPEG});
  EXPECT_EQ(WrittenFormat(out), ioJPEG);
}

// A format is offered the page its declaration names: the JPEG 2000 code stream the JPEG 2000
// page, whose rate it is written with.
TEST_F(SaveAsTest, CodeStreamNameShowsTheJPEG2000Page) {
  Script = [](TfIOPreviews& d) { d.btnOK->click(); };
  const std::string out = Dir / "stream.j2k";
  SaveAs(out);
  EXPECT_EQ(Shown, std::vector<TPreviewParam>{ppJ2000});
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(WrittenFormat(out), ioJ2K);
  EXPECT_EQ(Form->AFilename().toStdString(), out);
}

// A format the suite writes but offers no page for is written with its defaults after a word
// saying so; a name it cannot write gets a message naming the formats it can.
TEST_F(SaveAsTest, NamesOutsideTheSixPagesAreWrittenOrRefusedWithAMessage) {
  const struct {
    const char* name;
    TIOFileType written;  // 0: refused
  } cases[] = {{"x.pcx", ioPCX}, {"x.tga", ioTGA}, {"x.ppm", ioPXM},
               {"noextension", 0}, {"x.psd", 0}, {"x.xyz", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages.clear();
    SaveAs(Dir / c.name);
    ASSERT_EQ(Messages.size(), 1u);
    if (c.written) {
      EXPECT_NE(Messages[0].find("has no options page"), std::string::npos) << Messages[0];
      EXPECT_EQ(WrittenFormat(Dir / c.name), c.written);
      EXPECT_EQ(Form->AFilename().toStdString(), Dir / c.name);
    } else {
      EXPECT_NE(Messages[0].find("Cannot save"), std::string::npos) << Messages[0];
      EXPECT_NE(Messages[0].find("It writes "), std::string::npos) << Messages[0];
      EXPECT_NE(Messages[0].find("(.png)"), std::string::npos) << Messages[0];
      EXPECT_FALSE(fs::exists(Dir / c.name));
    }
  }
  EXPECT_EQ(Dialogs, 0);
}

// A name in a folder that does not exist, or under a file, is refused before the options
// dialog, whose choices would be lost.
TEST_F(SaveAsTest, ANameInAFolderThatIsNotThereIsRefusedBeforeTheOptions) {
  Script = [](TfIOPreviews& d) { d.btnCancel->click(); };
  for (const auto& [name, why] : std::vector<std::pair<fs::path, std::string>>{
           {fs::path(Dir / "missing") / "x.png", "does not exist"}, {fs::path(Original) / "x.png", "is not a folder"}}) {
    SCOPED_TRACE(name.string());
    Messages.clear();
    SaveAs(name);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find(why), std::string::npos) << Messages[0];
    EXPECT_EQ(Form->AFilename().toStdString(), Original);
  }
  EXPECT_EQ(Dialogs, 0);
}

TEST_F(SaveAsTest, CancelledOptionsWriteNothing) {
  Script = [](TfIOPreviews& d) { d.btnCancel->click(); };
  const struct { const char* name; TPreviewParam page; } cases[] = {
      {"c.jp2", ppJ2000}, {"c.j2k", ppJ2000}, {"c.png", ppPNG}, {"c.tif", ppTIFF}, {"c.gif", ppGIF}, {"c.bmp", ppBMP}, {"c.jpg", ppJPEG},
  };
  std::ofstream(Dir / "c.jp2") << "kept";  // a file the user chose to keep
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveAs(Dir / c.name);
    EXPECT_EQ(Shown, std::vector<TPreviewParam>{c.page});
    EXPECT_EQ(Form->AFilename().toStdString(), Original);  // "Save" still aims at the opened file
  }
  for (const auto& c : cases) EXPECT_EQ(fs::exists(Dir / c.name), std::string(c.name) == "c.jp2") << c.name;
  std::ifstream in(Dir / "c.jp2");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(SaveAsTest, CancelledFileDialogDoesNothing) {
  SaveAs("");
  EXPECT_EQ(Dialogs, 0);
  EXPECT_EQ(Form->AFilename().toStdString(), Original);
}

}  // namespace

namespace {

// "SaveAs..." onto a named pipe that nobody reads must not freeze the window: the save is
// refused at once and the window says why.
TEST_F(SaveAsTest, OntoAPipeNobodyReadsIsRefusedAtOnceWithAMessage) {
  const std::string pipe = Dir / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Script = [](TfIOPreviews& d) { d.btnOK->click(); };
  const auto t0 = std::chrono::steady_clock::now();
  SaveAs(pipe);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find(pipe), std::string::npos) << Messages[0];
  EXPECT_NE(Messages[0].find("nobody is reading"), std::string::npos) << Messages[0];
  EXPECT_EQ(Form->AFilename().toStdString(), Original);
}

}  // namespace
