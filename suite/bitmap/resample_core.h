#pragma once
// Private pieces of the resamplers: the progress sink, the access scope, the float work
// image of the filtered path and the routines that fill a freshly allocated target.
// Every routine here reads src and writes dst, which is already allocated at the target
// size in the format the routine states; neither bitmap is changed otherwise.
#include <cstdint>
#include <memory>
#include <vector>

#include "suite/bitmap/progress.h"
#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"

namespace vxresample {

// Passes a percentage on to the handler only when it differs from the last one passed; a stop
// requested before a report below 100 ends the resampling there (EVXStopped).
struct ProgressSink {
  TObject* Sender = nullptr;
  const TVXProgressEvent* OnProgress = nullptr;  // null or empty: silent
  const TVXStopToken* Stop = nullptr;            // may be null
  int Last = -1;
  void Report(int per) {
    if (per < 100 && Stop && Stop->Requested()) throw EVXStopped();
    if (OnProgress && *OnProgress) ReportProgress(Sender, per, Last, *OnProgress);
  }
};

// Floating-point image of Channels samples per pixel, the intermediate between the
// horizontal and the vertical pass of the filtered path.
class TVXWorkBitmap {
public:
  TVXWorkBitmap(int width, int height, int channels = 3);
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int Channels() const { return fChannels; }
  float* Row(int y) { return fData + std::size_t(y) * std::size_t(fWidth) * std::size_t(fChannels); }
  ~TVXWorkBitmap();
  TVXWorkBitmap(const TVXWorkBitmap&) = delete;
  TVXWorkBitmap& operator=(const TVXWorkBitmap&) = delete;

private:
  int fWidth, fHeight, fChannels;
  std::size_t fBytes;
  float* fData;  // mapped with huge pages (largeblock.h); std::bad_alloc when it cannot be had
};

// One source sample of a target column (or row) and its weight, scaled by 256.
struct TContributor {
  int pixel;
  int weight;
};
// The contributors of one target column (or row); weightSum is the sum of the weights,
// used to normalise (256 when it is 0).
struct TContribList {
  std::vector<TContributor> items;
  int weightSum = 0;
};

// Kernel and support radius of the filtered path, for codes rfTriangle..rfLinear.
double FilterKernel(TResampleFilter filter, double x);
double FilterSupport(TResampleFilter filter);
// Contribution lists for resampling srcSize samples to dstSize with the given kernel.
std::vector<TContribList> BuildContributions(int srcSize, int dstSize, TResampleFilter filter);

// Number of workers for the horizontal pass of a src image.
int ResampleThreadsCount(TVXBitmap& src);

// State shared by the workers of the horizontal pass.
struct TResampleHorizSharedFields {
  int ThreadsCount = 1;
  int DstWidth = 0;
  const std::vector<TContribList>* contrib = nullptr;
  TRowCursor* Src = nullptr;  // the source rows, for reading
  TVXWorkBitmap* Work = nullptr;
  ProgressSink* OnProgress = nullptr;  // reported from the calling thread only
};

// Nearest-pixel sampling by truncation, every pixel format; dst has src's format.
void ResampleUnfiltered(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress);
// Kernel resampling; src and dst are both vx24RGB, both vx8g or both vx16g.
void ResampleFiltered(TVXBitmap& src, TVXBitmap& dst, TResampleFilter filter, ProgressSink& progress);
// Bilinear or bicubic interpolation for vx8g, vx24RGB, vx32RGB, vx16g and vx48RGB; dst has
// src's format.
void ResampleBilinear(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress);
void ResampleBicubic(TVXBitmap& src, TVXBitmap& dst, ProgressSink& progress);
bool InterpolationSupports(TVXPixelFormat pf);
// Box projection of a vx1g image into a vx1g target: a target pixel is black when any source
// pixel it covers is black (keepBlack), or white when any is white (otherwise).
void ResampleProjection(TVXBitmap& src, TVXBitmap& dst, bool keepBlack, ProgressSink& progress);

}  // namespace vxresample
