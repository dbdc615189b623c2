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

// Feeds a bitmap's rows to libjpeg and writes the compressed bytes to a stream. Encode picks the
// colour layout, owns every object with a destructor, and hands plain pointers to EncodeC, which
// makes the library calls. Both share one EncodeCtx, which also carries the error and destination
// managers that the callbacks recover from the library's own pointers. A library error jumps back
// to EncodeC's setjmp, leaving its text in the context for Encode to report. Encode then destroys
// the compressor on success, failure and abort alike.
constexpr std::size_t kOutputBufferSize = 65536;

// pub must stay the first member: OnErrorExit casts the library's jpeg_error_mgr pointer back to
// the whole struct.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// As with ErrorMgr, pub has to come first for the casts in the three destination callbacks. The
// stream is borrowed from Encode's caller.
struct DestMgr {
  jpeg_destination_mgr pub;
  TStream* stream;
  JOCTET buffer[kOutputBufferSize];
};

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

// libjpeg requires that error_exit never return. The text is formatted before the jump, while the
// library's error state is still intact.
[[noreturn]] void OnErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

void OnOutputMessage(j_common_ptr) {}

// Writes n bytes; false when the stream failed or took fewer.
bool Put(DestMgr* d, std::size_t n) {
  // An exception must not unwind through libjpeg's frames, so it becomes false here. The callers
  // raise the library error after this try block has been left, which keeps the longjmp out of it.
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
  // The library calls this when the buffer is full and expects all of it to be written, whatever
  // free_in_buffer says at that moment.
  if (!Put(d, kOutputBufferSize)) ERREXIT(c, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutputBufferSize;
  return TRUE;
}

void TermDest(j_compress_ptr c) {
  auto* d = reinterpret_cast<DestMgr*>(c->dest);
  // Only the used part is left to write: with 65000 bytes still free, n is 536.
  // jpeg_finish_compress triggers this, so an aborted encode never flushes its last partial
  // buffer.
  const std::size_t n = kOutputBufferSize - d->pub.free_in_buffer;
  if (n && !Put(d, n)) ERREXIT(c, JERR_FILE_WRITE);
}

J_DCT_METHOD ToLib(DctMethod m) {
  switch (m) {
    case DctMethod::Fast: return JDCT_IFAST;
    case DctMethod::Float: return JDCT_FLOAT;
    default: return JDCT_ISLOW;
  }
}

// The rows come through a cursor that the caller owns (nothing with a destructor lives here);
// each write passes up to 16 rows of the cursor's current block (one converted row for 1-bit).
bool EncodeC(EncodeCtx* x, TVXBitmap* bmp, TRowCursor* rows, const EncodeOptions* opt, TProgressRec* progress,
             bool* aborted) {
  // jpeg_std_error fills in every handler, so the two overrides have to follow it.
  x->c.err = jpeg_std_error(&x->err.pub);
  x->err.pub.error_exit = OnErrorExit;
  x->err.pub.output_message = OnOutputMessage;
  x->err.message[0] = 0;
  // The jump target is set before jpeg_create_compress because that call can fail too. In that
  // case created is still false and Encode skips the destroy.
  if (setjmp(x->err.jump)) return false;
  jpeg_create_compress(&x->c);
  x->created = true;
  x->dest.pub.init_destination = InitDest;
  x->dest.pub.empty_output_buffer = EmptyOutput;
  x->dest.pub.term_destination = TermDest;
  x->c.dest = &x->dest.pub;

  const int width = bmp->Width(), height = bmp->Height();
  x->c.image_width = JDIMENSION(width);
  x->c.image_height = JDIMENSION(height);
  x->c.input_components = x->inComponents;
  x->c.in_color_space = x->inSpace;
  // The defaults depend on in_color_space, so the input fields are set first. jpeg_set_colorspace
  // then resets the component table, which is why the sampling factors come after it.
  jpeg_set_defaults(&x->c);
  jpeg_set_colorspace(&x->c, x->outSpace);
  jpeg_set_quality(&x->c, std::clamp(opt->quality, 1, 100), TRUE);
  if (x->outSpace == JCS_YCbCr || x->outSpace == JCS_YCCK) {
    // Only component 0 is changed. For YCbCr the chroma components stay at 1x1, so 2 by 1 here
    // gives 4:2:2 and 1 by 1 gives 4:4:4.
    x->c.comp_info[0].h_samp_factor = std::clamp(opt->hSampling, 1, 2);
    x->c.comp_info[0].v_samp_factor = std::clamp(opt->vSampling, 1, 2);
  }
  x->c.dct_method = ToLib(opt->dct);
  x->c.optimize_coding = opt->optimalHuffman ? TRUE : FALSE;
  x->c.smoothing_factor = std::clamp(opt->smooth, 0, 100);
  x->c.density_unit = UINT8(std::clamp(opt->densityUnit, 0, 2));
  x->c.X_density = UINT16(std::clamp(opt->xDensity, 1, 65535));
  x->c.Y_density = UINT16(std::clamp(opt->yDensity, 1, 65535));
  // The scan script is built from the component count and colour space, so this must follow
  // jpeg_set_colorspace.
  if (opt->progressive) jpeg_simple_progression(&x->c);
  jpeg_start_compress(&x->c, TRUE);
  for (const Marker& m : opt->markers) {
    // A marker's 16-bit length field counts its own two bytes, leaving 65533 for the payload.
    // Markers must go out after jpeg_start_compress and before the first scanline.
    if (m.data.size() > 65533) continue;
    jpeg_write_marker(&x->c, m.code, m.data.data(), unsigned(m.data.size()));
  }

  int lastPer = -1;
  int begin = 0, end = 0;
  JSAMPROW batch[16];
  while (x->c.next_scanline < x->c.image_height) {
    const int first = int(x->c.next_scanline);
    // If the cursor ends early, the loop stops and jpeg_finish_compress raises an error for the
    // missing rows, so the result is still false.
    if (first >= end && !rows->Next(begin, end)) break;
    int n = 1;
    if (!x->oneBit) {
      // A batch never crosses the cursor's block: with 20 rows in a block the batches are 16 and
      // 4.
      n = std::min(16, end - first);
      for (int i = 0; i < n; ++i) batch[i] = rows->Row(first + i);
    } else {
      const std::uint8_t* src = rows->Row(first);
      // The leftmost pixel is the high bit. Pixel 10 is read from byte 1 with mask 0x20, and a set
      // bit becomes 255.
      for (int px = 0; px < width; ++px) x->rowBuffer[px] = (src[px >> 3] & (0x80 >> (px & 7))) ? 255 : 0;
      batch[0] = x->rowBuffer;
    }
    jpeg_write_scanlines(&x->c, batch, JDIMENSION(n));
    if (!ProgressRecReport(*progress, int(std::int64_t(first + n) * 100 / height), lastPer)) {
      *aborted = true;
      return false;
    }
  }
  jpeg_finish_compress(&x->c);
  return true;
}

}  // namespace

bool Encode(TStream& stream, TVXBitmap& bitmap, const EncodeOptions& opt, TProgressRec& progress,
            std::string& error) {
  auto x = std::make_unique<EncodeCtx>();
  x->created = false;
  x->dest.stream = &stream;
  x->oneBit = false;
  switch (bitmap.PixelFormat()) {
    case vx24RGB:
      x->inSpace = JCS_EXT_BGR;
      x->inComponents = 3;
      x->outSpace = opt.colorSpace == ColorModel::Gray ? JCS_GRAYSCALE
                    : opt.colorSpace == ColorModel::RGB ? JCS_RGB
                                                        : JCS_YCbCr;
      break;
    case vx8g:
    case vx1g:
      x->inSpace = JCS_GRAYSCALE;
      x->inComponents = 1;
      x->outSpace = JCS_GRAYSCALE;
      x->oneBit = bitmap.PixelFormat() == vx1g;
      break;
    case vxCMYK:
      x->inSpace = JCS_CMYK;
      x->inComponents = 4;
      // vxCMYK is stored inverted (255 = no ink), as Adobe's JPEGs hold it: written as is.
      x->outSpace = opt.colorSpace == ColorModel::YCCK ? JCS_YCCK : JCS_CMYK;
      break;
    default:
      error = "Unsupported pixel format";
      return false;
  }
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || bitmap.Width() > JPEG_MAX_DIMENSION ||
      bitmap.Height() > JPEG_MAX_DIMENSION) {
    error = "Invalid image size for JPEG";
    return false;
  }
  // Allocated here rather than in EncodeC, so that a longjmp cannot skip the vector's destructor.
  std::vector<JSAMPLE> rowBuffer(std::size_t(bitmap.Width()) * std::size_t(x->inComponents));
  x->rowBuffer = rowBuffer.data();
  bool ok = false, aborted = false;
  try {
    TRowCursor rows(bitmap, TRowUse::Read, 0, bitmap.Height() - 1);
    ok = EncodeC(x.get(), &bitmap, &rows, &opt, &progress, &aborted);
  } catch (const std::exception& e) {
    error = e.what();
    ok = false;
  }
  // An exception's text, stored above, takes precedence. The library's message lives inside x, so
  // it is copied while x is still alive.
  if (!ok && error.empty()) error = aborted ? "Aborted" : x->err.message;
  if (x->created) jpeg_destroy_compress(&x->c);
  return ok;
}

}  // namespace vxjpeg
