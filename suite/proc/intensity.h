#pragma once
// Brightness: a signed offset per channel, clamped to 0..255, applied through byte tables.
// Also holds the table pass that contrast shares.
#include <array>
#include <cstdint>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/rowloop.h"

using TChannelTable = std::array<std::uint8_t, 256>;

// How the table pass computes its percentage after a row, n rows done of a rectangle whose
// last row is lastRow: n * step with step = 100 / (lastRow - top + 0.5) computed first
// (brightness), or n * 100 / (lastRow - top + 0.5) (contrast). The two differ in the last bit
// now and then, which can move a truncated percentage by one.
enum class TTablePassProgress { StepFactor, Quotient };

// Maps byte 2 through red, byte 1 through green and byte 0 through blue for every pixel of the
// rectangle (Right and Bottom exclusive, clipped to the bitmap) of a vx24RGB or vx32RGB bitmap;
// the fourth byte of a vx32RGB pixel is kept. Other formats are left alone. After each row the
// percentage goes to ReportProgress.
void ApplyChannelTables(TVXBitmap& bmp, const TChannelTable& red, const TChannelTable& green,
                        const TChannelTable& blue, const TRect& rect, const TVXProgressEvent& onProgress,
                        TObject* sender, TTablePassProgress progress = TTablePassProgress::StepFactor);

// Adds r, g and b to the red, green and blue samples of the rectangle, clamping to 0..255.
void IntensityRGBCore(TVXBitmap& bmp, int r, int g, int b, const TRect& rect, const TVXProgressEvent& onProgress,
                      TObject* sender);
