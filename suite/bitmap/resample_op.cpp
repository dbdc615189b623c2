/*
 * Describes a resample's arguments as a parameter table and works out the resulting size from
 * numbers alone, reading W and H in the table's order.
 */
#include "suite/bitmap/resample_op.h"

#include <algorithm>
#include <limits>

#include "suite/bitmap/vxxHelperFunctions.h"

namespace {

// The filters by name, in the order of TResampleFilter.
constexpr std::string_view kFilterNames[] = {"none",    "triangle", "hermite", "bell",  "bspline",
                                             "lanczos3", "mitchell", "nearest", "linear"};

constexpr TVXParam kParams[] = {
    {"W", true, -1, 100000, false, kVXParamRequired},
    {"H", true, -1, 100000, false, kVXParamRequired},
    VXEnumParam("FILTER", kFilterNames, 0),
};

// Clamping comes first because converting a double beyond int's range is undefined; the fraction
// is then dropped, so 99.9 gives 99.
int ClampSide(double v) {
  return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

}  // namespace

std::span<const TVXParam> VXResampleParams() { return kParams; }

void VXResampleResultSize(double& w, double& h, std::span<const double> args) {
  // args must hold at least two values; FILTER is not read.
  int nw = ClampSide(args[0]), nh = ClampSide(args[1]);
  ResolveResampleSize(nw, nh, ClampSide(w), ClampSide(h), false);
  w = nw;
  h = nh;
}
