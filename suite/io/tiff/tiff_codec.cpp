// Registration of the TIFF codec.
#include "suite/io/codec.h"
#include "suite/io/tiff/tiff_io.h"

namespace {

void ReadTIFF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxtiff::Read(s, bmp, params, progress)) CodecFail(progress);
}

void WriteTIFF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxtiff::Write(s, bmp, params, progress)) CodecFail(progress);
}

}  // namespace

// Listed in the format table (formats.cpp) and the row codecs' table (rowcodec.cpp).
extern const TVXCodec kTIFFCodec = {ioTIFF, "TIFF", ReadTIFF, WriteTIFF};
extern const TVXRowCodec kTIFFRowCodec = {ioTIFF, vxtiff::OpenRowReader, vxtiff::OpenRowWriter};
