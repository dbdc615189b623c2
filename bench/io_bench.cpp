// Codec benchmarks on a 6000 x 4000 photograph: JPEG load and save (quality 90, the library's
// default settings otherwise: slow integer DCT, 4:2:0, no Huffman optimisation), PNG load
// and save (zlib level 5, no filter) and raw PPM load and save (8 and 16 bits), each from and
// to a file, and the peer of the PPM figures: copying the 8-bit PPM file to another file in
// 1 MiB blocks, as cat does. Loads run into a fresh bitmap
// and into one that already has the size; JPEG load also through TVistrelIO::LoadFromFile.
// Each reports milliseconds per megapixel (ms_per_MP).
//
// VX_BENCH_JPEG and VX_BENCH_PNG name the files to read (bench/io_compare.sh makes them from
// a real photograph); without them a synthetic photograph is encoded first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kMegapixels = kWidth * double(kHeight) / 1e6;

struct Files {
  fs::path jpeg, png, out, dir;
  bool own = false;
  ~Files() {
    if (own) fs::remove_all(dir);
    else fs::remove(out);
  }
};

// Raw 8-bit and 16-bit PPM files of the synthetic picture, in a folder of their own.
struct PpmFiles {
  fs::path dir, ppm8, ppm16, out;
  ~PpmFiles() { fs::remove_all(dir); }
};

bool RunCodec(TIOFileType type, bool read, TStream& s, TVXBitmap& bmp, TIOParams& p) {
  bool aborting = false;
  TProgressRec rec;
  InitProgressRec(nullptr, &aborting, rec, {});
  rec.val = -1;
  const TVXCodec* c = FindCodec(type);
  if (read) c->Read(s, bmp, p, rec);
  else c->Write(s, bmp, p, rec);
  return !aborting;
}

void WriteFile(const fs::path& name, TIOFileType type, TVXBitmap& bmp, TIOParams& p) {
  TFileStream s(name, TFileMode::fmCreate);
  RunCodec(type, false, s, bmp, p);
}

TIOParams SaveParams() {
  TIOParams p;
  p.JPEG_Quality = 90;
  p.PNG_Compression = 5;
  p.PNG_Filter = ioPNG_FILTER_NONE;
  return p;
}

// A smooth picture with fine detail, so that neither codec meets an unusually easy image.
void Synthetic(TVXBitmap& bmp) {
  bmp.Allocate(kWidth, kHeight, vx24RGB);
  std::uint32_t seed = 1;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* r = bmp.Scanline(y);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int n = int(seed >> 28) - 8;
      r[3 * x] = std::uint8_t(std::clamp(int(128 + 90 * std::sin(x * 0.002 + y * 0.001)) + n, 0, 255));
      r[3 * x + 1] = std::uint8_t(std::clamp(int(120 + 80 * std::cos(y * 0.003)) + n, 0, 255));
      r[3 * x + 2] = std::uint8_t(std::clamp(int(100 + 60 * std::sin((x + y) * 0.004)) + n, 0, 255));
    }
  }
}

const Files& TheFiles() {
  static Files f = [] {
    Files r;
    const char* jpeg = std::getenv("VX_BENCH_JPEG");
    const char* png = std::getenv("VX_BENCH_PNG");
    if (jpeg && png) {
      r.jpeg = jpeg;
      r.png = png;
      r.dir = fs::path(jpeg).parent_path();
      r.out = fs::temp_directory_path() / ("vx_io_bench_out_" + std::to_string(::getpid()));
      return r;
    }
    r.own = true;
    r.dir = fs::temp_directory_path() / ("vx_io_bench_" + std::to_string(::getpid()));
    fs::create_directories(r.dir);
    r.jpeg = r.dir / "photo.jpg";
    r.png = r.dir / "photo.png";
    r.out = r.dir / "out";
    TVXBitmap bmp;
    Synthetic(bmp);
    TIOParams p = SaveParams();
    WriteFile(r.jpeg, ioJPEG, bmp, p);
    WriteFile(r.png, ioPNG, bmp, p);
    return r;
  }();
  return f;
}

const PpmFiles& ThePpmFiles() {
  static PpmFiles f = [] {
    PpmFiles r;
    r.dir = fs::temp_directory_path() / ("vx_io_bench_ppm_" + std::to_string(::getpid()));
    fs::create_directories(r.dir);
    r.ppm8 = r.dir / "photo.ppm";
    r.ppm16 = r.dir / "photo16.ppm";
    r.out = r.dir / "out.ppm";
    TVXBitmap bmp;
    Synthetic(bmp);
    TIOParams p;
    p.PXM_Raw = true;
    WriteFile(r.ppm8, ioPXM, bmp, p);
    bmp.SetPixelFormat(vx48RGB);
    WriteFile(r.ppm16, ioPXM, bmp, p);
    return r;
  }();
  return f;
}

void Report(benchmark::State& state) {
  state.counters["ms_per_MP"] = benchmark::Counter(kMegapixels / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

void Load(benchmark::State& state, TIOFileType type, const fs::path& file) {
  for (auto _ : state) {
    TVXBitmap bmp;
    TIOParams p;
    TFileStream s(file, TFileMode::fmOpenRead);
    if (!RunCodec(type, true, s, bmp, p)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bmp.Scanline(0));
  }
  Report(state);
}

// Into a bitmap that already has the picture's size and format (a reload), so that the
// figure holds the decoding without the first touch of fresh memory.
void LoadReuse(benchmark::State& state, TIOFileType type, const fs::path& file) {
  TVXBitmap bmp;
  for (auto _ : state) {
    TIOParams p;
    TFileStream s(file, TFileMode::fmOpenRead);
    if (!RunCodec(type, true, s, bmp, p)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bmp.Scanline(0));
  }
  Report(state);
}

void Save(benchmark::State& state, TIOFileType type, const fs::path& source, const fs::path& out = {}) {
  TVXBitmap bmp;
  TIOParams read;
  {
    TFileStream s(source, TFileMode::fmOpenRead);
    if (!RunCodec(type, true, s, bmp, read)) {
      state.SkipWithError("decode failed");
      return;
    }
  }
  TIOParams p = SaveParams();
  p.PXM_Raw = true;
  for (auto _ : state) {
    TFileStream s(out.empty() ? TheFiles().out : out, TFileMode::fmCreate);
    if (!RunCodec(type, false, s, bmp, p)) state.SkipWithError("encode failed");
  }
  Report(state);
}

void BM_JpegLoad(benchmark::State& state) { Load(state, ioJPEG, TheFiles().jpeg); }
void BM_JpegLoadReuse(benchmark::State& state) { LoadReuse(state, ioJPEG, TheFiles().jpeg); }
void BM_PngLoadReuse(benchmark::State& state) { LoadReuse(state, ioPNG, TheFiles().png); }
void BM_JpegSave(benchmark::State& state) { Save(state, ioJPEG, TheFiles().jpeg); }
void BM_PngLoad(benchmark::State& state) { Load(state, ioPNG, TheFiles().png); }
void BM_PngSave(benchmark::State& state) { Save(state, ioPNG, TheFiles().png); }

void BM_JpegLoadFromFile(benchmark::State& state) {
  for (auto _ : state) {
    TVistrelIO io;
    if (!io.LoadFromFile(TheFiles().jpeg.string(), ioJPEG)) state.SkipWithError("load failed");
  }
  Report(state);
}

void BM_PpmLoad(benchmark::State& state) { Load(state, ioPXM, ThePpmFiles().ppm8); }
void BM_PpmLoadReuse(benchmark::State& state) { LoadReuse(state, ioPXM, ThePpmFiles().ppm8); }
void BM_PpmSave(benchmark::State& state) { Save(state, ioPXM, ThePpmFiles().ppm8, ThePpmFiles().out); }
void BM_Ppm16Load(benchmark::State& state) { Load(state, ioPXM, ThePpmFiles().ppm16); }
void BM_Ppm16Save(benchmark::State& state) { Save(state, ioPXM, ThePpmFiles().ppm16, ThePpmFiles().out); }

// The 8-bit PPM file copied to another file in the same folder in 1 MiB blocks (what cat does).
void BM_PpmFileCopy(benchmark::State& state) {
  std::vector<char> block(std::size_t(1) << 20);
  for (auto _ : state) {
    TFileStream in(ThePpmFiles().ppm8, TFileMode::fmOpenRead);
    TFileStream out(ThePpmFiles().out, TFileMode::fmCreate);
    for (std::int64_t n; (n = in.Read(block.data(), std::int64_t(block.size()))) > 0;) out.WriteBuffer(block.data(), n);
  }
  Report(state);
}

BENCHMARK(BM_JpegLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JpegLoadReuse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PngLoadReuse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JpegSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PngLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PngSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JpegLoadFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PpmFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PpmLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PpmLoadReuse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PpmSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Ppm16Load)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Ppm16Save)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
