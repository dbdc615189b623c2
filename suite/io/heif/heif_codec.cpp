// The HEIF codec's glue: TIOParams in and out, the coding chosen by the file name, the
// declaration.
#include <string>

#include "suite/bitmap/colorprofile.h"
#include "suite/io/colorio.h"
#include "suite/io/formats.h"
#include "suite/io/heif/heif_boxes.h"
#include "suite/io/heif/heif_lib.h"
#include "suite/io/pictures.h"

extern const TVXFormat kHEIFFormat;

namespace {

// The parameters of the file, the bitmap's profile when the file describes its colours by code
// points.
void FillParams(vxheif::THeader& h, TVXBitmap& bmp, TIOParams& p) {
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

void ReadHEIF(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  vxheif::THeader h;
  std::string why;
  const bool ok = vxheif::Decode(s, bmp, h, progress, why);
  if (h.width > 0) FillParams(h, bmp, p);
  if (!ok) CodecFail(progress, why);
}

void ReadHEIFHeader(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  vxheif::THeader h;
  std::string why;
  if (!vxheif::ReadHeader(s, h, why)) {
    CodecFail(progress, why);
    return;
  }
  FillParams(h, bmp, p);
  // The decoder's rows (vxheif::Decode).
  const bool deep = h.bitDepth > 8;
  bmp.SetPixelFormat(h.monochrome ? (deep ? vx16g : vx8g) : (deep ? vx48RGB : vx24RGB));
}

void WriteHEIF(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  // Grey and colour are written as they are, 16-bit samples as 10 bits where the coding allows;
  // other pixel formats go through a copy.
  std::unique_ptr<TVXBitmap> holder;
  TVXBitmap& src = VXWritableSource(kHEIFFormat, bmp, holder);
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
  // Pixels kept as stored (no --auto-orient) carry their orientation into the file's own
  // transform; the EXIF tag then says 1, so that no reader turns them twice.
  o.orientation = p.Orientation >= 1 && p.Orientation <= 8 ? p.Orientation : ExifOrientation(p.EXIF_Data);
  if (o.orientation >= 2) ResetExifOrientation(o.exif);
  std::string why;
  if (!vxheif::Encode(s, src, o, progress, why) || CodecAborted(progress)) CodecFail(progress, why);
}

// .avif and .avifs are AV1, .heic, .heics and .hif HEVC; .heif keeps what Params say.
void ChooseCoding(const std::string& fileName, TIOParams& p) {
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (ext == ".avif" || ext == ".avifs") p.HEIF_Compression = ioHEIF_AV1;
  else if (ext == ".heic" || ext == ".heics" || ext == ".hif") p.HEIF_Compression = ioHEIF_HEVC;
}

// The ftyp box's brand: a strong signature, tested before the weak search for JPEG bytes,
// which the boxes after it could hold by chance.
bool IsHEIF(TVXProbe& p) { return vxheif::HasHEIFBrand(p.Head(), p.HeadSize()); }

constexpr TVXProbeRule kProbes[] = {{950, IsHEIF}};
constexpr TVXWriteConversion kConversions[] = {{vx1g, vx8g}, {vx32f, vx16g}};
constexpr std::string_view kCodings[] = {"hevc", "av1"};
// The options page holds the quality: the coding follows the name (.heic HEVC, .avif AV1).
constexpr TVXSaveOption kOptions[] = {
    VXPageLabel(VXSaveOption<&TIOParams::HEIF_Quality>({"heif-quality", true, 1, 100, false, 50}, "HEIC and AVIF quality"),
                "Quality"),
    VXOffPage(VXSaveOption<&TIOParams::HEIF_Compression>(VXEnumParam("heif-compression", kCodings, ioHEIF_HEVC),
                                                         "HEIF coding (the name decides for .heic and .avif)")),
};

}  // namespace

extern const TVXFormat kHEIFFormat = {
    .FileType = ioHEIF, .Name = "HEIF", .FullName = "High Efficiency Image File",
    .Extensions = "HEIC;HEIF;HIF;HEICS;AVCS;HEIFS;AVIF;AVIFS", .CanRead = true, .CanWrite = true,
    .ImagingComponentOrder = 3,
    .Read = ReadHEIF, .Write = WriteHEIF, .ReadHeader = ReadHEIFHeader, .PrepareSave = ChooseCoding,
    .Probes = kProbes,
    // Grey and colour as they are, 16-bit samples as 10 bits where the coding allows.
    .Writes = {vx8g, vx16g, vx24RGB, vx48RGB}, .WriteConversions = kConversions,
    .Lossy = true, .CarriesColorProfile = true, .SaveOptions = kOptions, .Page = ppHEIF,
    .Picture = {"TVXHEIFImage", "HEIF Image", "HEIC;HEIF;HIF;AVIF", &TVXImageOf<ioHEIF>::ClassRec, nullptr, true}};
