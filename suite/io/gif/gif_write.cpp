// Writing one GIF frame through giflib with a colour table of BitsPerSample bits. A palette
// bitmap that fits is written as it is; anything else is reduced with median cut. Alpha
// below 128 (or the GIF transparent colour of the parameters) becomes the transparent index.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "suite/io/codec.h"
#include "suite/io/gif/gif_lib.h"
#include "suite/bitmap/quantize.h"

namespace vxgif {
namespace {

struct WriteCtx {
  TStream* stream;
  bool failed = false;
};

// Called from inside giflib, which is C, so an exception must not pass through it. It is kept as a
// flag that Write checks at the end, and a short write sets the same flag.
int WriteFunc(GifFileType* gif, const GifByteType* buf, int n) {
  auto* c = static_cast<WriteCtx*>(gif->UserData);
  try {
    const std::int64_t put = c->stream->Write(buf, n);
    if (put != n) c->failed = true;
    return int(put);
  } catch (...) {
    c->failed = true;
    return 0;
  }
}

int Nearest(const TVXBitmap& pal, int used, TRGB c) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < used; ++i) {
    const TRGB p = pal.GetPalette(i);
    const int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

}  // namespace

bool Write(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  const int w = bmp.Width(), h = bmp.Height();
  // GIF stores sizes and positions in 16 bits.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
  int bits = std::clamp(p.BitsPerSample, 1, 8);
  // Transparent pixels from the alpha plane need an entry of their own.
  bool alphaHoles = false;
  TVXBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  if (alpha)
    for (int y = 0; y < h && !alphaHoles; ++y) {
      const std::uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x)
        if (a[x] < 128) {
          alphaHoles = true;
          break;
        }
    }
  // A palette image that fills its table gets one bit more rather than lose a colour.
  if (alphaHoles && bits < 8 &&
      (bits == 1 || (bmp.PixelFormat() == vx8p && bmp.GetPaletteUsed() == (1 << bits))))
    ++bits;
  const int colours = 1 << bits;
  // One entry is held back for the transparent index. A full 16-colour palette with holes goes
  // from 4 to 5 bits, giving 32 entries and room for 31. At 8 bits the table cannot grow, so room
  // is 255 and a full 256-colour palette is reduced.
  const int room = alphaHoles ? colours - 1 : colours;

  std::unique_ptr<TVXBitmap> reduced;
  TVXBitmap* src = &bmp;
  if (bmp.PixelFormat() != vx8p || bmp.GetPaletteUsed() > room) {
    reduced = std::make_unique<TVXBitmap>();
    if (!vxquant::QuantizeToPalette(bmp, *reduced, std::max(2, room))) return false;
    src = reduced.get();
  }
  const int used = std::min(src->GetPaletteUsed(), room);

  ColorMapObject* map = GifMakeMapObject(colours, nullptr);
  if (!map) return false;
  // The table always has a power of two entries; those past the used colours are black.
  for (int i = 0; i < colours; ++i) {
    const TRGB c = i < used ? src->GetPalette(i) : TRGB{0, 0, 0};
    map->Colors[i] = GifColorType{c.r, c.g, c.b};
  }
  int trans = NO_TRANSPARENT_COLOR;
  // The first entry after the image's colours. It lies inside the table because used is at most
  // room, which is one less than the table size here.
  if (alphaHoles) trans = used;
  else if (p.GIF_FlagTranspColor) trans = Nearest(*src, used, TColor2TRGB(p.GIF_TranspColor));
  const int background = Nearest(*src, used, TColor2TRGB(p.GIF_Background));

  WriteCtx ctx{&s};
  int err = 0;
  GifFileType* gif = EGifOpen(&ctx, WriteFunc, &err);
  if (!gif) {
    GifFreeMapObject(map);
    return false;
  }
  // Selects GIF89a, the version that defines the control and comment extensions written below. It
  // has to be set before the screen descriptor, which is written together with the version stamp.
  EGifSetGifVersion(gif, true);
  // Keeps the frame's right and bottom edges within 16 bits: a width of 65000 with a position of
  // 1000 is moved to 535.
  const int x0 = std::clamp(p.GIF_XPos, 0, 65535 - w), y0 = std::clamp(p.GIF_YPos, 0, 65535 - h);
  bool ok = EGifPutScreenDesc(gif, x0 + w, y0 + h, bits, background, map) != GIF_ERROR;
  // The control block applies to the image that follows it, so it goes out before the image
  // descriptor, and only when it has something to say.
  if (ok && (trans >= 0 || p.GIF_DelayTime > 0 || p.GIF_Action > 0)) {
    GraphicsControlBlock gcb{std::clamp(p.GIF_Action, 0, 3), false, std::clamp(p.GIF_DelayTime, 0, 65535), trans};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
  }
  for (const std::string& c : p.GIF_Comments)
    if (ok && !c.empty()) ok = EGifPutComment(gif, c.c_str()) != GIF_ERROR;
  ok = ok && EGifPutImageDesc(gif, x0, y0, w, h, p.GIF_Interlaced, nullptr) != GIF_ERROR;
  std::vector<GifPixelType> line(static_cast<std::size_t>(w));
  // Interlaced rows go out in four passes: for a height of 10 they are 0, 8, then 4, then 2, 6,
  // then 1, 3, 5, 7, 9.
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = p.GIF_Interlaced ? 4 : 1;
  int done = 0;
  for (int pass = 0; ok && pass < passes; ++pass)
    for (int y = p.GIF_Interlaced ? kStart[pass] : 0; ok && y < h; y += p.GIF_Interlaced ? kStep[pass] : 1) {
      // Works on a copy of the row, because src may be the caller's own bitmap.
      std::memcpy(line.data(), src->Scanline(y), std::size_t(w));
      // This clamp must come before the holes are marked: the transparent index equals used, so
      // clamping afterwards would turn holes into the last colour.
      for (auto& v : line)
        if (v >= used) v = GifPixelType(used - 1);
      if (alphaHoles) {
        const std::uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < w; ++x)
          if (a[x] < 128) line[std::size_t(x)] = GifPixelType(trans);
      }
      ok = EGifPutLine(gif, line.data(), w) != GIF_ERROR;
      if (ok && !CodecRowProgress(progress, ++done, h)) ok = false;
    }
  // Closing also runs after a failure, since it releases giflib's state. It can write too, so
  // ctx.failed is looked at only afterwards.
  if (EGifCloseFile(gif, &err) == GIF_ERROR) ok = false;
  GifFreeMapObject(map);
  return ok && !ctx.failed;
}

}  // namespace vxgif
