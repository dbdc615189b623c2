// JPEG 2000 through OpenJPEG: JP2 files (code 13) and bare code streams (code 14). Reading
// takes either (told by the signature); writing uses J2000_Rate as the fraction of the
// uncompressed size kept (1 or more: lossless) and J2000_ColorSpace for grey or colour.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "suite/io/decodemem.h"
#include "suite/io/formats.h"
#include "suite/io/jpeg2000/j2k_stream.h"
#include "suite/io/pictures.h"

namespace {

using vxj2k::Owned;
using vxj2k::StreamCtx;

// Translates between bitmaps and OpenJPEG's planar integer components. Reading picks the container
// from the signature, checks the header's geometry before decoding, and lets Convert choose a
// pixel format and fill the rows through one Sampler per component. Writing converts the bitmap to
// a supported layout, splits it into components and compresses them to the chosen container. In
// both directions a StreamCtx links the library to the TStream and records stream failures, so its
// failed flag is checked along with the library's own results.
constexpr std::uint8_t kJP2Sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kJ2KSig[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Sample of component c at image pixel (x, y), scaled to `bits` (8 or 16) bits.
struct Sampler {
  const opj_image_comp_t* c;
  int shiftIn;    // adds 2^(prec-1) for signed data
  std::uint32_t maxIn;

  // Needs a precision of 1 to 16, which Decode checks beforehand; other values would break these
  // shifts. For signed 8-bit data shiftIn is 128, so -128 becomes 0.
  explicit Sampler(const opj_image_comp_t* comp)
      : c(comp), shiftIn(comp->sgnd ? 1 << (comp->prec - 1) : 0), maxIn((1u << comp->prec) - 1) {}
  std::uint32_t Raw(int x, int y) const {
    // Subsampled components repeat their samples: with dx = 2, x = 5 reads column 2. The cap keeps
    // edge pixels inside a component narrower than the image, and needs w and h to be non-zero.
    const std::uint32_t cx = std::min<std::uint32_t>(std::uint32_t(x) / c->dx, c->w - 1);
    const std::uint32_t cy = std::min<std::uint32_t>(std::uint32_t(y) / c->dy, c->h - 1);
    const std::int64_t v = std::int64_t(c->data[std::size_t(cy) * c->w + cx]) + shiftIn;
    // Decoded values can overshoot the nominal range, so they are clamped before scaling.
    return std::uint32_t(std::clamp<std::int64_t>(v, 0, maxIn));
  }
  std::uint32_t Get(int x, int y, int bits) const {
    const std::uint32_t v = Raw(x, y);
    const std::uint32_t maxOut = (1u << bits) - 1;
    if (maxIn == maxOut) return v;
    // Adding half the divisor rounds to nearest: a 5-bit 16 becomes (16 * 255 + 15) / 31 = 132 in
    // 8 bits.
    return std::uint32_t((std::uint64_t(v) * maxOut + maxIn / 2) / maxIn);
  }
};

std::uint8_t Clamp8(double v) { return std::uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// The component that holds alpha, or -1.
int AlphaComponent(const opj_image_t* img) {
  const int n = int(img->numcomps);
  const bool cmyk = n >= 4 && img->color_space == OPJ_CLRSPC_CMYK;
  int alphaComp = -1;
  for (int i = 0; i < n; ++i)
    if (img->comps[i].alpha) alphaComp = i;
  if (alphaComp < 0 && (n == 2 || (n == 4 && !cmyk))) alphaComp = n - 1;
  return alphaComp;
}

bool HasAlphaPlane(const opj_image_t* img) { return AlphaComponent(img) >= 0; }

// The pixel format an image is read into.
TVXPixelFormat PlaneFormat(const opj_image_t* img) {
  const int n = int(img->numcomps);
  int prec = 0;
  for (int i = 0; i < n; ++i) prec = std::max<int>(prec, int(img->comps[i].prec));
  const bool colour = n >= 3;
  const bool cmyk = n >= 4 && img->color_space == OPJ_CLRSPC_CMYK;
  const bool deep = prec > 8 && !cmyk;
  return cmyk ? vxCMYK : colour ? (deep ? vx48RGB : vx24RGB) : (deep ? vx16g : vx8g);
}

int PlaneBitmapBits(const opj_image_t* img) { return PixelFormatBits(PlaneFormat(img)); }

// What OpenJPEG holds to decode the image, known from the header: every component as 32-bit
// samples, one tile's component buffers beside them when there are several tiles (a single
// tile's buffers become the image's), and the code blocks' data, which is about the size of
// the code stream.
std::int64_t DecoderBytes(opj_codec_t* codec, const opj_image_t* img, std::int64_t streamBytes) {
  std::int64_t planes = 0, tile = 0;
  std::uint32_t tdx = img->x1 - img->x0, tdy = img->y1 - img->y0, tiles = 1;
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec)) {
    if (info->tdx > 0 && info->tdy > 0) tdx = std::min(tdx, info->tdx), tdy = std::min(tdy, info->tdy);
    tiles = info->tw * info->th;
    opj_destroy_cstr_info(&info);
  }
  for (OPJ_UINT32 i = 0; i < img->numcomps; ++i) {
    const opj_image_comp_t& c = img->comps[i];
    planes += std::int64_t(c.w) * c.h * 4;
    tile += std::int64_t((tdx + c.dx - 1) / c.dx) * ((tdy + c.dy - 1) / c.dy) * 4;
  }
  return planes + (tiles > 1 ? std::min(tile, planes) : 0) + 2 * std::max<std::int64_t>(streamBytes, 0);
}

// The parameters of a decoded image, or of a header whose components are those of the image.
void FillParams(const opj_image_t* img, TIOParams& p) {
  const int n = int(img->numcomps);
  p.Width = p.OriginalWidth = int(img->x1 - img->x0);
  p.Height = p.OriginalHeight = int(img->y1 - img->y0);
  p.BitsPerSample = int(img->comps[0].prec);
  p.SamplesPerPixel = n;
  p.ImageCount = 1;
  p.DpiX = p.DpiY = 96;
  p.J2000_ColorSpace = n < 3 ? ioJ2000_GRAYLEV : img->color_space == OPJ_CLRSPC_SYCC ? ioJ2000_YCbCr : ioJ2000_RGB;
  if (img->icc_profile_buf && img->icc_profile_len)
    p.InputICCProfile.assign(img->icc_profile_buf, img->icc_profile_buf + img->icc_profile_len);
}

// What the JP2 header box says beyond the code stream's header: whether it holds a palette
// (the decoder expands it into other components than the code stream declares) and the ICC
// profile of its first colour box (methods 2 and 3; the decoder ignores later ones).
struct TJP2Boxes {
  bool Palette = false;
  std::vector<std::uint8_t> ICC;
};

TJP2Boxes ReadJP2Boxes(TStream& s, std::int64_t base) {
  auto u32 = [](const std::uint8_t* b) {
    return std::uint64_t(b[0]) << 24 | std::uint64_t(b[1]) << 16 | std::uint64_t(b[2]) << 8 | b[3];
  };
  TJP2Boxes r;
  const std::int64_t keep = s.Position();  // the decoder reads on from there
  std::int64_t at = base, superEnd = s.Size();
  bool inHeader = false, colour = false;
  for (int boxes = 0; boxes < 64 && at + 8 <= superEnd; ++boxes) {
    std::uint8_t b[11];
    s.SetPosition(at);
    if (s.Read(b, 8) != 8) break;
    std::uint64_t len = u32(b);
    if (len == 0) len = std::uint64_t(superEnd - at);
    if (len < 8 || std::int64_t(len) > superEnd - at) break;  // (8-byte lengths are not used by headers)
    if (inHeader && std::memcmp(b + 4, "pclr", 4) == 0) r.Palette = true;
    if (inHeader && !colour && std::memcmp(b + 4, "colr", 4) == 0 && len >= 11 && s.Read(b + 8, 3) == 3) {
      colour = true;
      if ((b[8] == 2 || b[8] == 3) && len > 11 && len - 11 <= (64u << 20)) {
        r.ICC.resize(std::size_t(len - 11));
        if (s.Read(r.ICC.data(), std::int64_t(r.ICC.size())) != std::int64_t(r.ICC.size())) r.ICC.clear();
      }
    }
    if (!inHeader && std::memcmp(b + 4, "jp2h", 4) == 0) {
      inHeader = true;
      superEnd = at + std::int64_t(len);
      at += 8;
      continue;
    }
    at += std::int64_t(len);
  }
  s.SetPosition(keep);
  return r;
}

bool Convert(const opj_image_t* img, TVXBitmap& bmp, TIOParams& p) {
  const int w = int(img->x1 - img->x0), h = int(img->y1 - img->y0);
  const int n = int(img->numcomps);
  const bool colour = n >= 3;
  const bool cmyk = n >= 4 && img->color_space == OPJ_CLRSPC_CMYK;
  const int alphaComp = AlphaComponent(img);
  const TVXPixelFormat pf = PlaneFormat(img);
  const bool deep = pf == vx48RGB || pf == vx16g;
  if (!bmp.Allocate(w, h, pf)) return false;
  if (alphaComp < 0) bmp.RemoveAlphaChannel();
  std::vector<Sampler> s;
  for (int i = 0; i < n; ++i) s.emplace_back(&img->comps[i]);
  const bool ycc = colour && img->color_space == OPJ_CLRSPC_SYCC && !deep;
  TVXBitmap* alpha = alphaComp >= 0 ? bmp.AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      if (cmyk) {
        for (int k = 0; k < 4; ++k) d[4 * x + k] = std::uint8_t(s[std::size_t(k)].Get(x, y, 8));
      } else if (colour && deep) {
        const std::uint16_t v[3] = {std::uint16_t(s[0].Get(x, y, 16)), std::uint16_t(s[1].Get(x, y, 16)),
                                    std::uint16_t(s[2].Get(x, y, 16))};
        std::memcpy(d + 6 * x, v, 6);
      } else if (colour) {
        double r = s[0].Get(x, y, 8), g = s[1].Get(x, y, 8), b = s[2].Get(x, y, 8);
        if (ycc) {
          const double Y = r, cb = g - 128, cr = b - 128;
          r = Y + 1.402 * cr;
          g = Y - 0.344136 * cb - 0.714136 * cr;
          b = Y + 1.772 * cb;
        }
        d[3 * x] = Clamp8(b), d[3 * x + 1] = Clamp8(g), d[3 * x + 2] = Clamp8(r);
      } else if (deep) {
        const std::uint16_t v = std::uint16_t(s[0].Get(x, y, 16));
        std::memcpy(d + 2 * x, &v, 2);
      } else {
        d[x] = std::uint8_t(s[0].Get(x, y, 8));
      }
    }
    if (alpha) {
      std::uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x) a[x] = std::uint8_t(s[std::size_t(alphaComp)].Get(x, y, 8));
    }
  }
  FillParams(img, p);
  return true;
}

// With headerOnly, the parameters come from the headers alone, unless a palette makes them the
// decoder's to tell.
bool DecodeFrom(StreamCtx& ctx, TStream& s, TVXBitmap& bmp, TIOParams& p, bool headerOnly, TProgressRec& progress) {
  std::uint8_t sig[12] = {};
  const std::int64_t got = std::max<std::int64_t>(0, s.Read(sig, 12));
  s.SetPosition(ctx.base);
  OPJ_CODEC_FORMAT fmt;
  if (got == 12 && std::memcmp(sig, kJP2Sig, 12) == 0) fmt = OPJ_CODEC_JP2;
  else if (got >= 4 && std::memcmp(sig, kJ2KSig, 4) == 0) fmt = OPJ_CODEC_J2K;
  else {
    // The start of a signature and nothing after it.
    const std::size_t n = std::size_t(got);
    ctx.ended = (got < 12 && std::memcmp(sig, kJP2Sig, n) == 0) || (got < 4 && std::memcmp(sig, kJ2KSig, n) == 0);
    return false;
  }
  Owned o;
  o.codec = opj_create_decompress(fmt);
  if (!o.codec) return false;
  vxj2k::Quiet(o.codec, &ctx);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(o.codec, &dp)) return false;
  // A truncated code stream is a failed load, not a blurred picture.
  opj_decoder_set_strict_mode(o.codec, OPJ_TRUE);
  opj_codec_set_threads(o.codec, vxj2k::CodecThreads());
  o.stream = vxj2k::MakeStream(ctx, true);
  if (!o.stream || !opj_read_header(o.stream, o.codec, &o.image) || !o.image) return false;
  const opj_image_t* img = o.image;
  if (img->x1 <= img->x0 || img->y1 <= img->y0 || img->numcomps == 0 || img->numcomps > 16) return false;
  const std::int64_t w = std::int64_t(img->x1) - img->x0, h = std::int64_t(img->y1) - img->y0;
  const TJP2Boxes boxes = headerOnly && fmt == OPJ_CODEC_JP2 ? ReadJP2Boxes(s, ctx.base) : TJP2Boxes();
  const bool headerAlone = headerOnly && !boxes.Palette;
  // The decoder holds every component as 32-bit samples.
  if (!(headerAlone ? VXImageDimensionsValid(progress, w, h)
                    : VXImageSizeAllowed(progress, w, h, 32 * int(img->numcomps) + 64)))
    return false;
  for (OPJ_UINT32 i = 0; i < img->numcomps; ++i) {
    const opj_image_comp_t& c = img->comps[i];
    if (c.prec < 1 || c.prec > 16 || c.dx == 0 || c.dy == 0 || c.dx > 255 || c.dy > 255) return false;
  }
  if (headerAlone) {
    FillParams(img, p);
    if (!boxes.ICC.empty()) p.InputICCProfile = boxes.ICC;  // (the decoder hands it over only when it decodes)
    bmp.SetPixelFormat(PlaneFormat(img));
    return true;
  }
  TVXDecoderMemory memory(&progress);
  if (!memory.Reserve(DecoderBytes(o.codec, img, s.Size() - ctx.base), "the component planes", bmp, w, h,
                      PlaneBitmapBits(img), HasAlphaPlane(img)))
    return false;
  if (!opj_decode(o.codec, o.stream, o.image) || !opj_end_decompress(o.codec, o.stream) || ctx.failed) return false;
  for (OPJ_UINT32 i = 0; i < img->numcomps; ++i)
    if (!img->comps[i].data || img->comps[i].w == 0 || img->comps[i].h == 0) return false;
  return Convert(o.image, bmp, p);
}

// A decode that fails having asked for data past the end fails as a file that ends early.
bool Decode(TStream& s, TVXBitmap& bmp, TIOParams& p, bool headerOnly, TProgressRec& progress) {
  StreamCtx ctx{&s, s.Position()};
  if (DecodeFrom(ctx, s, bmp, p, headerOnly, progress)) return true;
  if (ctx.ended) CodecFailEndsEarly(progress);
  return false;
}

void ReadJ2000(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  if (!Decode(s, bmp, p, false, progress)) {
    CodecFail(progress);
    return;
  }
  CodecProgress(progress, 100);
}

void ReadJ2000Header(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  TVXBitmap pixels;  // decoded only for a file with a palette
  if (!Decode(s, pixels, p, true, progress)) CodecFail(progress);
  else bmp.SetPixelFormat(pixels.PixelFormat());
}

// iccOut, when given, receives the profile of the pixels encoded (a conversion on the way may
// leave none).
bool Encode(TStream& s, TVXBitmap& bmpIn, TIOParams& p, OPJ_CODEC_FORMAT fmt, std::vector<std::uint8_t>* iccOut = nullptr) {
  const int w = bmpIn.Width(), h = bmpIn.Height();
  if (w <= 0 || h <= 0) return false;
  const TVXPixelFormat have = bmpIn.PixelFormat();
  const bool grey = p.J2000_ColorSpace == ioJ2000_GRAYLEV;
  const bool deep = have == vx16g || have == vx48RGB;
  const TVXPixelFormat pf = grey ? (deep ? vx16g : vx8g) : (have == vx48RGB ? vx48RGB : vx24RGB);
  std::unique_ptr<TVXBitmap> copy;
  TVXBitmap* bmp = &bmpIn;
  if (have != pf) {
    copy = std::make_unique<TVXBitmap>(&bmpIn);
    copy->SetPixelFormat(pf);
    bmp = copy.get();
  }
  const bool alpha = bmpIn.HasAlphaChannel();
  const int colours = grey ? 1 : 3;
  const int n = colours + (alpha ? 1 : 0);
  const int prec = (pf == vx16g || pf == vx48RGB) ? 16 : 8;
  opj_image_cmptparm_t cp[4];
  std::memset(cp, 0, sizeof cp);
  for (int i = 0; i < n; ++i) {
    cp[i].dx = cp[i].dy = 1;
    cp[i].w = OPJ_UINT32(w);
    cp[i].h = OPJ_UINT32(h);
    cp[i].prec = OPJ_UINT32(prec);
    cp[i].sgnd = 0;
  }
  Owned o;
  o.image = opj_image_create(OPJ_UINT32(n), cp, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!o.image) return false;
  opj_image_t* img = o.image;
  if (iccOut) *iccOut = bmp->ColorProfile().ToICC();
  img->x0 = img->y0 = 0;
  img->x1 = OPJ_UINT32(w);
  img->y1 = OPJ_UINT32(h);
  if (alpha) img->comps[colours].alpha = 1;
  TVXBitmap* a = alpha ? bmpIn.AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = bmp->Scanline(y);
    const std::size_t row = std::size_t(y) * std::size_t(w);
    for (int x = 0; x < w; ++x) {
      if (pf == vx8g) {
        img->comps[0].data[row + x] = r[x];
      } else if (pf == vx16g) {
        std::uint16_t v;
        std::memcpy(&v, r + 2 * x, 2);
        img->comps[0].data[row + x] = v;
      } else if (pf == vx24RGB) {
        img->comps[0].data[row + x] = r[3 * x + 2];
        img->comps[1].data[row + x] = r[3 * x + 1];
        img->comps[2].data[row + x] = r[3 * x];
      } else {
        std::uint16_t v[3];
        std::memcpy(v, r + 6 * x, 6);
        for (int k = 0; k < 3; ++k) img->comps[k].data[row + x] = v[k];
      }
    }
    if (a) {
      const std::uint8_t* ar = a->Scanline(y);
      for (int x = 0; x < w; ++x) img->comps[colours].data[row + x] = prec == 16 ? ar[x] * 257 : ar[x];
    }
  }
  opj_cparameters_t par;
  opj_set_default_encoder_parameters(&par);
  const double rate = p.J2000_Rate;
  par.tcp_numlayers = 1;
  par.cp_disto_alloc = 1;
  if (rate > 0 && rate < 1) {
    par.irreversible = 1;
    par.tcp_rates[0] = float(1.0 / rate);
  } else {
    par.irreversible = 0;
    par.tcp_rates[0] = 0;  // lossless
  }
  par.tcp_mct = colours == 3 ? 1 : 0;
  int res = 1;
  while (res < 6 && (std::min(w, h) >> res) >= 1) ++res;
  par.numresolution = res;
  Owned enc;
  enc.codec = opj_create_compress(fmt);
  if (!enc.codec) return false;
  vxj2k::Quiet(enc.codec);
  if (!opj_setup_encoder(enc.codec, &par, img)) return false;
  // OpenJPEG's own workers code the tiles' code blocks; the stream is the same as on one thread.
  opj_codec_set_threads(enc.codec, vxj2k::CodecThreads());
  StreamCtx ctx{&s, s.Position()};
  enc.stream = vxj2k::MakeStream(ctx, false);
  if (!enc.stream) return false;
  const bool ok = opj_start_compress(enc.codec, img, enc.stream) && opj_encode(enc.codec, enc.stream) &&
                  opj_end_compress(enc.codec, enc.stream);
  return ok && !ctx.failed;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void PutBigEndian32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + std::size_t(i)] = std::uint8_t(x >> (24 - 8 * i));
}

// Replaces the colour box of a JP2 file's header box by one that holds the ICC profile
// (method 2). OpenJPEG's encoder cannot write one itself. False when the file is not laid out
// as the encoder writes it.
bool PutICCInJP2(std::vector<std::uint8_t>& f, const std::vector<std::uint8_t>& icc) {
  std::size_t pos = 0;
  while (pos + 8 <= f.size()) {
    const std::uint32_t len = BigEndian32(&f[pos]);
    if (len < 8 || pos + len > f.size()) return false;
    if (std::memcmp(&f[pos + 4], "jp2h", 4) == 0) {
      for (std::size_t sub = pos + 8; sub + 8 <= pos + len;) {
        const std::uint32_t slen = BigEndian32(&f[sub]);
        if (slen < 8 || sub + slen > pos + len) return false;
        if (std::memcmp(&f[sub + 4], "colr", 4) == 0) {
          std::vector<std::uint8_t> colr(11);
          PutBigEndian32(colr, 0, std::uint32_t(11 + icc.size()));
          std::memcpy(&colr[4], "colr", 4);
          colr[8] = 2;  // method: restricted ICC profile; precedence and approximation 0
          colr.insert(colr.end(), icc.begin(), icc.end());
          f.erase(f.begin() + std::ptrdiff_t(sub), f.begin() + std::ptrdiff_t(sub + slen));
          f.insert(f.begin() + std::ptrdiff_t(sub), colr.begin(), colr.end());
          PutBigEndian32(f, pos, std::uint32_t(len - slen + colr.size()));
          return true;
        }
        sub += slen;
      }
      return false;
    }
    pos += len;
  }
  return false;
}

void WriteJP2(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  if (bmp.ColorProfile().IsEmpty()) {
    if (!Encode(s, bmp, p, OPJ_CODEC_JP2)) CodecFail(progress);
    else CodecProgress(progress, 100);
    return;
  }
  // With a profile the file is made in memory and its colour box replaced.
  TMemoryStream mem;
  std::vector<std::uint8_t> icc;
  if (!Encode(mem, bmp, p, OPJ_CODEC_JP2, &icc) || icc.size() > 0xFFFFFF00u) {
    CodecFail(progress);
    return;
  }
  std::vector<std::uint8_t>& f = mem.Data();
  if ((!icc.empty() && !PutICCInJP2(f, icc)) || s.Write(f.data(), std::int64_t(f.size())) != std::int64_t(f.size())) {
    CodecFail(progress);
    return;
  }
  CodecProgress(progress, 100);
}

void WriteJ2K(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  if (!Encode(s, bmp, p, OPJ_CODEC_J2K)) CodecFail(progress);
  else CodecProgress(progress, 100);
}

bool IsJP2(TVXProbe& p) { return p.Has(0, reinterpret_cast<const char*>(kJP2Sig), 12); }
bool IsJ2K(TVXProbe& p) { return p.Has(0, reinterpret_cast<const char*>(kJ2KSig), 4); }

constexpr TVXProbeRule kJP2Probes[] = {{860, IsJP2}};
constexpr TVXProbeRule kJ2KProbes[] = {{870, IsJ2K}};
constexpr std::string_view kColorSpaces[] = {"gray", "rgb", "ycbcr"};
// Both forms share the options (one group of TIOParams).
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::J2000_Rate>({"j2k-rate", false, 0, 1, true, 0.95},
                                         "JPEG 2000 rate: the fraction of the uncompressed size kept (1: lossless)"),
    VXSaveOption<&TIOParams::J2000_ColorSpace>(VXEnumParam("j2k-colorspace", kColorSpaces, ioJ2000_RGB),
                                               "JPEG 2000 colour space"),
};

}  // namespace

extern const TVXFormat kJP2Format = {
    .FileType = ioJP2, .Name = "JPEG 2000", .FullName = "JPEG2000", .Extensions = "JP2",
    .CanRead = true, .CanWrite = true,
    .Read = ReadJ2000, .Write = WriteJP2, .ReadHeader = ReadJ2000Header,
    .Probes = kJP2Probes, .Lossy = true, .CarriesColorProfile = true, .SaveOptions = kOptions,
    .Page = ppJ2000,
    .Picture = {"TVXJP2Image", "JPEG2000", "JP2", &TVXImageOf<ioJP2>::ClassRec}};
extern const TVXFormat kJ2KFormat = {
    .FileType = ioJ2K, .Name = "JPEG 2000 code stream", .FullName = "JPEG2000 Code Stream", .Extensions = "J2K;JPC;J2C",
    .CanRead = true, .CanWrite = true,
    .Read = ReadJ2000, .Write = WriteJ2K, .ReadHeader = ReadJ2000Header,
    .Probes = kJ2KProbes, .Lossy = true, .SaveOptions = kOptions,
    .Page = ppJ2000,
    .Picture = {"TVXJ2KImage", "JPEG2000 Code Stream", "J2K;JPC;J2C", &TVXImageOf<ioJ2K>::ClassRec}};
