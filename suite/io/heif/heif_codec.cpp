// The HEIF codec's glue: TIOParams in and out, the coding chosen by the file name, the pixel
// formats written, registration.
#include <string>

#include "suite/bitmap/colorprofile.h"
#include "suite/io/codec.h"
#include "suite/io/codec_util.h"
#include "suite/io/colorio.h"
#include "suite/io/formats.h"
#include "suite/io/heif/heif_lib.h"

namespace {

void ReadHEIF(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  vxheif::THeader h;
  std::string why;
  const bool ok = vxheif::Decode(s, bmp, h, progress, why);
  if (h.width > 0) {
    p.Width = p.OriginalWidth = h.width;
    p.Height = p.OriginalHeight = h.height;
    p.BitsPerSample = h.bitDepth;
    p.SamplesPerPixel = (h.monochrome ? 1 : 3) + (h.alpha ? 1 : 0);
    p.ImageCount = h.imageCount;
    p.DpiX = p.DpiY = 96;
    p.HEIF_Compression = h.layout.coding == vxheif::TCoding::AV1 ? ioHEIF_AV1 : ioHEIF_HEVC;
    // The colours: the ICC profile when there is one (prof; the IO gives it to the bitmap),
    // else the code points (nclx).
    p.InputICCProfile = std::move(h.icc);
    if (p.InputICCProfile.empty() && h.nclx.present) {
      TVXColorDescription d;
      d.Primaries = h.nclx.primaries;
      d.Transfer = h.nclx.transfer;
      d.Matrix = h.nclx.matrix;
      d.FullRange = h.nclx.fullRange;
      bmp.SetColorProfile(TVXColorProfile::FromDescription(d));
    }
    // libheif has turned the pixels as irot and imir say; an EXIF orientation, which HEIF
    // readers ignore, is set to 1 so that nothing turns them again (Orientation stays 0).
    p.EXIF_Data = std::move(h.exif);
    ResetExifOrientation(p.EXIF_Data);
    p.XMP_Info = std::move(h.xmp);
  }
  if (!ok) CodecFail(progress, why);
}

void WriteHEIF(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  // Grey and colour are written as they are, 16-bit samples as 10 bits where the coding allows;
  // other pixel formats go through a copy.
  std::unique_ptr<TVXBitmap> holder;
  const TVXPixelFormat pf = bmp.PixelFormat();
  const TVXPixelFormat fallback = pf == vx1g ? vx8g : pf == vx32f ? vx16g : vx24RGB;
  TVXBitmap& src = EncoderSource(bmp, {vx8g, vx16g, vx24RGB, vx48RGB}, fallback, holder);
  vxheif::TEncodeOptions o;
  o.coding = p.HEIF_Compression == ioHEIF_AV1 ? vxheif::TCoding::AV1 : vxheif::TCoding::HEVC;
  o.quality = p.HEIF_Quality;
  o.bitDepth = src.PixelFormat() == vx48RGB || src.PixelFormat() == vx16g ? 10 : 8;
  // The profile as read (prof), or the description in HEIF's own terms (nclx).
  const TVXColorProfile& profile = src.ColorProfile();
  if (!profile.ICC().empty()) o.icc = profile.ICC();
  else if (const TVXColorDescription* d = profile.Description()) {
    o.nclx.present = true;
    o.nclx.primaries = d->Primaries;
    o.nclx.transfer = d->Transfer;
  } else if (!profile.IsEmpty()) {
    o.icc = profile.ToICC();
  }
  o.exif = p.EXIF_Data;
  o.xmp = p.XMP_Info;
  std::string why;
  if (!vxheif::Encode(s, src, o, progress, why) || CodecAborted(progress)) CodecFail(progress, why);
}

// .avif and .avifs are AV1, .heic, .heics and .hif HEVC; .heif keeps what Params say.
void ChooseCoding(const std::string& fileName, TIOParams& p) {
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (ext == ".avif" || ext == ".avifs") p.HEIF_Compression = ioHEIF_AV1;
  else if (ext == ".heic" || ext == ".heics" || ext == ".hif") p.HEIF_Compression = ioHEIF_HEVC;
}

}  // namespace

// Listed in the format table (formats.cpp).
extern const TVXCodec kHEIFCodec = {ioHEIF, "HEIF", ReadHEIF, WriteHEIF, ChooseCoding};
