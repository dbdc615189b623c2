#pragma once
// Helpers of the filter tests: noise images, the bytes of an image, the caption and operation of
// an undo step, and comparing a filter run with one thread, with several and on a bitmap kept in a
// temporary file.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "suite/bitmap/progress.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/vistrelproc.h"

namespace proctest {

// Random bytes from seed over the visible part of every row.
inline void FillNoise(TVXBitmap& bmp, unsigned seed) {
  std::mt19937 rng(seed);
  const int bytes = bmp.Width() * bmp.BitCount() / 8;
  for (int y = 0; y < bmp.Height(); ++y) {
    std::uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < bytes; ++x) p[x] = std::uint8_t(rng());
  }
}

// The visible bytes of every row, top row first.
inline std::vector<std::uint8_t> Bytes(TVXBitmap& bmp) {
  std::vector<std::uint8_t> out;
  const int bytes = (bmp.Width() * bmp.BitCount() + 7) / 8;
  for (int y = 0; y < bmp.Height(); ++y) out.insert(out.end(), bmp.Scanline(y), bmp.Scanline(y) + bytes);
  return out;
}

// The undo step at index has this caption and operation code.
inline void ExpectUndoStep(TVistrelProc& proc, int index, const std::string& caption, int op) {
  TVXUndoSource src;
  int undoOp = 0, undoIndex = 0;
  std::string undoCaption;
  proc.GetUndoInfo(index, src, undoOp, undoCaption, undoIndex);
  EXPECT_EQ(undoCaption, caption);
  EXPECT_EQ(undoOp, op);
}

// Runs filter(bmp, onProgress) on a w x h noise image of pf made from seed, with at most
// `threads` threads, the image in memory or (inFile) in a temporary file. Returns the bytes it
// leaves; the percentages reported go to progress.
template <class Filter>
std::vector<std::uint8_t> RunOnNoise(const Filter& filter, int w, int h, TVXPixelFormat pf, unsigned seed, int threads,
                                     bool inFile, std::vector<int>& progress) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  TVXBitmap bmp(w, h, pf, 0);
  FillNoise(bmp, seed);
  if (inFile) {
    bmp.SetMinFileSize(0);
    bmp.SetLocation(vxFile);
    EXPECT_EQ(bmp.Location(), vxFile);
  }
  filter(bmp, TVXProgressEvent([&](TObject*, int p) { progress.push_back(p); }));
  return Bytes(bmp);
}

// One thread and eight give the same bytes and the same progress, and so (with fileToo) does a
// bitmap in a temporary file with eight threads, whose rows are worked on in copied blocks.
// Returns the one-thread progress.
template <class Filter>
std::vector<int> ExpectRunsAlike(const Filter& filter, int w, int h, TVXPixelFormat pf, unsigned seed, bool fileToo = true) {
  std::vector<int> p1, pn, pf1;
  const auto one = RunOnNoise(filter, w, h, pf, seed, 1, false, p1);
  const auto many = RunOnNoise(filter, w, h, pf, seed, 8, false, pn);
  EXPECT_TRUE(one == many);
  EXPECT_EQ(p1, pn);
  if (fileToo) {
    const auto file = RunOnNoise(filter, w, h, pf, seed, 8, true, pf1);
    EXPECT_TRUE(one == file);
    EXPECT_EQ(p1, pf1);
  }
  return p1;
}

}  // namespace proctest
