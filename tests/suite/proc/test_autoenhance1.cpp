// Colour equalisation on a reduced copy, carried back to full size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "suite/proc/autoenhance1.h"
#include "tests/suite/proc/test_autoenhance_common.h"

using namespace ae_test;

namespace {

// The application's parameters.
constexpr int kSize = 60, kSlope = 20, kCut = 25, kNeighbour = 2;

// Runs the whole filter in place with the fixed parameters above; without ev the core gets an
// empty progress handler.
void Enhance(TVXBitmap& bmp, TEvents* ev = nullptr, int neighbour = kNeighbour) {
  AutoImageEnhance1Core(bmp, kSize, kSlope, kCut, neighbour, ev ? ev->Handler() : TVXProgressEvent{}, nullptr);
}

// The carrying back as a plain window scan per sample: the reference for the table version.
void CarryBackByScan(TVXBitmap& bmp, const TAutoEnhance1Reduced& r, int neighbour) {
  const int W = bmp.Width(), H = bmp.Height();
  // The width alone sets the ratio for both axes, and it is not the integer reduction factor: 179
  // pixels reduced to 89 give 2.011, so column 178 maps to 88, the last reduced column, where
  // dividing by 2 would give 89, one past the end.
  const double ratio = double(W) / r.w;
  for (int Y = 0; Y < H; ++Y) {
    const int by = int(Y / ratio);
    // The window spans one row either way whatever neighbour is; only its column span follows the
    // parameter. With neighbour 2 it holds up to 3 x 5 samples, fewer at the edges.
    const int r0 = std::max(0, by - 1), r1 = std::min(r.h - 1, by + 1);
    std::uint8_t* p = bmp.Scanline(Y);
    for (int X = 0; X < W; ++X) {
      const int bx = int(X / ratio);
      const int c0 = std::max(0, bx - neighbour), c1 = std::min(r.w - 1, bx + neighbour);
      for (int c = 0; c < 3; ++c) {
        const int q = p[3 * X + c];
        // The start values are the line ends used when the window has no value on that side: (255,
        // 255) above and (0, 0) below. With an empty window both remain, and q maps to itself.
        int bestUp = 100000, bestLow = 100000, us = 255, ut = 255, ls = 0, lt = 0;
        for (int row = r0; row <= r1; ++row)
          for (int col = c0; col <= c1; ++col) {
            const int s = r.s(col, row, c), e = r.e(col, row, c);
            // The strict comparison lets the first of several equal values in row order win. Equal
            // reduced values can have different enhanced ones, so the table version has to settle
            // ties to the same result.
            if (s >= q && s - q < bestUp) us = s, ut = e, bestUp = s - q;
            if (s <= q && q - s < bestLow) ls = s, lt = e, bestLow = q - s;
          }
        // If q itself is in the window, both ends are that value: the numerator is 0, max(1, ...)
        // prevents 0 / 0, and the result is lt.
        const double v = std::nearbyint(double((q - ls) * (ut - lt)) / std::max(1, us - ls) + lt);
        p[3 * X + c] = std::uint8_t(std::clamp(v, 0.0, 255.0));
      }
    }
  }
}

// The equalisation as a plain loop per pixel and channel: the reference for the optimised one.
std::vector<std::uint8_t> EqualiseByLoop(const TAutoEnhance1Reduced& r) {
  const int w = r.w, h = r.h;
  const double k = std::tan(kSlope * 3.14159265358979323846 / 180), L = kCut / 100.0 * (k * 255);
  std::vector<float> A(std::size_t(w * h * 3));
  double lo[3] = {100000, 100000, 100000}, hi[3] = {-100000, -100000, -100000};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = r.s(x, y, c);
        double num = 0, M = 0, den = 0;
        auto d = [&](int jx, int jy) {
          return jx == x && jy == y ? 1000000.0 : double(float(std::sqrt(double((x - jx) * (x - jx) + (y - jy) * (y - jy)))));
        };
        for (int jy = 0; jy < h; ++jy)
          for (int jx = 0; jx < w; ++jx) {
            const double t = (v - r.s(jx, jy, c)) * k;
            const double rj = t > L ? L : (t < -L ? -L : t);
            num += rj / d(jx, jy);
            M = std::max(M, std::fabs(rj));
          }
        for (int jy = 0; jy < h; ++jy)
          for (int jx = 0; jx < w; ++jx) den += M / d(jx, jy);
        const float a = float(num / (den == 0 ? 1 : den));
        A[std::size_t((y * w + x) * 3 + c)] = a;
        hi[c] = std::max(hi[c], double(a));
        lo[c] = std::min(lo[c], double(a));
      }
  std::vector<std::uint8_t> E(A.size());
  for (std::size_t i = 0; i < A.size(); ++i) {
    const int c = int(i % 3);
    const double s = 255 / (hi[c] - lo[c]);
    // a channel with one value everywhere keeps its values
    E[i] = hi[c] == lo[c] ? r.S[i] : std::uint8_t(std::clamp(std::nearbyint((A[i] - lo[c]) * s), 0.0, 255.0));
  }
  return E;
}

TEST(AutoEnhance1, EqualisationEqualsThePlainLoop) {
  // The first three sizes are below 60 wide and stay at full size, including a single column; the
  // last is reduced to 89 x 50.
  for (auto [W, H] : {std::pair{33, 20}, {34, 9}, {1, 5}, {179, 101}}) {
    auto bmp = Photo(W, H, unsigned(3 * W + H));
    TAutoEnhance1Reduced r = AutoEnhance1Reduce(*bmp, kSize);
    int last = -1;
    AutoEnhance1Equalise(r, kSlope, kCut, {}, nullptr, last);
    EXPECT_EQ(r.E, EqualiseByLoop(r)) << W << "x" << H;
  }
}

TEST(AutoEnhance1, StatedConstantsAndReduction) {
  EXPECT_NEAR(AutoEnhance1Gain(kSlope), 0.36397, 5e-6);
  EXPECT_NEAR(AutoEnhance1Limit(kSlope, kCut), 23.203, 5e-4);
  // The factor is W / 60 in whole numbers, at least 1, and both sides are divided by it rounding
  // down: 179 x 101 gives factor 2 and 89 x 50, while 600 x 9 gives factor 10 and no rows.
  struct { int W, H, f, w, h; } cases[] = {
      {640, 480, 10, 64, 48}, {6000, 4000, 100, 60, 40}, {119, 50, 1, 119, 50}, {120, 50, 2, 60, 25},
      {59, 30, 1, 59, 30},    {600, 9, 10, 60, 0},       {179, 101, 2, 89, 50}};
  for (const auto& c : cases) {
    TVXBitmap bmp(c.W, c.H, vx24RGB, 0.0);
    const TAutoEnhance1Reduced r = AutoEnhance1Reduce(bmp, kSize);
    EXPECT_EQ(r.factor, c.f) << c.W;
    EXPECT_EQ(r.w, c.w) << c.W;
    EXPECT_EQ(r.h, c.h) << c.W;
  }
}

TEST(AutoEnhance1, ReductionTakesThePixelsOfUnfilteredResampling) {
  for (auto [W, H] : {std::pair{640, 480}, {179, 101}, {59, 40}, {250, 7}}) {
    auto bmp = Photo(W, H, unsigned(W));
    const TAutoEnhance1Reduced r = AutoEnhance1Reduce(*bmp, kSize);
    TVXBitmap ref(bmp.get());
    ref.Resample(r.w, r.h, rfNone);
    ASSERT_EQ(ref.Width(), r.w);
    ASSERT_EQ(ref.Height(), r.h);
    EXPECT_EQ(Bytes(ref), r.S) << W << "x" << H;
  }
}

TEST(AutoEnhance1, TableCarryBackEqualsTheWindowScan) {
  struct { int W, H, neighbour; } cases[] = {
      {640, 480, 2}, {179, 101, 2}, {179, 101, 0}, {250, 130, 5}, {59, 23, 2}, {333, 31, 1}};
  for (const auto& c : cases) {
    auto bmp = Photo(c.W, c.H, unsigned(c.W + c.H));
    TAutoEnhance1Reduced r = AutoEnhance1Reduce(*bmp, kSize);
    int last = -1;
    AutoEnhance1Equalise(r, kSlope, kCut, {}, nullptr, last);
    // Copied before the carry back, since both versions overwrite their bitmap and must start from
    // the same samples.
    TVXBitmap byScan(bmp.get());
    CarryBackByScan(byScan, r, c.neighbour);
    last = -1;
    AutoEnhance1CarryBack(*bmp, r, c.neighbour, {}, nullptr, last);
    EXPECT_EQ(Bytes(*bmp), Bytes(byScan)) << c.W << "x" << c.H << " n" << c.neighbour;
  }
}

// After the sample come two triples, first for the nearest value above, then for the one below:
// whether it exists, its reduced value and its enhanced value.
TEST(AutoEnhance1, MappingThroughTheWindowEnds) {
  // Equal to a window value: that value's enhanced value.
  EXPECT_EQ(AutoEnhance1Map(100, true, 100, 37, true, 100, 37), 37);
  // Above every window value: on the line from the nearest lower value towards (255, 255).
  EXPECT_EQ(AutoEnhance1Map(200, false, 0, 0, true, 100, 50), 50 + std::nearbyint(100.0 * 205 / 155));
  // Below every window value: on the line from (0, 0); halves go to the even neighbour.
  EXPECT_EQ(AutoEnhance1Map(5, true, 20, 10, false, 0, 0), 2);   // 5 * 10 / 20 = 2.5
  // Together with the 2.5 above this pins the rounding: halves always going up would give 3 there,
  // halves always going down 7 here.
  EXPECT_EQ(AutoEnhance1Map(15, true, 20, 10, false, 0, 0), 8);  // 7.5
  // Nothing in the window: unchanged.
  for (int q : {0, 1, 128, 255}) EXPECT_EQ(AutoEnhance1Map(q, false, 0, 0, false, 0, 0), q);
}

// A channel with one value everywhere has no contrast to equalise and stays as it is (where the
// formula would make it 0: a white or grey image black, a graphic whose red is 255 everywhere
// without its red), also when the reduced copy misses the few pixels that differ.
TEST(AutoEnhance1, AChannelWithOneValueEverywhereStaysAsItIs) {
  for (std::uint8_t v : {0, 77, 255}) {
    auto bmp = Uniform(130, 70, v, v, v);
    Enhance(*bmp);
    for (std::uint8_t b : Bytes(*bmp)) ASSERT_EQ(b, v) << int(v);
  }
  // red 255 everywhere, green and blue a gradient; one red pixel between the reduced columns
  auto bmp = Uniform(130, 70, 0, 0, 255);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 130; ++x) {
      std::uint8_t* p = bmp->Scanline(y) + 3 * x;
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y * 3);
    }
  bmp->Scanline(1)[3 * 1 + 2] = 200;
  Enhance(*bmp);
  bool greenChanged = false;
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 130; ++x) {
      const std::uint8_t* p = bmp->Scanline(y) + 3 * x;
      ASSERT_EQ(p[2], x == 1 && y == 1 ? 200 : 255) << x << "," << y;
      greenChanged = greenChanged || p[1] != std::uint8_t(y * 3);
    }
  EXPECT_TRUE(greenChanged);  // the other channels are equalised as before
}

TEST(AutoEnhance1, NarrowImageIsEqualisedAtFullSize) {
  // f = 1 and no value repeats within a channel: every sample finds only itself in its window
  // and takes its own equalised value, so every channel is stretched over the whole range.
  TVXBitmap img(40, 6, vx24RGB, 0.0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = img.Scanline(y) + 3 * x;
      // i runs through 0 to 239 once each, and since 7 and 240 share no factor, i * 7 % 240 does
      // too.
      const int i = x * 6 + y;
      p[0] = std::uint8_t(i), p[1] = std::uint8_t(239 - i), p[2] = std::uint8_t(i * 7 % 240);
    }
  TVXBitmap* bmp = &img;
  // Taken before Enhance overwrites the image, so r.E comes from the original samples.
  TAutoEnhance1Reduced r = AutoEnhance1Reduce(*bmp, kSize);
  ASSERT_EQ(r.factor, 1);
  int last = -1;
  AutoEnhance1Equalise(r, kSlope, kCut, {}, nullptr, last);
  Enhance(*bmp);
  EXPECT_EQ(Bytes(*bmp), r.E);
  for (int c = 0; c < 3; ++c) {
    int lo = 255, hi = 0;
    for (std::size_t i = std::size_t(c); i < r.E.size(); i += 3) lo = std::min<int>(lo, r.E[i]), hi = std::max<int>(hi, r.E[i]);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
  }
}

TEST(AutoEnhance1, ImageLessHighThanTheFactorIsUnchanged) {
  // The factor is 10, so 9 rows reduce to none: each window is empty and each sample maps to
  // itself.
  auto bmp = Photo(600, 9, 3);
  const auto before = Bytes(*bmp);
  TEvents ev;
  Enhance(*bmp, &ev);
  EXPECT_EQ(Bytes(*bmp), before);
  ASSERT_FALSE(ev.progress.empty());
  EXPECT_GE(ev.progress.front(), 50);  // no equalisation events
}

TEST(AutoEnhance1, ProgressRisesThroughBothPhases) {
  auto bmp = Photo(640, 480, 5);
  TEvents ev;
  Enhance(*bmp, &ev);
  const auto& p = ev.progress;
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), 0);
  // Searching for a neighbour pair that fails to rise also rules out repeated percentages.
  EXPECT_TRUE(std::adjacent_find(p.begin(), p.end(), std::greater_equal<int>()) == p.end());
  const auto second = std::find(p.begin(), p.end(), 50);
  ASSERT_NE(second, p.end());
  EXPECT_EQ(*(second - 1), 48);  // 48 reduced rows: the last is trunc(47 / 48 * 50)
  EXPECT_EQ(p.back(), 99);
}

TEST(AutoEnhance1, MethodRunsInTheFrame) {
  // A 32-bit image is converted to 24 bits and processed as such; the events end with 100 and
  // one finish notification.
  auto ref = Photo(160, 120, 9);
  TVXBitmap bmp(160, 120, vx32RGB, 0.0);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) std::copy_n(ref->Scanline(y) + 3 * x, 3, bmp.Scanline(y) + 4 * x);
  // Has to follow the copy above, as it overwrites the pixels that bmp is filled from.
  Enhance(*ref);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  TEvents ev;
  ev.Hook(*proc);
  proc->AutoImageEnhance1(kSize, kSlope, kCut, kNeighbour);
  EXPECT_EQ(bmp.PixelFormat(), vx24RGB);
  EXPECT_EQ(Bytes(bmp), Bytes(*ref));
  // Stops the test before the index size() - 2 could wrap around.
  ASSERT_GE(ev.order.size(), 2u);
  EXPECT_EQ(ev.order[ev.order.size() - 2], "p100");
  EXPECT_EQ(ev.order.back(), "f");
  EXPECT_EQ(proc->ProgressTask(), vxtUnknown);
}

}  // namespace
