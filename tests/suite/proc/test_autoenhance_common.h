#pragma once
// Fixtures shared by the tests of the automatic enhancements.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/vistrelproc.h"

namespace ae_test {

// A photograph-like image: smooth colour gradients and blobs with a little noise.
inline void FillPhoto(TVXBitmap& bmp, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  const int W = bmp.Width(), H = bmp.Height();
  for (int y = 0; y < H; ++y) {
    std::uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < W; ++x, p += 3) {
      const double u = double(x) / std::max(1, W), v = double(y) / std::max(1, H);
      const double blob = 60 * std::sin(6.1 * u + 1.3) * std::cos(4.7 * v + 0.4);
      const double vals[3] = {40 + 120 * v + blob, 70 + 90 * u + 0.5 * blob, 110 + 60 * u * v - blob};
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::clamp(int(vals[c]) + noise(rng), 0, 255));
    }
  }
}

inline std::unique_ptr<TVXBitmap> Photo(int W, int H, unsigned seed = 1) {
  auto bmp = std::make_unique<TVXBitmap>(W, H, vx24RGB, 0.0);
  FillPhoto(*bmp, seed);
  return bmp;
}

inline std::unique_ptr<TVXBitmap> Uniform(int W, int H, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  auto bmp = std::make_unique<TVXBitmap>(W, H, vx24RGB, 0.0);
  for (int y = 0; y < H; ++y) {
    std::uint8_t* p = bmp->Scanline(y);
    for (int x = 0; x < W; ++x, p += 3) p[0] = b, p[1] = g, p[2] = r;
  }
  return bmp;
}

// Colour bytes of every row, without padding.
inline std::vector<std::uint8_t> Bytes(TVXBitmap& bmp) {
  std::vector<std::uint8_t> out;
  const int n = bmp.Width() * 3;
  for (int y = 0; y < bmp.Height(); ++y) out.insert(out.end(), bmp.Scanline(y), bmp.Scanline(y) + n);
  return out;
}

inline std::vector<std::uint8_t> AlphaBytes(TVXBitmap& bmp) {
  std::vector<std::uint8_t> out;
  TVXBitmap* a = bmp.AlphaChannelOpt();
  if (!a) return out;
  for (int y = 0; y < a->Height(); ++y) out.insert(out.end(), a->Scanline(y), a->Scanline(y) + a->Width());
  return out;
}

// Gives the bitmap an alpha plane with a pattern that tells pixels apart.
inline void AddAlphaPattern(TVXBitmap& bmp) {
  TVXBitmap* a = bmp.AlphaChannel();
  for (int y = 0; y < a->Height(); ++y) {
    std::uint8_t* p = a->Scanline(y);
    for (int x = 0; x < a->Width(); ++x) p[x] = std::uint8_t(x * 5 + y * 11);
  }
  a->SetFull(false);
}

// Progress values and finish notifications in the order they arrived.
struct TEvents {
  std::vector<int> progress;
  std::vector<std::string> order;  // "p<per>" or "f"
  TVXProgressEvent Handler() {
    return [this](TObject*, int per) {
      progress.push_back(per);
      order.push_back("p" + std::to_string(per));
    };
  }
  void Hook(TVistrelProc& proc) {
    proc.OnProgress = Handler();
    proc.OnFinishWork = [this](TObject*) { order.push_back("f"); };
  }
};

// Runs a filter method on a component with automatic undo and checks the one snapshot it
// leaves: captioned "Auto-Enhance", with the filter's operation identifier.
inline void ExpectAutoUndoEntry(const std::function<void(TVistrelProc&)>& filter, int opId) {
  TObject owner;
  TVistrelProc proc(&owner);
  auto bmp = std::make_unique<TVXBitmap>(24, 16, vx24RGB, 0.0);
  proc.SetAttachedVXBitmap(bmp.get());
  try {
    filter(proc);
  } catch (const EVXException&) {
    // a refused parameter still leaves the snapshot of the begin step
  }
  ASSERT_EQ(proc.UndoCount(), 1);
  TVXUndoSource src;
  int op = 0, index = 0;
  std::string caption;
  proc.GetUndoInfo(0, src, op, caption, index);
  EXPECT_EQ(caption, "Auto-Enhance");
  EXPECT_EQ(op, opId);
}

// FNV-1a hash of bytes, to pin a filter's output on an image too large to spell out.
inline std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Runs fn with at most `threads` worker threads in the pool.
inline void WithThreads(std::size_t threads, const std::function<void()>& fn) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  fn();
}

}  // namespace ae_test
