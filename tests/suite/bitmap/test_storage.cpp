// Storage kinds: file-backed rows, fragments, platform bitmaps, location changes.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <set>

#include "suite/bitmap/vxxBitmaps.h"

namespace {

// Restores the global settings a test changes.
struct SettingsGuard {
  // Copied when the guard is constructed, so each test declares the guard before its first
  // settings change. The destructor also runs when a failed ASSERT returns early, which keeps
  // later tests unaffected.
  TVXGlobalSettings saved = VXGlobalSettings();
  ~SettingsGuard() { VXGlobalSettings() = saved; }
};

// Counts directory entries, so ".", ".." and the descriptor opendir itself holds are included. The
// surplus is the same on each call, so only a comparison of two results means anything.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

void Pattern(TVXBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (std::int64_t i = 0; i < b.RowLen(); ++i) r[i] = std::uint8_t(i * 3 + y * 11);
  }
}

// Compares just the Width * 3 pixel bytes, not the padding Pattern also fills, since a copy need
// not keep padding. It therefore suits 24-bit rows only. Values wrap at 256: row 1, byte 2 holds 2
// * 3 + 11 = 17.
bool SamePattern(TVXBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* r = b.Scanline(y);
    for (int i = 0; i < b.Width() * 3; ++i)
      if (r[i] != std::uint8_t(i * 3 + y * 11)) return false;
  }
  return true;
}

}  // namespace

TEST(Storage, FileBackedRowsAreWrittenAndReadBack) {
  SettingsGuard g;
  VXGlobalSettings().DefMinFileSize = 0;
  // Taken before the inner block, whose end destroys the bitmaps, so the second count shows
  // whether their files were closed.
  const int fds = OpenDescriptors();
  {
    TVXBitmap b(7, 5, vx24RGB);
    ASSERT_EQ(b.Location(), vxFile);
    EXPECT_FALSE(b.RowsAreStable());
    std::memset(b.Scanline(1), 0xAB, 21);
    std::memset(b.Scanline(3), 0x11, 21);
    // Row 3 was fetched in between, so this reads row 1 back after another row took its place.
    EXPECT_EQ(b.Scanline(1)[20], 0xAB);
    EXPECT_EQ(b.Scanline(3)[0], 0x11);
    // rows kept mapped at once through GetRow
    std::uint8_t* r1 = b.GetRow(1);
    std::uint8_t* r3 = b.GetRow(3);
    EXPECT_EQ(r1[0], 0xAB);
    EXPECT_EQ(r3[0], 0x11);
    r3[0] = 0x22;
    b.FreeRow(3);
    b.FreeRow(1);
    EXPECT_EQ(b.Scanline(3)[0], 0x22);
    // the file has no name in the temporary folder
    EXPECT_FALSE(std::filesystem::exists(b.FileBuffer().FileName()));
    // copies of file-backed bitmaps, to another file and to memory
    Pattern(b);
    TVXBitmap f;
    f.Assign(&b);
    EXPECT_EQ(f.Location(), vxFile);
    EXPECT_TRUE(SamePattern(f));
    // Changes placement for new bitmaps only: b stays in its file while m is allocated in memory.
    VXGlobalSettings().DefMinFileSize = -1;
    TVXBitmap m;
    m.Assign(&b);
    EXPECT_EQ(m.Location(), vxMemory);
    EXPECT_TRUE(SamePattern(m));
  }
  EXPECT_EQ(OpenDescriptors(), fds);  // every temporary file closed
}

TEST(Storage, FormatChangeAndConversionOnFileStorage) {
  SettingsGuard g;
  VXGlobalSettings().DefMinFileSize = 0;
  TVXBitmap b(4, 3, vx8g, 77.0);
  ASSERT_EQ(b.Location(), vxFile);
  b.SetPixelFormat(vx24RGB);
  // Byte 11 is the last of the 4 * 3 bytes in a row, so the final pixel was converted too. After
  // widening to 6 it still belongs to that old pixel.
  EXPECT_EQ(b.Scanline(2)[11], 77);
  b.SetWidth(6);
  EXPECT_EQ(b.Scanline(2)[11], 77);
}

TEST(Storage, FragmentsWhenNoSingleBlockCanBeHad) {
  SettingsGuard g;
  // a 1200 x 4000 RGB image is 14.4 MB: refuse blocks above 5 MB, so it needs fragments
  VXGlobalSettings().MaxMemoryBlock = 5 * 1000 * 1000;
  TVXBitmap b(1200, 4000, vx24RGB);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Location(), vxMemory);
  EXPECT_GT(b.FragmentsCount(), 1);
  Pattern(b);
  EXPECT_TRUE(SamePattern(b));
  // nothing in memory at all: placed on disk
  VXGlobalSettings().MaxMemoryBlock = 1;
  TVXBitmap d(100, 100, vx24RGB);
  EXPECT_EQ(d.Location(), vxFile);
  VXGlobalSettings().AutoLocateOnDisk = false;
  TVXBitmap none;
  EXPECT_FALSE(none.Allocate(100, 100, vx24RGB, -1.0, 255));
  EXPECT_TRUE(none.IsEmpty());
}

TEST(Storage, LocationChangesKeepThePixels) {
  TVXBitmap b(9, 7, vx24RGB);
  Pattern(b);
  b.AlphaChannel()->Scanline(3)[3] = 5;
  for (TVXLocation loc : {vxFile, vxTBitmap, vxMemory}) {
    // Set before the move: 0 lets even this tiny image go to a file, while 1 TiB keeps it out of
    // one for the other two locations.
    b.SetMinFileSize(loc == vxFile ? 0 : std::int64_t(1) << 40);
    b.SetLocation(loc);
    EXPECT_EQ(b.Location(), loc);
    EXPECT_TRUE(SamePattern(b)) << "location " << loc;
    EXPECT_EQ(b.AlphaChannel()->Scanline(3)[3], 5);
  }
}

// An image handed over is the image Assign would give, wherever its pixels are, and costs no
// copy: the taker's row pointers are the giver's, and the giver is left empty.
TEST(Storage, TakeOverGivesTheImageAssignWouldWithoutACopy) {
  for (TVXLocation loc : {vxMemory, vxFile, vxTBitmap}) {
    TVXBitmap giver;
    giver.SetMinFileSize(loc == vxFile ? 0 : std::int64_t(1) << 40);
    giver.SetLocation(loc);
    giver.Allocate(9, 7, vx24RGB);
    Pattern(giver);
    giver.AlphaChannel()->Scanline(3)[3] = 5;
    giver.SetColorProfile(TVXColorProfile::SRGBICC());
    giver.Params().FileType = 8;
    const std::uint8_t* row = loc == vxFile ? nullptr : giver.Scanline(4);
    TVXBitmap assigned;
    assigned.Assign(&giver);

    TVXBitmap taker(2, 2, vx8g, 0.0);  // an image of its own, replaced
    taker.SetLocation(vxTBitmap);
    bool changed = false;
    taker.OnChanged = [&](TObject*) { changed = true; };
    taker.TakeOver(giver);
    EXPECT_EQ(taker.Location(), loc);
    ASSERT_EQ(taker.Width(), 9) << "location " << loc;
    EXPECT_EQ(taker.PixelFormat(), vx24RGB);
    EXPECT_TRUE(SamePattern(taker)) << "location " << loc;
    if (row) {
      EXPECT_EQ(taker.Scanline(4), row);
    }
    ASSERT_NE(taker.AlphaChannelOpt(), nullptr);
    EXPECT_EQ(taker.AlphaChannelOpt()->Scanline(3)[3], 5);
    EXPECT_FALSE(taker.ColorProfile().IsEmpty());
    EXPECT_EQ(taker.Params().FileType, assigned.Params().FileType);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(giver.IsEmpty());
    EXPECT_EQ(giver.AlphaChannelOpt(), nullptr);
  }
}

TEST(Storage, PlatformBitmapFormats) {
  TVXBitmap b(2, 2, vx48RGB);
  try {
    b.SetLocation(vxTBitmap);
    FAIL() << "no exception";
  } catch (const EVXException& e) {
    EXPECT_STREQ(e.what(), "vxRGB48 pixel format not allowed when VXBitmap.Location=vxTBitmap");
  }
  EXPECT_EQ(b.Location(), vxMemory);
  // a disallowed format change of a platform bitmap is refused with the pixels kept
  TVXBitmap c(2, 2, vx24RGB, double(clRed));
  c.SetLocation(vxTBitmap);
  EXPECT_THROW(c.SetPixelFormat(vxCMYK), EVXException);
  EXPECT_EQ(c.PixelFormat(), vx24RGB);
  ASSERT_EQ(c.Width(), 2);
  EXPECT_EQ(c.Scanline(1)[2], 255);
  TVXBitmap g(3, 2, vx16g);
  std::uint16_t w = 0xABCD;
  // Offset 2 is the second 16-bit pixel. The move to 8 bits keeps its high byte, so 0xABCD becomes
  // 0xAB at byte 1.
  std::memcpy(g.Scanline(1) + 2, &w, 2);
  g.SetLocation(vxTBitmap);
  EXPECT_EQ(g.PixelFormat(), vx8g);
  EXPECT_EQ(g.Scanline(1)[1], 0xAB);
}

TEST(Storage, SettingTheAllocatorEmptiesTheBitmap) {
  TVXBitmap b(3, 3, vx24RGB, 0.0);
  // Creates the alpha channel, so that the null check below proves it was dropped.
  b.AlphaChannel();
  b.SetMemoryAllocator(vxmaSystem);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  ASSERT_TRUE(b.Allocate(3, 3, vx24RGB, -1.0, 255));
  EXPECT_EQ(b.Scanline(0)[0], 0);  // the system allocator hands out zeroed blocks
}

TEST(TemporaryFiles, NamesAreUniqueAndFilesPrivate) {
  std::set<std::string> names;
  // All 50 files stay open together. Their names are already gone from the folder, so the set,
  // which drops duplicates, is what checks uniqueness.
  std::vector<TTemporaryFile> files(50);
  for (auto& f : files) {
    ASSERT_TRUE(f.Create("IMG"));
    const std::string n = f.FileName().filename().string();
    EXPECT_EQ(n.size(), std::string("IMG-12345678.tmp").size());
    EXPECT_EQ(n.substr(0, 4), "IMG-");
    for (char c : n.substr(4, 8)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << n;
    names.insert(n);
    EXPECT_FALSE(std::filesystem::exists(f.FileName()));
  }
  EXPECT_EQ(names.size(), files.size());
  EXPECT_EQ(MakeTemporaryName("").substr(0, 8), "~vxtemp-");
  ASSERT_TRUE(files[0].SetSize(10));
  // Bytes 7 to 9 end exactly at the size of 10. A read of 3 from offset 9 would need 12, and
  // having one byte available still counts as failure.
  ASSERT_TRUE(files[0].WriteAt("abc", 3, 7));
  char buf[3];
  ASSERT_TRUE(files[0].ReadAt(buf, 3, 7));
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_FALSE(files[0].ReadAt(buf, 3, 9));  // past the end
}
