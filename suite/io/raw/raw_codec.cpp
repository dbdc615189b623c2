// The camera raw codec's glue: TIOParams out, the content probes, the declaration. Raw files
// are read only.
#include <string>

#include "suite/io/formats.h"
#include "suite/io/raw/raw_lib.h"
#include "suite/io/pictures.h"

namespace {

void FillParams(const vxraw::TRawInfo& info, TIOParams& p) {
  p.Width = p.OriginalWidth = info.width;
  p.Height = p.OriginalHeight = info.height;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = info.colors;
  p.ImageCount = info.shots;
  p.DpiX = p.DpiY = 96;
  // The developed pixels are in the sensor's orientation; the IO turns them upright when
  // asked, as for an EXIF orientation, and the EXIF block carries it for other programs.
  p.Orientation = info.orientation;
  p.EXIF_Data = vxraw::ExifBlock(info);
}

void ReadRAW(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  vxraw::TRawInfo info;
  vxraw::TDevelopOptions options;
  options.halfSize = p.RAW_HalfSize;
  std::string why;
  const bool ok = vxraw::Develop(s, bmp, info, options, progress, why);
  if (info.width > 0) FillParams(info, p);
  if (!ok) CodecFail(progress, why);
}

// What LibRaw tells without developing: the image as Develop gives it (half the size with
// RAW_HalfSize, one sample for a monochrome sensor, three else).
void ReadRAWHeader(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  vxraw::TRawInfo info;
  std::string why;
  if (!vxraw::Identify(s, info, why)) {
    CodecFail(progress, why);
    return;
  }
  if (p.RAW_HalfSize) {  // one pixel a 2 x 2 block of the sensor
    info.width /= 2;
    info.height /= 2;
  }
  FillParams(info, p);
  bmp.SetPixelFormat(info.colors == 1 ? vx16g : vx48RGB);
}

// Whether LibRaw knows the data as a camera raw (it reads the headers only).
bool LibRawKnows(TVXProbe& p) {
  p.Stream().SetPosition(p.Start());
  vxraw::TRawInfo info;
  std::string why;
  const bool known = vxraw::Identify(p.Stream(), info, why);
  p.Stream().SetPosition(p.Start());
  return known;
}

// A TIFF-structured file is a camera raw when a signature or its tags say so, or when LibRaw
// knows it (NEF, ARW, DNG and the others that look like plain TIFFs).
bool IsRawAsTiff(TVXProbe& p) {
  const TVXTiffDirectory& t = p.Tiff();
  return t.Valid && t.Has(256) && t.Has(257) && !p.Dicom() &&
         (p.CameraRawSignature() || p.CameraRawInTiffForm() || LibRawKnows(p));
}

bool OtherRawSignature(TVXProbe& p) {
  if (p.Has(4, "ftypcrx")) return true;   // Canon CR3
  if (p.Has(0, "FOVb")) return true;      // Sigma X3F
  if (p.Has(6, "HEAPCCDR")) return true;  // Canon CRW
  return false;
}
bool IsCameraRaw(TVXProbe& p) { return p.CameraRawSignature() || p.CameraRawInTiffForm() || OtherRawSignature(p); }

constexpr TVXProbeRule kProbes[] = {{700, IsRawAsTiff}, {1300, IsCameraRaw}};
constexpr const char* kExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;"
    "DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

}  // namespace

extern const TVXFormat kCameraRawFormat = {
    .FileType = ioRAW, .Name = "camera raw", .FullName = "Camera Raw Image", .Extensions = kExtensions,
    .CanRead = true, .CanWrite = false,
    .Read = ReadRAW, .ReadHeader = ReadRAWHeader,
    .Probes = kProbes,
    .Picture = {"TVXRawImage", "Camera Raw Image", kExtensions, &TVXImageOf<ioRAW>::ClassRec, nullptr, true}};
