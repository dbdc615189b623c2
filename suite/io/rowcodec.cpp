/*
 * Finds the format of a file type and passes row-wise reading or writing to the codec's own
 * opener, or gives null when there is none.
 */
#include "suite/io/rowcodec.h"

#include "suite/io/colorio.h"
#include "suite/io/formats.h"

// Rounds up to whole bytes: 10 pixels of 1 bit would take (10 + 7) / 8 = 2. Widening before the
// product avoids int overflow.
std::size_t VXRowBytes(int width, TVXPixelFormat pf) {
  return (std::size_t(width) * std::size_t(PixelFormatBits(pf)) + 7) / 8;
}

// One direction is enough, so opening the other may still give null.
bool VXHasRowInterface(TIOFileType fileType) {
  const TVXFormat* f = FindFormat(fileType);
  return f && (f->OpenRowReader || f->OpenRowWriter);
}

std::unique_ptr<TVXRowReader> VXOpenRowReader(TIOFileType fileType, TStream& stream, TIOParams& params) {
  const TVXFormat* f = FindFormat(fileType);
  return f && f->OpenRowReader ? f->OpenRowReader(stream, params) : nullptr;
}

std::unique_ptr<TVXRowWriter> VXOpenRowWriter(TIOFileType fileType, TStream& stream, int width, int height,
                                              TVXPixelFormat pf, const TVXColorProfile& profile, TIOParams& params) {
  const TVXFormat* f = FindFormat(fileType);
  if (!f || !f->OpenRowWriter) return nullptr;
  // The EXIF block describes the image written, as a whole-image save makes it.
  FitExifToImage(params.EXIF_Data, width, height);
  return f->OpenRowWriter(stream, width, height, pf, profile, params);
}
