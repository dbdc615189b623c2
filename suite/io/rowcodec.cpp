#include "suite/io/rowcodec.h"

#include <iterator>

extern const TVXRowCodec kJPEGRowCodec, kPNGRowCodec, kPXMRowCodec, kTIFFRowCodec;

namespace {

const TVXRowCodec* const kRowCodecs[] = {&kJPEGRowCodec, &kPNGRowCodec, &kPXMRowCodec, &kTIFFRowCodec};

}  // namespace

std::size_t VXRowBytes(int width, TVXPixelFormat pf) {
  return (std::size_t(width) * std::size_t(PixelFormatBits(pf)) + 7) / 8;
}

const TVXRowCodec* FindRowCodec(TIOFileType fileType) {
  for (const TVXRowCodec* c : kRowCodecs)
    if (c->FileType == fileType) return c;
  return nullptr;
}

std::unique_ptr<TVXRowReader> VXOpenRowReader(TIOFileType fileType, TStream& stream, TIOParams& params) {
  const TVXRowCodec* c = FindRowCodec(fileType);
  return c && c->OpenReader ? c->OpenReader(stream, params) : nullptr;
}

std::unique_ptr<TVXRowWriter> VXOpenRowWriter(TIOFileType fileType, TStream& stream, int width, int height,
                                              TVXPixelFormat pf, const TVXColorProfile& profile, TIOParams& params) {
  const TVXRowCodec* c = FindRowCodec(fileType);
  return c && c->OpenWriter ? c->OpenWriter(stream, width, height, pf, profile, params) : nullptr;
}
