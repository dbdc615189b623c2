#pragma once
// Helpers of the input/output tests: private folders, synthetic images, pixel comparison,
// running ImageMagick when it is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "suite/io/vistrelio.h"
#include "tests/suite/external_tools.h"

namespace iotest {

namespace fs = std::filesystem;

// A folder of its own under TMPDIR, removed at the end of the test.
class TempDir {
public:
  TempDir() {
    const char* t = std::getenv("TMPDIR");
    fs::path base = t && *t ? fs::path(t) : fs::temp_directory_path();
    std::random_device rd;
    for (;;) {
      path_ = base / ("io-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
      if (fs::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& name, const std::vector<std::uint8_t>& data) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// tests/data, from VX_TEST_DATA or else found from this header's own place in the tree.
inline std::string TestData(const std::string& rel) {
  const char* d = std::getenv("VX_TEST_DATA");
  const fs::path base = d && *d ? fs::path(d) : fs::path(__FILE__).parent_path().parent_path().parent_path() / "data";
  return (base / rel).string();
}

// A file of the source tree (a script the tests run), found from tests/data.
inline std::string SourceFile(const std::string& rel) {
  return (fs::path(TestData("x")).parent_path().parent_path().parent_path() / rel).string();
}

// A photograph of scikit-image's data (python3-skimage) by its file name, or empty.
inline std::string SkimagePhoto(const std::string& name) {
  static const fs::path dir = exttest::PackageDir("python3-skimage", "/skimage/data");
  return dir.empty() || !fs::exists(dir / name) ? std::string() : (dir / name).string();
}

// A w x h image of pf with a deterministic pattern (palette images get a varied palette).
inline void FillPattern(TVXBitmap& b, int w, int h, TVXPixelFormat pf, unsigned seed = 1) {
  ASSERT_TRUE(b.Allocate(w, h, pf));
  std::mt19937 rng(seed);
  if (pf == vx8p)
    for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3 + 1)});
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = b.Scanline(y);
    const std::int64_t n = b.RowLen();
    for (std::int64_t i = 0; i < n; ++i) r[i] = std::uint8_t(((y / 3) * 37 + (i / 5) * 11 + (rng() % 4 == 0 ? rng() : 0)) & 0xFF);
  }
}

// The visible pixel (x, y) as 16-bit r, g, b (any pixel format).
inline std::array<int, 3> Pixel16(TVXBitmap& b, int x, int y) {
  const std::uint8_t* r = b.Scanline(y);
  switch (b.PixelFormat()) {
    case vx1g: { const int v = (r[x >> 3] & (0x80 >> (x & 7))) ? 65535 : 0; return {v, v, v}; }
    case vx8g: { const int v = r[x] * 257; return {v, v, v}; }
    case vx16g: { const int v = reinterpret_cast<const std::uint16_t*>(r)[x]; return {v, v, v}; }
    case vx8p: { const TRGB c = b.GetPalette(r[x]); return {c.r * 257, c.g * 257, c.b * 257}; }
    case vx24RGB: return {r[3 * x + 2] * 257, r[3 * x + 1] * 257, r[3 * x] * 257};
    case vx32RGB: return {r[4 * x + 2] * 257, r[4 * x + 1] * 257, r[4 * x] * 257};
    case vx48RGB: { const auto* p = reinterpret_cast<const TRGB48*>(r) + x; return {p->r, p->g, p->b}; }
    default: return {-1, -1, -1};
  }
}

// Number of pixels whose colour differs by more than tol (in 8-bit units).
inline int CountDiff(TVXBitmap& a, TVXBitmap& b, int tol = 0) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const auto pa = Pixel16(a, x, y), pb = Pixel16(b, x, y);
      for (int c = 0; c < 3; ++c)
        if (std::abs(pa[std::size_t(c)] - pb[std::size_t(c)]) > tol * 257 + 128) { ++n; break; }
    }
  return n;
}

inline int CountAlphaDiff(TVXBitmap& a, TVXBitmap& b) {
  TVXBitmap* aa = a.AlphaChannelOpt();
  TVXBitmap* ba = b.AlphaChannelOpt();
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const int va = aa ? aa->Scanline(y)[x] : 255, vb = ba ? ba->Scanline(y)[x] : 255;
      if (va != vb) ++n;
    }
  return n;
}

inline bool HaveConvert() {
  static const bool have = std::system("convert -version >/dev/null 2>&1") == 0;
  return have;
}

// Runs ImageMagick's convert with the given arguments; true on success.
inline bool Convert(const std::string& args) {
  return std::system(("convert " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Decodes file with ImageMagick into a raw 8-bit RGB buffer (w*h*3); empty on failure.
inline std::vector<std::uint8_t> ConvertToRGB(const std::string& file, const TempDir& dir) {
  const std::string out = dir / "reference.rgb";
  // -auto-orient: ImageMagick keeps Targa rows in file order and only records the origin
  if (!Convert("'" + file + "' -auto-orient -depth 8 rgb:'" + out + "'")) return {};
  return ReadAll(out);
}

// Compares a decoded bitmap to a raw 8-bit RGB buffer; returns the number of differing pixels.
inline int DiffToRGB(TVXBitmap& b, const std::vector<std::uint8_t>& rgb, int tol = 0) {
  if (rgb.size() != std::size_t(b.Width()) * std::size_t(b.Height()) * 3) return -1;
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const auto p = Pixel16(b, x, y);
      const std::size_t o = (std::size_t(y) * std::size_t(b.Width()) + std::size_t(x)) * 3;
      for (int c = 0; c < 3; ++c)
        if (std::abs((p[std::size_t(c)] + 128) / 257 - rgb[o + std::size_t(c)]) > tol) { ++n; break; }
    }
  return n;
}

// How far apart the colour samples of two images of one size are, in 8-bit levels (a count of
// samples for each difference), and the largest difference in 16-bit units.
struct TDiff {
  std::array<std::int64_t, 256> counts{};
  std::int64_t samples = 0;
  int max16 = 0;
  bool sameSize = false;
  double Mean() const {
    double sum = 0;
    for (std::size_t v = 0; v < counts.size(); ++v) sum += double(v) * double(counts[v]);
    return samples ? sum / double(samples) : 1e9;
  }
  int Max() const {
    for (int v = 255; v >= 0; --v)
      if (counts[std::size_t(v)]) return v;
    return sameSize ? 0 : 1 << 30;
  }
  // The fraction of samples more than `levels` apart.
  double Above(int levels) const {
    std::int64_t n = 0;
    for (std::size_t v = std::size_t(levels) + 1; v < counts.size(); ++v) n += counts[v];
    return samples ? double(n) / double(samples) : 1;
  }
};

inline TDiff Difference(TVXBitmap& a, TVXBitmap& b) {
  TDiff d;
  if (a.Width() != b.Width() || a.Height() != b.Height()) return d;
  d.sameSize = true;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const auto pa = Pixel16(a, x, y), pb = Pixel16(b, x, y);
      for (std::size_t c = 0; c < 3; ++c) {
        ++d.counts[std::size_t(std::abs((pa[c] + 128) / 257 - (pb[c] + 128) / 257))];
        d.max16 = std::max(d.max16, std::abs(pa[c] - pb[c]));
      }
    }
  d.samples = std::int64_t(a.Width()) * a.Height() * 3;
  return d;
}

// The same against a raw 8-bit RGB buffer of a's size (as ConvertToRGB gives it).
inline TDiff Difference(TVXBitmap& a, const std::vector<std::uint8_t>& rgb) {
  TDiff d;
  if (rgb.size() != std::size_t(a.Width()) * std::size_t(a.Height()) * 3) return d;
  d.sameSize = true;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const auto p = Pixel16(a, x, y);
      for (std::size_t c = 0; c < 3; ++c)
        ++d.counts[std::size_t(std::abs((p[c] + 128) / 257 - rgb[(std::size_t(y) * std::size_t(a.Width()) + std::size_t(x)) * 3 + c]))];
    }
  d.samples = std::int64_t(a.Width()) * a.Height() * 3;
  return d;
}

// An EXIF block ("Exif\0\0", little-endian TIFF) whose first directory holds one orientation entry.
inline std::vector<std::uint8_t> ExifWithOrientation(int orientation) {
  return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, directory at 8
          1, 0,                                                    // one entry
          0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0,
          0, 0, 0, 0};                                             // no next directory
}

}  // namespace iotest
