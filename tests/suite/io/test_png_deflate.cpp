// The PNG encoder's own compression of the image data: blocks deflated on the pool that must
// make one zlib stream, and large images written through it that read back unchanged.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/png/png_deflate.h"
#include "suite/io/vistrelio.h"

namespace {

// The 16 spare bytes keep the buffer non-empty when nothing is expected, and a stream that decodes
// a little too long comes back with its real length. uncompress sets n to the bytes produced, so
// after the resize a wrong length also fails the caller's comparison.
std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& z, std::size_t expected, int& result) {
  std::vector<std::uint8_t> out(expected + 16);
  uLongf n = uLongf(out.size());
  result = uncompress(out.data(), &n, z.data(), uLong(z.size()));
  out.resize(n);
  return out;
}

TEST(PngBlockDeflate, BlocksMakeOneZlibStreamAtEveryLevelAndSize) {
  // Sizes around the block (64 KiB) and window edges, and several windows; data that repeats
  // across blocks, so that the dictionaries matter.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65535), std::size_t(65536), std::size_t(65537),
                           std::size_t(8 * 65536), std::size_t(16 * 65536 + 17), std::size_t(3000001)}) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t s = 5;
    for (std::size_t i = 0; i < size; ++i) {
      s = s * 1664525u + 1013904223u;
      // Of 4099 bytes the first 2000 follow a pattern of period 251 and the rest are noise. As
      // 4099 does not divide 65536, the runs shift against the block edges.
      data[i] = std::uint8_t(i % 4099 < 2000 ? (i * 31) % 251 : s >> 24);
    }
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, level " << level);
      std::vector<std::uint8_t> z;
      vxpng::TBlockDeflate d(level, [&](const std::uint8_t* p, std::size_t n) {
        z.insert(z.end(), p, p + n);
        return true;
      });
      // Fed in uneven pieces, as rows come.
      for (std::size_t at = 0; at < size;) {
        // A piece has 1 to 70001 bytes, so it can be smaller or larger than a block: the first are
        // 1, 7920 and 5504 if the size allows. For size 0 the loop adds nothing and Finish alone
        // must give a valid stream.
        const std::size_t n = std::min<std::size_t>(size - at, 1 + (at * 7919) % 70001);
        ASSERT_TRUE(d.Add(data.data() + at, n));
        at += n;
      }
      ASSERT_TRUE(d.Finish());
      int result = 0;
      EXPECT_TRUE(Inflate(z, size, result) == data);
      EXPECT_EQ(result, Z_OK) << "inflate checks the header and the Adler-32 trailer";
      // Level 0 stores without compressing, so a smaller result is asked of the other levels only.
      if (level > 0 && size > 65536) {
        EXPECT_LT(z.size(), size);
      }
    }
  }
}

TEST(PngBlockDeflate, AFailingOutputStopsTheStream) {
  std::vector<std::uint8_t> data(20 * 65536, 7);
  int calls = 0;
  // Accepts two calls and refuses from the third on.
  vxpng::TBlockDeflate d(6, [&](const std::uint8_t*, std::size_t) { return ++calls < 3; });
  bool ok = true;
  for (std::size_t at = 0; at < data.size() && ok; at += 4096) ok = d.Add(data.data() + at, 4096);
  // The refusal may show in Add or not before Finish; once Add has failed, Finish is not called.
  EXPECT_FALSE(ok && d.Finish());
}

TEST(PngBlockDeflate, LargeImagesOfEveryDepthReadBackUnchanged) {
  for (TVXPixelFormat pf : {vx24RGB, vx48RGB, vx8g, vx16g, vx1g}) {
    SCOPED_TRACE(pf);
    TVXBitmap bmp(1203, 901, vx24RGB);
    for (int y = 0; y < bmp.Height(); ++y) {
      std::uint8_t* r = bmp.Scanline(y);
      for (int x = 0; x < bmp.Width() * 3; ++x) r[x] = std::uint8_t((x * 13 + y * 7 + (x * y) % 17) & 255);
    }
    if (pf != vx24RGB) bmp.SetPixelFormat(pf);
    TMemoryStream file;
    {
      TVistrelIO io(&bmp);
      io.Params().PNG_Compression = 6;
      io.SaveToStream(file, ioPNG);
      ASSERT_FALSE(io.Aborting()) << io.LastError();
    }
    TVXBitmap back;
    TVistrelIO in(&back);
    file.SetPosition(0);
    ASSERT_TRUE(in.LoadFromStream(file, ioPNG)) << in.LastError();
    ASSERT_EQ(back.PixelFormat(), pf);
    const std::size_t rowBytes = (std::size_t(bmp.Width()) * std::size_t(PixelFormatBits(pf)) + 7) / 8;
    for (int y = 0; y < bmp.Height(); ++y) {
      ASSERT_EQ(std::memcmp(back.Scanline(y), bmp.Scanline(y), rowBytes - 1), 0) << y;
      // A 1-bit row of 1203 pixels takes 151 bytes with 5 bits spare, so the mask is 0xE0 and the
      // padding is not compared. The deeper formats have no spare bits and the mask is 0xFF.
      const int spare = int(rowBytes * 8 - std::size_t(bmp.Width()) * std::size_t(PixelFormatBits(pf)));
      const std::uint8_t mask = std::uint8_t(0xFF << spare);
      ASSERT_EQ(back.Scanline(y)[rowBytes - 1] & mask, bmp.Scanline(y)[rowBytes - 1] & mask) << y;
    }
  }
}

}  // namespace
