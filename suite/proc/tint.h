#pragma once
// Tint: turns the hue of every pixel by an angle while keeping its luma. A pixel is split into
// luma and the colour differences red - luma and blue - luma; the difference vector is rotated.
#include <optional>

#include "suite/bitmap/vxxBitmaps.h"

// Inclusive per-channel bounds of the colours that the tint leaves untouched.
struct TTintFixedRange {
  TRGB Start, End;
};

// Rotates the colour of every pixel of a vx24RGB bitmap by amount degrees (other formats are
// left alone). Pixels inside fixed, when given, are skipped. After row i the percentage
// trunc(i / Height * 100) goes to ReportProgress.
void AdjustTintCore(TVXBitmap& bmp, int amount, const std::optional<TTintFixedRange>& fixed,
                    const TVXProgressEvent& onProgress, TObject* sender);
