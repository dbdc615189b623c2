#pragma once
// Helpers of the benchmarks: binary PPM files to and from vx24RGB bitmaps, and the
// per-megapixel counters every image benchmark reports.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"

namespace vxbench {

// Reads one header number of a PPM, skipping white space and comments.
inline bool ReadPpmNumber(std::istream& in, long& value) {
  int c = in.get();
  while (c != EOF && (std::isspace(c) || c == '#')) {
    if (c == '#')
      while (c != EOF && c != '\n') c = in.get();
    c = in.get();
  }
  if (c == EOF || !std::isdigit(c)) return false;
  value = 0;
  while (c != EOF && std::isdigit(c)) {
    value = value * 10 + (c - '0');
    if (value > 1000000) return false;
    c = in.get();
  }
  return true;  // the single white-space byte after the number is consumed
}

// A binary PPM (P6, 8-bit samples) into a vx24RGB bitmap; false on anything else.
inline bool ReadPpm(const std::string& path, TVXBitmap& bmp) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '6') return false;
  long w = 0, h = 0, maxval = 0;
  if (!ReadPpmNumber(in, w) || !ReadPpmNumber(in, h) || !ReadPpmNumber(in, maxval)) return false;
  if (w < 1 || h < 1 || maxval != 255) return false;
  if (!bmp.Allocate(int(w), int(h), vx24RGB)) return false;
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()))) return false;
    std::uint8_t* d = bmp.Scanline(y);
    for (long x = 0; x < w; ++x) {
      d[3 * x] = row[std::size_t(3 * x + 2)];
      d[3 * x + 1] = row[std::size_t(3 * x + 1)];
      d[3 * x + 2] = row[std::size_t(3 * x)];
    }
  }
  return true;
}

// A vx24RGB bitmap as a binary PPM; false when writing failed.
inline bool WritePpm(const std::string& path, TVXBitmap& bmp) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << bmp.Width() << " " << bmp.Height() << "\n255\n";
  std::vector<std::uint8_t> row(std::size_t(bmp.Width()) * 3);
  for (int y = 0; y < bmp.Height(); ++y) {
    const std::uint8_t* s = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      row[std::size_t(3 * x)] = s[3 * x + 2];
      row[std::size_t(3 * x + 1)] = s[3 * x + 1];
      row[std::size_t(3 * x + 2)] = s[3 * x];
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return bool(out);
}

// A deterministic photo-like pattern: smooth gradients with some texture.
inline void FillPattern(TVXBitmap& b, int w, int h) {
  b.Allocate(w, h, vx24RGB, -1);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 28);
      p[3 * x + 0] = std::uint8_t((x * 255 / w + n) & 0xff);
      p[3 * x + 1] = std::uint8_t((y * 255 / h + n) & 0xff);
      p[3 * x + 2] = std::uint8_t(((x + y) * 127 / (w + h) + n) & 0xff);
    }
  }
}

inline double Megapixels(TVXBitmap& bmp) { return double(bmp.Width()) * double(bmp.Height()) / 1e6; }

// s_per_MP (seconds per megapixel of bmp per iteration) and MP.
inline void SetMegapixelCounters(benchmark::State& state, TVXBitmap& bmp) {
  const double mp = Megapixels(bmp);
  state.counters["s_per_MP"] =
      benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["MP"] = mp;
}

}  // namespace vxbench
