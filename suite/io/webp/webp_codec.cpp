// WebP through libwebp. Reading: a still image is decoded directly; an animation is played
// through the animation decoder up to the frame of the image index (full canvas). Alpha goes
// to the alpha plane. Writing: the suite has no WebP option group, so the quality of the
// JPEG options is used (100 writes lossless).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "suite/io/codec.h"
#include "suite/io/colorio.h"
#include "suite/io/decodemem.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"

extern const TVXFormat kWebPFormat;

namespace {

// Reads the RIFF container at the stream's position (its declared size, bounded by the data)
// and its features; a container or first chunk that the data stops short of fails the call as
// a file that ends early.
bool ReadContainer(TStream& s, std::vector<std::uint8_t>& data, WebPBitstreamFeatures& f, TProgressRec& progress) {
  std::uint8_t head[12] = {};
  const std::int64_t got = std::max<std::int64_t>(0, s.Read(head, 12));
  if (std::memcmp(head, "RIFF", std::size_t(std::min<std::int64_t>(got, 4))) != 0 ||
      (got > 8 && std::memcmp(head + 8, "WEBP", std::size_t(got - 8)) != 0))
    return false;
  if (got != 12) return CodecFailEndsEarly(progress);
  const std::uint64_t riff = std::uint64_t(head[4]) | std::uint64_t(head[5]) << 8 | std::uint64_t(head[6]) << 16 |
                             std::uint64_t(head[7]) << 24;
  const std::int64_t left = s.Size() - s.Position();
  if (riff < 4) return false;
  if (std::int64_t(riff - 4) > left) return CodecFailEndsEarly(progress);
  data.resize(std::size_t(riff + 8));
  std::memcpy(data.data(), head, 12);
  if (s.Read(data.data() + 12, std::int64_t(riff - 4)) != std::int64_t(riff - 4)) return CodecFailEndsEarly(progress);
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &f);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) return CodecFailEndsEarly(progress);
  return status == VP8_STATUS_OK;
}

// Copies the payload of the first chunk with this id, because the iterator only points into the
// demuxer's data. If there is no such chunk, out is left as it was.
void Chunk(WebPDemuxer* demux, const char* id, std::vector<std::uint8_t>& out) {
  WebPChunkIterator it;
  if (WebPDemuxGetChunk(demux, id, 1, &it)) out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
}

// Copies a BGRA buffer into a vx24RGB bitmap and, when wanted, its alpha plane.
bool FromBGRA(const std::uint8_t* px, int w, int h, bool alpha, TVXBitmap& bmp, TProgressRec& progress) {
  // Rows in px are packed at w * 4 bytes without padding. False means that the allocation failed
  // or progress asked to stop, which leaves the later rows unfilled.
  if (!bmp.Allocate(w, h, vx24RGB)) return false;
  if (!alpha) bmp.RemoveAlphaChannel();
  TVXBitmap* a = alpha ? bmp.AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = px + std::size_t(y) * std::size_t(w) * 4;
    std::uint8_t* d = bmp.Scanline(y);
    // Both sides are in blue, green, red order, so only the stride changes: for x = 2, bytes 8 to
    // 10 go to 6 to 8.
    for (int x = 0; x < w; ++x) d[3 * x] = s[4 * x], d[3 * x + 1] = s[4 * x + 1], d[3 * x + 2] = s[4 * x + 2];
    if (a) {
      std::uint8_t* ar = a->Scanline(y);
      for (int x = 0; x < w; ++x) ar[x] = s[4 * x + 3];
    }
    if (!CodecRowProgress(progress, y + 1, h)) return false;
  }
  return true;
}

// The memory libwebp and this reader hold for a still image of w x h: our BGRA buffer, and
// for a lossless one libwebp's own pixels (32 bits each, plus row caches); a lossy one keeps
// a few macroblock rows, and its alpha plane with a work copy.
std::int64_t StillImageBytes(const WebPBitstreamFeatures& f) {
  const std::int64_t w = f.width, h = f.height, pixels = w * h;
  const std::int64_t own = pixels * 4;
  if (f.format == 2) return own + (pixels + 64 * w) * 4;
  return own + (f.has_alpha ? 2 * pixels : 0) + 512 * w;
}

// The animation decoder's canvas and the previous frame's (4 bytes a pixel each), and the
// largest frame's own decoding buffer.
std::int64_t AnimationBytes(WebPDemuxer* demux) {
  const std::int64_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  std::int64_t frame = 0;
  WebPIterator it;
  if (WebPDemuxGetFrame(demux, 1, &it)) {
    do frame = std::max<std::int64_t>(frame, std::int64_t(it.width) * it.height);
    while (WebPDemuxNextFrame(&it));
    WebPDemuxReleaseIterator(&it);
  }
  return cw * ch * 8 + std::min(frame, cw * ch) * 4;
}

// The frame count and the metadata chunks of the container.
int Metadata(WebPDemuxer* demux, TIOParams& p) {
  Chunk(demux, "ICCP", p.InputICCProfile);
  Chunk(demux, "EXIF", p.EXIF_Data);
  std::vector<std::uint8_t> xmp;
  Chunk(demux, "XMP ", xmp);
  p.XMP_Info.assign(xmp.begin(), xmp.end());
  return std::max<int>(1, int(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT)));
}

// The EXIF block as TIOParams holds it (with its "Exif\0\0" header) and its orientation.
void ExifParams(TIOParams& p) {
  if (!p.EXIF_Data.empty() && p.EXIF_Data.size() >= 6 && std::memcmp(p.EXIF_Data.data(), "Exif", 4) != 0)
    p.EXIF_Data.insert(p.EXIF_Data.begin(), {'E', 'x', 'i', 'f', 0, 0});
  p.Orientation = ExifOrientation(p.EXIF_Data);
}

void FillParams(TIOParams& p, int w, int h, bool alpha, int frames) {
  p.Width = p.OriginalWidth = w;
  p.Height = p.OriginalHeight = h;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = alpha ? 4 : 3;
  p.ImageCount = frames;
  p.DpiX = p.DpiY = 96;
}

// An animation is told by its canvas, which every frame fills.
void ReadHeader(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  std::vector<std::uint8_t> data;
  WebPBitstreamFeatures f;
  if (!ReadContainer(s, data, f, progress) || !VXImageDimensionsValid(progress, f.width, f.height)) {
    CodecFail(progress);
    return;
  }
  const WebPData wd{data.data(), data.size()};
  WebPDemuxer* demux = WebPDemux(&wd);
  int frames = 1, w = f.width, h = f.height;
  if (demux) {
    frames = Metadata(demux, p);
    if (f.has_animation) {
      w = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
      h = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    }
    WebPDemuxDelete(demux);
  }
  ExifParams(p);
  const int index = std::max(0, p.ImageIndex);
  const bool ok = f.has_animation ? demux && index < frames && VXImageDimensionsValid(progress, w, h) : index == 0;
  FillParams(p, w, h, f.has_animation || f.has_alpha, frames);
  if (ok) bmp.SetPixelFormat(vx24RGB);
  else CodecFail(progress);
}

void Read(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  std::vector<std::uint8_t> data;
  WebPBitstreamFeatures f;
  if (!ReadContainer(s, data, f, progress) || !VXImageSizeAllowed(progress, f.width, f.height, 32 + 32)) {
    CodecFail(progress);
    return;
  }
  const WebPData wd{data.data(), data.size()};
  WebPDemuxer* demux = WebPDemux(&wd);
  const bool parsed = demux != nullptr;
  int frames = 1;
  TVXDecoderMemory memory(&progress);
  bool fits = true;
  if (demux) {
    frames = Metadata(demux, p);
    // The canvas is known from the header, before the animation decoder allocates it.
    if (f.has_animation)
      fits = memory.Reserve(AnimationBytes(demux), "the animation's canvas", bmp, f.width, f.height, 24, true);
    WebPDemuxDelete(demux);
  }
  if (!fits) {
    CodecFail(progress);
    return;
  }
  ExifParams(p);
  const int index = std::max(0, p.ImageIndex);
  bool ok = false;
  int w = f.width, h = f.height;
  bool alpha = f.has_alpha != 0;
  if (f.has_animation) {
    WebPAnimDecoderOptions opt;
    WebPAnimDecoderOptionsInit(&opt);
    opt.color_mode = MODE_BGRA;
    opt.use_threads = 0;
    WebPAnimDecoder* dec = parsed ? WebPAnimDecoderNew(&wd, &opt) : nullptr;
    WebPAnimInfo info;
    if (dec && WebPAnimDecoderGetInfo(dec, &info) && index < int(info.frame_count) &&
        VXImageSizeAllowed(progress, info.canvas_width, info.canvas_height, 64)) {
      std::uint8_t* buf = nullptr;
      int ts = 0;
      bool have = false;
      for (int i = 0; i <= index; ++i) {
        have = WebPAnimDecoderGetNext(dec, &buf, &ts) != 0;
        if (!have) break;
      }
      w = int(info.canvas_width), h = int(info.canvas_height);
      alpha = true;
      ok = have && FromBGRA(buf, w, h, alpha, bmp, progress);
      frames = int(info.frame_count);
    }
    WebPAnimDecoderDelete(dec);
  } else if (index == 0 &&
             memory.Reserve(StillImageBytes(f), "the decoded pixels", bmp, w, h, 24, alpha)) {
    // Left uncleared: libwebp writes every pixel, and a header that lies fails before the
    // pages of the buffer are touched.
    const std::size_t size = std::size_t(w) * std::size_t(h) * 4;
    std::unique_ptr<std::uint8_t[]> px(new (std::nothrow) std::uint8_t[size]);
    ok = px && WebPDecodeBGRAInto(data.data(), data.size(), px.get(), size, w * 4) != nullptr &&
         FromBGRA(px.get(), w, h, alpha, bmp, progress);
  }
  FillParams(p, w, h, alpha, frames);
  if (!ok) CodecFail(progress);
}

// Returning 0 makes WebPEncode stop and fail, which is how a cancel reaches Write.
int ProgressHook(int percent, const WebPPicture* pic) {
  auto* progress = static_cast<TProgressRec*>(pic->user_data);
  return CodecProgress(*progress, std::clamp(percent, 0, 100)) ? 1 : 0;
}

// The encoder delivers its output in pieces, so each call appends; 1 tells it to continue.
int WriterHook(const std::uint8_t* data, std::size_t size, const WebPPicture* pic) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(pic->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// Wraps an encoded image with the ICC profile and the EXIF block (without its "Exif\0\0"
// header, as WebP stores it), when there are any.
bool AddMetadata(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& icc, const std::vector<std::uint8_t>& exif) {
  const bool withExif = exif.size() > 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0;
  if (icc.empty() && !withExif) return true;
  const WebPData in{image.data(), image.size()};
  WebPMux* mux = WebPMuxCreate(&in, 0);
  if (!mux) return false;
  bool ok = true;
  if (!icc.empty()) {
    const WebPData chunk{icc.data(), icc.size()};
    ok = WebPMuxSetChunk(mux, "ICCP", &chunk, 0) == WEBP_MUX_OK;
  }
  if (ok && withExif) {
    const WebPData chunk{exif.data() + 6, exif.size() - 6};
    ok = WebPMuxSetChunk(mux, "EXIF", &chunk, 0) == WEBP_MUX_OK;
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  if (ok) ok = WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  if (ok) image.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return ok;
}

void Write(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0 || w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION) {
    CodecFail(progress);
    return;
  }
  std::unique_ptr<TVXBitmap> holder;
  TVXBitmap* src = &VXWritableSource(kWebPFormat, bmp, holder);
  const bool alpha = bmp.HasAlphaChannel();
  std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = src->Scanline(y);
    std::uint8_t* d = &px[std::size_t(y) * std::size_t(w) * 4];
    for (int x = 0; x < w; ++x) d[4 * x] = r[3 * x], d[4 * x + 1] = r[3 * x + 1], d[4 * x + 2] = r[3 * x + 2], d[4 * x + 3] = 255;
    if (alpha) {
      const std::uint8_t* a = bmp.AlphaChannel()->Scanline(y);
      for (int x = 0; x < w; ++x) d[4 * x + 3] = a[x];
    }
  }
  WebPConfig config;
  WebPPicture pic;
  std::vector<std::uint8_t> out;
  bool ok = WebPConfigInit(&config) && WebPPictureInit(&pic);
  if (ok) {
    const int q = std::clamp(p.JPEG_Quality, 0, 100);
    config.lossless = q >= 100;
    config.quality = float(config.lossless ? 75 : q);
    config.exact = alpha ? 1 : 0;
    pic.use_argb = config.lossless;
    pic.width = w;
    pic.height = h;
    pic.writer = WriterHook;
    pic.custom_ptr = &out;
    pic.progress_hook = ProgressHook;
    pic.user_data = &progress;
    ok = WebPPictureImportBGRA(&pic, px.data(), w * 4) && WebPEncode(&config, &pic);
    WebPPictureFree(&pic);
  }
  if (ok) ok = AddMetadata(out, src->ColorProfile().ToICC(), p.EXIF_Data);
  if (ok) ok = s.Write(out.data(), std::int64_t(out.size())) == std::int64_t(out.size());
  if (!ok || CodecAborted(progress)) CodecFail(progress);
}

bool IsWebP(TVXProbe& p) { return p.Has(0, "RIFF") && p.Has(8, "WEBP"); }

constexpr TVXProbeRule kProbes[] = {{1600, IsWebP}};
constexpr TVXSaveOption kOptions[] = {
    VXPageLabel(VXSaveOption<&TIOParams::JPEG_Quality>({"webp-quality", true, 0, 100, false, 80},
                                                       "WebP quality, 100 lossless (shared with the JPEG quality)"),
                "Quality"),
};

}  // namespace

extern const TVXFormat kWebPFormat = {
    .FileType = ioWEBP, .Name = "WebP", .FullName = "WebP", .Extensions = "WEBP",
    .CanRead = true, .CanWrite = true, .ImagingComponentOrder = 4, .ReadOnlyWithImagingComponent = true,
    .Read = Read, .Write = Write, .ReadHeader = ReadHeader,
    .Probes = kProbes, .Writes = {vx24RGB}, .Lossy = true, .CarriesColorProfile = true, .SaveOptions = kOptions,
    .Page = ppWebP,
    .Picture = {"TVXWebPImage", "WebP Image", "WEBP", &TVXImageOf<ioWEBP>::ClassRec, nullptr, true}};
