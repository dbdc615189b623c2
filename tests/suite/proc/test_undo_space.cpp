// An undo snapshot that the temporary folder cannot take stops the filter with a file error
// before the image is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "suite/proc/vistrelproc.h"

namespace {

TEST(UndoSpace, ASnapshotThatDoesNotFitStopsTheFilterAndKeepsTheImage) {
  TVXBitmap bmp(40, 30, vx24RGB, -1, 255);
  for (int y = 0; y < bmp.Height(); ++y) std::memset(bmp.Scanline(y), 100 + y, std::size_t(bmp.RowLen()));
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->SetAutoUndo(true);
  ASSERT_EQ(proc->UndoLocation(), vxFile);
  SetTempFileWriteLimit(5 * bmp.RowLen());  // room for a few rows only
  try {
    proc->Contrast(20);
    ADD_FAILURE() << "no failure";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("no space left on the device"), std::string::npos) << e.what();
  }
  SetTempFileWriteLimit(-1);
  for (int y = 0; y < bmp.Height(); ++y) EXPECT_EQ(bmp.Scanline(y)[7], 100 + y) << y;
  EXPECT_EQ(proc->UndoCount(), 0);

  proc->Contrast(20);  // with room again, the filter and its undo step work
  EXPECT_EQ(proc->UndoCount(), 1);
  EXPECT_NE(bmp.Scanline(0)[7], 100);
}

}  // namespace
