/*
 * Connects libtiff to a TStream through callbacks that receive the Handle as their user pointer.
 * Offsets seen by libtiff count from base_, the stream position at construction, so a TIFF may lie
 * inside a larger stream. Exceptions of the stream are caught in the callbacks, as they must not
 * unwind through libtiff's C code. Read shortfalls and libtiff's messages meet in the Handle,
 * where the first error is kept.
 */
#include "suite/io/tiff/tiff_io.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "suite/io/codec.h"
#include "suite/io/decodemem.h"
#include "suite/io/vxstream.h"

namespace vxtiff {
namespace {

Handle* H(thandle_t h) { return static_cast<Handle*>(h); }

// Repeats short reads until n bytes have come or the stream ends; only a real shortfall sets
// ended_, which OnError consults.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  try {
    std::int64_t done = 0;
    while (done < n) {
      const std::int64_t got = H(h)->stream_->Read(static_cast<char*>(buf) + done, n - done);
      if (got <= 0) break;
      done += got;
    }
    if (done < n) H(h)->ended_ = true;
    return tmsize_t(done);
  } catch (...) {
    return -1;
  }
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t n) {
  try {
    return tmsize_t(H(h)->stream_->Write(buf, n));
  } catch (...) {
    return -1;
  }
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  try {
    Handle* x = H(h);
    switch (whence) {
      // With base_ 100, offset 8 seeks to 108 and returns 8.
      case SEEK_SET: return toff_t(x->stream_->Seek(x->base_ + std::int64_t(off), TSeekOrigin::soBeginning) - x->base_);
      case SEEK_CUR: return toff_t(x->stream_->Seek(std::int64_t(off), TSeekOrigin::soCurrent) - x->base_);
      default: return toff_t(x->stream_->Seek(std::int64_t(off), TSeekOrigin::soEnd) - x->base_);
    }
  } catch (...) {
    return toff_t(-1);
  }
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t h) {
  try {
    return toff_t(H(h)->stream_->Size() - H(h)->base_);
  } catch (...) {
    return 0;
  }
}

// Zero means no mapping, so libtiff uses ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled and keeps libtiff from calling its global handler.
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* x = static_cast<Handle*>(user);
  if (x->error_.empty() && x->ended_) {
    x->error_ = kVXFileEndsEarly;  // what libtiff missed was cut off
  } else if (x->error_.empty()) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    x->error_ = std::string(module ? module : "TIFF") + ": " + buf;
  }
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

Handle::Handle(TStream& s, const char* mode) : stream_(&s) {
  base_ = s.Position();
  // Must precede any libtiff call: the bound functions abort the process when the library is
  // absent.
  if (!VXLoadLibTiff(error_)) return;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  // Whatever libtiff allocates for a read (a strip, a tile, a directory's arrays) lives in
  // memory: no single block may exceed the room the decoders have left.
  const std::int64_t cap = mode[0] == 'r' ? VXDecoderMemoryRoom() : VXMaxImageBytes();
  // Even with no room left, 1 MiB stays allowed; the upper bound is 1 TiB.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(std::clamp<std::int64_t>(cap, 1 << 20, std::int64_t(1) << 40)));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, this);
  tif_ = TIFFClientOpenExt("stream", mode, this, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                           UnmapProc, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif_ && error_.empty()) error_ = "Not a TIFF";
}

Handle::~Handle() {
  // For a written file, closing can still write through the callbacks, so the stream must outlive
  // the Handle.
  if (tif_) TIFFClose(tif_);
}

}  // namespace vxtiff
