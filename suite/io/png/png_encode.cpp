// PNG encoding through libpng, with the same error discipline as png_decode.cpp.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

#include "suite/io/codec.h"
#include "suite/io/png/png_deflate.h"
#include "suite/io/png/png_lib.h"
#include "suite/io/rgbswap.h"

namespace vxpng {
namespace {

struct EncodeCtx {
  png_structp png;
  png_infop info;
  TStream* stream;
  char message[200];
  TVXBitmap* bmp;
  TVXBitmap* alpha;   // null: no alpha written
  int colorType, bitDepth;
  int colour;         // colour samples per pixel (1 or 3)
  png_bytep rowBuf;   // interleaved row when alpha is written
  png_textp texts;
  int textCount;
  int width, height;
  int passes;
  // The rows' own compression (TBlockDeflate) in place of libpng's: set by HeadC when the
  // options allow; the zlib stream waits in idat until it fills a chunk.
  TBlockDeflate* deflate;
  std::vector<std::uint8_t>* idat;
  std::vector<std::uint8_t>* row;  // one filtered row
};

// libpng requires that an error handler does not return, hence the jump. The text is copied into
// the context first, cut to 199 characters, so that Encode can still report it afterwards.
void OnError(png_structp png, png_const_charp msg) {
  auto* c = static_cast<EncodeCtx*>(png_get_error_ptr(png));
  std::snprintf(c->message, sizeof c->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// A short write counts as a failure. Exceptions are caught here so that none unwinds through
// libpng's C frames, and png_error is called after the handler has ended because it leaves by
// longjmp.
void WriteData(png_structp png, png_bytep data, std::size_t n) {
  auto* c = static_cast<EncodeCtx*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ok = c->stream->Write(data, std::int64_t(n)) == std::int64_t(n);
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "Write Error");
}

void FlushData(png_structp) {}

// The row of y as libpng wants it: the bitmap row itself, or colour and alpha interleaved.
png_bytep RowOf(EncodeCtx* c, int y) {
  std::uint8_t* src = c->bmp->Scanline(y);
  if (!c->alpha) return src;
  const int w = c->bmp->Width();
  if (c->bitDepth == 16) {
    // Bytes of colour per pixel: 6 for 48-bit colour, so pixels lie 8 bytes apart once the 2 alpha
    // bytes are added.
    const std::size_t px = std::size_t(c->colour) * 2;
    for (int x = 0; x < w; ++x) std::memcpy(c->rowBuf + x * (px + 2), src + x * px, px);
    const std::uint8_t* a = c->alpha->Scanline(y);
    for (int x = 0; x < w; ++x) {
      // Widens 8-bit alpha to the full 16-bit range: 128 gives 32896 (0x8080) and 255 gives 65535.
      // Both bytes are equal, so the later byte swap leaves the value unchanged.
      const std::uint16_t v = std::uint16_t(a[x] * 257);
      std::memcpy(c->rowBuf + x * (px + 2) + px, &v, 2);
    }
  } else {
    const int n = c->colour + 1;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c->colour; ++k) c->rowBuf[x * n + k] = src[x * c->colour + k];
    const std::uint8_t* a = c->alpha->Scanline(y);
    for (int x = 0; x < w; ++x) c->rowBuf[x * n + c->colour] = a[x];
  }
  return c->rowBuf;
}

// Everything before the first row.
// Whether the rows skip libpng's compression for TBlockDeflate: not interlaced and without a
// row filter (a filter libpng would choose and apply itself).
bool BlockDeflated(const EncodeOptions& opt) { return !opt.interlaced && opt.filter == 0; }

// A row as libpng writes it for filter None: the type byte 0, then the samples in PNG's order
// (red first, 16-bit samples big-endian), from the row libpng would be given (RowOf).
void FilterNone(const EncodeCtx* c, const std::uint8_t* src, std::vector<std::uint8_t>& out) {
  const int w = c->width;
  const bool alpha = (c->colorType & PNG_COLOR_MASK_ALPHA) != 0;
  const std::size_t channels = std::size_t(c->colour + (alpha ? 1 : 0));
  const std::size_t bytes =
      c->bitDepth < 8 ? (std::size_t(w) * std::size_t(c->bitDepth) + 7) / 8 : std::size_t(w) * channels * std::size_t(c->bitDepth / 8);
  out.resize(bytes + 1);
  out[0] = 0;
  std::uint8_t* d = out.data() + 1;
  const bool colour = (c->colorType & PNG_COLOR_MASK_COLOR) && c->colorType != PNG_COLOR_TYPE_PALETTE;
  if (c->bitDepth == 16) {
    for (std::size_t i = 0; i < bytes; i += 2) d[i] = src[i + 1], d[i + 1] = src[i];
  } else if (colour && channels == 3) {
    VXCopySwapRedBlue(src, d, std::size_t(w));
  } else if (colour) {
    for (int x = 0; x < w; ++x, src += 4, d += 4) d[0] = src[2], d[1] = src[1], d[2] = src[0], d[3] = src[3];
  } else {
    std::memcpy(d, src, bytes);
    // Below 8 bits (one sample a pixel) the bits past the last pixel are zero, whatever the
    // bitmap's row holds there.
    const int spare = c->bitDepth < 8 ? int(bytes * 8 - std::size_t(w) * std::size_t(c->bitDepth)) : 0;
    if (spare > 0) d[bytes - 1] &= std::uint8_t(0xFF << spare);
  }
}

// Writes a chunk of the image data (or IEND) through libpng.
bool ChunkC(EncodeCtx* c, const char* name, const std::uint8_t* data, std::size_t n) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_write_chunk(c->png, reinterpret_cast<png_const_bytep>(name), data, n);
  return true;
}

// IDAT chunks of about this size.
constexpr std::size_t kIdatBytes = std::size_t(256) << 10;

bool FlushIdat(EncodeCtx* c) {
  if (c->idat->empty()) return true;
  const bool ok = ChunkC(c, "IDAT", c->idat->data(), c->idat->size());
  c->idat->clear();
  return ok;
}

// One row into the image data: TBlockDeflate's or libpng's.
bool RowC(EncodeCtx* c, png_bytep row);

bool HeadC(EncodeCtx* c, const EncodeOptions* opt) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_set_write_fn(c->png, c, WriteData, FlushData);
  png_set_benign_errors(c->png, 1);
  const int w = c->width, h = c->height;
  png_set_IHDR(c->png, c->info, png_uint_32(w), png_uint_32(h), c->bitDepth, c->colorType,
               opt->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (c->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[256];
    const int n = std::clamp(c->bmp->GetPaletteUsed(), 1, 256);
    for (int i = 0; i < n; ++i) {
      const TRGB p = c->bmp->GetPalette(i);
      pal[i] = png_color{p.r, p.g, p.b};
    }
    png_set_PLTE(c->png, c->info, pal, n);
  }
  if (opt->writeBackground) {
    png_color_16 bk{};
    if (c->colorType & PNG_COLOR_MASK_COLOR) {
      const int f = c->bitDepth == 16 ? 257 : 1;
      bk.red = png_uint_16(opt->background.r * f);
      bk.green = png_uint_16(opt->background.g * f);
      bk.blue = png_uint_16(opt->background.b * f);
      if (c->colorType == PNG_COLOR_TYPE_PALETTE) {
        // the nearest palette entry
        int best = 0, bestD = 1 << 30;
        for (int i = 0; i < std::clamp(c->bmp->GetPaletteUsed(), 1, 256); ++i) {
          const TRGB p = c->bmp->GetPalette(i);
          const int d = (p.r - opt->background.r) * (p.r - opt->background.r) +
                        (p.g - opt->background.g) * (p.g - opt->background.g) +
                        (p.b - opt->background.b) * (p.b - opt->background.b);
          if (d < bestD) bestD = d, best = i;
        }
        bk.index = png_byte(best);
      }
    } else {
      const int g = (opt->background.r * 21 + opt->background.g * 71 + opt->background.b * 8) / 100;
      bk.gray = png_uint_16(c->bitDepth == 16 ? g * 257 : c->bitDepth == 1 ? (g >= 128) : g);
    }
    png_set_bKGD(c->png, c->info, &bk);
  }
  if (opt->dpiX > 0 && opt->dpiY > 0)
    png_set_pHYs(c->png, c->info, png_uint_32(opt->dpiX / 0.0254 + 0.5), png_uint_32(opt->dpiY / 0.0254 + 0.5),
                 PNG_RESOLUTION_METER);
  if (!opt->icc.empty()) {
    png_set_iCCP(c->png, c->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, opt->icc.data(),
                 png_uint_32(opt->icc.size()));
  } else if (opt->srgb) {
    png_set_sRGB_gAMA_and_cHRM(c->png, c->info, PNG_sRGB_INTENT_PERCEPTUAL);
  } else {
    if (opt->gamma > 0) png_set_gAMA(c->png, c->info, opt->gamma);
    const double* ch = opt->chromaticities;
    if (opt->hasChromaticities) png_set_cHRM(c->png, c->info, ch[0], ch[1], ch[2], ch[3], ch[4], ch[5], ch[6], ch[7]);
  }
  if (c->textCount > 0) png_set_text(c->png, c->info, c->texts, c->textCount);
  if (!opt->exif.empty())
    png_set_eXIf_1(c->png, c->info, png_uint_32(opt->exif.size()), const_cast<png_bytep>(opt->exif.data()));
  const int filter = opt->filter == 1 ? PNG_FILTER_SUB : opt->filter == 2 ? PNG_FILTER_PAETH : PNG_FILTER_NONE;
  png_set_filter(c->png, PNG_FILTER_TYPE_BASE, filter);
  png_set_compression_level(c->png, std::clamp(opt->compression, 0, 9));
  png_write_info(c->png, c->info);
  // libpng 1.6.39 writes eXIf again in png_write_end, after the image data, where readers
  // may ignore it: written once here, it goes.
  png_free_data(c->png, c->info, PNG_FREE_EXIF, -1);
  if (c->bitDepth == 16) png_set_swap(c->png);
  else if ((c->colorType & PNG_COLOR_MASK_COLOR) && c->colorType != PNG_COLOR_TYPE_PALETTE) png_set_bgr(c->png);
  c->passes = png_set_interlace_handling(c->png);
  return true;
}

bool LibRowC(EncodeCtx* c, png_bytep row) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_write_row(c->png, row);
  return true;
}

bool RowC(EncodeCtx* c, png_bytep row) {
  if (!c->deflate) return LibRowC(c, row);
  FilterNone(c, row, *c->row);
  return c->deflate->Add(c->row->data(), c->row->size());
}

bool LibEndC(EncodeCtx* c) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_write_end(c->png, c->info);
  return true;
}

// After the last row: the end of the image data and of the file (nothing follows the image
// data but IEND: the text chunks go before it).
bool EndC(EncodeCtx* c) {
  if (!c->deflate) return LibEndC(c);
  return c->deflate->Finish() && FlushIdat(c) && ChunkC(c, "IEND", nullptr, 0);
}

// The rows of the bitmap, pass by pass.
bool RowsC(EncodeCtx* c, TProgressRec* progress, bool* aborted) {
  const int h = c->height;
  const std::int64_t total = std::int64_t(c->passes) * h;
  std::int64_t done = 0;
  for (int pass = 0; pass < c->passes; ++pass)
    for (int y = 0; y < h; ++y, ++done) {
      if (!RowC(c, RowOf(c, y))) return false;
      if (!CodecRowProgress(*progress, done + 1, total)) {
        *aborted = true;
        return false;
      }
    }
  return EndC(c);
}

// The rows' compression and its buffers, when the options allow it (BlockDeflated).
struct TOwnDeflate {
  std::unique_ptr<TBlockDeflate> deflate;
  std::vector<std::uint8_t> idat, row;
  void Attach(EncodeCtx* c, const EncodeOptions& opt) {
    if (!BlockDeflated(opt)) return;
    // A chunk is written once it holds kIdatBytes: at most one more piece of the compression
    // (a block's output) past that, so the buffer never has to grow.
    idat.reserve(kIdatBytes + TBlockDeflate::MaxPieceBytes());
    deflate = std::make_unique<TBlockDeflate>(std::clamp(opt.compression, 0, 9), [this, c](const std::uint8_t* p, std::size_t n) {
      idat.insert(idat.end(), p, p + n);
      return idat.size() < kIdatBytes || FlushIdat(c);
    });
    c->deflate = deflate.get();
    c->idat = &idat;
    c->row = &row;
  }
};

// The colour type and depth of pf, with alpha; false with error for what PNG cannot take.
bool SetFormat(EncodeCtx* c, TVXPixelFormat pf, bool alpha, int w, int h, std::string& error) {
  switch (pf) {
    case vx1g: c->colorType = PNG_COLOR_TYPE_GRAY, c->bitDepth = 1, c->colour = 1; break;
    case vx8g: c->colorType = PNG_COLOR_TYPE_GRAY, c->bitDepth = 8, c->colour = 1; break;
    case vx8p: c->colorType = PNG_COLOR_TYPE_PALETTE, c->bitDepth = 8, c->colour = 1; break;
    case vx16g: c->colorType = PNG_COLOR_TYPE_GRAY, c->bitDepth = 16, c->colour = 1; break;
    case vx24RGB: c->colorType = PNG_COLOR_TYPE_RGB, c->bitDepth = 8, c->colour = 3; break;
    case vx48RGB: c->colorType = PNG_COLOR_TYPE_RGB, c->bitDepth = 16, c->colour = 3; break;
    default: error = "Unsupported pixel format"; return false;
  }
  if (alpha && (c->colorType == PNG_COLOR_TYPE_PALETTE || c->bitDepth == 1)) {
    error = "Alpha needs a grey or colour image";
    return false;
  }
  if (alpha) c->colorType |= PNG_COLOR_MASK_ALPHA;
  if (w <= 0 || h <= 0) {
    error = "Empty image";
    return false;
  }
  c->width = w;
  c->height = h;
  return true;
}

// The text chunks of opt as libpng takes them (pointing into opt).
std::vector<png_text> TextsOf(const EncodeOptions& opt) {
  std::vector<png_text> texts;
  for (std::size_t i = 0; i < opt.textKeys.size() && i < opt.textValues.size(); ++i) {
    const std::string& k = opt.textKeys[i];
    if (k.empty() || k.size() > 79) continue;
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<png_charp>(k.c_str());
    t.text = const_cast<png_charp>(opt.textValues[i].c_str());
    t.text_length = opt.textValues[i].size();
    texts.push_back(t);
  }
  return texts;
}

}  // namespace

bool Encode(TStream& stream, TVXBitmap& bitmap, const EncodeOptions& opt, TProgressRec& progress,
            std::string& error) {
  auto c = std::make_unique<EncodeCtx>();
  std::memset(c.get(), 0, sizeof(EncodeCtx));
  c->stream = &stream;
  c->bmp = &bitmap;
  TVXBitmap* alpha = bitmap.HasAlphaChannel() ? bitmap.AlphaChannel() : nullptr;
  if (!SetFormat(c.get(), bitmap.PixelFormat(), alpha != nullptr, bitmap.Width(), bitmap.Height(), error))
    return false;
  c->alpha = alpha;
  std::vector<png_byte> rowBuf(alpha ? std::size_t(bitmap.Width()) * std::size_t(c->colour + 1) * (c->bitDepth / 8) : 0);
  c->rowBuf = rowBuf.data();
  std::vector<png_text> texts = TextsOf(opt);
  c->texts = texts.data();
  c->textCount = int(texts.size());
  c->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, c.get(), OnError, OnWarning);
  if (!c->png) {
    error = "Out of memory";
    return false;
  }
  c->info = png_create_info_struct(c->png);
  bool ok = c->info != nullptr, aborted = false;
  TOwnDeflate own;
  try {
    ok = ok && HeadC(c.get(), &opt);
    if (ok) own.Attach(c.get(), opt);
    ok = ok && RowsC(c.get(), &progress, &aborted);
  } catch (const std::exception& e) {
    ok = false;
    error = e.what();
  }
  if (!ok && error.empty()) error = aborted ? "Aborted" : c->message;
  png_destroy_write_struct(&c->png, c->info ? &c->info : nullptr);
  return ok;
}

struct TEncoder::Impl {
  EncodeCtx c{};
  TOwnDeflate own;
  std::vector<png_text> texts;
  std::string error;
  ~Impl() {
    if (c.png) png_destroy_write_struct(&c.png, c.info ? &c.info : nullptr);
  }
  bool Fail(const std::string& why) {
    if (error.empty()) error = why.empty() ? std::string(c.message) : why;
    return false;
  }
};

TEncoder::TEncoder() : fImpl(std::make_unique<Impl>()) {}
TEncoder::~TEncoder() = default;

bool TEncoder::Open(TStream& stream, int width, int height, TVXPixelFormat pf, const EncodeOptions& opt) {
  Impl& m = *fImpl;
  EncodeCtx* c = &m.c;
  c->stream = &stream;
  if (pf == vx8p || opt.interlaced) return m.Fail("Needs the whole image");
  if (!SetFormat(c, pf, false, width, height, m.error)) return false;
  m.texts = TextsOf(opt);
  c->texts = m.texts.data();
  c->textCount = int(m.texts.size());
  c->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, c, OnError, OnWarning);
  if (!c->png) return m.Fail("Out of memory");
  c->info = png_create_info_struct(c->png);
  if (!c->info || !HeadC(c, &opt)) return m.Fail("");
  m.own.Attach(c, opt);
  return true;
}

bool TEncoder::WriteRows(const std::uint8_t* const* rows, int count) {
  for (int i = 0; i < count; ++i)
    if (!RowC(&fImpl->c, const_cast<png_bytep>(rows[i]))) return fImpl->Fail("");
  return true;
}

bool TEncoder::Finish() { return EndC(&fImpl->c) || fImpl->Fail(""); }

std::uint64_t TEncoder::WorkBytes() const { return fImpl->own.deflate ? TBlockDeflate::WorkBytes() : 0; }

const std::string& TEncoder::Error() const { return fImpl->error; }

}  // namespace vxpng
