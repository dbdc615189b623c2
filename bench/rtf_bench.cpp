// The rich-text reader on hostile documents of 1, 10 and 100 MB of each kind: one long word,
// a run of \'hh escapes, a run of \par. Two measures:
//  - Shown: the document read into a QTextDocument and laid out at the information window's
//    width, as the window shows it. The document is bounded (kRichTextMaxCharacters,
//    kRichTextMaxParagraphs), so past the bound the time stops growing.
//  - Scanned: the same bytes inside a destination that holds no text, so that the reader has
//    to tokenize every byte: time per MB must stay flat from 1 to 100 MB (linear growth).
// The counter MB/s is the rate over the input bytes.
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "bench/bench_qt.h"
#include "platform/gui/rtf.h"

namespace {

enum Kind { kLongWord, kEscapes, kParagraphs };

QByteArray Body(int kind, qsizetype bytes) {
  static const char* kUnits[] = {"aaaaaaaaaaaaaaaa", "\\'e9\\'e8\\'ea\\'eb", "word\\par "};
  const QByteArray unit(kUnits[kind]);
  QByteArray r;
  r.reserve(bytes + unit.size());
  while (r.size() < bytes) r += unit;
  return r;
}

void Report(benchmark::State& state, qsizetype bytes) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
  state.counters["MB"] = double(bytes) / 1e6;
}

void BM_RtfShown(benchmark::State& state) {
  const QByteArray data = "{\\rtf1\\ansi " + Body(int(state.range(0)), state.range(1) << 20) + "}";
  for (auto _ : state) {
    QTextDocument doc;
    doc.setTextWidth(721);
    ReadRtf(data, doc);
    benchmark::DoNotOptimize(doc.size());  // lays the whole document out
  }
  Report(state, data.size());
}

void BM_RtfScanned(benchmark::State& state) {
  const QByteArray data = "{\\rtf1\\ansi {\\*\\vxnotext " + Body(int(state.range(0)), state.range(1) << 20) + "}end}";
  for (auto _ : state) {
    QTextDocument doc;
    ReadRtf(data, doc);
    benchmark::DoNotOptimize(doc.characterCount());
  }
  Report(state, data.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int kind : {kLongWord, kEscapes, kParagraphs})
    for (int mb : {1, 10, 100}) b->Args({kind, mb});
  b->ArgNames({"kind", "MB"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_RtfShown)->Apply(Sizes);
BENCHMARK(BM_RtfScanned)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithQt(argc, argv); }
