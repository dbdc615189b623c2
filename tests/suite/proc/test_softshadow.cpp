// Soft shadow and the Gaussian blur it is made with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tbb/global_control.h>
#include <vector>

#include "tests/suite/proc/proc_test_util.h"
#include "suite/proc/softshadow.h"
#include "suite/proc/vistrelproc.h"

namespace {

using proctest::Bytes;
using proctest::FillNoise;

// Checks the blur first and then the shadow built on it. The kernel weights are pinned as numbers,
// because ReferenceBlur takes its weights from the same GaussianKernel and could not notice a
// wrong one; the blur is then compared with that slow reference byte by byte. The shadow tests
// work on small images with a known object, mostly from Square, and read the resulting alpha plane
// through A. Filters change the bitmap in place, so expected values are taken before the call.
std::uint8_t A(TVXBitmap& bmp, int x, int y) { return bmp.AlphaChannel()->Scanline(y)[x]; }

// Blur of one channel written out directly from the definition.
std::vector<std::uint8_t> ReferenceBlur(std::vector<std::uint8_t> img, int w, int h, double r) {
  const TGaussKernel k = GaussianKernel(r);
  // Each pass replaces img with its own result, already rounded to bytes. The order, rows and then
  // columns, is therefore part of the expected result: swapping the passes could change single
  // values by rounding.
  auto pass = [&](bool horizontal) {
    std::vector<std::uint8_t> out(img.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Half of 65536, so that the shift by 16 rounds to nearest. It also hides a weight sum of
        // 65535: a flat area of 255 gives 255 * 65535 + 32768 = 16744193, which shifts down to 255
        // and not 254.
        std::int64_t acc = 32768;
        for (int j = -k.K; j <= k.K; ++j) {
          // Samples beyond the border repeat the edge pixel. In an image one pixel wide every
          // sample of the horizontal pass is column 0.
          const int sx = horizontal ? std::clamp(x + j, 0, w - 1) : x;
          const int sy = horizontal ? y : std::clamp(y + j, 0, h - 1);
          acc += std::int64_t(k[j]) * img[std::size_t(sy) * w + sx];
        }
        out[std::size_t(y) * w + x] = std::uint8_t(acc >> 16);
      }
    img = out;
  };
  pass(true);
  pass(false);
  return img;
}

TEST(GaussianKernel, WeightsAndHalfWidth) {
  const TGaussKernel k1 = GaussianKernel(1);
  EXPECT_EQ(k1.K, 4);
  const int expected[] = {9, 290, 3538, 15858, 26145, 15858, 3538, 290, 9};
  int sum = 0;
  for (int j = -4; j <= 4; ++j) {
    EXPECT_EQ(k1[j], expected[j + 4]) << j;
    sum += k1[j];
  }
  EXPECT_EQ(sum, 65535);
  // Reading past the half-width gives zero, not an error.
  EXPECT_EQ(k1[5], 0);
  EXPECT_EQ(GaussianKernel(4).K, 17);
  // Radius 4 needs 17 neighbours a side; in that proportion radius 40 would need 170, so the 100
  // here is a cap.
  EXPECT_EQ(GaussianKernel(40).K, 100);
  EXPECT_EQ(GaussianKernel(0.01).K, 1);  // a single non-zero weight still keeps one neighbour
  EXPECT_EQ(GaussianKernel(0.01)[0], 65536);
}

TEST(GaussianBlur, MatchesTheDefinition) {
  struct Case {
    int w, h;
    double r;
  };
  // Includes images narrower and shorter than the kernel, where the edges repeat many times.
  for (const Case& c : {Case{37, 23, 2.5}, Case{5, 3, 4}, Case{1, 9, 1}, Case{300, 2, 0.7}}) {
    TVXBitmap bmp(c.w, c.h, vx8g, 0);
    FillNoise(bmp, unsigned(c.w * 31 + c.h));
    // Has to come before the blur, which overwrites bmp. ReferenceBlur finds a pixel at y * w + x,
    // so it relies on Bytes giving rows without padding.
    const auto want = ReferenceBlur(Bytes(bmp), c.w, c.h, c.r);
    GaussianBlurCore(bmp, c.r, {}, nullptr);
    EXPECT_TRUE(Bytes(bmp) == want) << c.w << "x" << c.h << " r " << c.r;
  }
}

TEST(GaussianBlur, RgbChannelsAreBlurredIndependently) {
  TVXBitmap rgb(41, 29, vx24RGB, 0);
  FillNoise(rgb, 4);
  std::vector<std::uint8_t> src = Bytes(rgb), want(src.size());
  for (int c = 0; c < 3; ++c) {
    std::vector<std::uint8_t> plane;
    // Takes every third byte from c on, which leaves a 41 x 29 plane of one channel; the loop
    // below puts the blurred plane back into the same places.
    for (std::size_t i = std::size_t(c); i < src.size(); i += 3) plane.push_back(src[i]);
    const auto blurred = ReferenceBlur(plane, 41, 29, 1.5);
    for (std::size_t i = 0; i < blurred.size(); ++i) want[i * 3 + std::size_t(c)] = blurred[i];
  }
  GaussianBlurCore(rgb, 1.5, {}, nullptr);
  EXPECT_TRUE(Bytes(rgb) == want);
}

TEST(GaussianBlur, NothingForZeroRadiusOrOtherFormats) {
  // The last case has a valid radius, so there only the pixel format can be what stops the blur.
  for (auto [pf, r] : {std::pair{vx8g, 0.0}, std::pair{vx8g, -2.0}, std::pair{vx32RGB, 2.0}}) {
    TVXBitmap bmp(10, 10, pf, 0);
    FillNoise(bmp, 2);
    const auto before = Bytes(bmp);
    GaussianBlurCore(bmp, r, {}, nullptr);
    EXPECT_TRUE(Bytes(bmp) == before);
  }
}

TEST(GaussianBlur, ProgressThroughTheComponent) {
  // Two rows and three columns make five steps of 20 percent. The last column reports (2 + 2) *
  // 100 / 5 = 80, so the blur alone does not reach 100.
  TVXBitmap bmp(3, 2, vx8g, 0);
  TVistrelProc proc;
  std::vector<int> progress;
  proc.OnProgress = [&](TObject* s, int p) {
    EXPECT_EQ(s, &proc);
    progress.push_back(p);
  };
  proc.GaussianBlur(&bmp, 1);
  EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60, 80}));  // rows i * 100 / 5, columns (j + 2) * 100 / 5
}

TEST(GaussianBlur, ParallelRunMatchesSingleThreadAndFileStorage) {
  auto filter = [](TVXBitmap& bmp, const TVXProgressEvent& progress) { GaussianBlurCore(bmp, 3, progress, nullptr); };
  proctest::ExpectRunsAlike(filter, 700, 500, vx24RGB, 8);
}

TEST(SoftShadow, PositionToOffsets) {
  // The corner only chooses the signs, with y growing downwards: top right at 3 gives (3, -3). The
  // all-round shadow stays centred whatever the offset.
  struct Case {
    TVXShadowPosition pos;
    int x, y;
  };
  for (const Case& c : {Case{vxspTopLeft, -3, -3}, Case{vxspTopRight, 3, -3}, Case{vxspBottomLeft, -3, 3},
                        Case{vxspBottomRight, 3, 3}, Case{vxspAll, 0, 0}}) {
    EXPECT_EQ(ShadowOffsets(c.pos, 3), std::pair(c.x, c.y)) << c.pos;
    EXPECT_EQ(ShadowOffsets(c.pos, -3), std::pair(c.x, c.y)) << "the sign of the offset does not count";
  }
}

TEST(SoftShadow, Extent) {
  EXPECT_EQ(SoftShadowExtent(4, 4, 4), 28);
  EXPECT_EQ(SoftShadowExtent(-3, 1, 0.5), 8);
  // The extent does not fall below 1, even with no offset and a zero or negative radius.
  EXPECT_EQ(SoftShadowExtent(0, 0, 0), 1);
  EXPECT_EQ(SoftShadowExtent(0, 0, -5), 1);
  EXPECT_THROW(SoftShadowExtent(0, 0, 1e12), EVXException);
  // NaN compares false with any bound, so a plain range comparison may let it through; it must be
  // refused like a radius too large for an int.
  EXPECT_THROW(SoftShadowExtent(0, 0, std::nan("")), EVXException);
}

// The thumbnail card's call on an opaque photo-sized image.
// Without memory for the grown image or for the alpha plane, the shadow fails and says so, and
// the image stays as it was (it once came out empty, and only the save complained).
TEST(SoftShadow, WithoutMemoryItFailsAndKeepsTheImage) {
  // With true the enlarged image is what cannot be allocated; with false the size stays and the
  // alpha plane is.
  for (const bool adaptSize : {true, false}) {
    SCOPED_TRACE(adaptSize);
    const TVXGlobalSettings saved = VXGlobalSettings();
    TVXBitmap bmp(64, 48, vx24RGB, RGBColor(200, 180, 160));
    const auto before = Bytes(bmp);
    auto proc = TVistrelProc::CreateFromBitmap(&bmp);
    // Lowered only now, when the bitmap and its component already exist, so that the limit is met
    // inside AddSoftShadow.
    VXGlobalSettings().MaxMemoryBlock = 1;
    VXGlobalSettings().AutoLocateOnDisk = false;
    EXPECT_THROW(proc->AddSoftShadow(4, 4, vxspBottomRight, adaptSize, clBlack, 100, 128), EOutOfMemory);
    // The settings are global and would reach later tests. EXPECT_THROW lets the test go on
    // whether or not the call threw, so this line is reached either way.
    VXGlobalSettings() = saved;
    EXPECT_EQ(bmp.Width(), 64);
    EXPECT_EQ(Bytes(bmp), before);
    // AlphaChannelOpt can answer that there is no plane, while AlphaChannel hands one out even for
    // a fresh bitmap, as Square relies on.
    EXPECT_EQ(bmp.AlphaChannelOpt(), nullptr);
  }
}

TEST(SoftShadow, ThumbnailCardShadow) {
  TVXBitmap bmp(612, 452, vx24RGB, RGBColor(200, 180, 160));
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  std::vector<int> progress;
  int finished = 0;
  proc->OnProgress = [&](TObject*, int p) { progress.push_back(p); };
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  proc->AddSoftShadow(4, 4, vxspBottomRight, true, clBlack, 100, 128);
  // SoftShadowExtent(4, 4, 4) is 28, so 612 grows to 640 and 452 to 480. The growth is split
  // evenly, 14 on each side, which puts the image at columns 14 to 625 and rows 14 to 465. These
  // are assertions because the reads below need the new size.
  ASSERT_EQ(bmp.Width(), 640);
  ASSERT_EQ(bmp.Height(), 480);
  ASSERT_NE(bmp.AlphaChannelOpt(), nullptr);
  // First, middle and last row of the image inside its margins; the columns are chosen the same
  // way, so an error of one pixel in the placement shows.
  for (int y : {14, 200, 465})
    for (int x : {14, 300, 625}) {
      EXPECT_EQ(A(bmp, x, y), 255) << x << "," << y;
      const std::uint8_t* p = bmp.Scanline(y) + x * 3;
      EXPECT_EQ(p[2], 200);
      EXPECT_EQ(p[0], 160);
    }
  // Right of the image (x >= 626) the shadow is black and falls off smoothly.
  int prev = 256;
  for (int x = 626; x < 640; ++x) {
    const int a = A(bmp, x, 240);
    EXPECT_LE(a, prev) << x;
    // Where the alpha is 0 the colour cannot be seen and may be anything, so the value is then
    // compared with itself.
    EXPECT_EQ(bmp.Scanline(240)[x * 3 + 2], a ? 0 : bmp.Scanline(240)[x * 3 + 2]);
    prev = a;
  }
  // Shifted by 4, the shadow covers columns 18 to 629 before the blur. Column 626 is still inside
  // it and nearly opaque, while 639 is ten columns beyond its edge.
  EXPECT_GT(A(bmp, 626, 240), 200);
  EXPECT_LT(A(bmp, 639, 240), 10);
  EXPECT_GT(A(bmp, 320, 467), 150) << "below the image";
  EXPECT_EQ(A(bmp, 0, 0), 0);
  EXPECT_EQ(A(bmp, 5, 240), 0) << "left margin stays transparent";
  EXPECT_EQ(A(bmp, 320, 5), 0) << "top margin stays transparent";
  // Five columns outside the shifted shadow's left edge at 18, so only the tail of the blur
  // arrives here.
  EXPECT_GT(A(bmp, 13, 240), 0) << "the blur reaches just left of the image";
  EXPECT_LT(A(bmp, 13, 240), A(bmp, 626, 240) / 4);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // The shadow is made in several stages, yet the caller must see one progress that does not step
  // back, and one finish event.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(finished, 1);
}

// A 12 x 12 image with an opaque 4 x 4 square at (3, 3); the rest transparent.
std::unique_ptr<TVXBitmap> Square(TVXPixelFormat pf = vx24RGB) {
  auto bmp = std::make_unique<TVXBitmap>(12, 12, pf, 0);
  TVXBitmap* a = bmp->AlphaChannel();
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) a->Scanline(y)[x] = (x >= 3 && x < 7 && y >= 3 && y < 7) ? 255 : 0;
  // Only the three-byte format has room for this: at x = 11 the write goes to byte 34, far past a
  // row of 12 one-byte or one-bit pixels.
  if (pf == vx24RGB)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) bmp->Scanline(y)[x * 3 + 1] = 90;
  return bmp;
}

TEST(SoftShadow, RadiusZeroGivesAHardShiftedShadow) {
  auto bmp = Square();
  auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
  proc->AddSoftShadow(0, 2, 2, false, RGBColor(10, 20, 30), 100, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool object = x >= 3 && x < 7 && y >= 3 && y < 7;
      // The shadow is the square moved by (2, 2), to 5..8 in both directions. Where the two
      // overlap, as at (5, 5), the object stays on top and keeps its colour.
      const bool shadow = !object && x >= 5 && x < 9 && y >= 5 && y < 9;
      EXPECT_EQ(A(*bmp, x, y), object || shadow ? 255 : 0) << x << "," << y;
      const std::uint8_t* p = bmp->Scanline(y) + x * 3;
      if (shadow) {
        EXPECT_EQ((std::array<int, 3>{p[2], p[1], p[0]}), (std::array<int, 3>{10, 20, 30})) << x << "," << y;
      } else {
        EXPECT_EQ(p[1], 90) << x << "," << y;
      }
    }
}

TEST(SoftShadow, AllRoundGivesAnEvenHalo) {
  // An odd size with the object at 4..8 has its centre at pixel 6, so x and 12 - x mirror each
  // other exactly.
  auto bmp = std::make_unique<TVXBitmap>(13, 13, vx24RGB, 0);
  TVXBitmap* a = bmp->AlphaChannel();
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 13; ++x) a->Scanline(y)[x] = (x >= 4 && x < 9 && y >= 4 && y < 9) ? 255 : 0;
  auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
  // The offset of 7 must have no effect; any shift would break the symmetry.
  proc->AddSoftShadow(1.5, 7, vxspAll, false, clBlack, 100, 0);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 13; ++x) {
      EXPECT_EQ(A(*bmp, x, y), A(*bmp, 12 - x, y)) << x << "," << y;
      EXPECT_EQ(A(*bmp, x, y), A(*bmp, x, 12 - y)) << x << "," << y;
    }
  EXPECT_GT(A(*bmp, 3, 6), 0);
  EXPECT_LT(A(*bmp, 3, 6), 255);
}

TEST(SoftShadow, IntensityDividesShadowOnlyAlpha) {
  // Each call starts from a new Square, since the shadow is written into the bitmap itself.
  auto shadowAlpha = [](int intensity) {
    auto bmp = Square();
    auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
    proc->AddSoftShadow(1, 1, 1, false, clBlack, intensity, 0);
    return Bytes(*bmp->AlphaChannel());
  };
  const auto full = shadowAlpha(100), none = shadowAlpha(0), half = shadowAlpha(50);
  // Intensities outside 0 to 100 count as the nearest limit.
  EXPECT_TRUE(shadowAlpha(250) == full);
  EXPECT_TRUE(shadowAlpha(-5) == none);
  int shadowPixels = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const std::size_t i = std::size_t(y) * 12 + x;
      if (x >= 3 && x < 7 && y >= 3 && y < 7) {
        EXPECT_EQ(none[i], 255);
        continue;
      }
      // Zero intensity still leaves a third of the shadow, in whole numbers: a full alpha of 200
      // becomes 66 here and 100 at intensity 50.
      EXPECT_EQ(none[i], full[i] / 3) << x << "," << y;
      EXPECT_EQ(half[i], full[i] / 2) << x << "," << y;
      shadowPixels += full[i] != 0;
    }
  // Guards against an empty shadow, for which the divisions above would hold trivially.
  EXPECT_GT(shadowPixels, 10);
}

TEST(SoftShadow, ThresholdDecidesWhatCountsAsBackground) {
  // A half-transparent pixel (alpha 100, green 90) inside the hard shadow of the square.
  auto run = [](int threshold) {
    auto bmp = Square();
    bmp->AlphaChannel()->Scanline(8)[8] = 100;
    auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
    proc->AddSoftShadow(0, 2, 2, false, RGBColor(0, 0, 200), 100, threshold);
    const std::uint8_t* p = bmp->Scanline(8) + 8 * 3;
    return std::array<int, 4>{p[2], p[1], p[0], A(*bmp, 8, 8)};
  };
  // Alpha 100 is below 128, so the pixel's own green is dropped and it becomes fully shadow. With
  // threshold 0 it is part of the object and is mixed: 90 * 100 / 255 gives 35, 200 * 155 / 255
  // gives 121.
  EXPECT_EQ(run(128), (std::array<int, 4>{0, 0, 200, 255})) << "background: shadow colour";
  // Object edge, shadow s = 255 under it: c = shadow, then p = trunc(L * p_c + (1 - L) * c), L = 100/255.
  EXPECT_EQ(run(0), (std::array<int, 4>{0, 35, 121, 255}));
}

TEST(SoftShadow, OneBitImages) {
  auto bmp = Square(vx1g);
  // Twelve pixels fill two bytes; all bits set makes the whole image white, so black can only come
  // from the shadow.
  for (int y = 0; y < 12; ++y) std::fill(bmp->Scanline(y), bmp->Scanline(y) + 2, 0xFF);
  auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
  proc->AddSoftShadow(0, 2, 2, false, clBlack, 0, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool object = x >= 3 && x < 7 && y >= 3 && y < 7;
      const bool shadow = !object && x >= 5 && x < 9 && y >= 5 && y < 9;
      // The leftmost pixel is the highest bit: x = 9 is bit 6 of byte 1.
      const bool white = (bmp->Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1;
      EXPECT_EQ(white, !shadow) << x << "," << y;
      // Intensity 0 divides the shadow's alpha by three, 255 / 3 = 85.
      EXPECT_EQ(A(*bmp, x, y), shadow ? 85 : object ? 255 : 0) << x << "," << y;
    }
}

TEST(SoftShadow, OtherFormatsKeepPixelsAndGetTheShiftedPlane) {
  auto bmp = Square(vx8g);
  FillNoise(*bmp, 1);
  const auto pixels = Bytes(*bmp);
  auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
  proc->AddSoftShadow(0, 1, 0, false, clBlack, 100, 0);
  EXPECT_TRUE(Bytes(*bmp) == pixels);
  // Column 3 was opaque in the square and is now 0: for this format the shifted plane replaces the
  // old one and is not merged with it.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(A(*bmp, x, 4), x >= 4 && x < 8 ? 255 : 0) << x;
}

TEST(SoftShadow, UndoCaptionAndNoBitmapWithoutAlphaTurnsTransparent) {
  TVXBitmap bmp(20, 10, vx24RGB, RGBColor(1, 2, 3));
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->SetAutoUndo(true);
  proc->AddSoftShadow(2, 3, vxspTopLeft, false, clBlack, 100, 128);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(A(bmp, x, y), 255) << "the whole rectangle is the object";
  proctest::ExpectUndoStep(*proc, 0, "Add Soft Shadow", 2);
}

TEST(InnerShadow, DarkensInsideTheEdgesAndKeepsAlpha) {
  TVXBitmap bmp(40, 30, vx24RGB, clWhite);
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->AddSoftShadow(2, 5, vxspInner, false, clBlack, 100, 0);
  EXPECT_EQ(bmp.Width(), 40);
  EXPECT_LT(bmp.Scanline(15)[0], 255) << "next to the border";
  EXPECT_LT(bmp.Scanline(0)[20 * 3], 255);
  // This pixel is at least 14 pixels from each border, out of reach for radius 2 and offset 5.
  EXPECT_EQ(bmp.Scanline(15)[20 * 3], 255) << "far from every edge";
  EXPECT_EQ(A(bmp, 0, 0), 255);
}

}  // namespace
