// Retina-like local brightness adaptation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "suite/proc/autoenhance3.h"
#include "suite/proc/autoenhance_rows.h"
#include "tests/suite/proc/test_autoenhance_common.h"

using namespace ae_test;

namespace {

// The application's parameters.
constexpr double kGamma = 0.35;
constexpr int kSaturation = 80;

void Enhance(TVXBitmap& bmp, int saturation = kSaturation, TEvents* ev = nullptr) {
  AutoImageEnhance3Core(bmp, kGamma, saturation, ev ? ev->Handler() : TVXProgressEvent{}, nullptr);
}

TEST(AutoEnhance3, BlurRecordsForBothScales) {
  struct { double sigma, q, a1, a2, a3, S; } cases[] = {
      {3, 1.9833, 1.69288, -1.01055, 0.21476, 0.10291},
      {1.5, 0.737025, 0.89260, -0.29665, 0.03909, 0.36496},
  };
  for (const auto& c : cases) {
    const TAutoEnhance3Blur b = AutoEnhance3BlurRecord(c.sigma);
    EXPECT_NEAR(b.q, c.q, 1e-6) << c.sigma;
    EXPECT_NEAR(b.a1, c.a1, 5e-6) << c.sigma;
    EXPECT_NEAR(b.a2, c.a2, 5e-6) << c.sigma;
    EXPECT_NEAR(b.a3, c.a3, 5e-6) << c.sigma;
    EXPECT_NEAR(b.S, c.S, 5e-6) << c.sigma;
    EXPECT_NEAR(b.S, 1 - b.a1 - b.a2 - b.a3, 1e-12) << c.sigma;
  }
}

TEST(AutoEnhance3, GammaTables) {
  const auto A = AutoEnhance3GammaTable(2.2), B = AutoEnhance3GammaTable(kGamma);
  EXPECT_EQ(A[0], 0);
  EXPECT_EQ(A[128], 186);
  EXPECT_EQ(A[255], 255);
  EXPECT_EQ(B[128], 36);
  EXPECT_EQ(B[255], 255);
  EXPECT_TRUE(std::is_sorted(A.begin(), A.end()));
  EXPECT_TRUE(std::is_sorted(B.begin(), B.end()));
}

TEST(AutoEnhance3, BlurKeepsAConstantPlaneAndAddsTheOffset) {
  // The boundary conditions continue the edge values, so a constant plane stays constant up to
  // every edge.
  for (double sigma : {3.0, 1.5}) {
    const int W = 40, H = 30;
    std::vector<float> src(W * H, 0.6f), dst(src.size());
    AutoEnhance3BlurPlane(src.data(), dst.data(), W, H, AutoEnhance3BlurRecord(sigma), 0.25);
    for (float v : dst) ASSERT_NEAR(v, 0.85f, 1e-5) << sigma;
  }
  // An impulse spreads into a bell of unit mass and standard deviation close to sigma (this
  // choice of q makes it about 9% wider).
  const int W = 81, H = 81;
  std::vector<float> src(W * H, 0.0f), dst(src.size());
  src[40 * W + 40] = 1;
  AutoEnhance3BlurPlane(src.data(), dst.data(), W, H, AutoEnhance3BlurRecord(3), 0);
  double mass = 0, var = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) mass += dst[y * W + x], var += dst[y * W + x] * double((x - 40) * (x - 40));
  EXPECT_NEAR(mass, 1.0, 1e-4);
  EXPECT_NEAR(std::sqrt(var / mass), 3.28, 0.01);
}

TEST(AutoEnhance3, ProgressRunsThroughElevenStagesInStepsOfEight) {
  auto bmp = Photo(30, 12);
  TEvents ev;
  Enhance(*bmp, kSaturation, &ev);
  const int rows = 12 + kAutoEnhance3Border;
  // Stages: luma, then (horizontal, vertical causal, vertical anti-causal, combine) twice,
  // tone mapping, saturation. Every row reports, the anti-causal parts counting down.
  std::vector<int> want;
  for (int stage = 0; stage < 11; ++stage)
    for (int i = 0; i < rows; ++i) {
      const bool down = stage == 3 || stage == 7;
      const int row = down ? rows - 1 - i : i;
      const int divisor = stage == 10 ? rows : rows - 1;
      want.push_back(8 * stage + int((long double)row / divisor * (long double)0.09 * 100));
    }
  EXPECT_EQ(ev.progress, want);
  EXPECT_EQ(ev.progress[rows - 1], 8);  // the luma stage ends at 8, not 9
  EXPECT_EQ(*std::max_element(ev.progress.begin(), ev.progress.end()), 88);
  // Through the component: the frame ends with 100 and the finish notification.
  auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
  TEvents fe;
  fe.Hook(*proc);
  proc->AutoImageEnhance3(kGamma, kSaturation);
  ASSERT_EQ(fe.order.size(), want.size() + 2);
  EXPECT_EQ(fe.order[want.size()], "p100");
  EXPECT_EQ(fe.order.back(), "f");
  EXPECT_EQ(proc->ProgressTask(), vxtUnknown);
}

TEST(AutoEnhance3, FailingProgressHandlerDoesNotStopTheFilter) {
  auto a = Photo(50, 40, 3);
  TVXBitmap b(a.get());
  Enhance(*a);
  AutoImageEnhance3Core(b, kGamma, kSaturation, [](TObject*, int) { throw std::runtime_error("display gone"); },
                        nullptr);
  EXPECT_EQ(Bytes(b), Bytes(*a));
}

TEST(AutoEnhance3, InvalidGammaIsRefusedBeforeAnyChange) {
  for (double g : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    auto bmp = Photo(20, 10);
    const auto before = Bytes(*bmp);
    auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
    TEvents ev;
    ev.Hook(*proc);
    try {
      proc->AutoImageEnhance3(g, kSaturation);
      ADD_FAILURE() << "no exception for " << g;
    } catch (const EVXException& e) {
      EXPECT_STREQ(e.what(), "Invalid Gamma value");
    }
    EXPECT_EQ(Bytes(*bmp), before);
    EXPECT_TRUE(ev.order.empty());
  }
}

TEST(AutoEnhance3, AllBlackStaysBlack) {
  auto bmp = Uniform(60, 40, 0, 0, 0);
  Enhance(*bmp);
  for (std::uint8_t v : Bytes(*bmp)) ASSERT_EQ(v, 0);
}

TEST(AutoEnhance3, UniformImageIsAdaptedOnlyNearTheBlackFrame) {
  // Far from the black columns on the left and the black rows at the bottom the image stays
  // uniform, up to its top and right edges; next to the frame it is adapted differently.
  const int W = 120, H = 100;
  auto bmp = Uniform(W, H, 90, 140, 200);
  Enhance(*bmp);
  ASSERT_EQ(bmp->Width(), W);
  ASSERT_EQ(bmp->Height(), H);
  const std::uint8_t* ref = bmp->Scanline(0) + 3 * (W - 1);
  for (int y = 0; y < H - 40; ++y)
    for (int x = 40; x < W; ++x) {
      const std::uint8_t* p = bmp->Scanline(y) + 3 * x;
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], ref[c], 1) << x << "," << y;
    }
  const std::uint8_t* left = bmp->Scanline(0);
  const std::uint8_t* bottom = bmp->Scanline(H - 1) + 3 * (W - 1);
  EXPECT_NE(std::vector<int>(left, left + 3), std::vector<int>(ref, ref + 3));
  EXPECT_NE(std::vector<int>(bottom, bottom + 3), std::vector<int>(ref, ref + 3));
}

TEST(AutoEnhance3, SaturationScalesAroundTheGrey) {
  // The saturation is the last stage: applied to the result at 100 % (which it leaves as it
  // is), its formula must give the result at any other percentage.
  auto base = Photo(64, 48, 6);
  TVXBitmap at100(base.get());
  Enhance(at100, 100);
  for (int sat : {0, 50, 150, 250}) {
    TVXBitmap bmp(base.get());
    Enhance(bmp, sat);
    const double s = sat / 100.0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const std::uint8_t* o = at100.Scanline(y) + 3 * x;
        const std::uint8_t* p = bmp.Scanline(y) + 3 * x;
        const double R = o[2], G = o[1], B = o[0], l = 0.3 * R + 0.59 * G + 0.11 * B;
        auto px = [](double v) { return int(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
        ASSERT_EQ(p[2], px(s * (0.7 * R - 0.59 * G - 0.11 * B) + l)) << sat;
        ASSERT_EQ(p[1], px(s * (-0.3 * R + 0.41 * G - 0.11 * B) + l)) << sat;
        ASSERT_EQ(p[0], px(s * (-0.3 * R - 0.59 * G + 0.89 * B) + l)) << sat;
        if (sat == 0) {
          ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
        }
      }
  }
}

TEST(AutoEnhance3, AutoUndoSnapshotAlsoWhenGammaIsRefused) {
  ExpectAutoUndoEntry([](TVistrelProc& p) { p.AutoImageEnhance3(0, kSaturation); }, 12);
}

TEST(AutoEnhance3, NearestEvenMatchesTheLibrary) {
  for (double v = -600; v <= 600; v += 0.125)
    ASSERT_EQ(vx_autoenhance::NearestEven(v), std::nearbyint(v) + 0.0) << v;  // + 0.0: sign of zero aside
  for (double v : {0.49999999999999994, 2.5000000000000004, -3.5, 1e17, -4503599627370497.0, 1e300})
    EXPECT_EQ(vx_autoenhance::NearestEven(v), std::nearbyint(v)) << v;
}

}  // namespace

// As for auto enhance 2: large planes are reused across runs, and the hash pins the output.
TEST(AutoEnhance3, ResultsAreFixedAndDoNotDependOnReusedPlanes) {
  auto source = Photo(1100, 1000, 23);
  TVXBitmap a(source.get()), b(source.get());
  Enhance(a);
  Enhance(b);
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_EQ(Fnv1a(Bytes(a)), 0x35da45d30fc7b836u);
}
