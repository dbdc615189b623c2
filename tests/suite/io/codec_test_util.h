#pragma once
// Helpers of the codec tests: calling one codec on a memory buffer, noise images, pixel
// comparison and finding a program on the PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "suite/io/formats.h"

namespace iotest {

// The progress record of one codec call; keeps every percentage reported.
struct Codec {
  bool aborting = false;
  TProgressRec rec;
  std::vector<int> progress;
  Codec() {
    InitProgressRec(nullptr, &aborting, rec, [this](TObject*, int per) { progress.push_back(per); });
    rec.val = -1;
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
};

// Decodes data with the codec of type; false when the codec failed.
// With why, the reason the codec gave for its failure.
inline bool Read(TIOFileType type, const std::vector<std::uint8_t>& data, TVXBitmap& bmp, TIOParams& p,
                 std::string* why = nullptr) {
  Codec c;
  TBorrowedMemoryStream s(data.data(), data.size());
  FindCodec(type)->Read(s, bmp, p, c.rec);
  if (why) *why = c.rec.Reason;
  return !c.aborting;
}

// Encodes bmp with the codec of type; a failure is a test failure.
inline std::vector<std::uint8_t> Write(TIOFileType type, TVXBitmap& bmp, TIOParams& p) {
  Codec c;
  TMemoryStream s;
  FindCodec(type)->Write(s, bmp, p, c.rec);
  EXPECT_FALSE(c.aborting);
  return s.Data();
}

// Every buffer of cases fails to decode with the codec of type.
inline void ExpectReadsFail(TIOFileType type, const std::vector<std::vector<std::uint8_t>>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    TVXBitmap b;
    TIOParams q;
    EXPECT_FALSE(Read(type, cases[i], b, q));
  }
}

// Allocates w x h of pf and puts noise from seed in every byte of the rows (the padding bits
// of 1-bit rows stay clear). The palette is the caller's.
inline void NoiseRows(TVXBitmap& bmp, int w, int h, TVXPixelFormat pf, std::uint32_t seed) {
  bmp.Allocate(w, h, pf);
  const int bytes = (w * PixelFormatBits(pf) + 7) / 8;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = bmp.Scanline(y);
    for (int i = 0; i < bytes; ++i) p[i] = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    if (pf == vx1g && w % 8) p[bytes - 1] &= std::uint8_t(0xFF << (8 - w % 8));
  }
}

// Same pixel format, size and row bytes; with alphaToo also the same alpha plane or none.
inline void ExpectSameRows(TVXBitmap& a, TVXBitmap& b, bool alphaToo = false) {
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  const int bytes = (a.Width() * PixelFormatBits(a.PixelFormat()) + 7) / 8;
  for (int y = 0; y < a.Height(); ++y) {
    // a's row is copied first: with a bitmap in a temporary file only the latest row pointer is valid
    std::vector<std::uint8_t> ra(a.Scanline(y), a.Scanline(y) + bytes);
    ASSERT_EQ(std::memcmp(ra.data(), b.Scanline(y), std::size_t(bytes)), 0) << "row " << y;
  }
  if (!alphaToo) return;
  ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
  if (a.HasAlphaChannel()) ExpectSameRows(*a.AlphaChannel(), *b.AlphaChannel(), true);
}

// The largest difference of two bytes at the same place of the rows (whole-byte formats).
inline int MaxByteDiff(TVXBitmap& a, TVXBitmap& b) {
  const int bytes = a.Width() * PixelFormatBits(a.PixelFormat()) / 8;
  int m = 0;
  for (int y = 0; y < a.Height(); ++y) {
    std::vector<std::uint8_t> ra(a.Scanline(y), a.Scanline(y) + bytes);
    const std::uint8_t* rb = b.Scanline(y);
    for (int i = 0; i < bytes; ++i) m = std::max(m, std::abs(ra[std::size_t(i)] - rb[i]));
  }
  return m;
}

// A program on the PATH, or empty.
inline std::string Tool(const char* name) {
  std::string out;
  if (FILE* f = popen((std::string("command -v ") + name + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace iotest
