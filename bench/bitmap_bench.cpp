// Bitmap benchmarks on a 6000 x 4000 vx24RGB image: copying (memory and temporary-file
// storage), a full walk over the rows, nearest resampling to 612 x 452 and Lanczos-3
// resampling to 1500 x 1000 (with 1, 2, 4, 8 and all threads). Each reports seconds per source megapixel (s_per_MP).
//
// The image is read from the binary PPM named by VX_BENCH_PPM (bench/bitmap_compare.sh
// makes one from a photograph); without it a synthetic image of the same size is used.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "bench/bench_util.h"
#include "suite/bitmap/vxxBitmaps.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

using vxbench::ReadPpm;

void FillSynthetic(TVXBitmap& bmp) {
  bmp.Allocate(kWidth, kHeight, vx24RGB);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < kWidth; ++x) {
      d[3 * x] = std::uint8_t((x * 3 + y) & 255);
      d[3 * x + 1] = std::uint8_t(((x / 7) * 40 + (y / 5) * 17) & 255);
      d[3 * x + 2] = std::uint8_t((x ^ y) & 255);
    }
  }
}

struct Images {
  TVXBitmap memory;  // in process memory
  TVXBitmap file;    // the same pixels in a temporary file
  std::string origin;
};

Images& Source() {
  static std::unique_ptr<Images> images = [] {
    auto im = std::make_unique<Images>();
    im->memory.SetMinFileSize(std::int64_t(1) << 50);
    const char* path = std::getenv("VX_BENCH_PPM");
    if (path && *path && ReadPpm(path, im->memory)) {
      im->origin = "photograph";
    } else {
      FillSynthetic(im->memory);
      im->origin = "synthetic";
    }
    im->file.SetMinFileSize(0);
    im->file.Assign(&im->memory);
    return im;
  }();
  return *images;
}

void SetCounters(benchmark::State& state, TVXBitmap& src) {
  vxbench::SetMegapixelCounters(state, src);
  state.SetLabel(Source().origin + (src.Location() == vxFile ? ", file" : ", memory"));
}

TVXBitmap& Pick(int fileBacked) { return fileBacked ? Source().file : Source().memory; }

void BM_Assign(benchmark::State& state) {
  TVXBitmap& src = Pick(int(state.range(0)));
  for (auto _ : state) {
    TVXBitmap dst;
    dst.SetMinFileSize(src.Location() == vxFile ? 0 : std::int64_t(1) << 50);
    dst.Assign(&src);
    benchmark::DoNotOptimize(dst.Scanline(dst.Height() - 1));
  }
  SetCounters(state, src);
}

void BM_ScanlineWalk(benchmark::State& state) {
  TVXBitmap& src = Pick(int(state.range(0)));
  const int h = src.Height();
  const std::int64_t bytes = std::int64_t(src.Width()) * 3;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* r = src.Scanline(y);
      for (std::int64_t i = 0; i < bytes; ++i) sum += r[i];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, src);
}

void ResampleBench(benchmark::State& state, int w, int h, TResampleFilter filter) {
  TVXBitmap& src = Source().memory;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<TVXBitmap>();
    b->SetMinFileSize(std::int64_t(1) << 50);
    b->Assign(&src);
    state.ResumeTiming();
    b->Resample(w, h, filter);
    benchmark::DoNotOptimize(b->Scanline(0));
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
  SetCounters(state, src);
}

void BM_ResampleNone(benchmark::State& state) { ResampleBench(state, 612, 452, rfNone); }
// With at most `threads` threads in the oneTBB pool (0: all), for the scaling table.
void BM_ResampleLanczos3(benchmark::State& state) {
  const int threads = int(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            threads > 0 ? std::size_t(threads) : std::size_t(tbb::this_task_arena::max_concurrency()));
  ResampleBench(state, 1500, 1000, rfLanczos3);
}

}  // namespace

BENCHMARK(BM_Assign)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanlineWalk)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleLanczos3)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
