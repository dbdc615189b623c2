#pragma once
// Local brightness adaptation modelled on the retina.
//
// The luma, framed by 8 black columns on the left and 8 black rows at the bottom, passes twice
// through a compressive stage that divides each value by its neighbourhood average (a
// recursive Gaussian blur of Young, van Vliet and van Ginkel with the boundary conditions of
// Triggs and Sdika, plus a global offset), at sigma 3 and then 1.5. The colours are rescaled to
// follow the adapted luma, passed through a gamma curve and (de)saturated.
#include <array>
#include <cstdint>

#include "suite/bitmap/vxxBitmaps.h"

// Recursive blur record for one sigma, double precision.
struct TAutoEnhance3Blur {
  double q = 0, a1 = 0, a2 = 0, a3 = 0, S = 0;
  std::array<std::array<double, 3>, 3> M{};  // boundary matrix
};
TAutoEnhance3Blur AutoEnhance3BlurRecord(double sigma);

// round(255 (i / 255) ^ (1 / gamma)) for i = 0..255, clamped to 0..255.
std::array<std::uint8_t, 256> AutoEnhance3GammaTable(double gamma);

// Width of the black frame added on the left and at the bottom while the filter runs.
constexpr int kAutoEnhance3Border = 8;

// Blurs a W x H plane src into dst (both W x H floats, rows adjacent): the horizontal pass,
// then the vertical pass with m added to every output value. Used by the filter and its tests.
void AutoEnhance3BlurPlane(const float* src, float* dst, int W, int H, const TAutoEnhance3Blur& b, double m);

// The whole filter on a vx24RGB bitmap. Gamma not above 0 raises EVXException
// "Invalid Gamma value" before any change. Only colour bytes change; the alpha plane is kept.
void AutoImageEnhance3Core(TVXBitmap& bmp, double Gamma, int Saturation, const TVXProgressEvent& OnProgress,
                           TObject* Sender);
