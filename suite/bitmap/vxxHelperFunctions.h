#pragma once
// Size rules shared by the thumbnail builder and the resamplers (no Qt).

// Fits a W x H image into a BoxWidth x BoxHeight box keeping its aspect ratio.
// CanStretch lets a smaller image grow to the box; Fill makes the image cover the box
// (overflowing it in the other direction) instead of lying inside it.
// Any zero among the four sizes gives 0 x 0.
void FitSizeInBox(int W, int H, int BoxWidth, int BoxHeight, bool CanStretch, bool Fill,
                  int& NewWidth, int& NewHeight);

// Turns a requested resample size (w, h) for a W x H image into the target size, in place:
// 0 keeps the current size in that direction, -1 follows the other direction's aspect ratio,
// other negative values stand for their absolute value, results below 1 become 1.
// With maintainAspectRatio (ignored when w or h is below 1) the target is fitted into w x h.
// A request with both sizes negative is returned unchanged (callers treat it as invalid).
void ResolveResampleSize(int& w, int& h, int W, int H, bool maintainAspectRatio);
