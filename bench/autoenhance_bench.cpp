// The three automatic enhancements and one contrast pass with the application's parameters, on
// a 640 x 480 thumbnail card and a 6000 x 4000 photograph-like image, with one thread and with
// all threads. Reports seconds per megapixel ("s/MP").
//
// BM_ComputePeer runs a loop that only computes with the same thread counts, to read the
// speed-ups against what the machine gives in the same run.
//
// Extra modes, each in a fresh process:
//   autoenhance_bench --peak FILTER W H THREADS   runs one filter once and prints the growth of
//                                                 the peak resident size caused by the filter
//                                                 (FILTER: ae1 ae2 ae3 contrast; THREADS 0 = all)
//   autoenhance_bench --time FILTER W H THREADS N prints the best of N wall-clock runs in seconds
//   autoenhance_bench --write-ppm PATH W H        writes the test image as a binary PPM
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "suite/proc/vistrelproc.h"

namespace {

// A photograph-like image: a few octaves of smooth value noise per channel (sky, shapes and
// texture at several scales), some hard edges and a little sensor noise. Deterministic.
void FillPhoto(TVXBitmap& bmp) {
  const int W = bmp.Width(), H = bmp.Height();
  std::mt19937 rng(12345);
  constexpr int kGrid = 64;
  float lattice[3][kGrid][kGrid];
  for (auto& ch : lattice)
    for (auto& row : ch)
      for (float& v : row) v = std::uniform_real_distribution<float>(0, 1)(rng);
  auto smooth = [&](int c, double u, double v) {
    const double gx = u * (kGrid - 1), gy = v * (kGrid - 1);
    const int x0 = std::min(kGrid - 2, int(gx)), y0 = std::min(kGrid - 2, int(gy));
    double fx = gx - x0, fy = gy - y0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const double a = lattice[c][y0][x0] * (1 - fx) + lattice[c][y0][x0 + 1] * fx;
    const double b = lattice[c][y0 + 1][x0] * (1 - fx) + lattice[c][y0 + 1][x0 + 1] * fx;
    return a * (1 - fy) + b * fy;
  };
  std::vector<std::uint32_t> seeds(std::size_t(std::max(1, H)));
  for (auto& s : seeds) s = rng();
  auto frac = [](double t) { return t - std::floor(t); };
  std::vector<std::uint8_t*> rows(std::size_t(std::max(0, H)));
  for (int y = 0; y < H; ++y) rows[std::size_t(y)] = bmp.Scanline(y);
  tbb::parallel_for(0, H, [&](int y) {
    std::minstd_rand noise(seeds[std::size_t(y)]);
    std::uint8_t* p = rows[std::size_t(y)];
    const double v = double(y) / H;
    for (int x = 0; x < W; ++x, p += 3) {
      const double u = double(x) / W;
      // Brightness at three scales, a slowly varying tint, hard-edged shadows, sensor noise.
      double lum = 0.55 * smooth(0, u * 0.25, v * 0.25) + 0.3 * smooth(0, frac(u * 2), frac(v * 2)) +
                   0.15 * smooth(0, frac(u * 9), frac(v * 9));
      if ((x / 700 + y / 500) % 5 == 0) lum *= 0.55;
      const double tint[3] = {0.8 + 0.5 * smooth(1, u * 0.3, v * 0.3), 1.0, 0.8 + 0.5 * smooth(2, u * 0.3, v * 0.3)};
      for (int c = 0; c < 3; ++c) {
        const int val = int(20 + 220 * lum * tint[c] * (0.75 + 0.25 * (1 - v))) + int(noise() % 7) - 3;
        p[c] = std::uint8_t(std::clamp(val, 0, 255));
      }
    }
  });
}

std::unique_ptr<TVXBitmap> MakeImage(int W, int H) {
  auto bmp = std::make_unique<TVXBitmap>(W, H, vx24RGB, 0.0);
  FillPhoto(*bmp);
  return bmp;
}

enum TFilter { fAE1, fAE2, fAE3, fContrast };
const char* const kFilterNames[] = {"ae1", "ae2", "ae3", "contrast"};

// One run of a filter through the component, with the application's parameters.
void Run(TFilter f, TVXBitmap& bmp) {
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  switch (f) {
    case fAE1: proc->AutoImageEnhance1(60, 20, 25, 2); break;
    case fAE2: proc->AutoImageEnhance2(3, 2, 1.8, 200, true); break;
    case fAE3: proc->AutoImageEnhance3(0.35, 80); break;
    case fContrast: proc->Contrast(50); break;
  }
}

std::size_t ThreadLimit(int threads) {
  return threads > 0 ? std::size_t(threads) : std::size_t(tbb::this_task_arena::max_concurrency());
}

struct TImageSize {
  int W, H;
};
const TImageSize kSizes[] = {{640, 480}, {6000, 4000}};

void BM_Filter(benchmark::State& state) {
  const auto f = TFilter(state.range(0));
  const TImageSize sz = kSizes[state.range(1)];
  const int threads = int(state.range(2));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, ThreadLimit(threads));
  static std::unique_ptr<TVXBitmap> source[2];
  if (!source[state.range(1)]) source[state.range(1)] = MakeImage(sz.W, sz.H);
  TVXBitmap work(source[state.range(1)].get());
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(source[state.range(1)].get());
    state.ResumeTiming();
    Run(f, work);
    benchmark::ClobberMemory();
  }
  state.counters["s/MP"] = benchmark::Counter(double(sz.W) * sz.H / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string(kFilterNames[f]) + " " + std::to_string(sz.W) + "x" + std::to_string(sz.H) + " " +
                 (threads == 0 ? "all threads" : std::to_string(threads) + (threads == 1 ? " thread" : " threads")));
}

void Args(benchmark::internal::Benchmark* b) {
  for (int f = 0; f < 4; ++f)
    for (int s = 0; s < 2; ++s)
      for (int t : {1, 2, 4, 8, 0})
        if (s == 1 || t == 1 || t == 0) b->Args({f, s, t});  // the scaling table at full size
}
BENCHMARK(BM_Filter)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();

// A peer that only computes (a few logarithms per value of a 24-megapixel float plane, rows of
// 6000 values per task): its speed-up over one thread is what the machine gives at the moment,
// against which to read the filters' speed-ups measured in the same run.
void BM_ComputePeer(benchmark::State& state) {
  const int threads = int(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, ThreadLimit(threads));
  constexpr std::size_t kValues = 24000000, kRow = 6000;
  static std::vector<float> plane(kValues, 1.5f);
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kValues, kRow), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        float v = plane[i];
        for (int k = 0; k < 4; ++k) v = std::log(v + 2.0f);
        plane[i] = v - 0.5f;
      }
    });
    benchmark::ClobberMemory();
  }
  state.SetLabel(threads == 0 ? "all threads" : std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
}
BENCHMARK(BM_ComputePeer)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int FilterIndex(const char* name) {
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(name, kFilterNames[i]) == 0) return i;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--peak") == 0) {
    const int f = FilterIndex(argv[2]);
    if (f < 0) return 2;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, ThreadLimit(std::atoi(argv[5])));
    auto bmp = MakeImage(std::atoi(argv[3]), std::atoi(argv[4]));
    const long before = MaxRssKiB();
    Run(TFilter(f), *bmp);
    const long after = MaxRssKiB();
    std::printf("%s %sx%s image_rss_MiB=%.1f filter_peak_extra_MiB=%.1f\n", argv[2], argv[3], argv[4], before / 1024.0,
                (after - before) / 1024.0);
    return 0;
  }
  if (argc == 7 && std::strcmp(argv[1], "--time") == 0) {
    const int f = FilterIndex(argv[2]);
    if (f < 0) return 2;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, ThreadLimit(std::atoi(argv[5])));
    auto source = MakeImage(std::atoi(argv[3]), std::atoi(argv[4]));
    TVXBitmap work(source.get());
    double best = 1e30;
    for (int i = 0; i < std::max(1, std::atoi(argv[6])); ++i) {
      work.Assign(source.get());
      const auto t0 = std::chrono::steady_clock::now();
      Run(TFilter(f), work);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("%.4f\n", best);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--write-ppm") == 0) {
    const int W = std::atoi(argv[3]), H = std::atoi(argv[4]);
    auto bmp = MakeImage(W, H);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", W, H);
    std::vector<std::uint8_t> row(std::size_t(W) * 3);
    for (int y = 0; y < H; ++y) {
      const std::uint8_t* p = bmp->Scanline(y);
      for (int x = 0; x < W; ++x) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
      std::fwrite(row.data(), 1, row.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
