// Photos as cameras and phones make them, through the main window: a DNG (made by
// fuzz/make_dng.py from a photograph, orientation 6) opens upright, takes an "Apply" and is
// saved as JPEG with the camera's EXIF fields and orientation 1 (read back by exiftool); a
// HEIC made by heif-enc opens and saves as HEIC.
#include <QPushButton>
#include <QTimer>

#include "suite/view/iopreviews.h"
#include "tests/app/window_test_util.h"
#include "tests/suite/io/codec_test_util.h"

namespace {

using wintest::WindowTest;
namespace fs = std::filesystem;

using exttest::Q;
bool Shell(const std::string& cmd) { return exttest::Ok(cmd + " >/dev/null"); }

class CameraFiles : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The options dialog of "SaveAs..." is answered with OK.
    Form->VistrelView1->IO()->OnIOPreview = [](TObject*, TObject* dlg) {
      auto* d = dynamic_cast<TfIOPreviews*>(dlg);
      ASSERT_NE(d, nullptr);
      QTimer::singleShot(0, d, [d] { d->btnOK->click(); });
    };
  }
  void SaveAs(const std::string& name) {
    Choice = name;
    Form->SaveAs1->click();
    WaitForFile();
  }
};

TEST_F(CameraFiles, ADngOpensUprightAndItsCameraFieldsReachTheSavedJpeg) {
  std::string py;
  for (const char* c : {"python3", "/usr/bin/python3"})
    if (py.empty() && Shell(std::string(c) + " -c 'import numpy'")) py = c;
  const std::string photo = wintest::PreparePhoto(Dir.path(), "photo.png", 240);
  if (py.empty() || photo.empty() || iotest::Tool("exiftool").empty())
    GTEST_SKIP() << "needs python3 with numpy, a photograph and exiftool";
  const std::string dng = Dir / "camera.dng";
  ASSERT_TRUE(Shell(py + " " + Q(iotest::SourceFile("fuzz/make_dng.py")) + " " + Q(photo) + " " + Q(dng) +
                    " --cfa GRBG --bits 14 --orientation 6"));
  Open(dng);
  ASSERT_EQ(Form->AFilename().toStdString(), dng) << (Messages.empty() ? "" : Messages.back());
  TVistrelIO source;
  ASSERT_TRUE(source.LoadFromFile(photo));
  const int h = source.VXBitmap()->Height();
  TVXBitmap* shown = Form->VistrelView1->VXBitmap();
  EXPECT_EQ(shown->Width(), h);  // upright: the 240-wide photograph turned a quarter
  EXPECT_EQ(shown->Height(), 240);

  Form->ApplyAutoEnhance1->click();
  WaitForJobs();
  EXPECT_EQ(FullUndoCount(), 1);
  const std::string out = Dir / "developed.jpg";
  SaveAs(out);
  ASSERT_TRUE(fs::exists(out)) << (Messages.empty() ? "" : Messages.back());
  const std::string tags = exttest::Sh("exiftool -s -s -Make -Model -ExposureTime -FNumber -ISO -LensModel "
                                          "-Orientation -ImageWidth -ImageHeight " + Q(out));
  for (const std::string& want : {std::string("Make: Vistrel"), std::string("Model: Test Camera"),
                                  std::string("ExposureTime: 1/250"), std::string("FNumber: 5.6"), std::string("ISO: 400"),
                                  std::string("LensModel: Vistrel 35mm F1.8 Test"),
                                  std::string("Orientation: Horizontal (normal)"), "ImageWidth: " + std::to_string(h),
                                  std::string("ImageHeight: 240")})
    EXPECT_NE(tags.find(want), std::string::npos) << want << " in\n" << tags;
}

// "Save" over a camera raw, which the suite reads but does not write, says so and points to
// "SaveAs..."; the raw stays as it was.
TEST_F(CameraFiles, SaveOverARawSaysToUseSaveAsAndKeepsIt) {
  const std::string raw = Dir / "camera.dng";
  fs::copy_file(iotest::SourceFile("fuzz/corpus/raw/seed_rggb_12_o1.dng"), raw);
  const auto before = iotest::ReadAll(raw);
  Open(raw);
  ASSERT_TRUE(Messages.empty()) << Messages.front();
  Form->Save1->click();
  WaitForFile();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("does not write them. Use \"SaveAs...\""), std::string::npos) << Messages[0];
  EXPECT_EQ(iotest::ReadAll(raw), before);
}

TEST_F(CameraFiles, AHeicOpensAndSavesAsHeic) {
  const std::string photo = wintest::PreparePhoto(Dir.path(), "photo.png", 240);
  if (photo.empty() || iotest::Tool("heif-enc").empty() || iotest::Tool("heif-info").empty())
    GTEST_SKIP() << "needs a photograph and heif-enc / heif-info (libheif-examples)";
  const std::string heic = Dir / "phone.heic";
  ASSERT_TRUE(Shell("heif-enc -q 90 -o " + Q(heic) + " " + Q(photo)));
  Open(heic);
  ASSERT_EQ(Form->AFilename().toStdString(), heic) << (Messages.empty() ? "" : Messages.back());
  EXPECT_EQ(Form->VistrelView1->VXBitmap()->Width(), 240);
  Form->ApplyAutoEnhance2->click();
  WaitForJobs();
  const std::string out = Dir / "enhanced.heic";
  SaveAs(out);
  ASSERT_TRUE(fs::exists(out)) << (Messages.empty() ? "" : Messages.back());
  EXPECT_NE(exttest::Sh("heif-info " + Q(out)).find("main brand: heic"), std::string::npos);
}

}  // namespace
