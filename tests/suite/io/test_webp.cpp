// The WebP codec: lossy and lossless round trips, alpha, and broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/suite/io/codec_test_util.h"

namespace {

using iotest::Codec;

bool Read(const std::vector<std::uint8_t>& data, TVXBitmap& bmp, TIOParams& p) { return iotest::Read(ioWEBP, data, bmp, p); }
std::vector<std::uint8_t> Write(TVXBitmap& bmp, TIOParams& p) { return iotest::Write(ioWEBP, bmp, p); }

// Draws the same picture for the same size, so the lossy and lossless files can be compared by
// length. The XOR in blue adds fine detail to the two ramps.
void Picture(TVXBitmap& bmp, int w, int h) {
  bmp.Allocate(w, h, vx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.SetPixels(x, y, TRGB{std::uint8_t(x * 3), std::uint8_t(y * 3), std::uint8_t((x ^ y) & 0xFF)});
}

TEST(WebP, LosslessAndLossyRoundTrips) {
  TVXBitmap src, back;
  Picture(src, 50, 40);
  // The largest value is 49 * 5 = 245, so the check below can compare with x * 5 without a cast.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) src.AlphaChannel()->Scanline(y)[x] = std::uint8_t(x * 5);
  TIOParams lossless;
  // WebP takes its quality from the JPEG field, and 100 must bring each pixel back exactly.
  lossless.JPEG_Quality = 100;
  TIOParams q;
  ASSERT_TRUE(Read(Write(src, lossless), back, q));
  EXPECT_EQ(q.SamplesPerPixel, 4);
  ASSERT_TRUE(back.HasAlphaChannel());
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      // Column 0 has alpha 0 and its colours must match as well; a WebP encoder may change colours
      // under fully transparent pixels unless told to keep them.
      ASSERT_EQ(back.Pixels(x, y), src.Pixels(x, y));
      ASSERT_EQ(back.AlphaChannel()->Scanline(y)[x], x * 5);
    }

  TVXBitmap opaque;
  Picture(opaque, 50, 40);
  TIOParams lossy;
  lossy.JPEG_Quality = 60;
  const auto small = Write(opaque, lossy);
  EXPECT_LT(small.size(), Write(opaque, lossless).size());
  ASSERT_TRUE(Read(small, back, q));
  EXPECT_EQ(back.Width(), 50);
  EXPECT_EQ(q.SamplesPerPixel, 3);
  // back still held an alpha channel from the first read, so reading an opaque file has to remove
  // it.
  EXPECT_FALSE(back.HasAlphaChannel());
}

using iotest::Tool;

TEST(WebP, FramesOfAnAnimationByImageIndex) {
  const std::string img2webp = Tool("img2webp");
  if (img2webp.empty()) GTEST_SKIP() << "img2webp not installed";
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "vx_webp_frames";
  fs::create_directories(dir);
  TVXBitmap frames[2];
  for (int i = 0; i < 2; ++i) {
    frames[i].Allocate(24, 16, vx24RGB);
    // Blue is 0 in the first frame and 200 in the second, so the frames differ at each pixel. Red
    // wraps in the second: x = 23 gives 460, stored as 204.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) frames[i].SetPixels(x, y, TRGB{std::uint8_t(x * 10 * (i + 1)), std::uint8_t(y * 15), std::uint8_t(i * 200)});
    TIOParams p;
    Codec c;
    // The stream lives for one pass of the loop, so each PNG is closed before img2webp reads it.
    TFileStream s(dir / ("f" + std::to_string(i) + ".png"), TFileMode::fmCreate);
    FindCodec(ioPNG)->Write(s, frames[i], p, c.rec);
  }
  const std::string cmd = img2webp + " -lossless " + (dir / "f0.png").string() + " " + (dir / "f1.png").string() +
                          " -o " + (dir / "anim.webp").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::uint8_t> anim;
  {
    TFileStream s(dir / "anim.webp", TFileMode::fmOpenRead);
    anim.resize(std::size_t(s.Size()));
    s.ReadBuffer(anim.data(), std::int64_t(anim.size()));
  }
  fs::remove_all(dir);
  // Each frame is read into a new bitmap with new parameters, so the second cannot rely on the
  // first having been decoded.
  for (int i = 0; i < 2; ++i) {
    TVXBitmap back;
    TIOParams q;
    q.ImageIndex = i;
    ASSERT_TRUE(Read(anim, back, q));
    EXPECT_EQ(q.ImageCount, 2);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) ASSERT_EQ(back.Pixels(x, y), frames[i].Pixels(x, y)) << i;
  }
  TVXBitmap back;
  TIOParams q;
  // The valid indices are 0 and 1; one past the end must fail and not repeat the last frame.
  q.ImageIndex = 2;
  EXPECT_FALSE(Read(anim, back, q));
}

TEST(WebP, BrokenInputFailsCleanly) {
  TVXBitmap src;
  Picture(src, 30, 30);
  TIOParams p;
  const auto good = Write(src, p);
  std::vector<std::vector<std::uint8_t>> cases;
  cases.push_back({'R', 'I', 'F', 'F'});
  cases.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
  auto bad = good;
  ASSERT_GT(bad.size(), 16u);
  // The RIFF mark, the size and the WEBP mark fill bytes 0 to 11, so this overwrites the name of
  // the first chunk and leaves the container itself intact.
  bad[12] = 'A', bad[13] = 'B', bad[14] = 'C', bad[15] = 'D';  // no image chunk
  cases.push_back(bad);
  iotest::ExpectReadsFail(ioWEBP, cases);
}

}  // namespace
