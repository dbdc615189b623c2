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
// All: on failure (corrupt, truncated or unsupported data, or an encoder error) set
// *progress.Aborting = true and return; never throw through a C library's frames and never
// throw for bad data. Read *progress.Aborting between rows: when it turns true (the user
// aborted) stop at once. Report progress with CodecProgress / CodecRowProgress below (whole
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

// True when a w x h image of bitsPerPixel bits fits the caps above (overflow-checked).
bool VXImageSizeAllowed(std::int64_t w, std::int64_t h, int bitsPerPixel);
// True when w x h is a size a header may claim: both above 0 and at most the largest
// dimension. (Whether it fits in memory is VXImageSizeAllowed's question.)
bool VXImageDimensionsValid(std::int64_t w, std::int64_t h);

// Why the codec call running on this thread failed, in plain words ("the file ends before the
// image does"); the IO takes it for its LastError when the call fails. The first reason noted
// during a call is kept; an empty reason is ignored.
void NoteCodecFailReason(const std::string& reason);
// (The IO) Returns the reason noted on this thread and clears it.
std::string TakeCodecFailReason();

// Whether compressed data of dataBytes bytes can plausibly hold `pixels` pixels: small images
// always, larger ones only up to 2048 pixels per byte of data. Keeps a tiny corrupt file from
// asking for a huge bitmap.
inline bool VXCompressedSizePlausible(std::int64_t pixels, std::int64_t dataBytes) {
  if (pixels <= (std::int64_t(1) << 24) || (dataBytes > 0 && pixels / 2048 <= dataBytes)) return true;
  NoteCodecFailReason("the header claims " + std::to_string(pixels) + " pixels, more than the file's " +
                      std::to_string(dataBytes) + " bytes of data can hold");
  return false;
}

// Marks the operation failed; returns false so a decoder can "return CodecFail(p);" in bool helpers.
inline bool CodecFail(TProgressRec& p) {
  if (p.Aborting) *p.Aborting = true;
  return false;
}
// The same with the reason (see NoteCodecFailReason).
inline bool CodecFail(TProgressRec& p, const std::string& reason) {
  NoteCodecFailReason(reason);
  return CodecFail(p);
}
inline bool CodecAborted(const TProgressRec& p) { return p.Aborting && *p.Aborting; }
// Reports a percentage only when it changed since the last report (the last value is kept
// in p.val, which the IO sets to -1 before calling a codec) and tells whether to continue.
inline bool CodecProgress(TProgressRec& p, int per) { return ProgressRecReport(p, per, p.val); }
// The same for row `row` of `rows` (0..100 over the rows).
inline bool CodecRowProgress(TProgressRec& p, std::int64_t row, std::int64_t rows) {
  return CodecProgress(p, rows > 0 ? int(row * 100 / rows) : 100);
}
