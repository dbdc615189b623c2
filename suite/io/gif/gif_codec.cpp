// The GIF codec's declaration.
#include "suite/io/formats.h"
#include "suite/io/gif/gif_lib.h"
#include "suite/io/pictures.h"

namespace {

void ReadGIF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxgif::Read(s, bmp, params, progress)) CodecFail(progress);
}

// The header-only read leaves the bitmap untouched, so its pixel format is set here to vx8p, the
// one a full read allocates. A caller that looks only at headers then sees the same format as
// after a real read.
void ReadGIFHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (vxgif::Read(s, bmp, params, progress, true)) bmp.SetPixelFormat(vx8p);
  else CodecFail(progress);
}

void WriteGIF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxgif::Write(s, bmp, params, progress)) CodecFail(progress);
}

// The signature and the logical screen descriptor take 6 + 7 = 13 bytes, so a match needs at least
// one byte after them. Comparing three letters accepts both 87a and 89a.
bool IsGIF(TVXProbe& p) { return p.Size() > 13 && p.Has(0, "GIF"); }

constexpr TVXProbeRule kProbes[] = {{200, IsGIF}};
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::GIF_Interlaced>(VXEnumParam("gif-interlaced", kVXNoYes, 0), "interlaced GIF"),
};

}  // namespace

extern const TVXFormat kGIFFormat = {
    .FileType = ioGIF, .Name = "GIF", .FullName = "GIF Image", .Extensions = "GIF",
    .CanRead = true, .CanWrite = true,
    .Read = ReadGIF, .Write = WriteGIF, .ReadHeader = ReadGIFHeader,
    .Probes = kProbes, .Palette = true, .SaveOptions = kOptions,
    .Page = ppGIF,
    .Picture = {"TVXGIFImage", "GIF Image", "GIF", &TVXImageOf<ioGIF>::ClassRec}};
