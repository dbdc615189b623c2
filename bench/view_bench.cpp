// Main-thread costs of the image view and the thumbnail card on a 6000 x 4000 photo-sized
// image: building the card, and a full repaint of the image fitted in a 991 x 552 view.
// Peers in the same run: the repaint of a small image in the same view (the repaint must
// not depend on the image size), Qt's own unfiltered scaled draw of the same large image,
// and Qt's fast scaling of the large image to the card size; the repaint of the same large
// image with a wide-gamut colour profile against the one without.
//
// Run with QT_QPA_PLATFORM=offscreen (set here when unset).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <lcms2.h>
#include <tbb/global_control.h>

#include "bench/bench_util.h"
#include "bench/bench_qt.h"
#include "suite/view/vistrelview.h"
#include "suite/view/vxxHelperFunctions_view.h"

namespace {

constexpr int kW = 6000, kH = 4000;

TVXBitmap& LargeImage() {
  static TVXBitmap* b = [] {
    auto* bmp = new TVXBitmap();
    vxbench::FillPattern(*bmp, kW, kH);
    return bmp;
  }();
  return *b;
}

// Megapixels handled per call, and the throughput in megapixels per second (wall clock).
void SetMegapixels(benchmark::State& state, double mp) {
  state.counters["MP"] = mp;
  state.counters["MP/s"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildThumbnailCard(benchmark::State& state) {
  TVXBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&LargeImage());
    state.ResumeTiming();
    BuildThumbnailCard(&work, 640, 480, true, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
    benchmark::DoNotOptimize(work.Width());
  }
  SetMegapixels(state, double(kW) * kH / 1e6);
}
BENCHMARK(BM_BuildThumbnailCard)->Unit(benchmark::kMillisecond)->UseRealTime();

// The card's two main steps on their own: the unfiltered resample of the large image to the
// fitted size, and the soft shadow on the fitted image.
void BM_CardResampleStep(benchmark::State& state) {
  TVXBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&LargeImage());
    state.ResumeTiming();
    work.Resample(612, 408, rfNone, false, false);
  }
  SetMegapixels(state, double(kW) * kH / 1e6);
}
BENCHMARK(BM_CardResampleStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CardSoftShadowStep(benchmark::State& state) {
  TVXBitmap fitted;
  fitted.Assign(&LargeImage());
  fitted.Resample(612, 408, rfNone, false, false);
  TVXBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&fitted);
    state.ResumeTiming();
    AddSoftShadowToBitmap(&work, 4, 4, clWhite, vxspBottomRight, clBlack);
  }
  SetMegapixels(state, 612.0 * 408.0 / 1e6);
}
BENCHMARK(BM_CardSoftShadowStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: Qt's unfiltered scaling of the same image to the card's image size.
void BM_QtScaleToCardSize(benchmark::State& state) {
  QImage src(kW, kH, QImage::Format_RGB888);
  TVXBitmap& b = LargeImage();
  for (int y = 0; y < kH; ++y) {
    const std::uint8_t* s = b.Scanline(y);
    std::uint8_t* d = src.scanLine(y);
    for (int x = 0; x < kW; ++x) {
      d[3 * x] = s[3 * x + 2];
      d[3 * x + 1] = s[3 * x + 1];
      d[3 * x + 2] = s[3 * x];
    }
  }
  for (auto _ : state) {
    QImage r = src.scaled(612, 408, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    benchmark::DoNotOptimize(r.constBits());
  }
  SetMegapixels(state, double(kW) * kH / 1e6);
}
BENCHMARK(BM_QtScaleToCardSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full repaint: the layout pass marks the back buffer stale, the paint renders it and
// copies it to the window.
// An Adobe RGB-like profile (gamma 2.2, wide green) made with Little CMS.
TVXColorProfile WideProfile() {
  const cmsCIExyY white{0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE prim{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* c = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* cs[3] = {c, c, c};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &prim, cs);
  cmsFreeToneCurve(c);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<std::uint8_t> bytes(n);
  cmsSaveProfileToMem(h, bytes.data(), &n);
  cmsCloseProfile(h);
  return TVXColorProfile::FromICC(bytes);
}

// A view as the application's full view is, with an image fitted in it.
void SetUpFitted(TVistrelView& view, int w, int h, bool fileRows, bool profiled) {
  view.SetBorderStyle(bsNone);
  view.SetScrollBars(ssNone);
  view.resize(991, 552);
  view.show();
  QApplication::processEvents();
  if (w == kW && h == kH) {
    view.Assign(&LargeImage());
  } else {
    TVXBitmap small;
    vxbench::FillPattern(small, w, h);
    view.Assign(&small);
  }
  if (fileRows) {
    view.VXBitmap()->SetMinFileSize(0);
    view.VXBitmap()->SetLocation(vxFile);
  }
  if (profiled) view.VXBitmap()->SetColorProfile(WideProfile());
  view.Fit(true, 0);
  QApplication::processEvents();
}

// One repaint of the kind mode names (see BM_RepaintFitted6000x4000); `fitted` is the zoom
// Fit gave, `smaller` the state of mode 4's alternation.
void RepaintStep(TVistrelView& view, int mode, double fitted, bool& smaller) {
  switch (mode) {
    case 0: view.Update(); view.repaint(); break;  // layout, render, copy to the window
    case 1: view.Update(); benchmark::DoNotOptimize(view.BackBuffer().constBits()); break;
    case 2: view.SetZoomFilter(rfNone); benchmark::DoNotOptimize(view.BackBuffer().constBits()); break;
    case 4:  // a new picture every time: the zoom goes between the fitted one and 0.5 % less
      smaller = !smaller;
      view.SetZoom(smaller ? fitted * 0.995 : fitted);
      view.repaint();
      break;
    default: view.Update(); break;
  }
}

void RepaintFitted(benchmark::State& state, int w, int h, bool fileRows = false, bool profiled = false) {
  TVistrelView view;
  SetUpFitted(view, w, h, fileRows, profiled);
  const int mode = int(state.range(0));
  const double fitted = view.Zoom();
  bool smaller = false;
  for (auto _ : state) RepaintStep(view, mode, fitted, smaller);
  state.counters["file_rows"] = view.VXBitmap()->Location() == vxFile ? 1 : 0;
  SetMegapixels(state, 991.0 * 552.0 / 1e6);  // per megapixel of the window
}

void BM_RepaintFitted6000x4000(benchmark::State& state) { RepaintFitted(state, kW, kH); }
// Argument 0: the full repaint; 1: layout and back buffer, without the copy to the window;
// 2: the back buffer alone; 3: the layout pass alone; 4: a zoom change and the full repaint,
// every time another picture (nothing shown before can be kept).
BENCHMARK(BM_RepaintFitted6000x4000)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same image with its rows in a temporary file: rows are read one at a time.
void BM_RepaintFitted6000x4000FileRows(benchmark::State& state) { RepaintFitted(state, kW, kH, true); }
BENCHMARK(BM_RepaintFitted6000x4000FileRows)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same image with an embedded wide-gamut profile: the shown pixels go through the cached
// transform to sRGB. Against the unprofiled repaint above (the view must not feel slower).
void BM_RepaintFitted6000x4000Profiled(benchmark::State& state) { RepaintFitted(state, kW, kH, false, true); }
BENCHMARK(BM_RepaintFitted6000x4000Profiled)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The profiled repaint against the plain one, interleaved step by step so that the load of a
// shared machine falls on both alike: counters plain_ms, profiled_ms (medians) and their
// ratio. Argument 0: the mode as above; 1: threads (0: all the pool has).
void BM_ProfiledAgainstPlain(benchmark::State& state) {
  const int mode = int(state.range(0));
  const int threads = int(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            threads > 0 ? std::size_t(threads) : tbb::global_control::active_value(
                                                                     tbb::global_control::max_allowed_parallelism));
  TVistrelView plain, profiled;
  SetUpFitted(plain, kW, kH, false, false);
  SetUpFitted(profiled, kW, kH, false, true);
  const double fitted = plain.Zoom();
  bool smallerPlain = false, smallerProfiled = false;
  std::vector<double> a, b;
  auto timed = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  bool plainFirst = true;
  for (auto _ : state) {
    auto runPlain = [&] { a.push_back(timed([&] { RepaintStep(plain, mode, fitted, smallerPlain); })); };
    auto runProfiled = [&] { b.push_back(timed([&] { RepaintStep(profiled, mode, fitted, smallerProfiled); })); };
    if (plainFirst) runPlain(), runProfiled();
    else runProfiled(), runPlain();
    plainFirst = !plainFirst;
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double ma = median(a), mb = median(b);
  state.counters["plain_ms"] = ma;
  state.counters["profiled_ms"] = mb;
  state.counters["ratio"] = ma > 0 ? mb / ma : 0;
}
BENCHMARK(BM_ProfiledAgainstPlain)
    ->ArgsProduct({{0, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_RepaintFitted600x400(benchmark::State& state) { RepaintFitted(state, 600, 400); }
BENCHMARK(BM_RepaintFitted600x400)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: QPainter drawing the large image scaled into a 991 x 552 buffer without smoothing.
void BM_QtDrawScaled6000x4000(benchmark::State& state) {
  QImage src(kW, kH, QImage::Format_RGB32);
  src.fill(Qt::gray);
  QImage dst(991, 552, QImage::Format_RGB32);
  const QRect target(81, 0, 828, 552);  // where the fitted view places it
  for (auto _ : state) {
    QPainter p(&dst);
    p.fillRect(dst.rect(), Qt::lightGray);
    p.drawImage(target, src);
    p.end();
    benchmark::DoNotOptimize(dst.constBits());
  }
  SetMegapixels(state, 991.0 * 552.0 / 1e6);
}
BENCHMARK(BM_QtDrawScaled6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithQt(argc, argv); }
