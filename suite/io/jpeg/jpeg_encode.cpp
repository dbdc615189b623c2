// JPEG encoding through libjpeg, with the same error discipline as jpeg_decode.cpp.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "suite/bitmap/progress.h"
#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/jpeg/jpeg_lib.h"
#include "suite/io/vxstream.h"

namespace vxjpeg {
namespace {

// Encodes rows of pixels as a JPEG written to a stream. Encode drives a TEncoder: Open picks the
// colour spaces and starts the file, WriteRows feeds rows from top to bottom, and Finish flushes
// the end. Each of these enters the library through a small function that sets its own setjmp
// point, to which OnErrorExit jumps back with the message. Compressed bytes collect in a fixed
// buffer that the destination callbacks pass to the stream.
constexpr std::size_t kOutputBufferSize = 65536;

// pub must stay the first member: the library knows only the jpeg_error_mgr, and OnErrorExit casts
// that pointer back to ErrorMgr. DestMgr relies on the same layout.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct DestMgr {
  jpeg_destination_mgr pub;
  TStream* stream;
  JOCTET buffer[kOutputBufferSize];
};

// The library struct points into err and dest of the same object, so an EncodeCtx must not be
// copied or moved once StartC has run.
struct EncodeCtx {
  jpeg_compress_struct c;
  ErrorMgr err;
  DestMgr dest;
  bool created;
  J_COLOR_SPACE inSpace;
  int inComponents;
  J_COLOR_SPACE outSpace;
  bool oneBit;    // vx1g rows expanded into rowBuffer
  JSAMPLE* rowBuffer;
};

// The library requires that error_exit does not return. The text is formatted before the jump,
// while the error code and its parameters are at hand.
[[noreturn]] void OnErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Replaces the library's default, which prints to stderr.
void OnOutputMessage(j_common_ptr) {}

// Writes n bytes; false when the stream failed or took fewer.
bool Put(DestMgr* d, std::size_t n) {
  // The exception ends here and becomes false, so the callers raise the library error only after
  // the handler has been left.
  try {
    return d->stream->Write(d->buffer, std::int64_t(n)) == std::int64_t(n);
  } catch (...) {
    return false;
  }
}

void InitDest(j_compress_ptr c) {
  auto* d = reinterpret_cast<DestMgr*>(c->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutputBufferSize;
}

boolean EmptyOutput(j_compress_ptr c) {
  auto* d = reinterpret_cast<DestMgr*>(c->dest);
  // Writes the whole buffer and ignores free_in_buffer, which by the library's contract need not
  // be accurate in this call.
  if (!Put(d, kOutputBufferSize)) ERREXIT(c, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutputBufferSize;
  // FALSE would mean suspension, with the library expecting to be called again later.
  return TRUE;
}

void TermDest(j_compress_ptr c) {
  auto* d = reinterpret_cast<DestMgr*>(c->dest);
  // Only the used part is left to write: with 65000 bytes free, n is 536. jpeg_finish_compress
  // makes this call, destroying the compressor does not, so without Finish these bytes never reach
  // the stream.
  const std::size_t n = kOutputBufferSize - d->pub.free_in_buffer;
  if (n && !Put(d, n)) ERREXIT(c, JERR_FILE_WRITE);
}

J_DCT_METHOD ToLib(TDctMethod m) {
  switch (m) {
    case TDctMethod::Fast: return JDCT_IFAST;
    case TDctMethod::Float: return JDCT_FLOAT;
    default: return JDCT_ISLOW;
  }
}

bool StartC(EncodeCtx* x, int width, int height, const TEncodeOptions* opt) {
  // The error manager goes in before jpeg_create_compress, which can already fail. The destination
  // goes in after it, because creation clears the rest of the struct.
  x->c.err = jpeg_std_error(&x->err.pub);
  x->err.pub.error_exit = OnErrorExit;
  x->err.pub.output_message = OnOutputMessage;
  x->err.message[0] = 0;
  if (setjmp(x->err.jump)) return false;
  jpeg_create_compress(&x->c);
  x->created = true;
  x->dest.pub.init_destination = InitDest;
  x->dest.pub.empty_output_buffer = EmptyOutput;
  x->dest.pub.term_destination = TermDest;
  x->c.dest = &x->dest.pub;

  x->c.image_width = JDIMENSION(width);
  x->c.image_height = JDIMENSION(height);
  x->c.input_components = x->inComponents;
  x->c.in_color_space = x->inSpace;
  // The defaults depend on in_color_space and overwrite the other parameters, so the input fields
  // come before this call and every option after it.
  jpeg_set_defaults(&x->c);
  jpeg_set_colorspace(&x->c, x->outSpace);
  // Quality 0 becomes 1. TRUE limits the quantisation entries to 255, as baseline JPEG needs.
  jpeg_set_quality(&x->c, std::clamp(opt->quality, 1, 100), TRUE);
  if (x->outSpace == JCS_YCbCr || x->outSpace == JCS_YCCK) {
    // Must follow jpeg_set_colorspace, which resets the factors. For YCbCr the chroma components
    // stay at 1x1, so 2 and 1 here give chroma of half width and full height.
    x->c.comp_info[0].h_samp_factor = std::clamp(opt->hSampling, 1, 2);
    x->c.comp_info[0].v_samp_factor = std::clamp(opt->vSampling, 1, 2);
  }
  x->c.dct_method = ToLib(opt->dct);
  x->c.optimize_coding = opt->optimalHuffman ? TRUE : FALSE;
  x->c.smoothing_factor = std::clamp(opt->smooth, 0, 100);
  x->c.density_unit = UINT8(std::clamp(opt->densityUnit, 0, 2));
  x->c.X_density = UINT16(std::clamp(opt->xDensity, 1, 65535));
  x->c.Y_density = UINT16(std::clamp(opt->yDensity, 1, 65535));
  // The scan script is built from the components and colour space, so those must be final by now.
  if (opt->progressive) jpeg_simple_progression(&x->c);
  jpeg_start_compress(&x->c, TRUE);
  // Markers are accepted only between jpeg_start_compress and the first row.
  for (const TMarker& m : opt->markers) {
    // A marker's 16-bit length counts its own two bytes, leaving 65535 - 2 = 65533 for the
    // payload. A larger one is dropped silently; passing it on would fail the whole file.
    if (m.data.size() > 65533) continue;
    jpeg_write_marker(&x->c, m.code, m.data.data(), unsigned(m.data.size()));
  }
  return true;
}

// Passes up to 16 rows; a 1-bit row is expanded into rowBuffer first (one at a time).
bool WriteC(EncodeCtx* x, JSAMPROW* rows, int count) {
  if (setjmp(x->err.jump)) return false;
  // The result is not needed: the destination never suspends, so rows within the image height are
  // all taken in one call.
  jpeg_write_scanlines(&x->c, rows, JDIMENSION(count));
  return true;
}

bool FinishC(EncodeCtx* x) {
  if (setjmp(x->err.jump)) return false;
  jpeg_finish_compress(&x->c);
  return true;
}

}  // namespace

struct TEncoder::Impl {
  EncodeCtx x{};
  std::vector<JSAMPLE> rowBuffer;
  int width = 0, height = 0;
  std::uint64_t workBytes = 0;
  std::string error;
  // The first error is kept. An empty why stands for the message the library left in err.
  bool Fail(const std::string& why) {
    if (error.empty()) error = why.empty() ? std::string(x.err.message) : why;
    return false;
  }
};

TEncoder::TEncoder() : fImpl(std::make_unique<Impl>()) {}

TEncoder::~TEncoder() {
  // created is still false when Open refused its arguments or creation itself failed, and then
  // there is nothing to destroy.
  if (fImpl->x.created) jpeg_destroy_compress(&fImpl->x.c);
}

bool TEncoder::Open(TStream& stream, int width, int height, TVXPixelFormat pf, const TEncodeOptions& opt) {
  Impl& m = *fImpl;
  EncodeCtx* x = &m.x;
  x->created = false;
  x->dest.stream = &stream;
  x->oneBit = false;
  switch (pf) {
    case vx24RGB:
      x->inSpace = JCS_EXT_BGR;
      x->inComponents = 3;
      x->outSpace = opt.colorSpace == TColorModel::Gray ? JCS_GRAYSCALE
                    : opt.colorSpace == TColorModel::RGB ? JCS_RGB
                                                        : JCS_YCbCr;
      break;
    case vx8g:
    case vx1g:
      x->inSpace = JCS_GRAYSCALE;
      x->inComponents = 1;
      x->outSpace = JCS_GRAYSCALE;
      x->oneBit = pf == vx1g;
      break;
    case vxCMYK:
      x->inSpace = JCS_CMYK;
      x->inComponents = 4;
      // vxCMYK is stored inverted (255 = no ink), as Adobe's JPEGs hold it: written as is.
      x->outSpace = opt.colorSpace == TColorModel::YCCK ? JCS_YCCK : JCS_CMYK;
      break;
    default:
      return m.Fail("Unsupported pixel format");
  }
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return m.Fail("Invalid image size for JPEG");
  m.width = width;
  m.height = height;
  // Allocated here because StartC and WriteC may be left by longjmp. It is not resized later, so
  // the raw pointer in x stays valid.
  m.rowBuffer.resize(std::size_t(width) * std::size_t(x->inComponents));
  x->rowBuffer = m.rowBuffer.data();
  // A progressive or optimised file is written from a whole-image coefficient buffer.
  if (opt.progressive || opt.optimalHuffman)
    m.workBytes = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(x->inComponents) * 2;
  return StartC(x, width, height, &opt) || m.Fail("");
}

bool TEncoder::WriteRows(const std::uint8_t* const* rows, int count) {
  Impl& m = *fImpl;
  EncodeCtx* x = &m.x;
  // 40 rows go out as 16, 16 and 8. 1-bit rows go singly, since rowBuffer is reused for each.
  for (int done = 0; done < count;) {
    JSAMPROW batch[16];
    int n = 1;
    if (!x->oneBit) {
      n = std::min(16, count - done);
      for (int i = 0; i < n; ++i) batch[i] = const_cast<JSAMPROW>(rows[done + i]);
    } else {
      const std::uint8_t* src = rows[done];
      // The leftmost pixel is the top bit: pixel 10 is in byte 1 under mask 0x80 >> 2 = 0x20. A
      // set bit becomes 255, white.
      for (int px = 0; px < m.width; ++px) x->rowBuffer[px] = (src[px >> 3] & (0x80 >> (px & 7))) ? 255 : 0;
      batch[0] = x->rowBuffer;
    }
    if (!WriteC(x, batch, n)) return m.Fail("");
    done += n;
  }
  return true;
}

bool TEncoder::Finish() { return FinishC(&fImpl->x) || fImpl->Fail(""); }

std::uint64_t TEncoder::WorkBytes() const { return fImpl->workBytes; }

const std::string& TEncoder::Error() const { return fImpl->error; }

bool Encode(TStream& stream, TVXBitmap& bitmap, const TEncodeOptions& opt, TProgressRec& progress,
            std::string& error) {
  TEncoder enc;
  bool ok = false, aborted = false;
  try {
    ok = enc.Open(stream, bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), opt);
    if (ok) {
      // The rows come through a cursor; each write passes up to 16 rows of its current block
      // (one converted row for 1-bit).
      const int height = bitmap.Height();
      const int step = bitmap.PixelFormat() == vx1g ? 1 : 16;
      TRowCursor rows(bitmap, TRowUse::Read, 0, height - 1);
      int lastPer = -1, begin = 0, end = 0, first = 0;
      const std::uint8_t* batch[16];
      while (ok && first < height) {
        // A new block is fetched only when the current one is used up. If the cursor ends early,
        // ok stays true, but Finish then fails because the library refuses to end an image with
        // rows missing.
        if (first >= end && !rows.Next(begin, end)) break;
        const int n = std::min(step, end - first);
        for (int i = 0; i < n; ++i) batch[i] = rows.Row(first + i);
        ok = enc.WriteRows(batch, n);
        first += n;
        if (ok && !ProgressRecReport(progress, int(std::int64_t(first) * 100 / height), lastPer)) {
          // An abort leaves no message in the encoder, so the flag supplies the text below.
          aborted = true;
          ok = false;
        }
      }
      if (ok) ok = enc.Finish();
    }
  } catch (const std::exception& e) {
    error = e.what();
    ok = false;
  }
  if (!ok && error.empty()) error = aborted ? "Aborted" : enc.Error();
  return ok;
}

}  // namespace vxjpeg
