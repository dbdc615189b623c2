// Loading into a bitmap kept in a temporary file that runs out of room fails cleanly, with
// the file error's text, and leaves no half-loaded image claiming success.
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

TEST(IOSpace, ALoadTheTemporaryFileCannotHoldFailsCleanly) {
  TempDir dir;
  {
    TVistrelIO writer;
    ASSERT_TRUE(writer.VXBitmap()->Allocate(200, 100, vx24RGB, 77));
    for (const char* name : {"a.png", "a.jpg", "a.tif", "a.bmp"}) {
      writer.SaveToFile(dir / name);
      ASSERT_FALSE(writer.Aborting()) << name;
    }
  }
  const TVXGlobalSettings saved = VXGlobalSettings();
  VXGlobalSettings().DefMinFileSize = 0;  // every image in a temporary file
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.bmp"}) {
    TVistrelIO io;
    SetTempFileWriteLimit(20 * 600);  // twenty rows of the 600-byte rows
    bool ok = false;
    try {
      ok = io.LoadFromFile(dir / name);
    } catch (const EFileError&) {
      ok = false;
    }
    SetTempFileWriteLimit(-1);
    EXPECT_FALSE(ok) << name;
    EXPECT_TRUE(io.Aborting()) << name;

    ASSERT_TRUE(io.LoadFromFile(dir / name)) << name;  // room again: the whole image
    EXPECT_EQ(io.VXBitmap()->Location(), vxFile);
    EXPECT_NEAR(io.VXBitmap()->Scanline(99)[599], 77, 2) << name;
  }
  VXGlobalSettings() = saved;
}

}  // namespace
