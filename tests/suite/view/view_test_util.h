#pragma once
// Shared helpers of the view tests: one QApplication per test program, bitmaps with known
// pixels, and reading back colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <string>

#include "suite/bitmap/vxxBitmaps.h"

inline QApplication*& TestAppPointer() {
  static QApplication* app = nullptr;
  return app;
}

inline QApplication& TestApp() {
  QApplication*& app = TestAppPointer();
  if (!app) {
    // Headless unless the caller chose a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "view_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
  }
  return *app;
}

// The application goes before the program's static objects do (Qt's own included), so that
// its destructor still finds them.
class TQtAppEnvironment : public ::testing::Environment {
public:
  void SetUp() override { TestApp(); }
  void TearDown() override {
    delete TestAppPointer();
    TestAppPointer() = nullptr;
  }
};
inline ::testing::Environment* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtAppEnvironment);

// A vx24RGB bitmap filled with c.
inline void FillBitmap(TVXBitmap& b, int w, int h, TColor c) {
  b.Allocate(w, h, vx24RGB, double(c));
}

// Pixel (x, y) of a vx24RGB bitmap as a TColor.
inline TColor PixelColor(TVXBitmap& b, int x, int y) {
  const std::uint8_t* p = b.Scanline(y) + 3 * x;
  return RGBColor(p[2], p[1], p[0]);
}

inline void SetPixelColor(TVXBitmap& b, int x, int y, TColor c) {
  std::uint8_t* p = b.Scanline(y) + 3 * x;
  p[0] = GetBValue(c);
  p[1] = GetGValue(c);
  p[2] = GetRValue(c);
}

inline TColor ImageColor(const QImage& img, int x, int y) {
  const QRgb q = img.pixel(x, y);
  return RGBColor(qRed(q), qGreen(q), qBlue(q));
}

inline std::filesystem::path TestTempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::filesystem::path(t) : std::filesystem::temp_directory_path();
}

inline int CountFiles(const std::filesystem::path& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}
