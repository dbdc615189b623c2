// JPEG decoding through libjpeg. See jpeg_lib.h for the error discipline: the functions
// ending in "C" call setjmp and hold nothing with a destructor; the context they work on is
// owned by the caller, which destroys the decompressor on every path.
#include <algorithm>
#include <cstdlib>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "suite/bitmap/progress.h"
#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/codec.h"
#include "suite/io/decodemem.h"
#include "suite/io/jpeg/jpeg_lib.h"
#include "suite/io/vxstream.h"

namespace vxjpeg {
namespace {

constexpr std::size_t kInputBufferSize = 65536;
// Progressive files normally hold about ten scans; thousands of tiny scans are a way to make
// a small file take minutes.
constexpr int kMaxScans = 500;
// Every 8 x 8 block of a component costs at least one bit, so no JPEG holds more than 512
// pixels per byte; twice that leaves room for odd sampling factors.
constexpr std::int64_t kMaxPixelsPerByte = 1024;

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct SourceMgr {
  jpeg_source_mgr pub;
  TStream* stream;
  std::int64_t readTotal;  // bytes taken from the stream
  JOCTET buffer[kInputBufferSize];
};

struct ProgressMgr {
  jpeg_progress_mgr pub;
};

struct DecodeCtx {
  jpeg_decompress_struct d;
  ErrorMgr err;
  SourceMgr src;
  ProgressMgr prog;
  bool created;
  bool multiScan;
};

[[noreturn]] void OnErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  const int code = c->err->msg_code;
  if (code == JERR_INPUT_EOF || code == JWRN_JPEG_EOF || code == JERR_INPUT_EMPTY)
    std::snprintf(e->message, sizeof e->message, "%s", kVXFileEndsEarly);
  else
    (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// A premature end of the data is a failed load, not a grey lower half.
void OnEmitMessage(j_common_ptr c, int level) {
  if (level < 0) {
    if (c->err->msg_code == JWRN_JPEG_EOF) (*c->err->error_exit)(c);
    c->err->num_warnings++;
  }
}

void OnOutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr d) {
  auto* s = reinterpret_cast<SourceMgr*>(d->src);
  std::int64_t n = -1;
  try {
    n = s->stream->Read(s->buffer, std::int64_t(kInputBufferSize));
  } catch (...) {
    n = -1;
  }
  if (n < 0) ERREXIT(d, JERR_FILE_READ);
  if (n == 0) ERREXIT(d, JERR_INPUT_EOF);
  s->readTotal += n;
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = std::size_t(n);
  return TRUE;
}

void SkipInput(j_decompress_ptr d, long count) {
  auto* s = reinterpret_cast<SourceMgr*>(d->src);
  while (count > 0) {
    if (s->pub.bytes_in_buffer == 0) FillInput(d);
    const std::size_t step = std::min<std::size_t>(std::size_t(count), s->pub.bytes_in_buffer);
    s->pub.next_input_byte += step;
    s->pub.bytes_in_buffer -= step;
    count -= long(step);
  }
}

void TermSource(j_decompress_ptr) {}

void OnProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    std::snprintf(e->message, sizeof e->message, "Too many scans");
    std::longjmp(e->jump, 1);
  }
}

// The quality whose scaled standard luminance table comes closest to the file's first table
// (0 when the file has none), so that a JPEG saved again keeps about the same quality.
int EstimateQuality(const jpeg_decompress_struct& d) {
  static const unsigned kStdLuminance[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const JQUANT_TBL* t = d.quant_tbl_ptrs[0];
  if (!t) return 0;
  int best = 0;
  long bestErr = -1;
  for (int q = 1; q <= 100; ++q) {
    const long scale = q < 50 ? 5000 / q : 200 - q * 2;
    long err = 0;
    for (int i = 0; i < 64; ++i) {
      long v = (long(kStdLuminance[i]) * scale + 50) / 100;
      v = std::clamp(v, 1L, 255L);
      err += std::labs(v - long(t->quantval[i]));
    }
    if (bestErr < 0 || err < bestErr) bestErr = err, best = q;
  }
  return best;
}

bool ReadHeaderC(DecodeCtx* c, bool wantMarkers) {
  c->d.err = jpeg_std_error(&c->err.pub);
  c->err.pub.error_exit = OnErrorExit;
  c->err.pub.emit_message = OnEmitMessage;
  c->err.pub.output_message = OnOutputMessage;
  c->err.message[0] = 0;
  if (setjmp(c->err.jump)) return false;
  jpeg_create_decompress(&c->d);
  c->created = true;
  c->src.pub.init_source = InitSource;
  c->src.pub.fill_input_buffer = FillInput;
  c->src.pub.skip_input_data = SkipInput;
  c->src.pub.resync_to_restart = jpeg_resync_to_restart;
  c->src.pub.term_source = TermSource;
  c->src.pub.bytes_in_buffer = 0;
  c->src.pub.next_input_byte = nullptr;
  c->d.src = &c->src.pub;
  c->prog.pub.progress_monitor = OnProgress;
  c->d.progress = &c->prog.pub;
  if (wantMarkers) {
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&c->d, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&c->d, JPEG_COM, 0xFFFF);
  }
  jpeg_read_header(&c->d, TRUE);
  return true;
}

bool CalcOutputC(DecodeCtx* c, int scaleDenom) {
  if (setjmp(c->err.jump)) return false;
  switch (c->d.jpeg_color_space) {
    case JCS_GRAYSCALE: c->d.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: c->d.out_color_space = JCS_CMYK; break;
    default: c->d.out_color_space = JCS_EXT_BGR; break;
  }
  c->d.scale_num = 1;
  c->d.scale_denom = unsigned(scaleDenom);
  c->d.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&c->d);
  c->multiScan = jpeg_has_multiple_scans(&c->d) != 0;
  return true;
}

bool StartC(DecodeCtx* c) {
  if (setjmp(c->err.jump)) return false;
  jpeg_start_decompress(&c->d);
  return true;
}

// One call of the library for at most count rows (16 at most); the rows it gave, -1 on failure.
int ReadSomeC(DecodeCtx* c, JSAMPROW* rows, int count) {
  if (setjmp(c->err.jump)) return -1;
  return int(jpeg_read_scanlines(&c->d, rows, JDIMENSION(count)));
}

bool FinishC(DecodeCtx* c) {
  if (setjmp(c->err.jump)) return false;
  jpeg_finish_decompress(&c->d);
  return true;
}

}  // namespace

struct TDecoder::Impl {
  DecodeCtx c{};
  TStream* stream = nullptr;
  std::int64_t start = -1;
  TVXPixelFormat pf = vxNull;
  std::int64_t work = 0;
  std::string error;
  bool started = false;

  bool Fail(const std::string& why) {
    if (error.empty()) error = why.empty() ? std::string(c.err.message) : why;
    return false;
  }
};

TDecoder::TDecoder() : fImpl(std::make_unique<Impl>()) {}

TDecoder::~TDecoder() {
  DecodeCtx& c = fImpl->c;
  if (fImpl->stream && fImpl->start >= 0) {
    // Give back the bytes read ahead of what the decoder consumed.
    try {
      fImpl->stream->SetPosition(fImpl->start + c.src.readTotal - std::int64_t(c.src.pub.bytes_in_buffer));
    } catch (...) {
    }
  }
  if (c.created) jpeg_destroy_decompress(&c.d);
}

bool TDecoder::Open(TStream& stream, const TDecodeRequest& req, TDecodeResult& result) {
  Impl& m = *fImpl;
  DecodeCtx* c = &m.c;
  c->created = false;
  c->multiScan = false;
  c->src.stream = &stream;
  c->src.readTotal = 0;
  m.stream = &stream;
  try {
    m.start = stream.Position();
  } catch (...) {
    m.start = -1;
  }
  if (!ReadHeaderC(c, req.wantMarkers)) return m.Fail("");
  const jpeg_decompress_struct& d = c->d;
  result.width = int(d.image_width);
  result.height = int(d.image_height);
  result.components = d.num_components;
  switch (d.jpeg_color_space) {
    case JCS_GRAYSCALE: result.fileColor = TColorModel::Gray; break;
    case JCS_RGB: result.fileColor = TColorModel::RGB; break;
    case JCS_CMYK: result.fileColor = TColorModel::CMYK; break;
    case JCS_YCCK: result.fileColor = TColorModel::YCCK; break;
    default: result.fileColor = TColorModel::YCbCr; break;
  }
  result.progressive = d.progressive_mode != 0;
  result.quality = EstimateQuality(d);
  result.densityUnit = d.density_unit;
  result.xDensity = d.X_density;
  result.yDensity = d.Y_density;
  for (jpeg_saved_marker_ptr mk = d.marker_list; mk; mk = mk->next)
    result.markers.push_back({int(mk->marker), std::vector<std::uint8_t>(mk->data, mk->data + mk->data_length)});
  // A header that claims more pixels than its data can hold fails, also for a header read.
  std::int64_t available = -1;
  try {
    available = stream.Size() - m.start;
  } catch (...) {
  }
  if (available >= 0 && std::int64_t(d.image_width) * d.image_height > available * kMaxPixelsPerByte + (1 << 20))
    return m.Fail("Image too large for its data");
  if (req.headerOnly) return true;
  int denom = req.scaleDenom;
  if (denom != 2 && denom != 4 && denom != 8) denom = 1;
  if (!CalcOutputC(c, denom)) return m.Fail("");
  result.outWidth = int(d.output_width);
  result.outHeight = int(d.output_height);
  m.pf = d.out_color_space == JCS_GRAYSCALE ? vx8g : d.out_color_space == JCS_CMYK ? vxCMYK : vx24RGB;
  const std::uint64_t pixels = std::uint64_t(d.output_width) * d.output_height;
  const std::uint64_t need = pixels * std::uint64_t(d.out_color_components);
  // The library's own memory: a multi-scan (progressive) file keeps every coefficient of the
  // image until its last scan; the row buffers take a few rows of every component.
  m.work = std::int64_t(d.output_width) * d.num_components * 64;
  if (c->multiScan)
    for (int i = 0; i < d.num_components; ++i) {
      const jpeg_component_info& ci = d.comp_info[i];
      auto roundUp = [](std::int64_t v, std::int64_t k) { return k > 0 ? (v + k - 1) / k * k : v; };
      m.work += roundUp(ci.width_in_blocks, ci.h_samp_factor) * roundUp(ci.height_in_blocks, ci.v_samp_factor) *
                std::int64_t(sizeof(JBLOCK));
    }
  if (req.maxBytes && need > req.maxBytes) return m.Fail("Image too large");
  return true;
}

TVXPixelFormat TDecoder::PixelFormat() const { return fImpl->pf; }

std::int64_t TDecoder::WorkBytes() const { return fImpl->work; }

bool TDecoder::MultiScan() const { return fImpl->c.multiScan; }

void TDecoder::SetMemoryLimit(std::int64_t bytes) { fImpl->c.d.mem->max_memory_to_use = long(bytes); }

int TDecoder::ReadSome(std::uint8_t* const* rows, int count) {
  Impl& m = *fImpl;
  if (!m.started) {
    if (!StartC(&m.c)) {
      m.Fail("");
      return 0;
    }
    m.started = true;
  }
  JSAMPROW batch[16];
  const int want = std::clamp(count, 1, 16);
  for (int i = 0; i < want; ++i) batch[i] = rows[i];
  const int got = ReadSomeC(&m.c, batch, want);
  if (got <= 0) {
    m.Fail(got < 0 ? "" : "Read Error");  // no rows without an error: our source never suspends
    return 0;
  }
  return got;
}

bool TDecoder::Finish() { return FinishC(&fImpl->c) || fImpl->Fail(""); }

const std::string& TDecoder::Error() const { return fImpl->error; }

bool Decode(TStream& stream, TVXBitmap& bitmap, const TDecodeRequest& req, TDecodeResult& result,
            TProgressRec& progress) {
  TDecoder dec;
  bool ok = false;
  bool aborted = false;
  TVXDecoderMemory memory;
  try {
    ok = dec.Open(stream, req, result);
    if (ok && !req.headerOnly) {
      const int height = result.outHeight;
      const TVXPixelFormat pf = dec.PixelFormat();
      if (!memory.Reserve(dec.WorkBytes(), dec.MultiScan() ? "the coefficients of a progressive JPEG" : "the decoder's rows",
                          bitmap, result.outWidth, height, PixelFormatBits(pf), false)) {
        result.error = memory.Why();
        ok = false;
      } else if (!bitmap.Allocate(result.outWidth, height, pf)) {
        result.error = "Out of memory";
        ok = false;
      } else {
        // CMYK samples come as they are: Adobe's JPEGs store them inverted (255 = no ink),
        // which is how vxCMYK holds them, and files without the Adobe marker are read the
        // same way, as other readers do.
        // What the library may take for its whole-image buffers: beyond it, it fails (it has
        // no backing store) instead of allocating.
        dec.SetMemoryLimit(memory.Bytes() + (std::int64_t(16) << 20));
        // Each read asks for up to 16 rows of the cursor's current block.
        TRowCursor rows(bitmap, TRowUse::Write, 0, height - 1);
        int lastPer = -1, begin = 0, end = 0, first = 0;
        std::uint8_t* batch[16];
        while (ok && first < height) {
          if (first >= end && !rows.Next(begin, end)) break;
          const int want = std::min(16, end - first);
          for (int i = 0; i < want; ++i) batch[i] = rows.Row(first + i);
          const int got = dec.ReadSome(batch, want);
          if (got == 0) {
            ok = false;
            break;
          }
          first += got;
          if (!ProgressRecReport(progress, int(std::int64_t(first) * 100 / height), lastPer)) {
            aborted = true;
            ok = false;
          }
        }
        if (ok) ok = dec.Finish();
        if (ok) rows.Finish();  // a temporary file that does not take the rows fails the read
      }
    }
  } catch (const std::exception& e) {
    ok = false;
    result.error = e.what();
  } catch (...) {
    ok = false;
    result.error = "Read Error";
  }
  if (!ok && result.error.empty()) result.error = aborted ? "Aborted" : dec.Error();
  return ok;
}

}  // namespace vxjpeg
