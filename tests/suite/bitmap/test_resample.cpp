// Resampling: size rules, nearest sampling for every format, kernel filters, the
// interpolating and 1-bit routines, alpha plane, progress and threading.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "suite/bitmap/resample_core.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/bitmap/vxxHelperFunctions.h"

namespace {

// Restores the process-wide settings a test changes.
struct SettingsGuard {
  TVXGlobalSettings saved = VXGlobalSettings();
  ~SettingsGuard() { VXGlobalSettings() = saved; }
};

std::uint8_t PatternByte(int x, int y, int k) { return std::uint8_t(x * 37 + y * 101 + k * 59 + 11); }

// Writes a pattern in which every pixel differs from its neighbours, byte by byte.
void FillPattern(TVXBitmap& b) {
  const std::int64_t bytes = (std::int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (std::int64_t i = 0; i < bytes; ++i) r[i] = PatternByte(int(i), y, 0);
  }
}

// Every pixel's bytes in row order, without padding (1-bit rows unpacked, one byte a pixel).
std::vector<std::uint8_t> Pixels(TVXBitmap& b) {
  std::vector<std::uint8_t> out;
  const int bpp = b.BitCount();
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* r = b.Scanline(y);
    if (bpp == 1) {
      for (int x = 0; x < b.Width(); ++x) out.push_back((r[x >> 3] >> (7 - (x & 7))) & 1);
    } else {
      out.insert(out.end(), r, r + std::int64_t(b.Width()) * bpp / 8);
    }
  }
  return out;
}

std::vector<std::uint8_t> PixelBytes(TVXBitmap& b, int x, int y) {
  const int bytes = b.BitCount() / 8;
  const std::uint8_t* r = b.Scanline(y);
  return std::vector<std::uint8_t>(r + x * bytes, r + (x + 1) * bytes);
}

bool Bit(TVXBitmap& b, int x, int y) { return (b.Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1; }
void SetBit(TVXBitmap& b, int x, int y, bool v) {
  std::uint8_t& byte = b.Scanline(y)[x >> 3];
  const std::uint8_t m = std::uint8_t(0x80 >> (x & 7));
  byte = v ? std::uint8_t(byte | m) : std::uint8_t(byte & ~m);
}

// A smooth but varied photo-like vx24RGB image.
void FillSmooth(TVXBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      r[3 * x] = std::uint8_t((x * 3 + y) & 255);
      r[3 * x + 1] = std::uint8_t(((x / 7) * 40 + (y / 5) * 17) & 255);
      r[3 * x + 2] = std::uint8_t((x * y / 31) & 255);
    }
  }
}

const TResampleFilter kKernelFilters[] = {rfTriangle,  rfHermite,  rfBell,      rfBSpline,
                                          rfLanczos3,  rfMitchell, rfNearest,   rfLinear,
                                          rfWICNearestNeighbor, rfWICLinear, rfWICCubic,
                                          rfWICFant, rfWICCubicHQ};

}  // namespace

TEST(FitSizeInBox, Examples) {
  struct Case { int w, h, bw, bh; bool stretch, fill; int ew, eh; } cases[] = {
      {4000, 3000, 640, 480, true, false, 640, 480},
      {3000, 4000, 640, 480, true, false, 360, 480},
      {1000, 100, 640, 480, true, false, 640, 64},
      {200, 100, 640, 480, true, false, 640, 320},
      {200, 100, 640, 480, false, false, 200, 100},
      {1001, 1000, 640, 480, true, false, 480, 480},  // height limits, 480.48 rounds to 480
      {10, 0, 640, 480, true, false, 0, 0},
      {10, 10, 0, 480, true, false, 0, 0},
      // Fill covers the box: the other side limits and overflows
      {4000, 3000, 640, 640, true, true, 853, 640},
      {1000, 100, 640, 480, false, true, 1000, 100},
      {1000, 100, 640, 480, true, true, 4800, 480},
      // halves round to even: 5 x 0.5 = 2.5 -> 2, 7 x 0.5 = 3.5 -> 4
      {10, 5, 5, 100, true, false, 5, 2},
      {10, 7, 5, 100, true, false, 5, 4},
  };
  for (const Case& c : cases) {
    int nw = -1, nh = -1;
    FitSizeInBox(c.w, c.h, c.bw, c.bh, c.stretch, c.fill, nw, nh);
    EXPECT_EQ(nw, c.ew) << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh;
    EXPECT_EQ(nh, c.eh) << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh;
  }
}

TEST(ResolveResampleSize, Cases) {
  struct Case { int w, h, W, H; bool keep; int ew, eh; } cases[] = {
      {-1, 100, 400, 300, false, 133, 100},  // 400 x 100 div 300
      {100, -1, 400, 300, false, 100, 75},
      {0, 50, 400, 300, false, 400, 50},
      {-7, 20, 400, 300, false, 7, 20},      // other negatives are absolute values
      {-1, 0, 400, 300, false, 1, 300},       // 0 x 400 div 300 = 0 becomes 1, then 0 keeps H
      {-1, 1, 1, 1000, false, 1, 1},
      {640, 640, 400, 300, true, 640, 480},   // fitted into the box
      {0, 100, 400, 300, true, 400, 100},     // a size below 1 switches fitting off
      {-1, -1, 400, 300, false, -1, -1},      // both negative: unchanged
      {-5, -3, 400, 300, true, -5, -3},
  };
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    ResolveResampleSize(w, h, c.W, c.H, c.keep);
    EXPECT_EQ(w, c.ew) << c.w << "," << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "," << c.h;
  }
}

TEST(Resample, SizeRequests) {
  struct Case { int w, h; bool keep, shrinkOnly; int ew, eh; } cases[] = {
      {-1, 100, false, false, 133, 100},
      {640, 640, true, false, 640, 480},
      {800, 600, false, true, 400, 300},   // not smaller in both directions: kept
      {200, 300, false, true, 400, 300},
      {200, 150, false, true, 200, 150},
      {0, 0, false, false, 400, 300},      // resolves to the current size
      {-1, -1, false, false, 400, 300},
  };
  for (const Case& c : cases) {
    TVXBitmap b(400, 300, vx24RGB, 0.0);
    int changes = 0;
    b.OnChanged = [&](TObject*) { ++changes; };
    b.Resample(c.w, c.h, rfNone, c.keep, c.shrinkOnly);
    EXPECT_EQ(b.Width(), c.ew) << c.w << "," << c.h;
    EXPECT_EQ(b.Height(), c.eh) << c.w << "," << c.h;
    EXPECT_EQ(changes, c.w < 0 && c.h < 0 ? 0 : 1) << c.w << "," << c.h;
  }
  // an empty bitmap and a request for the current size do nothing at all
  TVXBitmap empty;
  empty.Resample(10, 10);
  EXPECT_TRUE(empty.IsEmpty());
  TVXBitmap same(5, 4, vx8g, 9.0);
  int changes = 0;
  same.OnChanged = [&](TObject*) { ++changes; };
  same.Resample(5, 4, rfLanczos3);
  EXPECT_EQ(changes, 0);
}

TEST(Resample, ScaleBy) {
  TVXBitmap b(400, 300, vx24RGB, 0.0);
  b.Resample(0.0);
  EXPECT_EQ(b.Width(), 400);
  b.Resample(0.5, rfTriangle);
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(b.Height(), 150);
  TVXBitmap c(5, 7, vx8g, 0.0);
  c.Resample(0.5);  // 2.5 and 3.5 round to even
  EXPECT_EQ(c.Width(), 2);
  EXPECT_EQ(c.Height(), 4);
}

// Nearest sampling takes source column min(W-1, Trunc(W/dw * i)) and the row alike, for
// every pixel format, byte for byte (bit for bit in 1-bit images).
TEST(ResampleNone, EveryFormatCopiesTheTruncatedSourcePixel) {
  const TVXPixelFormat formats[] = {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vx48RGB, vxCIELab, vx32RGB};
  struct Size { int W, H, dw, dh; } sizes[] = {{3, 3, 2, 2}, {2, 1, 4, 1}, {7, 5, 3, 9}, {17, 3, 40, 2}};
  for (TVXPixelFormat pf : formats) {
    for (const Size& s : sizes) {
      TVXBitmap src(s.W, s.H, pf);
      FillPattern(src);
      TVXBitmap b;
      b.Assign(&src);
      b.Resample(s.dw, s.dh, rfNone);
      ASSERT_EQ(b.PixelFormat(), pf);
      ASSERT_EQ(b.Width(), s.dw);
      ASSERT_EQ(b.Height(), s.dh);
      for (int r = 0; r < s.dh; ++r)
        for (int i = 0; i < s.dw; ++i) {
          const int sx = std::min(s.W - 1, int(double(s.W) / s.dw * i));
          const int sy = std::min(s.H - 1, int(double(s.H) / s.dh * r));
          if (pf == vx1g)
            ASSERT_EQ(Bit(b, i, r), Bit(src, sx, sy)) << "format " << pf << " at " << i << "," << r;
          else
            ASSERT_EQ(PixelBytes(b, i, r), PixelBytes(src, sx, sy)) << "format " << pf << " at " << i << "," << r;
        }
    }
  }
}

TEST(ResampleNone, WorkedExamples) {
  // 2 x 1 to 4 x 1 repeats: A, A, B, B
  TVXBitmap two(2, 1, vx24RGB);
  std::uint8_t* r = two.Scanline(0);
  const std::uint8_t ab[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(r, ab, 6);
  two.Resample(4, 1, rfNone);
  EXPECT_EQ(Pixels(two), (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));

  // 4000 x 3000 to 640 x 480: column Trunc(6.25 i), row Trunc(6.25 r). Each pixel holds its
  // own column and row as two 16-bit numbers.
  TVXBitmap big(4000, 3000, vx32RGB);
  for (int y = 0; y < 3000; ++y) {
    std::uint8_t* p = big.Scanline(y);
    for (int x = 0; x < 4000; ++x) {
      const std::uint16_t v[2] = {std::uint16_t(x), std::uint16_t(y)};
      std::memcpy(p + 4 * x, v, 4);
    }
  }
  big.Resample(640, 480, rfNone, false, false);
  ASSERT_EQ(big.Width(), 640);
  int wrong = 0;
  for (int y = 0; y < 480; ++y) {
    const std::uint8_t* p = big.Scanline(y);
    for (int x = 0; x < 640; ++x) {
      std::uint16_t v[2];
      std::memcpy(v, p + 4 * x, 4);
      wrong += v[0] != int(6.25 * x) || v[1] != int(6.25 * y);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(ResampleNone, PaletteAndAlphaPlaneFollow) {
  TVXBitmap b(6, 4, vx8p);
  for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{std::uint8_t(i), std::uint8_t(255 - i), 7});
  FillPattern(b);
  TVXBitmap* a = b.AlphaChannel();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) a->Scanline(y)[x] = std::uint8_t(10 * x + y);
  b.Resample(3, 2, rfNone);
  ASSERT_EQ(b.PixelFormat(), vx8p);
  EXPECT_EQ(b.GetPalette(200), (TRGB{200, 55, 7}));
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  TVXBitmap* na = b.AlphaChannelOpt();
  EXPECT_EQ(na->Width(), 3);
  EXPECT_EQ(na->Height(), 2);
  EXPECT_TRUE(na->IsAlpha());
  EXPECT_EQ(na->Scanline(1)[2], 10 * 4 + 2);  // source pixel (4, 2)
}

TEST(ResampleFiltered, AlphaPlaneResampledWithItsFullFlag) {
  TVXBitmap b(40, 30, vx24RGB, 0.0);
  b.AlphaChannel()->Fill(255);
  b.AlphaChannel()->SetFull(true);
  b.Resample(17, 11, rfLanczos3);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->Width(), 17);
  EXPECT_EQ(b.AlphaChannelOpt()->Height(), 11);
  EXPECT_EQ(b.AlphaChannelOpt()->PixelFormat(), vx8g);
  EXPECT_TRUE(b.AlphaChannelOpt()->Full());
  EXPECT_EQ(Pixels(*b.AlphaChannelOpt()), std::vector<std::uint8_t>(17 * 11, 255));

  TVXBitmap c(40, 30, vx24RGB, 0.0);
  c.AlphaChannel()->Fill(90);
  c.AlphaChannel()->SetFull(false);
  c.Resample(60, 50, rfBilinear);
  EXPECT_FALSE(c.AlphaChannelOpt()->Full());
  EXPECT_EQ(Pixels(*c.AlphaChannelOpt()), std::vector<std::uint8_t>(60 * 50, 90));
}

// Normalising by the weight sum keeps a flat image flat, for every kernel, reducing and
// enlarging, sizes of 1 included, in the three formats the filtered path works in.
TEST(ResampleFiltered, FlatImagesStayFlat) {
  struct Size { int W, H, dw, dh; } sizes[] = {{37, 23, 11, 7}, {9, 6, 31, 20}, {1, 1, 5, 3}, {7, 5, 1, 1}, {13, 4, 13, 9}};
  for (TResampleFilter f : kKernelFilters) {
    for (const Size& s : sizes) {
      TVXBitmap rgb(s.W, s.H, vx24RGB, double(RGBColor(200, 17, 99)));
      rgb.Resample(s.dw, s.dh, f);
      ASSERT_EQ(rgb.PixelFormat(), vx24RGB);
      std::vector<std::uint8_t> expect;
      for (int i = 0; i < s.dw * s.dh; ++i) expect.insert(expect.end(), {99, 17, 200});
      EXPECT_EQ(Pixels(rgb), expect) << "filter " << f << " " << s.W << "x" << s.H << " to " << s.dw << "x" << s.dh;

      TVXBitmap g8(s.W, s.H, vx8g, 77.0);
      g8.Resample(s.dw, s.dh, f);
      ASSERT_EQ(g8.PixelFormat(), vx8g);
      EXPECT_EQ(Pixels(g8), std::vector<std::uint8_t>(std::size_t(s.dw * s.dh), 77)) << "filter " << f;

      TVXBitmap g16(s.W, s.H, vx16g, 40000.0);
      g16.Resample(s.dw, s.dh, f);
      ASSERT_EQ(g16.PixelFormat(), vx16g);
      for (int y = 0; y < s.dh; ++y)
        for (int x = 0; x < s.dw; ++x) {
          std::uint16_t v;
          std::memcpy(&v, g16.Scanline(y) + 2 * x, 2);
          ASSERT_EQ(v, 40000) << "filter " << f << " at " << x << "," << y;
        }
    }
  }
}

TEST(ResampleFiltered, WorkedValues) {
  auto row = [](std::vector<std::uint8_t> grey) {
    auto b = std::make_unique<TVXBitmap>(int(grey.size()), 1, vx8g);
    std::memcpy(b->Scanline(0), grey.data(), grey.size());
    return b;
  };
  // Enlarging 3 -> 5 with the triangle: centres i / 2, halfway pixels average their neighbours.
  auto up = row({0, 100, 200});
  up->Resample(5, 1, rfTriangle);
  EXPECT_EQ(Pixels(*up), (std::vector<std::uint8_t>{0, 50, 100, 150, 200}));

  // Reducing 5 -> 3: weights 64, 128, 64 around centres 0, 2, 4; below 0 the index mirrors
  // to 1, past the end 5 mirrors to 4 (the edge pixel itself).
  auto down = row({0, 40, 80, 120, 160});
  down->Resample(3, 1, rfTriangle);
  EXPECT_EQ(Pixels(*down), (std::vector<std::uint8_t>{20, 80, 150}));

  // Weights x 256 round halves to even: 2 -> 513 puts target column 1 at 1/512, where the
  // triangle gives 255.5 -> 256 and 0.5 -> 0, so the second pixel has no say.
  auto ties = row({0, 255});
  ties->Resample(513, 1, rfTriangle);
  const std::vector<std::uint8_t> t = Pixels(*ties);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[2], 1);  // weights 255 and 1: 255 / 256 rounds to 1
  EXPECT_EQ(t[512], 255);

  // 16-bit samples: the same weights on words
  TVXBitmap words(3, 1, vx16g);
  const std::uint16_t w3[3] = {0, 20000, 40000};
  std::memcpy(words.Scanline(0), w3, sizeof w3);
  words.Resample(5, 1, rfTriangle);
  std::uint16_t w5[5];
  std::memcpy(w5, words.Scanline(0), sizeof w5);
  EXPECT_EQ(std::vector<std::uint16_t>(w5, w5 + 5), (std::vector<std::uint16_t>{0, 10000, 20000, 30000, 40000}));

  // Lanczos rings past the range; results are clamped, not wrapped.
  auto step = row({0, 0, 0, 255, 255, 255});
  step->Resample(21, 1, rfLanczos3);
  const std::vector<std::uint8_t> s = Pixels(*step);
  EXPECT_EQ(s.front(), 0);
  EXPECT_EQ(s.back(), 255);
  for (std::size_t i = 1; i < s.size(); ++i) EXPECT_GE(s[i] + 40, s[i - 1]) << "no wrap-around at " << i;
}

TEST(ResampleFiltered, OtherFormatsBecomeRgb) {
  TVXBitmap p(4, 4, vx8p, 3.0);
  p.SetPalette(3, TRGB{10, 20, 30});
  p.Resample(2, 2, rfMitchell);
  EXPECT_EQ(p.PixelFormat(), vx24RGB);
  EXPECT_EQ(PixelBytes(p, 1, 1), (std::vector<std::uint8_t>{10, 20, 30}));

  TVXBitmap one(8, 8, vx1g, 1.0);
  one.Resample(3, 3, rfLanczos3);
  EXPECT_EQ(one.PixelFormat(), vx24RGB);
  EXPECT_EQ(PixelBytes(one, 2, 2), (std::vector<std::uint8_t>{255, 255, 255}));

  TVXBitmap rgba(6, 6, vx32RGB, 0.0);
  rgba.Resample(3, 3, rfTriangle);
  EXPECT_EQ(rgba.PixelFormat(), vx24RGB);
}

TEST(ResampleInterpolation, FormatsKeptOrFallBack) {
  struct Case { TVXPixelFormat pf; TResampleFilter f; TVXPixelFormat result; } cases[] = {
      {vx8g, rfBilinear, vx8g},     {vx24RGB, rfBilinear, vx24RGB}, {vx32RGB, rfBicubic, vx32RGB},
      {vx16g, rfBicubic, vx16g},    {vx48RGB, rfBilinear, vx48RGB}, {vx24RGB, rfFastLinear, vx24RGB},
      {vx8p, rfBilinear, vx24RGB},  // not a format of the fast routines: default filter
      {vxCMYK, rfBicubic, vx24RGB}, {vx32f, rfFastLinear, vx24RGB},
      {vx24RGB, rfProjectBW, vx24RGB},  // projections serve 1-bit images only
  };
  for (const Case& c : cases) {
    for (bool enlarge : {false, true}) {
      TVXBitmap b(20, 14, c.pf, 0.0);
      for (int y = 0; y < 14; ++y) {
        std::uint8_t* r = b.Scanline(y);
        if (c.pf == vx32f) {
          const float half = 0.5f;
          for (int x = 0; x < 20; ++x) std::memcpy(r + 4 * x, &half, 4);
        } else {
          std::memset(r, 0x5A, std::size_t(b.RowLen()));
        }
      }
      std::vector<std::uint8_t> flat;
      {
        TVXBitmap copy;
        copy.Assign(&b);
        copy.SetPixelFormat(c.result);
        flat = PixelBytes(copy, 0, 0);
      }
      b.Resample(enlarge ? 45 : 7, enlarge ? 33 : 5, c.f);
      ASSERT_EQ(b.PixelFormat(), c.result) << "format " << c.pf << " filter " << c.f;
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
          ASSERT_EQ(PixelBytes(b, x, y), flat) << "format " << c.pf << " filter " << c.f << " at " << x << "," << y;
    }
  }
  // Real blends: pixel centres at 0, 0.25, 0.75 and 1 of the way between the two pixels.
  TVXBitmap g(2, 1, vx8g);
  g.Scanline(0)[0] = 0;
  g.Scanline(0)[1] = 200;
  g.Resample(4, 1, rfBilinear);
  EXPECT_EQ(Pixels(g), (std::vector<std::uint8_t>{0, 50, 150, 200}));
  TVXBitmap rgb48(2, 1, vx48RGB);
  const std::uint16_t px[6] = {0, 1000, 60000, 60000, 1000, 0};
  std::memcpy(rgb48.Scanline(0), px, sizeof px);
  rgb48.Resample(4, 1, rfBilinear);
  std::uint16_t got[12];
  std::memcpy(got, rgb48.Scanline(0), sizeof got);
  EXPECT_EQ(std::vector<std::uint16_t>(got, got + 12),
            (std::vector<std::uint16_t>{0, 1000, 60000, 15000, 1000, 45000, 45000, 1000, 15000, 60000, 1000, 0}));
}

TEST(ResampleOneBit, ProjectionsKeepThinLines) {
  // a white 12 x 12 image with a one-pixel black vertical line, and its inverse
  for (bool keepBlack : {true, false}) {
    TVXBitmap b(12, 12, vx1g, keepBlack ? 1.0 : 0.0);
    for (int y = 0; y < 12; ++y) SetBit(b, 5, y, !keepBlack);
    b.Resample(4, 4, keepBlack ? rfProjectBW : rfProjectWB);
    ASSERT_EQ(b.PixelFormat(), vx1g);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Bit(b, x, y), x == 1 ? !keepBlack : keepBlack) << "keepBlack " << keepBlack << " at " << x << "," << y;
  }
  // unfiltered sampling misses the line (columns 0, 3, 6, 9)
  TVXBitmap n(12, 12, vx1g, 1.0);
  for (int y = 0; y < 12; ++y) SetBit(n, 5, y, false);
  n.Resample(4, 4, rfNone);
  EXPECT_EQ(Pixels(n), std::vector<std::uint8_t>(16, 1));
}

TEST(ResampleProgress, ValuesFollowTheFormulas) {
  // nearest sampling: after row r, Trunc(r * 100 / (dh + 0.5)); dh = 4
  TVXBitmap a(8, 8, vx24RGB, 0.0);
  std::vector<int> got;
  a.OnProgress = [&](TObject* sender, int per) {
    EXPECT_EQ(sender, &a);
    got.push_back(per);
  };
  a.Resample(4, 4, rfNone);
  EXPECT_EQ(got, (std::vector<int>{0, 22, 44, 66}));

  // filtered: over H + dh rows, Trunc(rows done * 100 / (H + dh + 0.5)); H = 3, dh = 2
  TVXBitmap b(5, 3, vx24RGB, 0.0);
  got.clear();
  b.OnProgress = [&](TObject*, int per) { got.push_back(per); };
  b.Resample(4, 2, rfLanczos3);
  EXPECT_EQ(got, (std::vector<int>{18, 36, 54, 72, 90}));

  // repeated values are passed on once
  TVXBitmap c(10, 1000, vx8g, 0.0);
  got.clear();
  c.OnProgress = [&](TObject*, int per) { got.push_back(per); };
  c.Resample(10, 700, rfNone);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[std::size_t(i)], i);
}

// The horizontal pass may run on several workers: the pixels and the progress values must
// be those of a one-thread run.
TEST(ResampleThreads, SameBytesAndProgressAsOneThread) {
  SettingsGuard guard;
  struct Case { TVXPixelFormat pf; int W, H, dw, dh; TResampleFilter f; } cases[] = {
      {vx24RGB, 301, 203, 120, 77, rfLanczos3}, {vx24RGB, 150, 97, 311, 205, rfMitchell},
      {vx8g, 257, 131, 100, 50, rfBSpline},     {vx16g, 200, 150, 333, 99, rfBell},
      {vx24RGB, 40, 3, 20, 2, rfTriangle},  // fewer rows than workers
  };
  for (const Case& c : cases) {
    TVXBitmap src(c.W, c.H, c.pf);
    FillPattern(src);
    std::vector<std::uint8_t> pixels[2];
    std::vector<int> progress[2];
    for (int run = 0; run < 2; ++run) {
      VXGlobalSettings().ImageProcThreadsMinSize = 0;
      VXGlobalSettings().ImageProcMaxThreads = run == 0 ? 1 : 7;
      TVXBitmap b;
      b.Assign(&src);
      b.OnProgress = [&](TObject*, int per) { progress[run].push_back(per); };
      b.Resample(c.dw, c.dh, c.f);
      pixels[run] = Pixels(b);
    }
    EXPECT_EQ(pixels[0], pixels[1]) << "format " << c.pf << " filter " << c.f;
    EXPECT_EQ(progress[0], progress[1]) << "format " << c.pf << " filter " << c.f;
    EXPECT_FALSE(progress[0].empty());
  }
}

TEST(ResampleThreads, FailingProgressHandlerLeavesTheImage) {
  SettingsGuard guard;
  VXGlobalSettings().ImageProcThreadsMinSize = 0;
  VXGlobalSettings().ImageProcMaxThreads = 4;
  TVXBitmap b(400, 300, vx24RGB);
  FillSmooth(b);
  const std::vector<std::uint8_t> before = Pixels(b);
  b.OnProgress = [](TObject*, int per) {
    if (per > 10) throw std::runtime_error("stop");
  };
  EXPECT_THROW(b.Resample(100, 70, rfLanczos3), std::runtime_error);
  EXPECT_EQ(b.Width(), 400);
  EXPECT_EQ(Pixels(b), before);
}

// Every routine reads a file-backed source (whose row pointers last until the next call)
// or a platform bitmap into the same result as a source in memory.
TEST(ResampleStorage, FileAndPlatformSourcesGiveTheSameResult) {
  SettingsGuard guard;
  const TResampleFilter filters[] = {rfNone, rfLanczos3, rfBilinear, rfBicubic, rfTriangle};
  for (TResampleFilter f : filters) {
    for (bool enlarge : {false, true}) {
      const int dw = enlarge ? 130 : 31, dh = enlarge ? 90 : 20;
      VXGlobalSettings().DefMinFileSize = -1;
      TVXBitmap mem(83, 61, vx24RGB);
      ASSERT_EQ(mem.Location(), vxMemory);
      FillSmooth(mem);
      VXGlobalSettings().DefMinFileSize = 0;
      TVXBitmap file;
      file.SetMinFileSize(0);
      file.Assign(&mem);
      ASSERT_EQ(file.Location(), vxFile);
      VXGlobalSettings().DefMinFileSize = -1;
      TVXBitmap platform;
      platform.Assign(&mem);
      platform.Canvas();  // moves the pixels into a platform bitmap
      ASSERT_EQ(platform.Location(), vxTBitmap);
      mem.Resample(dw, dh, f);
      file.Resample(dw, dh, f);
      platform.Resample(dw, dh, f);
      EXPECT_EQ(Pixels(file), Pixels(mem)) << "filter " << f << (enlarge ? " enlarging" : " reducing");
      EXPECT_EQ(Pixels(platform), Pixels(mem)) << "filter " << f << (enlarge ? " enlarging" : " reducing");
    }
  }
  // 1-bit projection from a file-backed source
  VXGlobalSettings().DefMinFileSize = -1;
  TVXBitmap mem(50, 40, vx1g);
  FillPattern(mem);
  VXGlobalSettings().DefMinFileSize = 0;
  TVXBitmap file;
  file.SetMinFileSize(0);
  file.Assign(&mem);
  ASSERT_EQ(file.Location(), vxFile);
  mem.Resample(13, 9, rfProjectWB);
  file.Resample(13, 9, rfProjectWB);
  EXPECT_EQ(Pixels(file), Pixels(mem));
}

TEST(ResampleThreads, WorkerCount) {
  SettingsGuard guard;
  VXGlobalSettings().ImageProcThreadsMinSize = 65536;
  VXGlobalSettings().ImageProcMaxThreads = 4;
  // The processors are counted as the oneTBB pool counts them: an arena of two threads (as a
  // narrower affinity mask or quota gives) means two, whatever the machine has.
  const int cores = tbb::this_task_arena::max_concurrency();
  TVXBitmap small(255, 257, vx24RGB);  // 65535 pixels: below the threshold
  EXPECT_EQ(vxresample::ResampleThreadsCount(small), 1);
  TVXBitmap big(256, 256, vx24RGB);
  EXPECT_EQ(vxresample::ResampleThreadsCount(big), std::min(4, cores));
  VXGlobalSettings().ImageProcMaxThreads = 1000;
  EXPECT_EQ(vxresample::ResampleThreadsCount(big), cores);
  tbb::task_arena two(2);
  two.execute([&] { EXPECT_EQ(vxresample::ResampleThreadsCount(big), 2); });
  VXGlobalSettings().DefMinFileSize = 0;
  TVXBitmap file(256, 256, vx24RGB);
  ASSERT_EQ(file.Location(), vxFile);
  EXPECT_EQ(vxresample::ResampleThreadsCount(file), 1);
}

TEST(ResampleFiltered, PlatformFiltersUseTheMatchingKernel) {
  const std::pair<TResampleFilter, TResampleFilter> pairs[] = {
      {rfWICNearestNeighbor, rfNearest}, {rfWICLinear, rfLinear}, {rfWICCubic, rfMitchell},
      {rfWICFant, rfTriangle}, {rfWICCubicHQ, rfLanczos3}};
  TVXBitmap src(23, 17, vx8g);
  FillPattern(src);
  for (auto [platform, kernel] : pairs) {
    TVXBitmap a, b;
    a.Assign(&src);
    b.Assign(&src);
    a.Resample(9, 7, platform);
    b.Resample(9, 7, kernel);
    EXPECT_EQ(Pixels(a), Pixels(b)) << "filter " << platform;
  }
}

// No storage for the target: the resampling fails and says so, and the image stays as it was.
TEST(ResampleStorage, NoStorageForTheTargetFailsAndKeepsTheImage) {
  SettingsGuard guard;
  TVXBitmap b(64, 48, vx24RGB);
  FillSmooth(b);
  const std::vector<std::uint8_t> before = Pixels(b);
  VXGlobalSettings().MaxMemoryBlock = 1;
  VXGlobalSettings().AutoLocateOnDisk = false;
  for (TResampleFilter f : {rfNone, rfLanczos3, rfBicubic}) {
    try {
      b.Resample(300, 200, f);
      ADD_FAILURE() << "filter " << f << ": no failure";
    } catch (const EOutOfMemory& e) {
      EXPECT_NE(std::string(e.what()).find("Cannot resample the image to 300 x 200: Not enough memory for an image of 300 x 200"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(b.Width(), 64) << "filter " << f;
    EXPECT_EQ(Pixels(b), before) << "filter " << f;
  }
}

// A stop requested before a report below 100 ends the resampling there, the image as it was.
TEST(ResampleStop, AStopRequestEndsTheResamplingAndKeepsTheImage) {
  TVXBitmap b(64, 48, vx24RGB);
  FillSmooth(b);
  const std::vector<std::uint8_t> before = Pixels(b);
  TVXStopToken stop;
  b.StopToken = &stop;
  for (TResampleFilter f : {rfNone, rfLanczos3}) {
    int reports = 0;
    b.OnProgress = [&](TObject*, int) {
      ++reports;
      stop.Request();
    };
    EXPECT_THROW(b.Resample(300, 200, f), EVXStopped) << "filter " << f;
    EXPECT_EQ(reports, 1) << "filter " << f;
    EXPECT_EQ(b.Width(), 64) << "filter " << f;
    EXPECT_EQ(Pixels(b), before) << "filter " << f;
    stop.Reset();
  }
  b.OnProgress = nullptr;
  b.Resample(300, 200, rfLanczos3);
  EXPECT_EQ(b.Width(), 300);
}
