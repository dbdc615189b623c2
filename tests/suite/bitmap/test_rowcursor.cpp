// The row cursor over every storage kind: blocks of rows valid together, copies read in and
// written back for a temporary file, the bitmap's own rows otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "platform/core/tempfile.h"
#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"

namespace {

constexpr int kW = 7, kH = 10;

std::uint8_t PatternByte(int y, std::int64_t i) { return std::uint8_t(i * 3 + y * 11); }

// A kW x kH vx24RGB bitmap in the given storage, every byte of it (padding too) telling its
// row and position apart, with no row of a temporary file left mapped.
void Make(TVXBitmap& b, TVXLocation loc) {
  ASSERT_TRUE(b.Allocate(kW, kH, vx24RGB));
  b.SetMinFileSize(loc == vxFile ? 0 : std::int64_t(1) << 40);
  b.SetLocation(loc);
  ASSERT_EQ(b.Location(), loc);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (std::int64_t i = 0; i < b.RowLen(); ++i) r[i] = PatternByte(y, i);
  }
  const TVXDataAccessSet a = b.Access();
  b.SetAccess({vxdRead});  // writes a pending row back
  b.SetAccess(a);
}

// Row bytes of the bitmap as they are now.
std::vector<std::vector<std::uint8_t>> Rows(TVXBitmap& b) {
  std::vector<std::vector<std::uint8_t>> rows;
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* r = b.Scanline(y);
    rows.emplace_back(r, r + b.RowLen());
  }
  return rows;
}

std::vector<std::vector<std::uint8_t>> PatternRows(std::int64_t rowLen) {
  std::vector<std::vector<std::uint8_t>> rows(kH, std::vector<std::uint8_t>(std::size_t(rowLen)));
  for (int y = 0; y < kH; ++y)
    for (std::int64_t i = 0; i < rowLen; ++i) rows[std::size_t(y)][std::size_t(i)] = PatternByte(y, i);
  return rows;
}

bool IsPatternRow(const std::uint8_t* p, int y, std::int64_t from, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    if (p[i] != PatternByte(y, from + i)) return false;
  return true;
}

// A temporary-file system that takes no write ending beyond `room` bytes of a file.
struct FullDisk {
  explicit FullDisk(std::int64_t room) { SetTempFileWriteLimit(room); }
  ~FullDisk() { SetTempFileWriteLimit(-1); }
};

class RowCursorStorage : public ::testing::TestWithParam<TVXLocation> {
protected:
  bool File() const { return GetParam() == vxFile; }
};

TEST_P(RowCursorStorage, ReadsBlocksOfRowsWithoutCopyingOwnRowsOrWritingAnything) {
  TVXBitmap b;
  Make(b, GetParam());
  const std::int64_t len = b.RowLen();
  const TVXDataAccessSet access = b.Access();
  std::vector<std::pair<int, int>> blocks;
  {
    const FullDisk noRoom(0);  // a write-back of any row would fail
    TRowCursor c(b, TRowUse::Read, 1, 8, 3 * len);
    EXPECT_EQ(c.Copies(), File());
    int begin = 0, end = 0;
    while (c.Next(begin, end)) {
      blocks.emplace_back(begin, end);
      for (int y = begin; y < end; ++y) {
        EXPECT_TRUE(IsPatternRow(c.Row(y), y, 0, len)) << y;
        if (!File()) {
          EXPECT_EQ(c.Row(y), b.Scanline(y));  // the bitmap's own row
        }
      }
      // Every pointer of the block is still valid after the others were used.
      for (int y = begin; y < end; ++y) EXPECT_TRUE(IsPatternRow(c.Row(y), y, 0, len)) << y;
    }
    EXPECT_NO_THROW(c.Finish());
  }
  const std::vector<std::pair<int, int>> expected =
      File() ? std::vector<std::pair<int, int>>{{1, 4}, {4, 7}, {7, 9}} : std::vector<std::pair<int, int>>{{1, 9}};
  EXPECT_EQ(blocks, expected);
  EXPECT_EQ(b.Access(), access);
  EXPECT_EQ(Rows(b), PatternRows(len));
}

TEST_P(RowCursorStorage, WriteUseTakesRowsFromSeveralThreadsAndWritesThemAll) {
  TVXBitmap b;
  Make(b, GetParam());
  b.SetAccess({vxdRead});  // the cursor writes whatever access the bitmap has, and restores it
  const std::int64_t len = b.RowLen();
  {
    TRowCursor c(b, TRowUse::Write, 0, kH - 1, 4 * len);
    int begin = 0, end = 0, blocks = 0;
    while (c.Next(begin, end)) {
      ++blocks;
      if (File()) {
        for (int y = begin; y < end; ++y) EXPECT_EQ(c.Row(y)[0], 0) << "copies are not read in";
      }
      tbb::parallel_for(begin, end, [&](int y) { std::memset(c.Row(y), 100 + y, std::size_t(len)); });
    }
    EXPECT_EQ(blocks, File() ? 3 : 1);
  }
  EXPECT_EQ(b.Access(), TVXDataAccessSet{vxdRead});
  b.SetAccess({vxdRead, vxdWrite});
  const auto rows = Rows(b);
  for (int y = 0; y < kH; ++y)
    EXPECT_EQ(rows[std::size_t(y)], std::vector<std::uint8_t>(std::size_t(len), std::uint8_t(100 + y))) << y;
}

TEST_P(RowCursorStorage, AnExceptionInTheMiddleKeepsTheRowsDoneAndNothingElse) {
  TVXBitmap b;
  Make(b, GetParam());
  const TVXDataAccessSet access = b.Access();
  EXPECT_THROW(
      {
        TRowCursor c(b, TRowUse::ReadWrite, 0, kH - 1, 4 * b.RowLen());
        int begin = 0;
        int end = 0;
        while (c.Next(begin, end))
          for (int y = begin; y < end; ++y) {
            if (y == 6) throw std::runtime_error("stop");  // inside the second block
            c.Row(y)[0] ^= 0xFF;
          }
      },
      std::runtime_error);
  EXPECT_EQ(b.Access(), access);
  auto expected = PatternRows(b.RowLen());
  for (int y = 0; y < 6; ++y) expected[std::size_t(y)][0] ^= 0xFF;
  EXPECT_EQ(Rows(b), expected);
}

TEST_P(RowCursorStorage, ARowListWithRepeatsGivesOneRowPerRepeatedRow) {
  TVXBitmap b;
  Make(b, GetParam());
  const std::vector<int> list = {4, 4, 1, 7, 1, 4, 9};
  std::vector<std::pair<int, int>> blocks;
  {
    TRowCursor c(b, TRowUse::ReadWrite, list, 2 * b.RowLen());  // two distinct rows per copied block
    int begin = 0, end = 0;
    while (c.Next(begin, end)) {
      blocks.emplace_back(begin, end);
      for (int k = begin; k < end; ++k) {
        for (int j = begin; j < end; ++j)
          if (list[std::size_t(j)] == list[std::size_t(k)]) {
            EXPECT_EQ(c.Row(j), c.Row(k));
          }
        ++c.Row(k)[1];  // once per item: a row listed three times gains 3
      }
    }
  }
  const std::vector<std::pair<int, int>> expected =
      File() ? std::vector<std::pair<int, int>>{{0, 3}, {3, 5}, {5, 7}} : std::vector<std::pair<int, int>>{{0, 7}};
  EXPECT_EQ(blocks, expected);
  auto want = PatternRows(b.RowLen());
  for (int r : list) ++want[std::size_t(r)][1];
  EXPECT_EQ(Rows(b), want);

  EXPECT_THROW({ TRowCursor c(b, TRowUse::Read, std::vector<int>{0, kH}); }, std::out_of_range);
  EXPECT_THROW({ TRowCursor c(b, TRowUse::Read, -1, 3); }, std::out_of_range);
  EXPECT_THROW({ TRowCursor c(b, TRowUse::Read, 0, 3, kRowCursorBudget, 4, b.RowLen()); }, std::out_of_range);
}

TEST_P(RowCursorStorage, CoverMovesAWindowKeepingTheRowsStillInIt) {
  TVXBitmap b;
  Make(b, GetParam());
  const std::int64_t len = b.RowLen();
  {
    TRowCursor c(b, TRowUse::ReadWrite, 0, kH - 1, 3 * len);
    c.Cover(0, 1);
    c.Row(0)[2] = 0xA0;
    const std::uint8_t* row1 = c.Row(1);
    c.Cover(1, 2);  // row 0 leaves and goes back
    EXPECT_EQ(c.Row(1), row1);
    c.Cover(2, 2);  // already held
    c.Row(2)[2] = 0xA2;
    c.Cover(4, 8);  // wider than the budget
    for (int y = 4; y <= 8; ++y) EXPECT_TRUE(IsPatternRow(c.Row(y), y, 0, len)) << y;
    c.Row(8)[2] = 0xA8;
    c.Cover(0, 0);  // back up: row 0 as written
    EXPECT_EQ(c.Row(0)[2], 0xA0);
    c.Finish();
  }
  auto want = PatternRows(len);
  want[0][2] = 0xA0, want[2][2] = 0xA2, want[8][2] = 0xA8;
  EXPECT_EQ(Rows(b), want);

  // A read use slides the same way over rows it only maps.
  TRowCursor r(b, TRowUse::Read, 0, kH - 1, 3 * len);
  r.Cover(1, 2);
  const std::uint8_t* kept = r.Row(2);
  r.Cover(2, 3);
  EXPECT_EQ(r.Row(2), kept);
  r.Cover(3, 9);
  for (int y = 3; y <= 9; ++y) EXPECT_TRUE(std::equal(want[std::size_t(y)].begin(), want[std::size_t(y)].end(), r.Row(y))) << y;
}

TEST_P(RowCursorStorage, AByteWindowTouchesOnlyItsBytes) {
  TVXBitmap b;
  Make(b, GetParam());
  constexpr std::int64_t kOffset = 6, kBytes = 5;
  {
    TRowCursor c(b, TRowUse::ReadWrite, 2, 7, 2 * kBytes, kOffset, kBytes);
    int begin = 0, end = 0;
    while (c.Next(begin, end))
      for (int y = begin; y < end; ++y) {
        EXPECT_TRUE(IsPatternRow(c.Row(y), y, kOffset, kBytes)) << y;
        std::memset(c.Row(y), 0xEE, kBytes);
      }
  }
  auto want = PatternRows(b.RowLen());
  for (int y = 2; y <= 7; ++y) std::memset(want[std::size_t(y)].data() + kOffset, 0xEE, kBytes);
  EXPECT_EQ(Rows(b), want);
}

INSTANTIATE_TEST_SUITE_P(Storage, RowCursorStorage, ::testing::Values(vxMemory, vxTBitmap, vxFile),
                         [](const auto& info) {
                           return std::string(info.param == vxMemory ? "Memory" : info.param == vxFile ? "File" : "Platform");
                         });

// Picture row y of a bottom-up file-backed bitmap lies at y * RowLen in its temporary file,
// so a limit of four rows lets rows 0..3 be written and no other.
TEST(RowCursorFile, OnlyChangedRowsGoBackAndAFileThatRefusesThemIsReported) {
  TVXBitmap b;
  Make(b, vxFile);
  const std::int64_t len = b.RowLen();
  const FullDisk fourRows(4 * len);
  auto changeRows = [&](TRowUse use, std::vector<int> rows) {
    TRowCursor c(b, use, 0, kH - 1, 3 * len);
    int begin = 0, end = 0;
    while (c.Next(begin, end))
      for (int y : rows)
        if (y >= begin && y < end) c.Row(y)[0] = 0x55;
  };
  // Read-only, so that checking writes nothing back.
  auto rowsNow = [&] {
    b.SetAccess({vxdRead});
    auto rows = Rows(b);
    b.SetAccess({vxdRead, vxdWrite});
    return rows;
  };
  // Rows 1 and 3 changed, rows 4..9 read but unchanged: nothing beyond the limit is written.
  EXPECT_NO_THROW(changeRows(TRowUse::ReadWrite, {1, 3}));
  auto want = PatternRows(len);
  want[1][0] = want[3][0] = 0x55;
  EXPECT_EQ(rowsNow(), want);
  // A changed row beyond the limit fails the walk when its block is left.
  EXPECT_THROW(changeRows(TRowUse::ReadWrite, {8}), EFileError);
  {
    TRowCursor c(b, TRowUse::ReadWrite, 0, kH - 1, 3 * len);
    c.Cover(6, 6);
    c.Row(6)[0] = 0x66;
    EXPECT_THROW(c.Finish(), EFileError);  // the explicit finish reports the failure
  }
  EXPECT_NO_THROW({
    TRowCursor c(b, TRowUse::ReadWrite, 0, kH - 1, 3 * len);
    c.Cover(6, 6);
    c.Row(6)[0] = 0x66;
  });  // left without Finish: the destructor cannot report the failure and does not throw
  EXPECT_EQ(rowsNow(), want);  // the refused rows are as they were
  // A write use writes every row of a block: the block of rows 3..5 fails.
  EXPECT_THROW(changeRows(TRowUse::Write, {}), EFileError);
}

}  // namespace
