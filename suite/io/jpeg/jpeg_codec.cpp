// The JPEG codec's glue: TIOParams in and out, dpi rules, the scale request, registration.
#include <cmath>
#include <memory>

#include "suite/io/colorio.h"
#include "suite/io/decodemem.h"
#include "suite/io/formats.h"
#include "suite/io/jpeg/jpeg_lib.h"
#include "suite/io/jpeg/jpeg_metadata.h"
#include "suite/io/pictures.h"
#include "suite/io/rowcodec.h"

// Connects the JPEG decoder and encoder to the IO through the format record at the end. A
// whole-image read works out a scale, decodes into the bitmap and copies what the header and
// markers say into TIOParams; a header read does the same without pixels. Writing goes the other
// way, turning TIOParams into encoder options and markers. The row reader and writer cover the
// cases that need no scaling or conversion and return null for the rest. The record is declared
// here, ahead of its definition, because the write functions consult its Writes set.
extern const TVXFormat kJPEGFormat;

namespace {

// The size matters only for ioJPEG_AUTOCALC; the fixed scales ignore w and h. A missing or
// negative target side means no reduction.
int ScaleDenom(const TIOParams& p, int w, int h) {
  switch (p.JPEG_Scale) {
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC: {
      // The strongest reduction that still gives at least the requested size.
      if (p.LoadToWidth <= 0 || p.LoadToHeight <= 0) return 1;
      // Sizes round up, and both sides must reach the target. For 4000 x 3000 with 900 x 700
      // wanted, 8 gives 500 x 375 and is refused, 4 gives 1000 x 750 and is returned.
      for (int d = 8; d > 1; d /= 2)
        if ((w + d - 1) / d >= p.LoadToWidth && (h + d - 1) / d >= p.LoadToHeight) return d;
      return 1;
    }
    default: return 1;
  }
}

// Takes the file's own density first, the EXIF resolution only when that density is 1 x 1, and 96
// for an axis that still says nothing. The EXIF fields of p must already be filled.
void SetDpi(TIOParams& p, const vxjpeg::TDecodeResult& r) {
  int x = r.xDensity, y = r.yDensity;
  if (r.densityUnit == 2) {  // dots per centimetre
    // For example, 28 dots per centimetre is 71.12 and becomes 71 dpi.
    x = int(std::nearbyint(x * 2.54));
    y = int(std::nearbyint(y * 2.54));
  }
  if (x == 1 && y == 1 && p.EXIF_XResolution > 0 && p.EXIF_YResolution > 0) {
    const double f = p.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
    // The cap comes before the cast, since converting a double too large for int is undefined
    // behaviour.
    x = int(std::nearbyint(std::min(p.EXIF_XResolution * f, 1e6)));
    y = int(std::nearbyint(std::min(p.EXIF_YResolution * f, 1e6)));
  }
  // One dot per inch (the JFIF default of a file without units) or less says nothing.
  p.DpiX = x > 1 ? x : 96;
  p.DpiY = y > 1 ? y : 96;
  // Tells a density found in the file from the 96 put in above; one axis without a value is enough
  // to make it false.
  p.DpiStored = x > 1 && y > 1;
}

TIOJPEGColorSpace ToParams(vxjpeg::TColorModel c) {
  switch (c) {
    case vxjpeg::TColorModel::RGB: return ioJPEG_RGB;
    case vxjpeg::TColorModel::Gray: return ioJPEG_GRAYLEV;
    case vxjpeg::TColorModel::CMYK: return ioJPEG_CMYK;
    case vxjpeg::TColorModel::YCCK: return ioJPEG_YCbCrK;
    default: return ioJPEG_YCbCr;
  }
}

// The reverse of ToParams for the five named models; other values fall to YCbCr in both
// directions.
vxjpeg::TColorModel FromParams(TIOJPEGColorSpace c) {
  switch (c) {
    case ioJPEG_RGB: return vxjpeg::TColorModel::RGB;
    case ioJPEG_GRAYLEV: return vxjpeg::TColorModel::Gray;
    case ioJPEG_CMYK: return vxjpeg::TColorModel::CMYK;
    case ioJPEG_YCbCrK: return vxjpeg::TColorModel::YCCK;
    default: return vxjpeg::TColorModel::YCbCr;
  }
}

// The parameters of a file read at its header (r from the decoder's Open).
void FillParams(TIOParams& params, vxjpeg::TDecodeResult& r) {
  params.Width = r.width;
  params.Height = r.height;
  params.OriginalWidth = r.width;
  params.OriginalHeight = r.height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = r.components;
  params.ImageCount = 1;
  params.JPEG_ColorSpace = ToParams(r.fileColor);
  params.JPEG_Progressive = r.progressive;
  // Without a positive quality from the decoder, the value already in params stays.
  if (r.quality > 0) params.JPEG_Quality = r.quality;
  params.JPEG_MarkerList.clear();
  params.JPEG_MarkerList.reserve(r.markers.size());
  // The marker data is moved out of r, so r.markers holds nothing useful after this loop.
  for (auto& m : r.markers) params.JPEG_MarkerList.push_back({std::uint8_t(m.code), std::move(m.data)});
  // The order matters: ExtractMetadata is given only params, so the marker list has to be complete
  // by now, and the orientation and SetDpi then read the EXIF fields of params.
  vxjpeg::ExtractMetadata(params);
  params.Orientation = ExifOrientation(params.EXIF_Data);
  SetDpi(params, r);
}

vxjpeg::TDecodeRequest FullRequest() {
  vxjpeg::TDecodeRequest req;
  req.maxBytes = std::uint64_t(VXMaxImageBytes());
  req.wantMarkers = true;
  return req;
}

void ReadJPEG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  bmp.RemoveAlphaChannel();
  // The header first: the scale request may depend on the stored size.
  const std::int64_t start = s.Position();
  vxjpeg::TDecodeRequest req = FullRequest();
  vxjpeg::TDecodeResult r;
  // Only the automatic scale depends on the stored size, so only it pays for a separate header
  // pass. Markers are left to the second pass, which collects them from the same start.
  if (params.JPEG_Scale == ioJPEG_AUTOCALC) {
    vxjpeg::TDecodeRequest head = req;
    head.headerOnly = true;
    head.wantMarkers = false;
    vxjpeg::TDecodeResult h;
    if (!vxjpeg::Decode(s, bmp, head, h, progress)) {
      CodecFail(progress, h.error);
      return;
    }
    // The header pass has moved the stream, and the full decode must begin at the same byte.
    s.SetPosition(start);
    req.scaleDenom = ScaleDenom(params, h.width, h.height);
  } else {
    req.scaleDenom = ScaleDenom(params, 0, 0);
  }
  const bool ok = vxjpeg::Decode(s, bmp, req, r, progress);
  // A width above zero means the header was read, so the parameters are filled even when the
  // pixels then fail.
  if (r.width > 0) FillParams(params, r);
  if (!ok) CodecFail(progress, r.error);
}

void ReadJPEGHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxjpeg::TDecodeRequest req;
  req.headerOnly = true;
  req.wantMarkers = true;
  vxjpeg::TDecodeResult r;
  const bool ok = vxjpeg::Decode(s, bmp, req, r, progress);
  if (r.width > 0) FillParams(params, r);
  if (!ok) {
    CodecFail(progress, r.error);
    return;
  }
  // The decoder's rows (see vxjpeg::Decode).
  const bool cmyk = r.fileColor == vxjpeg::TColorModel::CMYK || r.fileColor == vxjpeg::TColorModel::YCCK;
  bmp.SetPixelFormat(r.fileColor == vxjpeg::TColorModel::Gray ? vx8g : cmyk ? vxCMYK : vx24RGB);
}

// Full-size images only: a reduced read takes the whole-image path.
class TJPEGRowReader : public TVXRowReader {
public:
  // The base class is initialised before fDec, so dec still owns the decoder when its pixel format
  // is asked for.
  TJPEGRowReader(std::unique_ptr<vxjpeg::TDecoder> dec, int w, int h)
      : TVXRowReader(w, h, dec->PixelFormat()), fDec(std::move(dec)) {}
  bool ReadRows(std::uint8_t* const* rows, int count) override {
    // ReadSome may deliver fewer rows than asked, so the loop goes on from the first row still
    // missing. Zero rows counts as an error, which also keeps the loop from running forever.
    for (int done = 0; done < count;) {
      const int got = fDec->ReadSome(rows + done, count - done);
      if (got == 0) return Fail(fDec->Error());
      done += got;
    }
    return true;
  }
  bool Finish() override { return fDec->Finish() || Fail(fDec->Error()); }
  std::uint64_t WorkBytes() const override { return std::uint64_t(fDec->WorkBytes()); }
  // The library's buffers within the decoders' memory budget, as for a whole-image read.
  bool Reserve() {
    const char* what = fDec->MultiScan() ? "the coefficients of a progressive JPEG" : "the decoder's rows";
    if (!fMemory.Reserve(fDec->WorkBytes(), what)) return false;
    // The decoder's limit is the reserved amount plus 16 MiB of headroom.
    fDec->SetMemoryLimit(fMemory.Bytes() + (std::int64_t(16) << 20));
    return true;
  }

private:
  std::unique_ptr<vxjpeg::TDecoder> fDec;
  TVXDecoderMemory fMemory;
};

// Null means no row reader for this file. params is filled only after the last check, so a refusal
// leaves it as it was.
std::unique_ptr<TVXRowReader> OpenJPEGRowReader(TStream& s, TIOParams& params) {
  if (params.JPEG_Scale != ioJPEG_FULLSIZE) return nullptr;
  auto dec = std::make_unique<vxjpeg::TDecoder>();
  vxjpeg::TDecodeResult r;
  if (!dec->Open(s, FullRequest(), r) || r.outWidth != r.width || r.outHeight != r.height) return nullptr;
  auto reader = std::make_unique<TJPEGRowReader>(std::move(dec), r.width, r.height);
  if (!reader->Reserve()) return nullptr;
  FillParams(params, r);
  return reader;
}

vxjpeg::TEncodeOptions WriteOptions(const TIOParams& params) {
  vxjpeg::TEncodeOptions opt;
  opt.quality = params.JPEG_Quality;
  opt.colorSpace = FromParams(params.JPEG_ColorSpace);
  opt.dct = params.JPEG_DCTMethod == ioJPEG_IFAST   ? vxjpeg::TDctMethod::Fast
            : params.JPEG_DCTMethod == ioJPEG_FLOAT ? vxjpeg::TDctMethod::Float
                                                    : vxjpeg::TDctMethod::Slow;
  opt.optimalHuffman = params.JPEG_OptimalHuffman;
  opt.progressive = params.JPEG_Progressive;
  opt.smooth = params.JPEG_Smooth;
  // The factors are 1 x 1 for ioJPEG_444, 2 x 2 for ioJPEG_411 (commonly called 4:2:0) and 2 x 1
  // for the remaining choice.
  opt.hSampling = params.JPEG_CromaSubsampling == ioJPEG_444 ? 1 : 2;
  opt.vSampling = params.JPEG_CromaSubsampling == ioJPEG_411 ? 2 : 1;
  opt.densityUnit = 1;
  opt.xDensity = params.DpiX;
  opt.yDensity = params.DpiY;
  return opt;
}

// The library takes BGR, grey, 1-bit (expanded) and CMYK rows as they are (the declaration's
// Writes); a CMYK request for an image that is not CMYK is encoded from a converted copy.
// vxNull: none needed.
TVXPixelFormat ConversionFor(TVXPixelFormat pf, const vxjpeg::TEncodeOptions& opt) {
  // Only the request for CMYK or YCCK forces a change: vx24RGB with YCCK gives vxCMYK, while a
  // vxCMYK image with YCbCr asked for gives vxNull.
  const bool wantCMYK = opt.colorSpace == vxjpeg::TColorModel::CMYK || opt.colorSpace == vxjpeg::TColorModel::YCCK;
  if (wantCMYK && pf != vxCMYK) return vxCMYK;
  return vxNull;
}

void AddMarkers(vxjpeg::TEncodeOptions& opt, TIOParams& params, const TVXColorProfile& profile) {
  for (auto& m : vxjpeg::BuildMarkerList(params, profile.ToICC())) opt.markers.push_back({m.Marker, std::move(m.Data)});
}

void WriteJPEG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxjpeg::TEncodeOptions opt = WriteOptions(params);
  // A pixel format the library does not take goes through a copy (the declaration's Writes),
  // a CMYK request through a CMYK one.
  std::unique_ptr<TVXBitmap> holder, copy;
  // The result may live in holder, and src below in copy, so both must outlast the Encode call.
  // The conversion is done on a copy to leave the caller's bitmap unchanged.
  TVXBitmap& in = VXWritableSource(kJPEGFormat, bmp, holder);
  const TVXPixelFormat target = ConversionFor(in.PixelFormat(), opt);
  if (target != vxNull) {
    copy = std::make_unique<TVXBitmap>(&in);
    copy->SetPixelFormat(target);
  }
  TVXBitmap& src = copy ? *copy : in;
  // The profile of the pixels encoded (a conversion to another colour model leaves none).
  AddMarkers(opt, params, src.ColorProfile());
  std::string error;
  if (!vxjpeg::Encode(s, src, opt, progress, error)) CodecFail(progress, error);
}

std::unique_ptr<TVXRowWriter> OpenJPEGRowWriter(TStream& s, int w, int h, TVXPixelFormat pf,
                                                const TVXColorProfile& profile, TIOParams& params) {
  vxjpeg::TEncodeOptions opt = WriteOptions(params);
  // Rows go to the encoder as they come, so a format that would need converting is refused here.
  if (!kJPEGFormat.Writes.Contains(pf) || ConversionFor(pf, opt) != vxNull) return nullptr;
  AddMarkers(opt, params, profile);
  auto enc = std::make_unique<vxjpeg::TEncoder>();
  if (!enc->Open(s, w, h, pf, opt)) return nullptr;
  return std::make_unique<TVXEncoderRowWriter<vxjpeg::TEncoder>>(std::move(enc));
}

bool IsJPEG(TVXProbe& p) {
  if (p.CameraRawSignature()) return false;  // a camera raw with a JPEG preview inside
  // Looks for the start-of-image marker and the 0xFF after it at offsets 0 to 149, so some leading
  // bytes are tolerated. The second condition keeps the three reads inside the head: with 100
  // bytes the last offset tried is 97.
  for (std::size_t i = 0; i < 150 && i + 3 <= p.HeadSize(); ++i)
    if (p.Head()[i] == 0xFF && p.Head()[i + 1] == 0xD8 && p.Head()[i + 2] == 0xFF) return true;
  return false;
}

constexpr TVXProbeRule kProbes[] = {{1000, IsJPEG}};
constexpr TVXStreamTag kStreamTags[] = {{"JFIF", 12}};
constexpr std::string_view kDCTMethods[] = {"slow", "fast", "float"};
constexpr std::string_view kColorSpaces[] = {"rgb", "gray", "ycbcr", "cmyk", "ycbcrk"};
constexpr std::string_view kSubsamplings[] = {"420", "422", "444"};
// The ranges belong to these declarations; WriteOptions passes quality and smoothing on without
// checking them.
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::JPEG_Quality>({"jpeg-quality", true, 1, 100, false, 80}, "JPEG quality"),
    VXSaveOption<&TIOParams::JPEG_Progressive>(VXEnumParam("jpeg-progressive", kVXNoYes, 0), "progressive JPEG"),
    VXSaveOption<&TIOParams::JPEG_OptimalHuffman>(VXEnumParam("jpeg-optimal-huffman", kVXNoYes, 0),
                                                  "JPEG Huffman tables made for the image"),
    VXSaveOption<&TIOParams::JPEG_DCTMethod>(VXEnumParam("jpeg-dct", kDCTMethods, ioJPEG_ISLOW), "JPEG DCT method"),
    VXSaveOption<&TIOParams::JPEG_Smooth>({"jpeg-smoothing", true, 0, 100, false, 0}, "JPEG smoothing"),
    VXSaveOption<&TIOParams::JPEG_ColorSpace>(VXEnumParam("jpeg-colorspace", kColorSpaces, ioJPEG_YCbCr),
                                              "JPEG colour space"),
    VXSaveOption<&TIOParams::JPEG_CromaSubsampling>(VXEnumParam("jpeg-subsampling", kSubsamplings, ioJPEG_411),
                                                    "JPEG chroma subsampling"),
};

}  // namespace

// A const at namespace scope would be local to this source, so extern gives the record external
// linkage. Adding a format to Writes lets the row writer hand it straight to the encoder, which
// must then accept it.
extern const TVXFormat kJPEGFormat = {
    .FileType = ioJPEG, .Name = "JPEG", .FullName = "JPEG Image", .Extensions = "JPEG;JPG;JPE;JIF;JFIF",
    .CanRead = true, .CanWrite = true,
    .Read = ReadJPEG, .Write = WriteJPEG, .ReadHeader = ReadJPEGHeader,
    .OpenRowReader = OpenJPEGRowReader, .OpenRowWriter = OpenJPEGRowWriter,
    .Probes = kProbes, .StreamTags = kStreamTags,
    .Writes = {vx1g, vx8g, vx24RGB, vxCMYK}, .Lossy = true, .CarriesColorProfile = true, .SaveOptions = kOptions,
    .Page = ppJPEG,
    .Picture = {"TVXJpegImage", "JPEG Image", "JPG;JPEG;JPE", &TVXImageOf<ioJPEG>::ClassRec}};
