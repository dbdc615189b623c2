// Truevision Targa: colour-mapped, true-colour and grey images, uncompressed and RLE.
#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/io/codec_util.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"

// Declared ahead of its definition because WriteTGA passes it to VXWritableSource. The extern also
// gives the constant external linkage, which a const at namespace scope lacks by default in C++.
extern const TVXFormat kTGAFormat;

namespace {

// Pixel of `bytes` bytes (2, 3 or 4) to b, g, r, a.
void Unpack(const std::uint8_t* px, int bits, std::uint8_t out[4]) {
  // Five-bit samples are widened by repeating their top bits at the bottom, so the full range is
  // reached: 31 becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132 and 0 stays 0. Bit 15 is ignored
  // and the pixel counts as opaque.
  if (bits == 15 || bits == 16) {
    const int v = px[0] | (px[1] << 8);
    const int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    out[0] = std::uint8_t((b << 3) | (b >> 2));
    out[1] = std::uint8_t((g << 3) | (g >> 2));
    out[2] = std::uint8_t((r << 3) | (r >> 2));
    out[3] = 255;
  } else {
    out[0] = px[0];
    out[1] = px[1];
    out[2] = px[2];
    out[3] = bits == 32 ? px[3] : 255;
  }
}

// Serves both ReadTGA and ReadTGAHeader. The stream is consumed strictly in file order: 18 header
// bytes, id, colour map, pixels. params is filled only through fillParams at the two successful
// ends, so a refused or broken image leaves it as it was.
void ReadTGAFile(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p, bool headerOnly) {
  TVXReader r(s);
  std::uint8_t h[18];
  if (!r.Read(h, 18)) { CodecFail(p, r); return; }
  const int idLen = h[0], cmapType = h[1], type = h[2];
  const int cmapFirst = h[3] | (h[4] << 8), cmapLen = h[5] | (h[6] << 8), cmapBits = h[7];
  const int w = h[12] | (h[13] << 8), hh = h[14] | (h[15] << 8), bits = h[16], desc = h[17];
  // The RLE types are the plain ones plus 8: type 10 gives base 2, true colour. An unlisted type
  // such as 32 gives base 24 and is refused by the next test.
  const bool rle = type >= 9;
  const int base = rle ? type - 8 : type;
  if (cmapType > 1 || !(base == 1 || base == 2 || base == 3)) { CodecFail(p, r); return; }
  const bool mapped = base == 1, grey = base == 3;
  if (mapped && (cmapType != 1 || bits != 8 || cmapLen == 0)) { CodecFail(p, r); return; }
  if (!mapped && !grey && !(bits == 15 || bits == 16 || bits == 24 || bits == 32)) { CodecFail(p, r); return; }
  if (grey && !(bits == 8 || bits == 16)) { CodecFail(p, r); return; }
  // A true-colour or grey image may carry a colour map too. Its entry size is checked even then,
  // because the entries must be read to get to the pixels and the entry buffer holds four bytes.
  if (cmapType == 1 && !(cmapBits == 15 || cmapBits == 16 || cmapBits == 24 || cmapBits == 32)) { CodecFail(p, r); return; }
  // The low four descriptor bits count the alpha bits. When they are zero, the fourth byte of a
  // 32-bit pixel is not used as alpha; the second byte of a 16-bit grey pixel is taken as alpha
  // whatever they say.
  const bool alphaBits = (desc & 0x0F) != 0;
  const bool withAlpha = (!mapped && !grey && bits == 32 && alphaBits) || (grey && bits == 16);
  // Whether alpha samples carry transparency is told by the pixels only: its header read
  // reads them.
  const bool headerAlone = headerOnly && !withAlpha;
  if (!(headerAlone ? VXImageDimensionsValid(p, w, hh) : VXImageSizeAllowed(p, w, hh, 24))) return;
  std::string id(std::size_t(idLen), '\0');
  if (idLen && !r.Read(id.data(), id.size())) { CodecFail(p, r); return; }
  std::vector<TRGB> pal;
  std::vector<std::uint8_t> palAlpha;
  if (cmapType == 1) {
    // Rounded up to whole bytes, so a 15-bit entry takes two.
    const int eb = (cmapBits + 7) / 8;
    for (int i = 0; i < cmapLen; ++i) {
      std::uint8_t px[4] = {}, c[4];
      if (!r.Read(px, std::size_t(eb))) { CodecFail(p, r); return; }
      Unpack(px, cmapBits, c);
      pal.push_back(TRGB{c[0], c[1], c[2]});
      palAlpha.push_back(c[3]);
    }
  }
  const int pixBytes = (bits + 7) / 8;
  // Widened before the multiplication: two 16-bit dimensions can give a product beyond a 32-bit
  // int.
  const std::int64_t npix = std::int64_t(w) * hh;
  // The length of uncompressed pixels is known exactly, so a truncated file is refused before the
  // bitmap is allocated. For RLE only a plausibility check is possible here; the row loop finds
  // the real end.
  if (!rle && r.Remaining() < npix * pixBytes) { CodecFailEndsEarly(p); return; }
  if (rle && !VXCompressedSizePlausible(p, npix, r.Remaining())) return;
  const bool topDown = (desc & 0x20) != 0, rightToLeft = (desc & 0x10) != 0;
  auto fillParams = [&](bool alphaPlane) {
    params.Width = w;
    params.Height = hh;
    // 15- and 16-bit pixels are reported with the 5 bits a sample has in the file, although the
    // bitmap receives them widened to 8.
    params.BitsPerSample = mapped || grey ? 8 : bits == 32 ? 8 : bits <= 16 ? 5 : 8;
    params.SamplesPerPixel = mapped || grey ? 1 : alphaPlane ? 4 : 3;
    params.ImageCount = 1;
    params.DpiX = params.DpiY = 96;
    params.TGA_Compression = rle ? ioTGA_RLE : ioTGA_UNCOMPRESSED;
    // The name ends at the first zero byte of the id field. Without one, find returns npos and the
    // whole field is kept.
    params.TGA_ImageName = id.substr(0, id.find('\0'));
    params.TGA_TopDown = topDown;
  };
  const TVXPixelFormat pf = mapped ? vx8p : grey ? vx8g : vx24RGB;
  if (headerAlone) {
    fillParams(false);
    bmp.SetPixelFormat(pf);
    return;
  }
  if (!DecoderAllocate(bmp, w, hh, pf)) { CodecFail(p, r); return; }
  if (mapped) {
    for (int i = 0; i < 256; ++i) {
      // The stored map starts at index cmapFirst: with cmapFirst 16, index 20 takes entry 4.
      // Indices outside the stored range become black, so each of the 256 has a defined colour.
      const int k = i - cmapFirst;
      bmp.SetPalette(i, k >= 0 && k < int(pal.size()) ? pal[std::size_t(k)] : TRGB{0, 0, 0});
    }
    bmp.SetPaletteUsed(std::min(256, cmapFirst + cmapLen));
  }
  TVXBitmap* alpha = withAlpha ? DecoderAlpha(bmp) : nullptr;
  if (withAlpha && !alpha) { CodecFail(p, r); return; }

  std::vector<std::uint8_t> row(std::size_t(w) * std::size_t(pixBytes));
  // Packet state lives outside the row loop: with rows of 4 pixels, a run of 10 fills two rows and
  // leaves runLeft at 2 for the third.
  int runLeft = 0, rawLeft = 0;
  std::uint8_t runPx[4] = {};
  bool anyTransparent = false;
  for (int fy = 0; fy < hh; ++fy) {
    if (!rle) {
      if (!r.Read(row.data(), row.size())) { CodecFail(p, r); return; }
    } else {
      // packets may run across rows
      for (int x = 0; x < w; ++x) {
        if (runLeft == 0 && rawLeft == 0) {
          // The top bit selects the packet kind and the low seven bits hold the count less one.
          // 0x83 announces one pixel repeated 4 times, 0x02 announces 3 literal pixels.
          const int c = r.U8();
          if (r.Eof()) { CodecFail(p, r); return; }
          if (c & 0x80) {
            runLeft = (c & 0x7F) + 1;
            r.Read(runPx, std::size_t(pixBytes));
          } else {
            rawLeft = c + 1;
          }
        }
        std::uint8_t* d = &row[std::size_t(x) * std::size_t(pixBytes)];
        // At most one of the two counters is nonzero, since a new packet header is read only when
        // both have run out.
        if (runLeft) {
          std::memcpy(d, runPx, std::size_t(pixBytes));
          --runLeft;
        } else {
          r.Read(d, std::size_t(pixBytes));
          --rawLeft;
        }
      }
      // The pixel reads inside packets are not checked one by one; a row hit by a short read is
      // refused here, before it is copied to the bitmap.
      if (r.Eof()) { CodecFail(p, r); return; }
    }
    // fy and fx count in file order, y and x are places in the bitmap. Without the top-down bit
    // the first stored row is the bottom one: in an image of 10 rows, fy 0 goes to y 9.
    const int y = topDown ? fy : hh - 1 - fy;
    std::uint8_t* dst = bmp.Scanline(y);
    std::uint8_t* adst = alpha ? alpha->Scanline(y) : nullptr;
    for (int fx = 0; fx < w; ++fx) {
      const int x = rightToLeft ? w - 1 - fx : fx;
      const std::uint8_t* px = &row[std::size_t(fx) * std::size_t(pixBytes)];
      if (mapped) {
        dst[x] = px[0];
      } else if (grey) {
        dst[x] = px[0];
        if (adst) { adst[x] = px[1]; anyTransparent |= px[1] != 255; }
      } else {
        std::uint8_t c[4];
        Unpack(px, bits, c);
        std::memcpy(dst + 3 * x, c, 3);
        if (adst) { adst[x] = c[3]; anyTransparent |= c[3] != 255; }
      }
    }
    if (!CodecRowProgress(p, fy, hh)) return;
  }
  // An alpha plane that turned out to be 255 throughout is dropped. This has to come before
  // fillParams, which reports 4 samples per pixel for a true-colour image only if the plane is
  // still there.
  if (alpha && !anyTransparent) bmp.RemoveAlphaChannel(false);
  fillParams(bmp.AlphaChannelOpt() != nullptr);
  CodecProgress(p, 100);
}

void ReadTGA(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) { ReadTGAFile(s, bmp, params, p, false); }

// Decodes into a bitmap of its own, so that the caller's gets the pixel format but no pixels or
// palette.
void ReadTGAHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) {
  TVXBitmap pixels;  // used only by an image with alpha samples, whose transparency its pixels tell
  ReadTGAFile(s, pixels, params, p, true);
  bmp.SetPixelFormat(pixels.PixelFormat());
}

// RLE packets of one row (never across rows).
void EncodeRow(const std::uint8_t* px, int w, int bytes, std::vector<std::uint8_t>& out) {
  // Compares whole pixels by index, not single bytes; both indices must lie within the row.
  auto same = [&](int a, int b) { return std::memcmp(px + a * bytes, px + b * bytes, std::size_t(bytes)) == 0; };
  int x = 0;
  while (x < w) {
    // A run stops at 128 pixels because the count field has seven bits and stores the length less
    // one.
    int run = 1;
    while (x + run < w && run < 128 && same(x, x + run)) ++run;
    if (run >= 2) {
      out.push_back(std::uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), px + x * bytes, px + (x + 1) * bytes);
      x += run;
      continue;
    }
    // A literal packet stops before a pixel that equals its successor, leaving that pair to a run
    // packet. The one-byte pixels A B B give 00 A, then 81 B. The first pixel can be taken
    // untested, since the run search above has just shown that it differs from the next or is the
    // last.
    int lit = 1;
    while (x + lit < w && lit < 128 && !(x + lit + 1 < w && same(x + lit, x + lit + 1))) ++lit;
    out.push_back(std::uint8_t(lit - 1));
    out.insert(out.end(), px + x * bytes, px + (x + lit) * bytes);
    x += lit;
  }
}

// Pixels come from b, which may be a converted copy held by holder, while alpha is always looked
// up on src. At the end params is updated to the sample layout that was written.
void WriteTGA(TStream& s, TVXBitmap& src, TIOParams& params, TProgressRec& p) {
  std::unique_ptr<TVXBitmap> holder;
  TVXBitmap& b = VXWritableSource(kTGAFormat, src, holder);
  const int w = b.Width(), h = b.Height();
  // Width and height are 16-bit fields in the header, so larger images cannot be expressed.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) { CodecFail(p); return; }
  const TVXPixelFormat pf = b.PixelFormat();
  TVXBitmap* alpha = (pf == vx24RGB && HasRealAlpha(src)) ? src.AlphaChannelOpt() : nullptr;
  const bool mapped = pf == vx8p, grey = pf == vx8g;
  const int bits = mapped || grey ? 8 : (pf == vx32RGB || alpha) ? 32 : 24;
  const int bytes = bits / 8;
  const bool rle = params.TGA_Compression == ioTGA_RLE;
  // The length of the id has a single header byte, which limits the name to 255 bytes.
  std::string id = params.TGA_ImageName.substr(0, 255);
  std::uint8_t hd[18] = {};
  hd[0] = std::uint8_t(id.size());
  hd[1] = mapped ? 1 : 0;
  hd[2] = std::uint8_t((mapped ? 1 : grey ? 3 : 2) + (rle ? 8 : 0));
  if (mapped) {
    hd[5] = 0;  // 256 entries
    hd[6] = 1;
    hd[7] = 24;
  }
  hd[12] = std::uint8_t(w);
  hd[13] = std::uint8_t(w >> 8);
  hd[14] = std::uint8_t(h);
  hd[15] = std::uint8_t(h >> 8);
  hd[16] = std::uint8_t(bits);
  // ReadTGAFile takes the fourth byte as alpha only when the low four bits here are nonzero. Bit
  // 0x20 stays clear, which has to agree with the row order of the loop below.
  hd[17] = bits == 32 ? 8 : 0;  // alpha bits; bottom-up rows
  TVXWriter out(s);
  out.Write(hd, 18);
  out.Text(id);
  if (mapped) {
    for (int i = 0; i < 256; ++i) {
      const TRGB c = b.GetPalette(i);
      const std::uint8_t e[3] = {c.b, c.g, c.r};
      out.Write(e, 3);
    }
  }
  std::vector<std::uint8_t> row(std::size_t(w) * std::size_t(bytes)), packed;
  for (int fy = 0; fy < h; ++fy) {
    const int y = h - 1 - fy;
    const std::uint8_t* r = b.Scanline(y);
    // This combination arises only when alpha was found above, so the pointer is not null here.
    // Colour and alpha are interleaved into four-byte pixels.
    if (bits == 32 && pf == vx24RGB) {
      const std::uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x) {
        std::memcpy(&row[std::size_t(4 * x)], r + 3 * x, 3);
        row[std::size_t(4 * x + 3)] = a[x];
      }
    } else {
      std::memcpy(row.data(), r, row.size());
      // Unless the fourth byte is marked as alpha by iaRGBA, its content must not reach the file
      // as transparency, so it is overwritten with 255.
      if (pf == vx32RGB && src.AlphaLocation() != iaRGBA)
        for (int x = 0; x < w; ++x) row[std::size_t(4 * x + 3)] = 255;
    }
    if (rle) {
      packed.clear();
      EncodeRow(row.data(), w, bytes, packed);
      out.Write(packed.data(), packed.size());
    } else {
      out.Write(row.data(), row.size());
    }
    if (!CodecRowProgress(p, fy, h)) return;
  }
  // TGA 2.0 footer without extension or developer areas
  static const char kFooter[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
  out.Write(kFooter, sizeof kFooter);  // the terminating zero belongs to the footer
  out.Flush();
  params.BitsPerSample = 8;
  params.SamplesPerPixel = mapped || grey ? 1 : bits == 32 ? 4 : 3;
  CodecProgress(p, 100);
}

// Targa has no signature at the start of the file, so the header fields are tested for
// consistency. The type, depth and colour map rules mirror those of ReadTGAFile; change both
// together, or files will be recognised and then refused.
bool IsTarga(TVXProbe& p) {
  if (p.HeadSize() < 18) return false;
  const std::uint8_t* h = p.Head();
  const int cmapType = h[1], type = h[2];
  if (cmapType > 1) return false;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  const int cmapLen = h[5] | (h[6] << 8), cmapBits = h[7];
  const int w = h[12] | (h[13] << 8), hh = h[14] | (h[15] << 8), bits = h[16];
  if (w == 0 || hh == 0) return false;
  const bool mapped = type == 1 || type == 9;
  if (mapped) {
    if (cmapType != 1 || cmapLen == 0 || bits != 8) return false;
    if (!(cmapBits == 15 || cmapBits == 16 || cmapBits == 24 || cmapBits == 32)) return false;
  } else {
    if (cmapType == 1 && !(cmapBits == 15 || cmapBits == 16 || cmapBits == 24 || cmapBits == 32)) return false;
    const bool grey = type == 3 || type == 11;
    if (grey ? !(bits == 8 || bits == 16) : !(bits == 15 || bits == 16 || bits == 24 || bits == 32)) return false;
  }
  return (h[17] & 0xC0) == 0;  // interleaving bits must be zero
}

constexpr TVXProbeRule kProbes[] = {{840, IsTarga}};
// WriteTGA has no branch for vx1g and would treat its rows as 24-bit pixels, so such a bitmap must
// be converted first.
constexpr TVXWriteConversion kConversions[] = {{vx1g, vx8g}};
constexpr std::string_view kCompressions[] = {"none", "rle"};
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::TGA_Compression>(VXEnumParam("tga-compression", kCompressions, ioTGA_UNCOMPRESSED),
                                              "Targa compression"),
};

}  // namespace

extern const TVXFormat kTGAFormat = {
    .FileType = ioTGA, .Name = "TGA", .FullName = "Targa Image", .Extensions = "TARGA;TGA;VDA;ICB;VST",
    .CanRead = true, .CanWrite = true,
    .Read = ReadTGA, .Write = WriteTGA, .ReadHeader = ReadTGAHeader,
    .Probes = kProbes,
    .Writes = {vx8p, vx8g, vx24RGB, vx32RGB}, .WriteConversions = kConversions, .SaveOptions = kOptions,
    .Picture = {"TVXTGAImage", "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", &TVXImageOf<ioTGA>::ClassRec}};
