#pragma once
// The GIF codec: one frame read by image index, one frame written with a palette of
// BitsPerSample bits (true-colour images are reduced by suite/bitmap/quantize.h).
class TStream;
class TVXBitmap;
struct TIOParams;
struct TProgressRec;

namespace vxgif {

// With headerOnly, the frame's data is skipped: params as a read fills them, the bitmap untouched.
bool Read(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress, bool headerOnly = false);
bool Write(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress);

}  // namespace vxgif
