// Storage under limits: placement follows the memory the process may have, and a
// temporary file that cannot take the rows fails cleanly.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "suite/bitmap/vxxBitmaps.h"
#include "tests/child_process.h"

namespace {

constexpr std::int64_t kGiB = std::int64_t(1) << 30;

using vxtest::InChild;

TEST(StorageLimits, AnAddressSpaceLimitSendsLargeImagesToAFile) {
  InChild([] {
    const rlimit rl{rlim_t(2 * kGiB), rlim_t(2 * kGiB)};
    if (setrlimit(RLIMIT_AS, &rl) != 0) return false;
    TVXBitmap b;
    // The threshold for memory storage lies below what the process may map at all.
    return b.MinFileSize() > 0 && b.MinFileSize() < 2 * kGiB;
  });
}

// A temporary-file system with room for only so many bytes per file, for the test's span.
struct FullDisk {
  explicit FullDisk(std::int64_t room) { SetTempFileWriteLimit(room); }
  ~FullDisk() { SetTempFileWriteLimit(-1); }
};

// Restores the global settings a test changes.
struct SettingsGuard {
  TVXGlobalSettings saved = VXGlobalSettings();
  ~SettingsGuard() { VXGlobalSettings() = saved; }
};

// MinFileSize bounds one image; the images held in memory together are bounded as well, so
// that a copy of a large image (the application's pristine image, a job's working copy) goes
// to a temporary file instead of taking the rest of the memory. Storage given back makes room.
TEST(StorageLimits, ImagesInMemoryTogetherStayWithinTheirBudget) {
  SettingsGuard guard;
  const std::int64_t before = VXResidentBitmapBytes();
  VXGlobalSettings().MaxResidentBitmapBytes = before + (40 << 20);
  TVXBitmap a(3000, 3000, vx24RGB, 0);  // 27 MB
  ASSERT_EQ(a.Location(), vxMemory);
  EXPECT_GE(VXResidentBitmapBytes() - before, 27000000);
  TVXBitmap copy(&a);
  EXPECT_EQ(copy.Location(), vxFile);
  EXPECT_EQ(std::memcmp(copy.Scanline(1234), a.Scanline(1234), std::size_t(a.RowLen())), 0);
  TVXBitmap small(1000, 1000, vx24RGB, 0);  // 3 MB still fit beside the first
  EXPECT_EQ(small.Location(), vxMemory);
  a.FreeImage(true);
  copy.FreeImage(true);
  ASSERT_TRUE(copy.Allocate(3000, 3000, vx24RGB));
  EXPECT_EQ(copy.Location(), vxMemory);
  copy.FreeImage(true);
  small.FreeImage(true);
  EXPECT_EQ(VXResidentBitmapBytes(), before);
}

TEST(StorageLimits, RowsTheTemporaryFileCannotTakeRaiseAFileErrorInsteadOfVanishing) {
  SettingsGuard guard;
  VXGlobalSettings().DefMinFileSize = 0;
  TVXBitmap b(64, 64, vx24RGB, 0);
  ASSERT_EQ(b.Location(), vxFile);
  FullDisk full(10 * b.RowLen());
  // Rows 0..9 fit; the write-back of a later row fails when the next row is fetched.
  auto writeAll = [&] {
    for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 200, std::size_t(b.RowLen()));
    b.Scanline(0);  // writes the last row back
  };
  EXPECT_THROW(writeAll(), EFileError);
  EXPECT_THROW({ b.GetRow(60)[0] = 1; b.FreeRow(60); }, EFileError);

  // A copy between two file-backed images of one layout (a file copy) fails the same way.
  TVXBitmap other;
  ASSERT_TRUE(other.Allocate(64, 64, vx24RGB));
  ASSERT_EQ(other.Location(), vxFile);
  EXPECT_THROW(other.Assign(&b), EFileError);
}

TEST(StorageLimits, WithRoomEveryRowComesBack) {
  SettingsGuard guard;
  VXGlobalSettings().DefMinFileSize = 0;
  TVXBitmap b(64, 64, vx24RGB, 0);
  FullDisk roomy(64 * b.RowLen());
  for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), y, std::size_t(b.RowLen()));
  TVXBitmap copy;
  copy.Assign(&b);
  for (int y = 0; y < b.Height(); ++y) EXPECT_EQ(copy.Scanline(y)[5], y) << y;
}

// Every resampling route writes its target's rows through the bitmap; with a target in a
// temporary file that cannot take its last rows, Resample fails with a file error (in a child
// process: a failure that escaped from a destructor would end the process) and keeps the image.
TEST(StorageLimits, AResamplingWhoseTargetFileIsFullFailsAndKeepsTheImage) {
  const TResampleFilter filters[] = {rfNone, rfLanczos3, rfBilinear, rfBicubic};
  for (const TResampleFilter f : filters) {
    InChild([f] {
      VXGlobalSettings().DefMinFileSize = 0;
      TVXBitmap b(64, 64, vx24RGB, 0);
      if (b.Location() != vxFile) return false;
      for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), y, std::size_t(b.RowLen()));
      b.Scanline(0);
      // The 32-row target of 96-byte rows has room for all but its last row, which the end of
      // the route writes back.
      FullDisk full(31 * 96);
      bool failed = false;
      try {
        b.Resample(32, 32, f);
      } catch (const EFileError&) {
        failed = true;
      }
      return failed && b.Width() == 64 && b.Scanline(40)[0] == 40;
    });
  }
}

// Operations that need new storage and cannot get it fail and say so, with the image as it
// was: growing it (as the soft shadow does) and changing its pixel format (as a filter's
// frame does for a format it does not take).
TEST(StorageLimits, AnOperationWithoutStorageFailsAndKeepsTheImage) {
  SettingsGuard guard;
  TVXBitmap b(64, 48, vx24RGB, RGBColor(10, 20, 30));
  b.Scanline(5)[7] = 99;
  VXGlobalSettings().MaxMemoryBlock = 1;
  VXGlobalSettings().AutoLocateOnDisk = false;
  const struct { const char* name; std::function<void()> run; } cases[] = {
      {"resize", [&] { b.Resize(100, 80, 0, 0, vxhCenter, vxvCenter); }},
      {"pixel format", [&] { b.SetPixelFormat(vx48RGB); }},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.run(), EOutOfMemory) << c.name;
    EXPECT_EQ(b.Width(), 64) << c.name;
    EXPECT_EQ(b.Height(), 48) << c.name;
    EXPECT_EQ(b.PixelFormat(), vx24RGB) << c.name;
    EXPECT_EQ(b.Scanline(5)[7], 99) << c.name;
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr) << c.name;
  }
}

// An image too large for memory whose temporary file cannot be made does not fall back to a
// memory block it cannot have (a process in a cgroup would be ended for it later): the
// allocation fails with the reason.
TEST(StorageLimits, AnImageWhoseTemporaryFolderIsFullIsNotPutInMemoryBeyondTheLimit) {
  InChild([] {
    const rlimit rl{rlim_t(1 * kGiB), rlim_t(1 * kGiB)};
    if (setrlimit(RLIMIT_AS, &rl) != 0) return false;
    VXGlobalSettings().TempPath = "/nonexistent-folder-of-the-test";
    TVXBitmap b;
    b.SetMinFileSize(0);  // sent to a file, as the decoders send an image that memory cannot hold
    const bool ok = b.Allocate(16000, 20000, vx24RGB);  // 960 MB
    const std::string& why = b.StorageFailure();
    return !ok && b.IsEmpty() && why.find("Cannot hold an image of 16000 x 20000 pixels") == 0 &&
           why.find("the temporary folder \"/nonexistent-folder-of-the-test\" cannot take it") != std::string::npos;
  });
}

}  // namespace
