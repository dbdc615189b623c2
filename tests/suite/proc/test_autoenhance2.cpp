// Multi-scale retinex with colour restoration.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

#include "suite/proc/autoenhance2.h"
#include "tests/suite/proc/test_autoenhance_common.h"

using namespace ae_test;

namespace {

// The application's parameters.
constexpr int kCount = 3, kCurve = 2, kHigh = 200;
constexpr double kVariance = 1.8;

void Enhance(TVXBitmap& bmp, bool luminance, TEvents* ev = nullptr) {
  AutoImageEnhance2Core(bmp, kCount, kCurve, kVariance, kHigh, luminance, ev ? ev->Handler() : TVXProgressEvent{},
                        nullptr);
}

int Luma(int r, int g, int b) { return std::clamp(int(0.299 * r + 0.587 * g + 0.114 * b), 0, 255); }

TEST(AutoEnhance2, ScaleTables) {
  struct { int count, curve, high; std::vector<float> want; } cases[] = {
      {3, 2, 200, {2.0f, 68.667f, 135.333f, 0}},                   // the application's
      {1, 2, 200, {100, 200}},                                     // ScaleHigh / 2 only
      {2, 0, 200, {100, 200, 0}},                                  // the curve needs 3 scales
      {3, 0, 200, {3.0f, 2 + std::cbrt(198.0f), 2 + std::cbrt(198.0f * 198.0f), 0}},
      {3, 1, 200, {199.0f, 200 - std::cbrt(198.0f), 200 - std::cbrt(198.0f * 198.0f), 0}},
      {3, 7, 200, {100, 200, 0, 0}},                               // unknown curve
  };
  for (const auto& c : cases) {
    const std::vector<float> s = AutoEnhance2Scales(c.count, c.curve, c.high);
    ASSERT_EQ(s.size(), c.want.size()) << c.count << "/" << c.curve;
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], c.want[i], 2e-3) << c.count << "/" << c.curve << " " << i;
  }
}

TEST(AutoEnhance2, BlurKeepsLevelAndSpreadsBySigma) {
  for (float sigma : {0.3f, 1.0f, 2.0f, 5.0f, 20.0f}) {
    const TAutoEnhance2Coeffs k = AutoEnhance2Coefficients(sigma);
    EXPECT_NEAR(double(k.B) + k.c1 + k.c2 + k.c3, 1.0, 1e-6) << sigma;
    // The recursions start from zero and warm up over one line length: a long constant line
    // stays at its level, a line of one to three samples stays within it.
    for (int n : {1, 2, 3, 400}) {
      std::vector<float> x(static_cast<std::size_t>(n), 100.0f), y(x.size()), work(3 * x.size());
      AutoEnhance2BlurLine(x.data(), 1, y.data(), 1, n, k, work.data());
      for (float v : y) {
        if (n == 400)
          EXPECT_NEAR(v, 100.0f, 0.05f) << sigma;
        else
          EXPECT_TRUE(v > 0 && v <= 100.001f) << sigma << " n" << n << ": " << v;
      }
    }
  }
  // An impulse far from the ends spreads into a symmetric bell of unit mass and variance
  // close to sigma squared.
  for (float sigma : {3.0f, 10.0f}) {
    const int n = 601, c = 300;
    std::vector<float> x(n, 0.0f), y(n), work(3 * n);
    x[c] = 1;
    AutoEnhance2BlurLine(x.data(), 1, y.data(), 1, n, AutoEnhance2Coefficients(sigma), work.data());
    double mass = 0, var = 0;
    for (int i = 0; i < n; ++i) mass += y[i], var += y[i] * double(i - c) * (i - c);
    EXPECT_NEAR(mass, 1.0, 1e-3);
    EXPECT_NEAR(std::sqrt(var / mass), sigma, 0.12 * sigma);  // this approximation runs about 10% wide
    for (int d = 1; d < 20; ++d) EXPECT_NEAR(y[c - d], y[c + d], 2e-3 * y[c]);
  }
}

TEST(AutoEnhance2, PlaneBlurFollowsTheLineBlurExactly) {
  // Rows, then columns in place: the column blocks must reproduce the line recursion bit for bit.
  for (auto [W, H] : {std::pair{37, 23}, {16, 5}, {1, 9}, {9, 1}, {2, 2}, {70, 64}}) {
    std::vector<float> src(std::size_t(W * H)), dst(src.size()), ref(src.size()), work(std::size_t(3 * std::max(W, H)));
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = float(1 + (i * 37 % 256));
    const TAutoEnhance2Coeffs k = AutoEnhance2Coefficients(4.5f);
    AutoEnhance2Blur(src.data(), dst.data(), W, H, k);
    for (int y = 0; y < H; ++y) AutoEnhance2BlurLine(&src[y * W], 1, &ref[y * W], 1, W, k, work.data());
    for (int x = 0; x < W; ++x) AutoEnhance2BlurLine(&ref[x], W, &ref[x], W, H, k, work.data());
    for (std::size_t i = 0; i < ref.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(dst[i]), std::bit_cast<std::uint32_t>(ref[i])) << W << "x" << H << " " << i;
  }
}

TEST(AutoEnhance2, ProgressSequence) {
  auto bmp = Photo(64, 48);
  TEvents ev;
  Enhance(*bmp, true, &ev);
  EXPECT_EQ(ev.progress, (std::vector<int>{0, 10, 20, 36, 53, 80, 90, 100}));
  // Through the component: the frame adds 100 and the finish notification.
  auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
  TEvents fe;
  fe.Hook(*proc);
  proc->AutoImageEnhance2(kCount, kCurve, kVariance, kHigh, true);
  EXPECT_EQ(fe.order, (std::vector<std::string>{"p0", "p10", "p20", "p36", "p53", "p80", "p90", "p100", "p100", "f"}));
}

TEST(AutoEnhance2, StretchCentresOnTheMeanAndClipsBothEnds) {
  for (bool lum : {false, true}) {
    auto bmp = Photo(320, 240, 4);
    Enhance(*bmp, lum);
    std::vector<std::uint8_t> b = Bytes(*bmp);
    if (lum) {
      std::vector<std::uint8_t> y;
      for (std::size_t i = 0; i < b.size(); i += 3) y.push_back(std::uint8_t(Luma(b[i + 2], b[i + 1], b[i])));
      b = y;
    }
    const double mean = std::accumulate(b.begin(), b.end(), 0.0) / b.size();
    EXPECT_NEAR(mean, 127.5, 12) << lum;
    EXPECT_GT(std::count(b.begin(), b.end(), 0), 0) << lum;
    EXPECT_GT(std::count(b.begin(), b.end(), 255), 0) << lum;
  }
}

TEST(AutoEnhance2, LuminanceRedistributesLumaAndKeepsEachPixelsChroma) {
  // A colour image and a grey one with the same luma plane share their retinex result; the
  // colour image's pixels are rebuilt from that luma and their own chroma.
  // Not every luma value has a grey of that luma: such pixels are nudged until theirs has one.
  std::array<int, 256> greyOf;
  greyOf.fill(-1);
  for (int g = 255; g >= 0; --g) greyOf[std::size_t(Luma(g, g, g))] = g;
  auto colour = Photo(120, 80, 8);
  TVXBitmap grey(120, 80, vx24RGB, 0.0);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      std::uint8_t* p = colour->Scanline(y) + 3 * x;
      while (greyOf[std::size_t(Luma(p[2], p[1], p[0]))] < 0) p[0] < 255 ? ++p[0] : p[1] < 255 ? ++p[1] : --p[2];
      std::fill_n(grey.Scanline(y) + 3 * x, 3, std::uint8_t(greyOf[std::size_t(Luma(p[2], p[1], p[0]))]));
    }
  TVXBitmap before(colour.get());
  Enhance(*colour, true);
  Enhance(grey, true);
  auto tb = [](double v) { return std::uint8_t(std::clamp(int(v), 0, 255)); };
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      const std::uint8_t* g = grey.Scanline(y) + 3 * x;
      ASSERT_TRUE(g[0] == g[1] && g[1] == g[2]);
      const std::uint8_t* p = before.Scanline(y) + 3 * x;
      const int R = p[2], G = p[1], B = p[0], Y = g[0];
      const int cb = tb(-0.16874 * R - 0.33126 * G + 0.5 * B + 128) - 128;
      const int cr = tb(0.5 * R - 0.41869 * G - 0.08131 * B + 128) - 128;
      const std::uint8_t* o = colour->Scanline(y) + 3 * x;
      ASSERT_EQ(o[2], tb(Y + 1.402 * cr)) << x << "," << y;
      ASSERT_EQ(o[1], tb(Y - 0.34414 * cb - 0.71414 * cr)) << x << "," << y;
      ASSERT_EQ(o[0], tb(Y + 1.772 * cb)) << x << "," << y;
    }
}

TEST(AutoEnhance2, FlatGreyImagesStayGrey) {
  for (std::uint8_t v : {0, 90, 255})
    for (bool lum : {false, true}) {
      auto bmp = Uniform(50, 30, v, v, v);
      Enhance(*bmp, lum);
      const auto b = Bytes(*bmp);
      for (std::size_t i = 0; i < b.size(); i += 3) ASSERT_TRUE(b[i] == b[i + 1] && b[i + 1] == b[i + 2]) << int(v);
    }
}

TEST(AutoEnhance2, TinyImages) {
  for (auto [W, H] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {0, 0}}) {
    auto bmp = Photo(W, H, 2);
    EXPECT_NO_THROW(Enhance(*bmp, false)) << W << "x" << H;
    EXPECT_NO_THROW(Enhance(*bmp, true)) << W << "x" << H;
  }
}

TEST(AutoEnhance2, ScaleCountBelowOneIsRefusedBeforeAnyChange) {
  auto bmp = Photo(20, 10);
  const auto before = Bytes(*bmp);
  TEvents ev;
  EXPECT_THROW(AutoImageEnhance2Core(*bmp, 0, kCurve, kVariance, kHigh, true, ev.Handler(), nullptr), EVXException);
  EXPECT_EQ(Bytes(*bmp), before);
  EXPECT_TRUE(ev.progress.empty());
}

// The table over every filter runs the default (luminance only); the colour path here.
TEST(AutoEnhance2, OneThreadAndManyGiveTheSameResultPerChannel) {
  auto a = Photo(700, 500, 13);
  TVXBitmap b(a.get());
  TEvents ea, eb;
  WithThreads(1, [&] { Enhance(*a, false, &ea); });
  Enhance(b, false, &eb);
  EXPECT_EQ(Bytes(*a), Bytes(b));
  EXPECT_EQ(ea.progress, eb.progress);
}

}  // namespace

// Planes of this size come from the plane pool, and a second run gets the first run's planes
// back with their old values: the results must not depend on them. The hashes pin the output.
TEST(AutoEnhance2, ResultsAreFixedAndDoNotDependOnReusedPlanes) {
  const std::uint64_t expected[2] = {0x6e4b80bddbe71df3, 0x40093ba5a06bd210};  // without, with Luminance
  for (bool lum : {true, false}) {
    auto source = Photo(1100, 1000, 23);
    TVXBitmap a(source.get()), b(source.get());
    Enhance(a, lum);
    Enhance(b, lum);
    EXPECT_EQ(Bytes(a), Bytes(b)) << lum;
    EXPECT_EQ(Fnv1a(Bytes(a)), expected[lum]) << lum;
  }
}
