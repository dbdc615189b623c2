// ZSoft PCX: 1-bit, 2- and 4-bit (packed or in planes), 8-bit palette, 24-bit and 32-bit planes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/io/codec_util.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"

// Declared ahead because WritePCX passes the entry on, while its definition must come last as it
// names the functions in between.
extern const TVXFormat kPCXFormat;

namespace {

// Serves both the full read and the header read. Params are filled only when the header read stops
// early or after the last row, so a failed or cancelled read leaves them as they were.
void ReadPCXFile(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p, bool headerOnly) {
  TVXReader r(s);
  std::uint8_t h[128];
  if (!r.Read(h, 128) || h[0] != 10 || h[1] > 5 || h[2] > 1) { CodecFail(p, r); return; }
  const bool rle = h[2] == 1;
  const int bpp = h[3];
  // The corners are little-endian and inclusive: xmin 0 and xmax 639 make a width of 640. Corners
  // in reverse order give zero or less and are rejected below.
  const int xmin = h[4] | (h[5] << 8), ymin = h[6] | (h[7] << 8);
  const int xmax = h[8] | (h[9] << 8), ymax = h[10] | (h[11] << 8);
  const int dpiX = h[12] | (h[13] << 8), dpiY = h[14] | (h[15] << 8);
  const int planes = h[65];
  const int bpl = h[66] | (h[67] << 8);
  const int w = xmax - xmin + 1, hh = ymax - ymin + 1;
  if (w <= 0 || hh <= 0) { CodecFail(p, r); return; }
  const bool ok = (bpp == 1 && (planes == 1 || planes == 2 || planes == 3 || planes == 4)) ||
                  ((bpp == 2 || bpp == 4) && planes == 1) || (bpp == 8 && (planes == 1 || planes == 3 || planes == 4));
  if (!ok) { CodecFail(p, r); return; }
  // A plane's row must hold w pixels: 10 pixels of 1 bit don't fit in 1 byte but do in 2. The
  // unpacking loops index the row by x without a check of their own and rely on this.
  if (std::int64_t(bpl) * 8 < std::int64_t(w) * bpp) { CodecFail(p, r); return; }
  const bool truecolour = bpp == 8 && planes >= 3;
  // Whether a fourth plane carries transparency is told by its pixels only: its header read
  // reads them.
  const bool headerAlone = headerOnly && !(truecolour && planes == 4);
  // A header read that stops early allocates no pixels, so only the dimensions are checked. A read
  // that goes on must also pass the size check before memory is taken.
  if (!(headerAlone ? VXImageDimensionsValid(p, w, hh) : VXImageSizeAllowed(p, w, hh, 24))) return;
  const std::int64_t lineBytes = std::int64_t(bpl) * planes;
  const std::int64_t total = lineBytes * hh;
  // Unpacked data has a known size, so a short file is refused before anything is allocated. For
  // run-length data only a plausibility check is possible, as two stored bytes can stand for up to
  // 63.
  if (!rle && r.Remaining() < total) { CodecFailEndsEarly(p); return; }
  if (rle && !VXCompressedSizePlausible(p, total, r.Remaining())) return;
  // Palette images count as one sample however they are stored: 1 bit in 4 planes gives
  // BitsPerSample 4 and SamplesPerPixel 1.
  auto fillParams = [&](bool alphaPlane) {
    params.Width = w;
    params.Height = hh;
    params.BitsPerSample = truecolour ? 8 : bpp * planes;
    params.SamplesPerPixel = truecolour ? (alphaPlane ? 4 : 3) : 1;
    params.ImageCount = 1;
    params.DpiX = dpiX > 0 ? dpiX : 96;
    params.DpiY = dpiY > 0 ? dpiY : 96;
    // DpiStored tells a resolution from the file apart from the default of 96, and needs both
    // axes.
    params.DpiStored = dpiX > 0 && dpiY > 0;
    params.PCX_Version = h[1];
    params.PCX_Compression = rle;
  };
  if (headerAlone) {
    fillParams(false);
    bmp.SetPixelFormat(truecolour ? vx24RGB : bpp == 1 && planes == 1 ? vx1g : vx8p);
    return;
  }
  // Header palette of 16 colours.
  std::vector<TRGB> pal;
  for (int i = 0; i < 16; ++i) pal.push_back(TRGB{h[16 + 3 * i + 2], h[16 + 3 * i + 1], h[16 + 3 * i]});

  const bool mono = bpp == 1 && planes == 1;
  TVXPixelFormat pf = truecolour ? vx24RGB : mono ? vx1g : vx8p;
  if (!DecoderAllocate(bmp, w, hh, pf)) { CodecFail(p, r); return; }
  TVXBitmap* alpha = nullptr;
  if (truecolour && planes == 4) {
    alpha = DecoderAlpha(bmp);
    if (!alpha) { CodecFail(p, r); return; }
  }
  if (bpp == 8 && planes == 1) {
    // The 256-colour palette follows the data, after a byte of 12; a grey ramp without it.
    // It is read first, so that the rows can go straight to the bitmap.
    const std::int64_t dataStart = r.Position();
    std::uint8_t tail[769];
    const std::int64_t end = r.Size();
    // The palette is looked for in exactly the last 769 bytes, the marker and 256 colours of 3
    // bytes. Extra bytes after it hide it, and the grey ramp is used.
    const bool have = end >= 769 && r.SeekTo(end - 769) && r.Read(tail, 769) && tail[0] == 12;
    for (int i = 0; i < 256; ++i)
      bmp.SetPalette(i, have ? TRGB{tail[1 + 3 * i + 2], tail[1 + 3 * i + 1], tail[1 + 3 * i]}
                             : TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    bmp.SetPaletteUsed(256);
    // Reading the palette moved the reader to the end, so it must go back before the rows are
    // read.
    if (!r.SeekTo(dataStart)) { CodecFail(p, r); return; }
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
  // The run state lives outside the row loop, so a run may cross from one plane or row into the
  // next.
  int runLeft = 0, runVal = 0;
  bool anyTransparent = false;
  for (int y = 0; y < hh; ++y) {
    if (rle) {
      for (std::int64_t i = 0; i < lineBytes; ++i) {
        if (runLeft == 0) {
          const int c = r.U8();
          // Two high bits set mark a run: C5 20 gives five bytes of 20, while 41 stands for
          // itself. A single value of C0 or above therefore has to be stored as a run of one.
          if ((c & 0xC0) == 0xC0) {
            runLeft = c & 0x3F;
            runVal = r.U8();
          } else {
            runLeft = 1;
            runVal = c;
          }
          if (r.Eof()) { CodecFail(p, r); return; }
        }
        // The step back cancels the loop's own increment, so the same output byte is tried again
        // with the next code.
        if (runLeft == 0) { --i; continue; }  // a zero-length run carries nothing
        line[std::size_t(i)] = std::uint8_t(runVal);
        --runLeft;
      }
    } else if (!r.Read(line.data(), line.size())) {
      CodecFail(p, r);
      return;
    }
    std::uint8_t* dst = bmp.Scanline(y);
    if (truecolour) {
      // The planes follow each other in the row as red, green and blue, bpl bytes apart; the
      // bitmap wants them interleaved with blue first.
      for (int x = 0; x < w; ++x) {
        dst[3 * x + 2] = line[std::size_t(x)];
        dst[3 * x + 1] = line[std::size_t(bpl + x)];
        dst[3 * x] = line[std::size_t(2 * bpl + x)];
      }
      if (alpha) {
        std::uint8_t* a = alpha->Scanline(y);
        std::memcpy(a, &line[std::size_t(3 * bpl)], std::size_t(w));
        for (int x = 0; x < w; ++x) anyTransparent |= a[x] != 255;
      }
    } else if (mono) {
      std::memcpy(dst, line.data(), std::size_t((w + 7) / 8));
    } else if (bpp == 8) {
      std::memcpy(dst, line.data(), std::size_t(w));
    } else {
      for (int x = 0; x < w; ++x) {
        int v = 0;
        if (bpp == 1) {
          // Each plane gives one bit of the index, the first plane the lowest. Pixel 10 is bit 5
          // of byte 1 in every plane, and a set bit in the third plane adds 4.
          for (int pl = 0; pl < planes; ++pl)
            v |= ((line[std::size_t(pl * bpl + (x >> 3))] >> (7 - (x & 7))) & 1) << pl;
        } else {
          const int perByte = 8 / bpp;
          // Packed pixels start at the high bits: with 2 bits, pixel 5 is in byte 1 and is shifted
          // down by 4.
          v = (line[std::size_t(x / perByte)] >> (8 - bpp * (x % perByte + 1))) & ((1 << bpp) - 1);
        }
        dst[x] = std::uint8_t(v);
      }
    }
    if (!CodecRowProgress(p, y, hh)) return;
  }
  if (pf == vx8p && !(bpp == 8 && planes == 1)) {
    // The accepted depths give at most 4 bits here, so n is at most 16 and the header palette
    // covers it.
    const int n = 1 << (bpp * planes);
    if (bpp == 2 && planes == 1) {
      // CGA palettes are rarely right in files; a grey ramp of four shades is used.
      for (int i = 0; i < 4; ++i) bmp.SetPalette(i, TRGB{std::uint8_t(i * 85), std::uint8_t(i * 85), std::uint8_t(i * 85)});
    } else {
      for (int i = 0; i < n && i < 16; ++i) bmp.SetPalette(i, pal[std::size_t(i)]);
    }
    bmp.SetPaletteUsed(n);
  }
  // A fully opaque fourth plane is dropped, and the image is then reported with 3 samples. This
  // has to come before fillParams, which asks whether the alpha channel is still there.
  if (alpha && !anyTransparent) bmp.RemoveAlphaChannel(false);
  fillParams(bmp.AlphaChannelOpt() != nullptr);
  CodecProgress(p, 100);
}

void ReadPCX(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) { ReadPCXFile(s, bmp, params, p, false); }

// Decodes into a local bitmap, so the caller's gets only a pixel format even when a 32-bit image
// had to be read in full.
void ReadPCXHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) {
  TVXBitmap pixels;  // used only by a 32-bit image, whose transparency its pixels tell
  ReadPCXFile(s, pixels, params, p, true);
  bmp.SetPixelFormat(pixels.PixelFormat());
}

// Appends the packed form of n bytes to out. A run is capped at 63, the most that six bits hold:
// 100 zero bytes become FF 00 E5 00, and a lone C8 becomes C1 C8.
void EncodeLine(const std::uint8_t* d, int n, std::vector<std::uint8_t>& out) {
  int i = 0;
  while (i < n) {
    int run = 1;
    while (i + run < n && run < 63 && d[i + run] == d[i]) ++run;
    if (run > 1 || (d[i] & 0xC0) == 0xC0) out.push_back(std::uint8_t(0xC0 | run));
    out.push_back(d[i]);
    i += run;
  }
}

void WritePCX(TStream& s, TVXBitmap& src, TIOParams& params, TProgressRec& p) {
  std::unique_ptr<TVXBitmap> holder;
  // The result may be a converted copy owned by holder, so holder has to live as long as b is
  // used.
  TVXBitmap& b = VXWritableSource(kPCXFormat, src, holder);
  const int w = b.Width(), h = b.Height();
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) { CodecFail(p); return; }
  const TVXPixelFormat pf = b.PixelFormat();
  const int bpp = pf == vx1g ? 1 : 8;
  const int planes = pf == vx24RGB ? 3 : 1;
  // Bytes per line are even by custom, but stored in 16 bits: an 8-bit line of 65535 pixels
  // keeps its odd count, which every reader takes as given.
  int bpl = (w * bpp + 7) / 8;
  // A 5-pixel 8-bit line takes 6 bytes, and a 17-pixel 1-bit line goes from 3 to 4.
  if (bpl < 65535) bpl += bpl & 1;
  std::uint8_t hd[128] = {};
  hd[0] = 10;
  hd[1] = 5;
  hd[2] = 1;
  hd[3] = std::uint8_t(bpp);
  // The left and top corners stay 0, so the inclusive right and bottom are one less than the size:
  // 640 is stored as 7F 02.
  hd[8] = std::uint8_t(w - 1);
  hd[9] = std::uint8_t((w - 1) >> 8);
  hd[10] = std::uint8_t(h - 1);
  hd[11] = std::uint8_t((h - 1) >> 8);
  const int dx = params.DpiX > 0 && params.DpiX < 65536 ? params.DpiX : 96;
  const int dy = params.DpiY > 0 && params.DpiY < 65536 ? params.DpiY : 96;
  hd[12] = std::uint8_t(dx);
  hd[13] = std::uint8_t(dx >> 8);
  hd[14] = std::uint8_t(dy);
  hd[15] = std::uint8_t(dy >> 8);
  if (pf == vx1g) {
    hd[19] = hd[20] = hd[21] = 255;  // entry 1 white
  }
  hd[65] = std::uint8_t(planes);
  hd[66] = std::uint8_t(bpl);
  hd[67] = std::uint8_t(bpl >> 8);
  hd[68] = pf == vx8g ? 2 : 1;
  TVXWriter out(s);
  out.Write(hd, 128);
  std::vector<std::uint8_t> line(std::size_t(bpl) * std::size_t(planes)), packed;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = b.Scanline(y);
    // Clearing the row keeps the padding byte zero in every plane.
    std::fill(line.begin(), line.end(), 0);
    if (pf == vx24RGB) {
      for (int x = 0; x < w; ++x) {
        line[std::size_t(x)] = r[3 * x + 2];
        line[std::size_t(bpl + x)] = r[3 * x + 1];
        line[std::size_t(2 * bpl + x)] = r[3 * x];
      }
    } else {
      std::memcpy(line.data(), r, std::size_t((w * bpp + 7) / 8));
    }
    packed.clear();
    // Each plane is packed by itself, so no run crosses a plane or row boundary, though
    // ReadPCXFile would accept one that did.
    for (int pl = 0; pl < planes; ++pl) EncodeLine(&line[std::size_t(pl * bpl)], bpl, packed);
    out.Write(packed.data(), packed.size());
    if (!CodecRowProgress(p, y, h)) return;
  }
  // The marker and 768 colour bytes must be the last thing written, as the reader looks for them
  // at the very end.
  if (bpp == 8 && planes == 1) {
    out.U8(12);
    for (int i = 0; i < 256; ++i) {
      const TRGB c = pf == vx8g ? TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)} : b.GetPalette(i);
      const std::uint8_t e[3] = {c.r, c.g, c.b};
      out.Write(e, 3);
    }
  }
  out.Flush();
  params.BitsPerSample = bpp;
  params.SamplesPerPixel = planes;
  CodecProgress(p, 100);
}

// The two tested bytes are a weak signature, so the file must also be longer than the 128-byte
// header.
bool IsPCX(TVXProbe& p) { return p.Size() > 128 && p.At(0) == 10 && p.At(1) <= 5; }

constexpr TVXProbeRule kProbes[] = {{400, IsPCX}};
constexpr TVXStreamTag kStreamTags[] = {{"PCX2", 12}, {"PCX", 4}};

}  // namespace

// WritePCX treats every format except vx1g and vx24RGB as one 8-bit plane, so a format added to
// Writes needs a branch there.
extern const TVXFormat kPCXFormat = {
    .FileType = ioPCX, .Name = "PCX", .FullName = "PaintBrush", .Extensions = "PCX",
    .CanRead = true, .CanWrite = true,
    .Read = ReadPCX, .Write = WritePCX, .ReadHeader = ReadPCXHeader,
    .Probes = kProbes, .StreamTags = kStreamTags,
    .Writes = {vx1g, vx8p, vx8g, vx24RGB},
    .Picture = {"TVXPCXImage", "PaintBrush", "PCX", &TVXImageOf<ioPCX>::ClassRec}};
