#pragma once
// How a codec is called: the reader, the writer and the header reader of a format.
//
//   void Read(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress);
//   void Write(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress);
//   void ReadHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress);
//
// Reader: reads one image from s, starting at s's current position (which need not be 0),
// into bmp (Allocate it in a pixel format of the bitmap; an alpha plane through
// bmp.AlphaChannel()), and fills params.Width, Height, BitsPerSample, SamplesPerPixel, DpiX,
// DpiY, ImageCount and its own group (multi-image formats read params.ImageIndex, or their
// own <FMT>_ImageIndex). The IO has already called params.ResetInfo() and set
// *progress.Aborting to false.
// Header reader: fills params exactly as the reader would, without decoding the pixels. bmp
// comes empty and stays empty, but takes the pixel format (SetPixelFormat on an empty bitmap
// allocates nothing) and the colour profile the reader would give it. It fails where the
// file's structure is broken or its header claims more than its data can hold; whether the
// image fits in memory is the reader's question, not the header's.
// Writer: writes bmp to s (positioned at the start of an empty stream) with the options of
// its group in params. It must not change bmp's pixels or pixel format (convert a copy when
// needed, VXWritableSource in format.h); it may read params.BitsPerSample/SamplesPerPixel for
// the depth to write.
//
// All: on failure (corrupt, truncated or unsupported data, or an encoder error) call
// CodecFail(progress, reason) and return; never throw through a C library's frames and never
// throw for bad data. Check CodecAborted(progress) between rows: when it turns true (the user
// aborted, or a stop was requested through the record's stop token) stop at once. Report progress with CodecProgress / CodecRowProgress below (whole
// percentages 0..100; they return false when aborting). The IO reports the final 100 itself
// when the operation ends, so a codec's own report of 100 is not passed on. Exceptions of
// the stream (EFileError) may pass through; the IO lets them reach its caller.
//
// The functions are named in the format's declaration (format.h), which formats.h explains.
#include <cstdint>
#include <string>

#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/progress.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/vxstream.h"

using TVXCodecReadProc = void (*)(TStream& Stream, TVXBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
using TVXCodecWriteProc = void (*)(TStream& Stream, TVXBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
using TVXCodecHeaderProc = void (*)(TStream& Stream, TVXBitmap& Header, TIOParams& Params, TProgressRec& Progress);

// Called by a save to a named file before the writer runs, for a format whose options follow
// the target's name (HEIF: a name ending in .avif is written as AV1).
using TVXCodecNameProc = void (*)(const std::string& FileName, TIOParams& Params);

// ---- helpers every decoder uses before allocating

// Largest width or height a decoder accepts.
constexpr std::int64_t VX_MAX_IMAGE_DIMENSION = 1 << 18;

// Largest pixel buffer (bytes) a decoder may ask for: the physical memory plus what the
// temporary-file storage can take, capped at 64 GiB; tests may lower it.
std::int64_t VXMaxImageBytes();
void SetVXMaxImageBytes(std::int64_t bytes);  // <= 0 restores the default

// True when a w x h image of bitsPerPixel bits fits the caps above (overflow-checked). When
// it does not and why is given, *why says so in plain words.
bool VXImageSizeAllowed(std::int64_t w, std::int64_t h, int bitsPerPixel, std::string* why = nullptr);
// True when w x h is a size a header may claim: both above 0 and at most the largest
// dimension. (Whether it fits in memory is VXImageSizeAllowed's question.)
bool VXImageDimensionsValid(std::int64_t w, std::int64_t h, std::string* why = nullptr);
// Whether compressed data of dataBytes bytes can plausibly hold `pixels` pixels: small images
// always, larger ones only up to 2048 pixels per byte of data. Keeps a tiny corrupt file from
// asking for a huge bitmap.
bool VXCompressedSizePlausible(std::int64_t pixels, std::int64_t dataBytes, std::string* why = nullptr);

// Marks the operation failed, with the reason in plain words ("the file ends before the image
// does") when there is one; the first reason given during a call is the one the IO reports.
// Returns false so a decoder can "return CodecFail(p, ...);" in bool helpers.
inline bool CodecFail(TProgressRec& p, const std::string& reason = {}) { return p.Fail(TVXFailure::Failed, reason); }
// The one reason every reader gives for data that stops short (a cut download, a copy that
// did not finish), whatever its format and wherever the cut falls.
inline constexpr const char* kVXFileEndsEarly = "the file ends before its image data does";
inline bool CodecFailEndsEarly(TProgressRec& p) { return CodecFail(p, kVXFileEndsEarly); }
// Fails the call; when the reader ran out of data on the way (so the check that refused saw
// the zeros past the end) the reason is that the file ends early.
inline bool CodecFail(TProgressRec& p, const TVXReader& r) { return CodecFail(p, r.Eof() ? kVXFileEndsEarly : ""); }
// The checks above, failing the call with their reason when they refuse.
inline bool VXImageSizeAllowed(TProgressRec& p, std::int64_t w, std::int64_t h, int bitsPerPixel) {
  std::string why;
  return VXImageSizeAllowed(w, h, bitsPerPixel, &why) || CodecFail(p, why);
}
inline bool VXImageDimensionsValid(TProgressRec& p, std::int64_t w, std::int64_t h) {
  std::string why;
  return VXImageDimensionsValid(w, h, &why) || CodecFail(p, why);
}
inline bool VXCompressedSizePlausible(TProgressRec& p, std::int64_t pixels, std::int64_t dataBytes) {
  std::string why;
  return VXCompressedSizePlausible(pixels, dataBytes, &why) || CodecFail(p, why);
}
// Whether the call is to stop: it failed, the user aborted or a stop was requested.
inline bool CodecAborted(const TProgressRec& p) { return p.Stopping(); }
// Reports a percentage only when it changed since the last report (the last value is kept
// in p.val, which the IO sets to -1 before calling a codec) and tells whether to continue.
inline bool CodecProgress(TProgressRec& p, int per) { return ProgressRecReport(p, per, p.val); }
// The same for row `row` of `rows` (0..100 over the rows).
inline bool CodecRowProgress(TProgressRec& p, std::int64_t row, std::int64_t rows) {
  return CodecProgress(p, rows > 0 ? int(row * 100 / rows) : 100);
}
