#pragma once
// The main() of a benchmark program that needs a QApplication: offscreen unless the
// environment names a platform.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

inline int RunBenchmarksWithQt(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
