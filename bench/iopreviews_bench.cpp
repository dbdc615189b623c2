// The save options dialog on a 6000 x 4000 photograph: creating the dialog, its first
// activation and its first JPEG preview (encode into memory, decode into the preview view),
// against the peers measured in the same run: the JPEG encode alone and the decode alone,
// with the same options, through the same IO.
//
// The photograph is a real one from the test data packages scaled to 6000 x 4000 (nearest
// pixel), or a synthetic pattern when none is installed. Run with QT_QPA_PLATFORM=offscreen
// (set here when unset).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/bench_util.h"
#include "bench/bench_qt.h"
#include "suite/io/vistrelio.h"
#include "suite/view/iopreviews.h"
#include "suite/view/vistrelview.h"

namespace {

constexpr int kW = 6000, kH = 4000;

TVXBitmap& Photograph() {
  static TVXBitmap* b = [] {
    auto* bmp = new TVXBitmap();
    for (const char* p : {"/usr/share/libjxl-testdata/jxl/flower/flower.png.im_q85_420.jpg",
                          "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"}) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(p, ec)) continue;
      TVistrelIO io(bmp);
      if (io.LoadFromFile(p, true)) break;
    }
    if (bmp->IsEmpty()) {
      vxbench::FillPattern(*bmp, kW, kH);
    } else {
      if (bmp->PixelFormat() != vx24RGB) bmp->SetPixelFormat(vx24RGB);
      bmp->Resample(kW, kH, rfNone);
    }
    return bmp;
  }();
  return *b;
}

void SetMegapixels(benchmark::State& state) {
  const double mp = double(kW) * kH / 1e6;
  state.counters["MP"] = mp;
  state.counters["MP/s"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate);
}

TVistrelView& Host() {
  static TVistrelView* v = [] {
    auto* view = new TVistrelView();
    view->resize(991, 552);
    view->VXBitmap()->Assign(&Photograph());
    view->Update();
    return view;
  }();
  return *v;
}

// The dialog as DoPreviews makes it for the page, activated, so with its first preview.
void OpenDialog(TPreviewParam page) {
  TVistrelIO& io = *Host().IO();
  TVXPreviewsSetup s;
  s.IO = &io;
  s.Params = &io.Params();
  s.Bitmap = Host().VXBitmap();
  s.View = &Host();
  s.PixelFormat = vx24RGB;
  TfIOPreviews d(s);
  d.SetPreviewParams({page});
  d.Activate();
  benchmark::DoNotOptimize(d.vxnPreview->VXBitmap()->Width());
}

void BM_DialogAndFirstJpegPreview(benchmark::State& state) {
  for (auto _ : state) OpenDialog(ppJPEG);
  SetMegapixels(state);
}
BENCHMARK(BM_DialogAndFirstJpegPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the JPEG encode into memory alone, with the dialog's default options.
void BM_JpegEncodeAlone(benchmark::State& state) {
  TVistrelIO io(&Photograph());
  io.Params().FileType = ioJPEG;
  for (auto _ : state) {
    TMemoryStream ms;
    io.SaveToStream(ms, ioJPEG);
    benchmark::DoNotOptimize(ms.Size());
  }
  SetMegapixels(state);
}
BENCHMARK(BM_JpegEncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: decoding that encoding alone.
void BM_JpegDecodeAlone(benchmark::State& state) {
  TVistrelIO enc(&Photograph());
  TMemoryStream ms;
  enc.SaveToStream(ms, ioJPEG);
  TVXBitmap out;
  TVistrelIO dec(&out);
  for (auto _ : state) {
    ms.SetPosition(0);
    benchmark::DoNotOptimize(dec.LoadFromStream(ms, ioJPEG));
  }
  SetMegapixels(state);
}
BENCHMARK(BM_JpegDecodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first JPEG 2000 preview (OpenJPEG's own threads), for the scale of the slowest page.
void BM_DialogAndFirstJ2000Preview(benchmark::State& state) {
  for (auto _ : state) OpenDialog(ppJ2000);
  SetMegapixels(state);
}
BENCHMARK(BM_DialogAndFirstJ2000Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithQt(argc, argv); }
