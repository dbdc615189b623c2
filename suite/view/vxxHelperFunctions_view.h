#pragma once
// The thumbnail card: an image fitted into a box, outlined by a one-pixel frame and given a
// drop shadow on a background colour, with the room for the shadow taken from the box so
// that the finished card still fits it. The soft shadow runs on a hidden image view.
#include "platform/core/tobject.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/bitmap/vxxHelperFunctions.h"
#include "suite/proc/vistrelproc.h"  // TVXShadowPosition, SoftShadowExtent

// Turns Bitmap, in place, into a card of at most MaxWidth x MaxHeight. ShadowRadius above 0
// gives a soft shadow, else a hard one offset by ShadowOffset. Exceptions of a step reach the
// caller with the bitmap as that step left it.
void BuildThumbnailCard(TVXBitmap* Bitmap, int MaxWidth, int MaxHeight, bool StretchSmall, TResampleFilter Filter,
                        bool DrawFrame, TColor FrameColor, bool AddShadow, int ShadowRadius, int ShadowOffset,
                        TColor ShadowColor, TColor BackgroundColor);
// BuildThumbnailCard in its two halves: the image brought to the card's pixel format and
// fitted size, the part that costs as much as the image is large and may run on any thread;
// then the frame and the shadow on the fitted image.
void FitThumbnailCardImage(TVXBitmap* Bitmap, int MaxWidth, int MaxHeight, bool StretchSmall, TResampleFilter Filter,
                           bool DrawFrame, bool AddShadow, int ShadowRadius, int ShadowOffset);
void FinishThumbnailCard(TVXBitmap* Bitmap, bool DrawFrame, TColor FrameColor, bool AddShadow, int ShadowRadius,
                         int ShadowOffset, TColor ShadowColor, TColor BackgroundColor);

// Gives Bitmap a soft shadow (growing it by SoftShadowExtent on each axis) flattened onto
// BackgroundColor. Works on a hidden view of its own, freed before the function returns,
// also when a step raises. Being a widget, that view needs the GUI thread of a running
// QApplication, so both functions (with a soft shadow) run on the GUI thread only.
void AddSoftShadowToBitmap(TVXBitmap* Bitmap, int Radius, int Offset, TColor BackgroundColor,
                           TVXShadowPosition Position, TColor ShadowColor);
