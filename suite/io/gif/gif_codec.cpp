// Registration of the GIF codec.
#include "suite/io/codec.h"
#include "suite/io/gif/gif_lib.h"

namespace {

void ReadGIF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxgif::Read(s, bmp, params, progress)) CodecFail(progress);
}

void WriteGIF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxgif::Write(s, bmp, params, progress)) CodecFail(progress);
}

}  // namespace

// Listed in the format table (formats.cpp).
extern const TVXCodec kGIFCodec = {ioGIF, "GIF", ReadGIF, WriteGIF};
