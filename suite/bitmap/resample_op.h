#pragma once
// Resampling declared as an operation, as the filters are: for callers that take operations by
// name and values (the batch tool's "resample=W,H[,FILTER]").
#include <span>
#include <string_view>

#include "suite/bitmap/param.h"

// W and H (-1: that side from the other one and the aspect ratio, 0: that side kept), and
// FILTER, an enumeration of the TResampleFilter values rfNone .. rfLinear (default none).
std::span<const TVXParam> VXResampleParams();

// The size a resample with args (W, H as above) leaves of a w x h image: the rule of
// TVXBitmap::Resample (ResolveResampleSize), without a kept aspect ratio.
void VXResampleResultSize(double& w, double& h, std::span<const double> args);
