// Filter benchmarks on a 6000 x 4000 vx24RGB photograph: brightness, contrast and tint through
// the processing component, beside a plain copy of every row of the same image (the floor a
// one-pass filter can hope for), and the soft shadow of a 612 x 452 thumbnail card. Every
// figure is seconds per megapixel (s_per_MP); the /threads:1 runs are limited to one thread.
//
// The image is read from the binary PPM named by VX_BENCH_PPM (bench/proc_compare.sh makes
// one from a photograph); without it a smooth, noisy synthetic photograph is used. With
// VX_BENCH_WRITE_PPM set, the program writes the image it would use there and exits.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/vistrelproc.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr std::int64_t kInMemory = std::int64_t(1) << 50;  // minimum file size that keeps a bitmap in memory

using vxbench::ReadPpm;
using vxbench::WritePpm;

// Smooth tonal gradients, a few soft blobs of colour and fine sensor-like noise.
void FillPhotoLike(TVXBitmap& bmp) {
  bmp.Allocate(kWidth, kHeight, vx24RGB);
  std::uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 24) % 13) - 6;
  };
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* d = bmp.Scanline(y);
    const double fy = double(y) / kHeight;
    for (int x = 0; x < kWidth; ++x) {
      const double fx = double(x) / kWidth;
      const double sky = 0.5 + 0.5 * std::sin(3.1 * fx + 1.7 * fy);
      const double blob = std::exp(-((fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4)) * 12);
      const int base[3] = {int(40 + 150 * sky * (1 - fy)), int(60 + 120 * fy + 50 * blob), int(30 + 200 * blob)};
      for (int c = 0; c < 3; ++c) d[3 * x + c] = std::uint8_t(std::clamp(base[c] + noise(), 0, 255));
    }
  }
}

struct Source {
  TVXBitmap image;
  std::string origin;
};

Source& Photo() {
  static std::unique_ptr<Source> src = [] {
    auto s = std::make_unique<Source>();
    s->image.SetMinFileSize(kInMemory);
    const char* path = std::getenv("VX_BENCH_PPM");
    if (path && *path && ReadPpm(path, s->image)) {
      s->origin = "photograph";
    } else {
      FillPhotoLike(s->image);
      s->origin = "synthetic";
    }
    return s;
  }();
  return *src;
}

// A private working copy of the photograph, as a filter job has.
TVXBitmap& Work() {
  static std::unique_ptr<TVXBitmap> work = [] {
    auto w = std::make_unique<TVXBitmap>();
    w->SetMinFileSize(kInMemory);
    w->Assign(&Photo().image);
    return w;
  }();
  return *work;
}

void SetCounters(benchmark::State& state, TVXBitmap& bmp) {
  vxbench::SetMegapixelCounters(state, bmp);
  state.SetLabel(Photo().origin);
}

// range(0): 0 for every thread of the pool, otherwise the thread limit.
std::unique_ptr<tbb::global_control> Threads(benchmark::State& state) {
  if (state.range(0) == 0) return nullptr;
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               std::size_t(state.range(0)));
}

void BM_RowCopy(benchmark::State& state) {
  TVXBitmap& src = Photo().image;
  TVXBitmap& dst = Work();
  const std::size_t bytes = std::size_t(src.Width()) * 3;
  for (auto _ : state) {
    for (int y = 0; y < src.Height(); ++y) std::memcpy(dst.Scanline(y), src.Scanline(y), bytes);
    benchmark::ClobberMemory();
  }
  SetCounters(state, src);
}

template <class Filter>
void RunFilter(benchmark::State& state, Filter&& filter) {
  auto limit = Threads(state);
  TVXBitmap& bmp = Work();
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  int progressCalls = 0;
  proc->OnProgress = [&](TObject*, int) { ++progressCalls; };
  int i = 0;
  for (auto _ : state) {
    filter(*proc, i++);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(progressCalls);
  SetCounters(state, bmp);
}

void BM_Brightness(benchmark::State& state) {
  // Alternating signs keep the image from saturating over the iterations.
  RunFilter(state, [](TVistrelProc& p, int i) {
    const int v = i % 2 ? -30 : 30;
    p.IntensityRGBAll(v, v, v);
  });
}

void BM_Contrast(benchmark::State& state) {
  RunFilter(state, [](TVistrelProc& p, int i) { p.Contrast(i % 2 ? -9 : 10); });
}

void BM_Tint(benchmark::State& state) {
  RunFilter(state, [](TVistrelProc& p, int) { p.AdjustTint(40); });
}

// Tint of a 640 x 480 card, the size every preview works on: the per-call set-up counts here.
void BM_TintCard(benchmark::State& state) {
  auto limit = Threads(state);
  TVXBitmap card(640, 480, vx24RGB, -1);
  card.SetMinFileSize(kInMemory);
  Photo().image.CopyRectTo(&card, 1000, 1000, 0, 0, 640, 480);
  auto proc = TVistrelProc::CreateFromBitmap(&card);
  for (auto _ : state) {
    proc->AdjustTint(40);
    benchmark::ClobberMemory();
  }
  SetCounters(state, card);
  state.SetLabel("640 x 480 card");
}

// The thumbnail card's shadow: radius 4, offset 4 bottom right, grown to 640 x 480.
void BM_SoftShadowCard(benchmark::State& state) {
  auto limit = Threads(state);
  TVXBitmap card(612, 452, vx24RGB, -1);
  Photo().image.CopyRectTo(&card, 1000, 1000, 0, 0, 612, 452);
  TVXBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&card);
    state.ResumeTiming();
    auto proc = TVistrelProc::CreateFromBitmap(&work);
    proc->AddSoftShadow(4, 4, vxspBottomRight, true, clBlack, 100, 128);
    benchmark::DoNotOptimize(work.AlphaChannelOpt());
  }
  SetCounters(state, card);
  state.SetLabel("612 x 452 card");
}

BENCHMARK(BM_RowCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Brightness)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Contrast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TintCard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftShadowCard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* out = std::getenv("VX_BENCH_WRITE_PPM"); out && *out) {
    if (!WritePpm(out, Photo().image)) {
      std::fprintf(stderr, "cannot write %s\n", out);
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
