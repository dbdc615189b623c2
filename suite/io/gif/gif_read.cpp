// Reading one frame of a GIF through giflib: the frame of the image index, as stored (its own
// size, its position on the logical screen in the parameters), into vx8p with the local or
// global colour table; the transparent index becomes 0 in the alpha plane. The whole file is
// walked to count the frames.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "suite/io/codec.h"
#include "suite/io/gif/gif_lib.h"

namespace vxgif {
namespace {

// LZW codes are at most 12 bits and stand for at most 4096 pixels each.
constexpr std::int64_t kMaxPixelsPerByte = 2800;

struct ReadCtx {
  TStream* stream;
  bool failed = false;  // the stream threw
  bool ended = false;   // giflib asked for bytes past the end of the data
};

int ReadFunc(GifFileType* gif, GifByteType* buf, int n) {
  auto* c = static_cast<ReadCtx*>(gif->UserData);
  try {
    std::int64_t done = 0;
    while (done < n) {
      const std::int64_t got = c->stream->Read(buf + done, n - done);
      if (got <= 0) break;
      done += got;
    }
    if (done < n) c->ended = true;
    return int(done);
  } catch (...) {
    c->failed = true;
    return 0;
  }
}

// Closes the giflib handle on every return of Read after the open. It is declared after the
// context there, so it is destroyed first, while the stream pointer is still valid.
struct Closer {
  GifFileType* gif;
  ~Closer() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// Steps over one image's compressed blocks without decoding them, until giflib hands back a null
// block. That leaves the stream at the next record, which the frame count depends on.
bool SkipCode(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// An index outside the table, or a missing table, gives black, since the background and
// transparent indices come straight from the file.
TColor ColorOf(const ColorMapObject* map, int index) {
  if (!map || index < 0 || index >= map->ColorCount) return clBlack;
  const GifColorType& c = map->Colors[index];
  return RGBColor(c.Red, c.Green, c.Blue);
}

// Decodes the frame whose descriptor was just read into vx8p with its colour table; the
// transparent index (trans >= 0) becomes 0 in the alpha plane.
bool DecodeFrame(GifFileType* gif, const ColorMapObject* map, int trans, TVXBitmap& bmp, TProgressRec& progress) {
  const GifImageDesc& d = gif->Image;
  const int w = d.Width, h = d.Height;
  if (!bmp.Allocate(w, h, vx8p)) return false;
  const int colours = map ? std::min(map->ColorCount, 256) : 2;
  for (int i = 0; i < colours; ++i) {
    if (map) bmp.SetPalette(i, TRGB{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red});
    else bmp.SetPalette(i, i ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
  }
  bmp.SetPaletteUsed(colours);
  std::vector<GifPixelType> line(static_cast<std::size_t>(w));
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  int done = 0;
  if (trans < 0) bmp.RemoveAlphaChannel();
  TVXBitmap* alpha = trans >= 0 ? bmp.AlphaChannel() : nullptr;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = d.Interlace ? kStart[pass] : 0; y < h; y += d.Interlace ? kStep[pass] : 1) {
      if (DGifGetLine(gif, line.data(), w) == GIF_ERROR) return false;
      // Indices past the table show as its last colour.
      for (int x = 0; x < w; ++x)
        if (line[std::size_t(x)] >= colours) line[std::size_t(x)] = GifPixelType(colours - 1);
      std::memcpy(bmp.Scanline(y), line.data(), std::size_t(w));
      if (alpha) {
        std::uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < w; ++x) a[x] = line[std::size_t(x)] == trans ? 0 : 255;
      }
      if (!CodecRowProgress(progress, ++done, h)) return false;
    }
  }
  return true;
}

bool ReadFrames(ReadCtx& ctx, TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress, bool headerOnly) {
  int err = 0;
  std::int64_t available = -1;
  try {
    available = s.Size() - s.Position();
  } catch (...) {
  }
  GifFileType* gif = DGifOpen(&ctx, ReadFunc, &err);
  if (!gif) return false;
  Closer closer{gif};
  const int wanted = p.ImageIndex > 0 ? p.ImageIndex : p.GIF_ImageIndex;
  p.GIF_WinWidth = gif->SWidth;
  p.GIF_WinHeight = gif->SHeight;
  p.GIF_Background = ColorOf(gif->SColorMap, gif->SBackGroundColor);

  int frame = 0;
  bool decoded = false;
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      // A file that ends without its trailer after the wanted frame still gave that frame.
      if (decoded) break;
      return false;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return decoded;
      bool first = true;
      while (ext) {
        if (first && code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        if (code == COMMENT_EXT_FUNC_CODE && frame <= wanted && !decoded) {
          if (first) p.GIF_Comments.emplace_back();
          p.GIF_Comments.back().append(reinterpret_cast<char*>(ext + 1), ext[0]);
        }
        first = false;
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return decoded;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return decoded;
    if (frame != wanted) {
      if (!SkipCode(gif)) return decoded;
      ++frame;
      gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      continue;
    }
    const GifImageDesc& d = gif->Image;
    const int w = d.Width, h = d.Height;
    if (w <= 0 || h <= 0 || !(headerOnly ? VXImageDimensionsValid(progress, w, h) : VXImageSizeAllowed(progress, w, h, 16)) ||
        (available >= 0 && std::int64_t(w) * h > available * kMaxPixelsPerByte + 65536))
      return false;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    const int trans = gcb.TransparentColor;
    if (headerOnly) {
      if (!SkipCode(gif)) return false;
    } else if (!DecodeFrame(gif, map, trans, bmp, progress)) {
      return false;
    }
    p.Width = w;
    p.Height = h;
    p.OriginalWidth = w;
    p.OriginalHeight = h;
    p.BitsPerSample = map ? std::clamp(map->BitsPerPixel, 1, 8) : 1;
    p.SamplesPerPixel = 1;
    p.DpiX = p.DpiY = 96;
    p.GIF_Interlaced = d.Interlace;
    p.GIF_XPos = d.Left;
    p.GIF_YPos = d.Top;
    p.GIF_DelayTime = gcb.DelayTime;
    p.GIF_Action = gcb.DisposalMode;
    p.GIF_FlagTranspColor = trans >= 0;
    p.GIF_TranspColor = trans >= 0 ? ColorOf(map, trans) : clBlack;
    decoded = true;
    ++frame;
    gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  p.ImageCount = frame;
  p.GIF_ImageCount = frame;
  return decoded && !ctx.failed;
}

}  // namespace

bool Read(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress, bool headerOnly) {
  ReadCtx ctx{&s};
  const bool ok = ReadFrames(ctx, s, bmp, p, progress, headerOnly);
  if (!ok && ctx.ended) CodecFailEndsEarly(progress);
  return ok;
}

}  // namespace vxgif
