// TVXBitmap::Resample: resolves the target size, picks the routine for the filter and the
// pixel format, and moves the new pixels (and the resampled alpha plane) into the bitmap.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "suite/bitmap/poolthreads.h"

#include "suite/bitmap/resample_core.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/bitmap/vxxHelperFunctions.h"

namespace vxresample {

int ResampleThreadsCount(TVXBitmap& src) {
  if (src.Location() == vxFile || !src.RowsAreStable()) return 1;
  const TVXGlobalSettings& g = VXGlobalSettings();
  if (std::int64_t(src.Width()) * src.Height() < g.ImageProcThreadsMinSize) return 1;
  // The processors this process may use, as the oneTBB pool counts them (affinity mask,
  // cgroup quota, a global thread limit).
  const int cores = VXPoolThreads();
  return std::max(1, std::min(g.ImageProcMaxThreads, cores));
}

namespace {

enum class Route { Unfiltered, Kernel, Bilinear, Bicubic, Projection };

struct Plan {
  Route route = Route::Unfiltered;
  TResampleFilter kernel = rfNone;  // for Route::Kernel
  bool keepBlack = false;           // for Route::Projection
  TVXPixelFormat dstFormat = vxNull;
};

// The platform scalers' interpolations, mapped onto the nearest kernel of the filtered path.
TResampleFilter PlatformKernel(TResampleFilter f) {
  switch (f) {
    case rfWICNearestNeighbor: return rfNearest;
    case rfWICLinear: return rfLinear;
    case rfWICCubic: return rfMitchell;
    case rfWICFant: return rfTriangle;
    default: return rfLanczos3;  // rfWICCubicHQ
  }
}

Plan PlanFor(TVXPixelFormat pf, TResampleFilter f, bool isFallback = false) {
  Plan p;
  p.dstFormat = pf;
  auto fallback = [&]() {
    TResampleFilter d = VXGlobalSettings().DefaultResampleFilter;
    // A default that would fall back again is replaced by the fast linear routine.
    if (isFallback || d == rfBilinear || d == rfBicubic || d == rfProjectBW || d == rfProjectWB)
      d = rfFastLinear;
    return PlanFor(pf, d, true);
  };
  if (f >= rfWICNearestNeighbor && f <= rfWICCubicHQ) f = PlatformKernel(f);

  switch (f) {
    case rfNone:
      p.route = Route::Unfiltered;
      return p;
    case rfFastLinear:
      p.route = Route::Bilinear;
      if (!InterpolationSupports(pf)) p.dstFormat = vx24RGB;
      return p;
    case rfBilinear:
    case rfBicubic:
      if (!InterpolationSupports(pf)) return fallback();
      p.route = f == rfBilinear ? Route::Bilinear : Route::Bicubic;
      return p;
    case rfProjectBW:
    case rfProjectWB:
      if (pf != vx1g) return fallback();
      p.route = Route::Projection;
      p.keepBlack = f == rfProjectBW;
      return p;
    default:
      if (f < rfTriangle || f > rfLinear) f = rfTriangle;  // not a known code
      p.route = Route::Kernel;
      p.kernel = f;
      if (pf != vx8g && pf != vx16g) p.dstFormat = vx24RGB;
      return p;
  }
}

[[noreturn]] void ThrowNoStorage(int w, int h, const std::string& why) {
  throw EOutOfMemory("Cannot resample the image to " + std::to_string(w) + " x " + std::to_string(h) + ": " +
                     (why.empty() ? std::string("not enough memory") : why));
}

// Fills dst (allocated here) with src resampled to w x h. Throws EOutOfMemory when the target
// storage or the work buffers could not be had; src is left as it was.
void ResampleImage(TVXBitmap& src, TVXBitmap& dst, int w, int h, TResampleFilter filter,
                   ProgressSink& progress) {
  const Plan plan = PlanFor(src.PixelFormat(), filter);
  TVXBitmap* from = &src;
  TVXBitmap converted;
  if (plan.dstFormat != src.PixelFormat()) {
    converted.SetMinFileSize(src.MinFileSize());
    converted.AssignImage(&src);
    converted.SetBlackValue(src.BlackValue());
    converted.SetWhiteValue(src.WhiteValue());
    converted.SetPixelFormat(plan.dstFormat);
    if (converted.PixelFormat() != plan.dstFormat || converted.IsEmpty()) ThrowNoStorage(w, h, converted.StorageFailure());
    from = &converted;
  }
  dst.SetMinFileSize(src.MinFileSize());
  if (!dst.Allocate(w, h, plan.dstFormat) || dst.IsEmpty()) ThrowNoStorage(w, h, dst.StorageFailure());

  try {
    // The source read-only and the target write-only for the time of the route: no needless
    // reads of target rows or write-backs of source rows. Putting the target's access back
    // writes its last row, so a full temporary file fails the resampling here.
    TVXAccessScope readFrom(*from, TVXDataAccessSet{vxdRead}), writeTo(dst, TVXDataAccessSet{vxdWrite});
    switch (plan.route) {
      case Route::Unfiltered: ResampleUnfiltered(*from, dst, progress); break;
      case Route::Kernel: ResampleFiltered(*from, dst, plan.kernel, progress); break;
      case Route::Bilinear: ResampleBilinear(*from, dst, progress); break;
      case Route::Bicubic: ResampleBicubic(*from, dst, progress); break;
      case Route::Projection: ResampleProjection(*from, dst, plan.keepBlack, progress); break;
    }
    writeTo.Restore();
    readFrom.Restore();
  } catch (const std::bad_alloc&) {
    ThrowNoStorage(w, h, "not enough memory for the work buffers of the resampling");
  }
}

}  // namespace
}  // namespace vxresample

void TVXBitmap::Resample(int newWidth, int newHeight, TResampleFilter filterType, bool maintainAspectRatio,
                         bool shrinkOnly) {
  using namespace vxresample;
  if (IsEmpty()) return;
  const int W = Width(), H = Height();
  if (newWidth == W && newHeight == H) return;

  int w = newWidth, h = newHeight;
  ResolveResampleSize(w, h, W, H, maintainAspectRatio);
  if (w < 1 || h < 1) return;  // both sizes negative: not a request we can serve

  const bool wanted = !shrinkOnly || (w < W && h < H);
  // A target of the current size would copy the pixels unchanged: nothing to move.
  if (wanted && (w != W || h != H)) {
    ProgressSink progress{this, &OnProgress, StopToken};
    // Both planes are made before either replaces the image's: a resampling that cannot get its
    // memory fails (EOutOfMemory) with the image as it was.
    TVXBitmap target;
    ResampleImage(*this, target, w, h, filterType, progress);

    std::unique_ptr<TVXBitmap> alpha;
    if (TVXBitmap* plane = AlphaChannelOpt()) {
      alpha = std::make_unique<TVXBitmap>();
      ProgressSink silent;
      ResampleImage(*plane, *alpha, w, h, filterType, silent);
      alpha->SetFull(plane->Full());
    }
    SwitchStorage(target);
    if (alpha) ReplaceAlphaChannel(std::move(alpha));
  }
  Changed();
}

void TVXBitmap::Resample(double scaleBy, TResampleFilter filterType) {
  if (IsEmpty() || scaleBy == 0 || !std::isfinite(scaleBy)) return;
  auto scaled = [scaleBy](int size) {
    const double v = std::nearbyint(double(size) * scaleBy);
    return int(std::clamp(v, double(INT_MIN), double(INT_MAX)));
  };
  Resample(scaled(Width()), scaled(Height()), filterType, false, false);
}
