// The camera raw codec's glue: TIOParams out, registration. Raw files are read only.
#include <string>

#include "suite/io/codec.h"
#include "suite/io/raw/raw_lib.h"

namespace {

void ReadRAW(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  vxraw::TRawInfo info;
  vxraw::TDevelopOptions options;
  options.halfSize = p.RAW_HalfSize;
  std::string why;
  const bool ok = vxraw::Develop(s, bmp, info, options, progress, why);
  if (info.width > 0) {
    p.Width = p.OriginalWidth = info.width;
    p.Height = p.OriginalHeight = info.height;
    p.BitsPerSample = 16;
    p.SamplesPerPixel = info.colors;
    p.ImageCount = info.shots;
    p.DpiX = p.DpiY = 96;
    // The developed pixels are in the sensor's orientation; the IO turns them upright when
    // asked, as for an EXIF orientation, and the EXIF block carries it for other programs.
    p.Orientation = info.orientation;
    p.EXIF_Data = vxraw::ExifBlock(info);
  }
  if (!ok) CodecFail(progress, why);
}

}  // namespace

// Listed in the format table (formats.cpp).
extern const TVXCodec kRAWCodec = {ioRAW, "Camera raw", ReadRAW, nullptr};
