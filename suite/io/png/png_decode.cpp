// PNG decoding through libpng. The functions ending in "C" call setjmp and hold nothing with
// a destructor; the context is owned by Decode, which destroys the reader on every path.
#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

#include "suite/io/codec.h"
#include "suite/io/decodemem.h"
#include "suite/io/png/png_lib.h"

namespace vxpng {
namespace {

// deflate cannot expand data by more than about 1032:1; anything claiming more is a lie.
constexpr std::int64_t kMaxInflateRatio = 1100;
// Ancillary chunks (text, profiles, Exif, private data) are read whole into memory by
// libpng; none of ours needs more than this, and a claimed 2 GB tEXt must not be tried.
constexpr std::uint32_t kMaxAncillaryChunk = 16u << 20;

// Watches the chunk headers as the bytes pass to libpng, so that a chunk claiming more
// bytes than the stream has left (or an oversized metadata chunk) is refused before
// libpng allocates its claimed length. IDAT is exempt from the bytes-left check: libpng
// streams it in pieces, and a truncated image keeps its decoded rows.
class ChunkGuard {
public:
  // left: the bytes of the stream from the PNG signature on; -1 when the size is unknown.
  explicit ChunkGuard(std::int64_t left) : total_(left) {}

  // Takes the next n bytes handed to libpng; false with a message for a lying chunk.
  bool Feed(const std::uint8_t* p, std::size_t n, char* why, std::size_t whyLen) {
    // The loop is a small state machine whose state lives in the members, so a chunk header split
    // over two calls is still put together. An IHDR of 13 bytes has its header at offsets 8 to 15;
    // next_ becomes 16 + 13 + 4 = 33, where the next header starts.
    for (std::size_t i = 0; i < n;) {
      if (pos_ < next_) {  // inside the signature or a chunk's data and CRC: skip ahead
        const std::int64_t skip = std::min<std::int64_t>(next_ - pos_, std::int64_t(n - i));
        pos_ += skip;
        i += std::size_t(skip);
        continue;
      }
      header_[have_++] = p[i++];
      ++pos_;
      if (have_ < 8) continue;
      have_ = 0;
      // PNG stores the length big-endian.
      const std::uint32_t len = std::uint32_t(header_[0]) << 24 | std::uint32_t(header_[1]) << 16 |
                                std::uint32_t(header_[2]) << 8 | header_[3];
      char type[5] = {char(header_[4]), char(header_[5]), char(header_[6]), char(header_[7]), 0};
      // The type goes into the messages, so bytes that are not letters become question marks; the
      // closing zero is left alone.
      for (char& ch : type)
        if (ch && !std::isalpha(static_cast<unsigned char>(ch))) ch = '?';
      const bool idat = std::memcmp(type, "IDAT", 4) == 0;
      // Bit 5 of the first type byte, a lower-case first letter, marks an ancillary chunk.
      const bool ancillary = (header_[4] & 0x20) != 0;
      const std::int64_t left = total_ < 0 ? -1 : total_ - pos_;
      if (len > 0x7FFFFFFFu) {
        std::snprintf(why, whyLen, "PNG chunk %s claims an invalid length of %u bytes", type, unsigned(len));
        return false;
      }
      // The 4 is the CRC after the data. With 10 bytes left a length of 6 passes and 7 is refused.
      // The sum is done in 64 bits so that a length near the limit cannot wrap.
      if (!idat && left >= 0 && std::int64_t(len) + 4 > left) {
        std::snprintf(why, whyLen, "PNG chunk %s claims %u bytes, more than the %lld left in the file", type,
                      unsigned(len), static_cast<long long>(std::max<std::int64_t>(0, left)));
        return false;
      }
      if (ancillary && len > kMaxAncillaryChunk) {
        std::snprintf(why, whyLen, "PNG chunk %s claims %u bytes, more than the %u allowed for metadata", type,
                      unsigned(len), unsigned(kMaxAncillaryChunk));
        return false;
      }
      next_ = pos_ + std::int64_t(len) + 4;
    }
    return true;
  }

private:
  std::int64_t total_;
  std::int64_t pos_ = 0;
  std::int64_t next_ = 8;  // the signature comes first
  std::uint8_t header_[8] = {};
  int have_ = 0;
};

// State shared by the callbacks and the "C" functions; libpng hands it back as both its error and
// its I/O pointer. It has to stay a plain struct, because it is cleared with memset.
struct DecodeCtx {
  png_structp png;
  png_infop info;
  TStream* stream;
  ChunkGuard* guard;
  char message[200];
  // Kept apart from message: OnError prints this text into message, and snprintf must not have the
  // same buffer as source and target.
  char guardMessage[200];
  png_uint_32 width, height;
  int bitDepth, colorType, interlace;
  int passes;
  std::size_t rowBytes;
  int channels;      // after the transformations
  bool hasTrns;      // tRNS present
  bool splitAlpha;   // the decoded rows carry alpha as their last channel
  // Points into libpng's own storage, so it is valid until the reader is destroyed. Null unless
  // the image is a palette one with tRNS.
  png_bytep trnsAlpha;
  int trnsCount;
};

// libpng requires that an error handler does not return. The text is saved first, then the jump
// lands in the setjmp of the "C" function at work, which returns false; its caller picks the text
// up from message.
void OnError(png_structp png, png_const_charp msg) {
  auto* c = static_cast<DecodeCtx*>(png_get_error_ptr(png));
  std::snprintf(c->message, sizeof c->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

// An empty handler rather than null, as libpng would otherwise print its warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

// Read may deliver less than asked, hence the loop. An exception must not travel through libpng's
// C frames, so it is turned into a png_error.
void ReadData(png_structp png, png_bytep data, std::size_t n) {
  auto* c = static_cast<DecodeCtx*>(png_get_io_ptr(png));
  std::size_t done = 0;
  bool failed = false;
  try {
    while (done < n) {
      const std::int64_t got = c->stream->Read(data + done, std::int64_t(n - done));
      if (got <= 0) break;
      done += std::size_t(got);
    }
  } catch (...) {
    failed = true;
  }
  // Raised after the catch block has ended: a longjmp out of the handler would skip the release of
  // the caught exception.
  if (failed) png_error(png, "Read Error");
  if (done != n) png_error(png, kVXFileEndsEarly);
  // libpng fetches the 8 bytes of a chunk header in a read of their own, so a refusal here comes
  // before it allocates for the data.
  if (c->guard && !c->guard->Feed(data, done, c->guardMessage, sizeof c->guardMessage)) png_error(png, c->guardMessage);
}

bool ReadInfoC(DecodeCtx* c, DecodeResult* r) {
  // Locals changed after setjmp have indeterminate values once longjmp returns here, so the error
  // branch does nothing but return.
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_set_read_fn(c->png, c, ReadData);
  // A larger width or height in IHDR makes png_read_info fail.
  png_set_user_limits(c->png, png_uint_32(VX_MAX_IMAGE_DIMENSION), png_uint_32(VX_MAX_IMAGE_DIMENSION));
  png_set_chunk_cache_max(c->png, 1000);
  // The guard sees the stored length alone; this limit also covers what compressed text or a
  // compressed profile inflates to.
  png_set_chunk_malloc_max(c->png, 64u << 20);
  // Reads up to the first IDAT, so the getters below see the chunks that stand before the image
  // data.
  png_read_info(c->png, c->info);
  png_get_IHDR(c->png, c->info, &c->width, &c->height, &c->bitDepth, &c->colorType, &c->interlace, nullptr,
               nullptr);
  png_color_16p bk = nullptr;
  if (png_get_bKGD(c->png, c->info, &bk) && bk) {
    r->hasBackground = true;
    if (c->colorType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp pal = nullptr;
      int n = 0;
      // The index comes from the file and is checked against the palette's real size before use.
      if (png_get_PLTE(c->png, c->info, &pal, &n) && bk->index < n)
        r->background = TRGB{pal[bk->index].blue, pal[bk->index].green, pal[bk->index].red};
    } else {
      const int shift = c->bitDepth == 16 ? 8 : 0;
      // Gray below 8 bits is spread over 0 to 255: at 2 bits the factor is 255 / 3 = 85, so a gray
      // of 2 becomes 170. The min below holds values too large for the bit depth at 255.
      const int scale = c->bitDepth < 8 && !(c->colorType & PNG_COLOR_MASK_COLOR) ? 255 / ((1 << c->bitDepth) - 1) : 1;
      if (c->colorType & PNG_COLOR_MASK_COLOR)
        r->background = TRGB{png_byte(bk->blue >> shift), png_byte(bk->green >> shift), png_byte(bk->red >> shift)};
      else {
        const png_byte g = png_byte(std::min(255, (bk->gray >> shift) * scale));
        r->background = TRGB{g, g, g};
      }
    }
  }
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  // Without the metre unit pHYs gives just the pixel's aspect ratio, so the resolution is left
  // alone. 3780 pixels per metre times 0.0254 is 96.012, which rounds to 96 dpi.
  if (png_get_pHYs(c->png, c->info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER) {
    r->dpiX = int(std::min<double>(1e6, rx * 0.0254 + 0.5));
    r->dpiY = int(std::min<double>(1e6, ry * 0.0254 + 0.5));
  }
  png_textp text = nullptr;
  int nText = 0;
  if (png_get_text(c->png, c->info, &text, &nText) > 0) {
    for (int i = 0; i < nText; ++i) {
      // A key and a value are added for every entry, even when a pointer is null, so the two lists
      // stay in step by index.
      r->textKeys.emplace_back(text[i].key ? text[i].key : "");
      // Positive compression values mark iTXt entries, whose length libpng keeps in a field of its
      // own.
      const std::size_t len = text[i].compression > 0 ? text[i].itxt_length : text[i].text_length;
      r->textValues.emplace_back(text[i].text ? std::string(text[i].text, len) : std::string());
    }
  }
  png_charp iccName = nullptr;
  png_bytep profile = nullptr;
  png_uint_32 profileLen = 0;
  int iccComp = 0;
  if (png_get_iCCP(c->png, c->info, &iccName, &iccComp, &profile, &profileLen) && profile)
    r->icc.assign(profile, profile + profileLen);
  int srgbIntent = 0;
  r->srgb = png_get_sRGB(c->png, c->info, &srgbIntent) != 0;
  double gamma = 0;
  if (png_get_gAMA(c->png, c->info, &gamma) && gamma > 0) r->gamma = gamma;
  double* ch = r->chromaticities;
  r->hasChromaticities =
      png_get_cHRM(c->png, c->info, &ch[0], &ch[1], &ch[2], &ch[3], &ch[4], &ch[5], &ch[6], &ch[7]) != 0;
  png_bytep exif = nullptr;
  png_uint_32 exifLen = 0;
  if (png_get_eXIf_1(c->png, c->info, &exifLen, &exif) && exif) {
    // The eXIf chunk holds the bare TIFF data; this puts the six-byte "Exif" prefix known from
    // JPEG in front. The array has four letters, the written zero and the literal's own
    // terminator.
    static const char sig[] = "Exif\0";
    r->exif.assign(sig, sig + 6);
    r->exif.insert(r->exif.end(), exif, exif + exifLen);
  }
  png_bytep trns = nullptr;
  int nTrns = 0;
  // For gray and RGB images tRNS is a single transparent colour, which libpng turns into an alpha
  // channel in SetupC. Just palette images need the table of alpha values kept.
  c->hasTrns = png_get_tRNS(c->png, c->info, &trns, &nTrns, nullptr) != 0;
  c->trnsAlpha = c->colorType == PNG_COLOR_TYPE_PALETTE ? trns : nullptr;
  c->trnsCount = c->colorType == PNG_COLOR_TYPE_PALETTE ? nTrns : 0;
  return true;
}

bool SetupC(DecodeCtx* c, TVXBitmap* bmp) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  const int ct = c->colorType;
  if (ct == PNG_COLOR_TYPE_PALETTE) {
    // One index per byte, as the 8-bit palette bitmap and the alpha lookup in Emit expect.
    if (c->bitDepth < 8) png_set_packing(c->png);
    png_colorp pal = nullptr;
    int n = 0;
    png_get_PLTE(c->png, c->info, &pal, &n);
    for (int i = 0; i < n && i < 256; ++i) bmp->SetPalette(i, TRGB{pal[i].blue, pal[i].green, pal[i].red});
    bmp->SetPaletteUsed(std::max(1, std::min(n, 256)));
  } else {
    // 1-bit gray without tRNS stays packed, which matches the vx1g that PlanRows picks; other gray
    // below 8 bits becomes a byte per pixel.
    if (ct == PNG_COLOR_TYPE_GRAY && (c->bitDepth > 1 || c->hasTrns) && c->bitDepth < 8)
      png_set_expand_gray_1_2_4_to_8(c->png);
    if (c->hasTrns) png_set_tRNS_to_alpha(c->png);
    // 16-bit samples get their bytes swapped from big-endian and stay in RGB order; 8-bit colour
    // is turned to BGR.
    if (c->bitDepth == 16) png_set_swap(c->png);
    else if (ct & PNG_COLOR_MASK_COLOR) png_set_bgr(c->png);
  }
  // Has to come before png_read_update_info, like the transformations above; the row size and
  // channel count are final after that call. Gives 7 passes for an interlaced image and 1
  // otherwise.
  c->passes = png_set_interlace_handling(c->png);
  png_read_update_info(c->png, c->info);
  c->rowBytes = png_get_rowbytes(c->png, c->info);
  c->channels = png_get_channels(c->png, c->info);
  return true;
}

// Copies one decoded row into the bitmap and its alpha plane.
struct RowSink {
  TVXBitmap* bmp;
  TVXBitmap* alpha;  // null without alpha
  const DecodeCtx* c;
  int width;

  void Emit(const png_byte* src, int y) const {
    std::uint8_t* dst = bmp->Scanline(y);
    if (!alpha) {
      std::memcpy(dst, src, c->rowBytes);
      return;
    }
    if (c->trnsAlpha) {  // palette indices, alpha looked up per index
      std::memcpy(dst, src, std::size_t(width));
      std::uint8_t* a = alpha->Scanline(y);
      // tRNS may be shorter than the palette; indices past its end are opaque.
      for (int x = 0; x < width; ++x) a[x] = src[x] < c->trnsCount ? c->trnsAlpha[src[x]] : 255;
      return;
    }
    const int colour = c->channels - 1;
    if (c->bitDepth == 16) {
      // Bytes of colour per pixel; the source step is 2 more for the alpha. 16-bit RGBA has px = 6
      // and a step of 8.
      const std::size_t px = std::size_t(colour) * 2;
      for (int x = 0; x < width; ++x) std::memcpy(dst + x * px, src + x * (px + 2), px);
      std::uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < width; ++x) {
        std::uint16_t v;
        std::memcpy(&v, src + x * (px + 2) + px, 2);
        // Scales with rounding: 65535 gives 255 and 32768 gives 128. The largest product plus
        // 32767 still fits 32 bits.
        a[x] = std::uint8_t((v * 255u + 32767u) / 65535u);
      }
    } else {
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < colour; ++k) dst[x * colour + k] = src[x * c->channels + k];
      std::uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < width; ++x) a[x] = src[x * c->channels + colour];
    }
  }
};

// With rows null, each row is decoded into rowBuf and emitted at once. With rows set, the whole
// image stays in memory, because every pass adds pixels to rows begun by earlier ones, and it is
// emitted after the last pass.
bool RowsC(DecodeCtx* c, const RowSink* sink, png_bytep* rows, png_bytep rowBuf, TProgressRec* progress,
           bool* aborted) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  const int h = int(c->height);
  // Progress counts rows over all passes: 100 interlaced rows make 700 steps.
  const std::int64_t total = std::int64_t(c->passes) * h;
  std::int64_t done = 0;
  for (int pass = 0; pass < c->passes; ++pass) {
    for (int y = 0; y < h; ++y, ++done) {
      png_bytep row = rows ? rows[y] : rowBuf;
      png_read_row(c->png, row, nullptr);
      if (!rows) sink->Emit(row, y);
      if (!CodecRowProgress(*progress, done + 1, total)) {
        *aborted = true;
        return false;
      }
    }
  }
  if (rows)
    for (int y = 0; y < h; ++y) sink->Emit(rows[y], y);
  // Reads the chunks after the image data. An error here still makes the call return false, though
  // the rows are in the bitmap by then.
  png_read_end(c->png, nullptr);
  return true;
}

// What the header says the decoded rows are, and whether the data can hold them.
struct TRowsPlan {
  TVXPixelFormat pf = vxNull;
  bool withAlpha = false;
  std::int64_t passesBytes = 0;  // an interlaced image's whole decoded rows
};

bool PlanRows(const DecodeCtx* c, std::int64_t available, TRowsPlan& plan, std::string& error, bool checkMemory) {
  // The palette colour type has the colour bit set too, so it must be excluded by name.
  const bool colour = (c->colorType & PNG_COLOR_MASK_COLOR) && c->colorType != PNG_COLOR_TYPE_PALETTE;
  plan.withAlpha = (c->colorType & PNG_COLOR_MASK_ALPHA) || (c->hasTrns && c->colorType != PNG_COLOR_TYPE_PALETTE) ||
                   (c->colorType == PNG_COLOR_TYPE_PALETTE && c->trnsAlpha && c->trnsCount > 0);
  TVXPixelFormat& pf = plan.pf;
  if (c->colorType == PNG_COLOR_TYPE_PALETTE) pf = vx8p;
  else if (colour) pf = c->bitDepth == 16 ? vx48RGB : vx24RGB;
  else if (c->bitDepth == 16) pf = vx16g;
  else if (c->bitDepth == 1 && !c->hasTrns) pf = vx1g;
  else pf = vx8g;
  const int bpp = PixelFormatBits(pf) + (plan.withAlpha ? 8 : 0);
  // An interlaced image is decoded whole into memory first (its rows as libpng gives them:
  // 16-bit alpha stays 16-bit): it must fit there, or a cgroup would end the process where
  // an allocation failure cannot be seen.
  const int decodedBits = PixelFormatBits(pf) + (plan.withAlpha ? (c->bitDepth == 16 ? 16 : 8) : 0);
  // Rows are rounded up to whole bytes. 16-bit RGBA, 100 x 10, takes 48 + 16 = 64 bits a pixel,
  // 800 bytes a row and 8000 in all.
  plan.passesBytes =
      c->interlace != PNG_INTERLACE_NONE ? (std::int64_t(c->width) * decodedBits + 7) / 8 * c->height : 0;
  // The data inflates to the file's own rows (a filter byte, then the samples at the file's
  // bit depth), not to the decoded 8-bit rows: a 1-bit image holds 8 pixels a byte.
  const int fileChannels = c->colorType == PNG_COLOR_TYPE_RGB ? 3
                           : c->colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                           : c->colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  // A 1-bit gray row of 1000 pixels counts as 1 + 125 = 126 bytes.
  const std::int64_t rawBytes =
      (1 + (std::int64_t(c->width) * fileChannels * c->bitDepth + 7) / 8) * std::int64_t(c->height);
  if (checkMemory && !VXImageSizeAllowed(c->width, c->height, bpp, &error)) return false;
  // The extra 1 MiB leaves room for small files: 1000 bytes of data may claim up to 2,148,576
  // bytes of rows. An unknown size skips the test.
  if (available >= 0 && rawBytes > available * kMaxInflateRatio + (1 << 20)) {
    error = "the header claims " + std::to_string(c->width) + " x " + std::to_string(c->height) +
            " pixels, more than the file's data can hold";
    return false;
  }
  return true;
}

// One row of a non-interlaced image straight into row.
bool ReadRowC(DecodeCtx* c, png_bytep row) {
  // Set anew in every "C" function: a jump buffer is void once the function that filled it has
  // returned.
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_read_row(c->png, row, nullptr);
  return true;
}

bool ReadEndC(DecodeCtx* c) {
  if (setjmp(png_jmpbuf(c->png))) return false;
  png_read_end(c->png, nullptr);
  return true;
}

}  // namespace

bool Decode(TStream& stream, TVXBitmap& bitmap, DecodeResult& result, TProgressRec& progress) {
  auto c = std::make_unique<DecodeCtx>();
  std::memset(c.get(), 0, sizeof(DecodeCtx));
  c->stream = &stream;
  std::int64_t available = -1;
  // A stream that cannot tell its size leaves available at -1, which turns off the bytes-left and
  // ratio checks. It is taken before libpng reads anything, since the guard counts from the
  // signature.
  try {
    available = stream.Size() - stream.Position();
  } catch (...) {
  }
  ChunkGuard guard(available);
  c->guard = &guard;
  c->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, c.get(), OnError, OnWarning);
  if (!c->png) {
    result.error = "Out of memory";
    return false;
  }
  c->info = png_create_info_struct(c->png);
  bool ok = c->info != nullptr;
  bool aborted = false;
  // These live here and not in RowsC, so a longjmp cannot skip their destructors.
  std::vector<png_byte> image, rowBuf;
  std::vector<png_bytep> rows;
  TVXDecoderMemory memory;
  try {
    ok = ok && ReadInfoC(c.get(), &result);
    if (ok) {
      result.width = int(c->width);
      result.height = int(c->height);
      result.bitDepth = c->bitDepth;
      result.colorType = c->colorType;
      result.interlaced = c->interlace != PNG_INTERLACE_NONE;
      TRowsPlan plan;
      ok = PlanRows(c.get(), available, plan, result.error, true);
      const TVXPixelFormat pf = plan.pf;
      const bool withAlpha = plan.withAlpha;
      const std::int64_t passesBytes = plan.passesBytes;
      // Reserved before the bitmap is allocated, so that an image refused for its passes does not
      // cost the bitmap as well.
      if (ok && !memory.Reserve(passesBytes, "the interlaced passes", bitmap, c->width, c->height,
                                PixelFormatBits(pf), withAlpha)) {
        result.error = memory.Why();
        ok = false;
      } else if (ok && !bitmap.Allocate(int(c->width), int(c->height), pf)) {
        result.error = "Out of memory";
        ok = false;
      }
      // The caller's bitmap may still carry an alpha plane from earlier use.
      if (ok && !withAlpha) bitmap.RemoveAlphaChannel();
      // Follows Allocate because it writes the palette into the bitmap.
      if (ok) ok = SetupC(c.get(), &bitmap);
      if (ok) {
        c->splitAlpha = withAlpha;
        RowSink sink{&bitmap, withAlpha ? bitmap.AlphaChannel() : nullptr, c.get(), int(c->width)};
        // libpng's real row size is known only after SetupC; if it exceeds the plan, the
        // difference is reserved too.
        if (c->passes > 1 && std::int64_t(c->rowBytes) * c->height > passesBytes &&
            !memory.Reserve(std::int64_t(c->rowBytes) * c->height - passesBytes, "the interlaced passes")) {
          result.error = memory.Why();
          ok = false;
        } else if (c->passes > 1) {
          image.resize(c->rowBytes * c->height);
          rows.resize(c->height);
          // These pointers go into image, which must not be resized from here on.
          for (png_uint_32 y = 0; y < c->height; ++y) rows[y] = image.data() + c->rowBytes * y;
        } else {
          rowBuf.resize(c->rowBytes);
        }
        if (ok) ok = RowsC(c.get(), &sink, rows.empty() ? nullptr : rows.data(), rowBuf.data(), &progress, &aborted);
      }
    }
  } catch (const std::exception& e) {
    ok = false;
    result.error = e.what();
  }
  // A specific reason set above wins; next comes the abort, and libpng's message is the last
  // resort.
  if (!ok && result.error.empty()) result.error = aborted ? "Aborted" : c->message;
  png_destroy_read_struct(&c->png, c->info ? &c->info : nullptr, nullptr);
  return ok;
}

struct TDecoder::Impl {
  std::unique_ptr<DecodeCtx> c;
  std::unique_ptr<ChunkGuard> guard;
  TRowsPlan plan;
  std::string error;
  // Runs before the members are released, so the context and guard still exist while libpng tears
  // down.
  ~Impl() {
    if (c && c->png) png_destroy_read_struct(&c->png, c->info ? &c->info : nullptr, nullptr);
  }
  // Keeps the first error, so a later failure cannot hide the cause. An empty why means the text
  // OnError saved. Returns false so that callers can return it directly.
  bool Fail(const std::string& why) {
    if (error.empty()) error = why.empty() ? std::string(c ? c->message : "PNG error") : why;
    return false;
  }
};

TDecoder::TDecoder() : fImpl(std::make_unique<Impl>()) {}
TDecoder::~TDecoder() = default;

// Reads the header and plans the rows; Start, one ReadRow per row and Finish follow in that order.
// The stream is kept by pointer and must outlive the reading. Without checkMemory the size limit
// is skipped, but the inflate ratio is still tested.
bool TDecoder::Open(TStream& stream, DecodeResult& result, bool checkMemory) {
  Impl& m = *fImpl;
  m.c = std::make_unique<DecodeCtx>();
  DecodeCtx* c = m.c.get();
  std::memset(c, 0, sizeof(DecodeCtx));
  c->stream = &stream;
  std::int64_t available = -1;
  try {
    available = stream.Size() - stream.Position();
  } catch (...) {
  }
  m.guard = std::make_unique<ChunkGuard>(available);
  c->guard = m.guard.get();
  c->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, c, OnError, OnWarning);
  if (!c->png) return m.Fail("Out of memory");
  c->info = png_create_info_struct(c->png);
  if (!c->info || !ReadInfoC(c, &result)) return m.Fail("");
  result.width = int(c->width);
  result.height = int(c->height);
  result.bitDepth = c->bitDepth;
  result.colorType = c->colorType;
  result.interlaced = c->interlace != PNG_INTERLACE_NONE;
  // PlanRows writes its reason straight into m.error, so Fail is not needed.
  return PlanRows(c, available, m.plan, m.error, checkMemory);
}

TVXPixelFormat TDecoder::PixelFormat() const { return fImpl->plan.pf; }
bool TDecoder::HasAlpha() const { return fImpl->plan.withAlpha; }
bool TDecoder::Interlaced() const { return fImpl->c->interlace != PNG_INTERLACE_NONE; }

bool TDecoder::Start() {
  DecodeCtx* c = fImpl->c.get();
  if (!SetupC(c, nullptr)) return fImpl->Fail("");
  // ReadRow hands out finished rows, which an interlaced image does not have before its last pass,
  // so it is refused here.
  return c->passes == 1 || fImpl->Fail("Interlaced rows come in passes");
}

// No RowSink is involved: alpha stays interleaved as the last channel, and row must have room for
// libpng's full transformed row.
bool TDecoder::ReadRow(std::uint8_t* row) { return ReadRowC(fImpl->c.get(), row) || fImpl->Fail(""); }

// To be called after the last row; it reads the chunks behind the image data, and an error in them
// makes it return false.
bool TDecoder::Finish() { return ReadEndC(fImpl->c.get()) || fImpl->Fail(""); }

const std::string& TDecoder::Error() const { return fImpl->error; }

}  // namespace vxpng
