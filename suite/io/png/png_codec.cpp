// The PNG codec's glue: TIOParams in and out, the colour depth to write, registration.
#include <algorithm>
#include <cstring>
#include <memory>

#include "suite/io/colorio.h"
#include "suite/io/formats.h"
#include "suite/bitmap/quantize.h"
#include "suite/io/pictures.h"
#include "suite/io/png/png_lib.h"
#include "suite/io/rowcodec.h"

namespace {

// Counts the samples in the file, not in the decoded bitmap: a palette image with transparency
// still counts as 1.
int SamplesOf(int colorType) {
  switch (colorType) {
    case 2: return 3;   // RGB
    case 4: return 2;   // grey + alpha
    case 6: return 4;   // RGBA
    default: return 1;  // grey, palette
  }
}

// What the sRGB, gAMA and cHRM chunks say (iCCP, when present, overrides them).
TVXColorDescription Description(const vxpng::DecodeResult& r) {
  if (r.srgb) return TVXColorDescription::SRGB();
  TVXColorDescription d;
  d.Gamma = r.gamma;
  d.HasChromaticities = r.hasChromaticities;
  if (d.HasChromaticities) {
    const double* c = r.chromaticities;
    d.WhiteX = c[0], d.WhiteY = c[1], d.RedX = c[2], d.RedY = c[3];
    d.GreenX = c[4], d.GreenY = c[5], d.BlueX = c[6], d.BlueY = c[7];
  }
  return d;
}

// The image's profile in PNG's terms: its ICC bytes as iCCP, a description as the sRGB chunk
// or as gAMA and cHRM where those say all of it, else as an ICC profile built from it.
void SetColorChunks(const TVXColorProfile& profile, vxpng::EncodeOptions& opt) {
  const TVXColorDescription* d = profile.Description();
  if (!d) {
    opt.icc = profile.ICC();
    return;
  }
  if (*d == TVXColorDescription::SRGB()) {
    opt.srgb = true;
  } else if (d->Primaries == 2 && d->Transfer == 2) {
    opt.gamma = d->Gamma;
    opt.hasChromaticities = d->HasChromaticities;
    const double c[8] = {d->WhiteX, d->WhiteY, d->RedX, d->RedY, d->GreenX, d->GreenY, d->BlueX, d->BlueY};
    std::copy(c, c + 8, opt.chromaticities);
  } else {
    opt.icc = profile.ToICC();
  }
}

// The parameters of a file read up to its pixels, and the profile that its colour chunks
// describe when it has no ICC profile (set on the bitmap by the reader itself).
void FillParams(TIOParams& params, vxpng::DecodeResult& r, TVXColorProfile& described) {
  params.Width = r.width;
  params.Height = r.height;
  params.OriginalWidth = r.width;
  params.OriginalHeight = r.height;
  params.BitsPerSample = r.bitDepth;
  params.SamplesPerPixel = SamplesOf(r.colorType);
  params.ImageCount = 1;
  params.DpiX = r.dpiX > 0 ? r.dpiX : 96;
  params.DpiY = r.dpiY > 0 ? r.dpiY : 96;
  params.DpiStored = r.dpiX > 0 && r.dpiY > 0;
  params.PNG_Interlaced = r.interlaced;
  params.PNG_HasBackground = r.hasBackground;
  if (r.hasBackground) params.PNG_Background = TRGB2TColor(r.background);
  params.PNG_TextKeys = std::move(r.textKeys);
  params.PNG_TextValues = std::move(r.textValues);
  params.InputICCProfile = std::move(r.icc);
  if (params.InputICCProfile.empty() && (r.srgb || r.gamma > 0 || r.hasChromaticities))
    described = TVXColorProfile::FromDescription(Description(r));
  if (!r.exif.empty()) params.EXIF_Data = std::move(r.exif);
  params.Orientation = ExifOrientation(params.EXIF_Data);
}

void ReadPNG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxpng::DecodeResult r;
  const bool ok = vxpng::Decode(s, bmp, r, progress);
  if (r.width > 0) {
    TVXColorProfile described;
    FillParams(params, r, described);
    if (!described.IsEmpty()) bmp.SetColorProfile(described);
  }
  if (!ok) CodecFail(progress, r.error);
}

void ReadPNGHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxpng::TDecoder dec;
  vxpng::DecodeResult r;
  const bool ok = dec.Open(s, r, false);
  if (r.width > 0) {
    TVXColorProfile described;
    FillParams(params, r, described);
    if (!described.IsEmpty()) bmp.SetColorProfile(described);
  }
  if (!ok) {
    CodecFail(progress, dec.Error());
    return;
  }
  bmp.SetPixelFormat(dec.PixelFormat());  // (an empty bitmap: nothing is allocated)
}

// Rows of a non-interlaced image without alpha or palette; the others take the whole-image path.
class TPNGRowReader : public TVXRowReader {
public:
  TPNGRowReader(std::unique_ptr<vxpng::TDecoder> dec, int w, int h, TVXColorProfile profile)
      : TVXRowReader(w, h, dec->PixelFormat()), fDec(std::move(dec)) {
    fProfile = std::move(profile);
  }
  bool ReadRows(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i)
      if (!fDec->ReadRow(rows[i])) return Fail(fDec->Error());
    return true;
  }
  bool Finish() override { return fDec->Finish() || Fail(fDec->Error()); }

private:
  std::unique_ptr<vxpng::TDecoder> fDec;
};

std::unique_ptr<TVXRowReader> OpenPNGRowReader(TStream& s, TIOParams& params) {
  auto dec = std::make_unique<vxpng::TDecoder>();
  vxpng::DecodeResult r;
  if (!dec->Open(s, r) || dec->Interlaced() || dec->HasAlpha() || dec->PixelFormat() == vx8p || !dec->Start())
    return nullptr;
  TVXColorProfile described;
  FillParams(params, r, described);
  return std::make_unique<TPNGRowReader>(std::move(dec), r.width, r.height, std::move(described));
}

// The pixel format to write: the bitmap's own when PNG stores it, else the nearest one, and
// fewer colours when the parameters ask for a single sample of 1 to 8 bits.
TVXPixelFormat TargetFormat(TVXPixelFormat pf, bool alpha, const TIOParams& p, bool& quantise) {
  quantise = false;
  TVXPixelFormat t = pf;
  switch (pf) {
    case vx1g: case vx8g: case vx8p: case vx16g: case vx24RGB: case vx48RGB: break;
    case vx32f: t = vx16g; break;
    default: t = vx24RGB; break;
  }
  if (alpha && (t == vx8p || t == vx1g)) t = t == vx1g ? vx8g : vx24RGB;
  if (!alpha && p.SamplesPerPixel == 1 && p.BitsPerSample >= 1 && p.BitsPerSample <= 8 &&
      (t == vx24RGB || t == vx48RGB)) {
    if (p.BitsPerSample == 1) t = vx1g;
    else quantise = true;
  }
  return t;
}

vxpng::EncodeOptions WriteOptions(const TIOParams& params) {
  vxpng::EncodeOptions opt;
  opt.interlaced = params.PNG_Interlaced;
  opt.filter = int(params.PNG_Filter);
  opt.compression = params.PNG_Compression;
  opt.writeBackground = params.PNG_HasBackground || params.PNG_Background != clWhite;
  opt.background = TColor2TRGB(params.PNG_Background);
  opt.dpiX = params.DpiX;
  opt.dpiY = params.DpiY;
  opt.textKeys = params.PNG_TextKeys;
  opt.textValues = params.PNG_TextValues;
  // The EXIF block as read (from a JPEG, a raw, ...): eXIf holds its TIFF structure.
  if (params.EXIF_Data.size() > 6 + 8 && std::memcmp(params.EXIF_Data.data(), "Exif\0\0", 6) == 0)
    opt.exif.assign(params.EXIF_Data.begin() + 6, params.EXIF_Data.end());
  return opt;
}

void WritePNG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxpng::EncodeOptions opt = WriteOptions(params);
  bool quantise = false;
  const TVXPixelFormat target = TargetFormat(bmp.PixelFormat(), bmp.HasAlphaChannel(), params, quantise);
  std::string error;
  bool ok;
  // Each route writes the profile of the pixels it encodes (a change of colour model on the
  // way converts them to sRGB).
  auto encode = [&](TVXBitmap& src) {
    SetColorChunks(src.ColorProfile(), opt);
    return vxpng::Encode(s, src, opt, progress, error);
  };
  if (quantise) {
    TVXBitmap copy(&bmp);
    if (copy.PixelFormat() != vx24RGB) copy.SetPixelFormat(vx24RGB);
    if (vxquant::IsAllGrey(copy) && params.BitsPerSample == 8) {
      copy.SetPixelFormat(vx8g);
      ok = encode(copy);
    } else {
      TVXBitmap pal;
      ok = vxquant::QuantizeToPalette(copy, pal, 1 << params.BitsPerSample);
      if (ok) {
        pal.SetColorProfile(copy.ColorProfile());
        ok = encode(pal);
      }
    }
  } else if (target != bmp.PixelFormat()) {
    TVXBitmap copy(&bmp);
    copy.SetPixelFormat(target);
    ok = encode(copy);
  } else {
    ok = encode(bmp);
  }
  if (!ok) CodecFail(progress, error);
}

// Rows written as they are (no palette to choose, no conversion), not interlaced.
std::unique_ptr<TVXRowWriter> OpenPNGRowWriter(TStream& s, int w, int h, TVXPixelFormat pf,
                                               const TVXColorProfile& profile, TIOParams& params) {
  bool quantise = false;
  if (pf == vx8p || TargetFormat(pf, false, params, quantise) != pf || quantise) return nullptr;
  vxpng::EncodeOptions opt = WriteOptions(params);
  if (opt.interlaced) return nullptr;
  SetColorChunks(profile, opt);
  auto enc = std::make_unique<vxpng::TEncoder>();
  if (!enc->Open(s, w, h, pf, opt)) return nullptr;
  return std::make_unique<TVXEncoderRowWriter<vxpng::TEncoder>>(std::move(enc));
}

bool IsPNG(TVXProbe& p) { return p.Size() > 8 && p.Has(0, "\x89PNG\r\n\x1A\n", 8); }

constexpr TVXProbeRule kProbes[] = {{800, IsPNG}};
constexpr std::string_view kFilters[] = {"none", "sub", "paeth"};
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::PNG_Compression>({"png-compression", true, 0, 9, false, 5}, "PNG compression level"),
    VXSaveOption<&TIOParams::PNG_Filter>(VXEnumParam("png-filter", kFilters, ioPNG_FILTER_NONE), "PNG row filter"),
    VXSaveOption<&TIOParams::PNG_Interlaced>(VXEnumParam("png-interlaced", kVXNoYes, 0), "interlaced PNG"),
};

}  // namespace

extern const TVXFormat kPNGFormat = {
    .FileType = ioPNG, .Name = "PNG", .FullName = "Portable Network Graphics", .Extensions = "PNG",
    .CanRead = true, .CanWrite = true,
    .Read = ReadPNG, .Write = WritePNG, .ReadHeader = ReadPNGHeader,
    .OpenRowReader = OpenPNGRowReader, .OpenRowWriter = OpenPNGRowWriter,
    .Probes = kProbes, .Palette = true, .CarriesColorProfile = true, .SaveOptions = kOptions,
    .Page = ppPNG,
    .Picture = {"TVXPNGImage", "Portable Network Graphics", "PNG", &TVXImageOf<ioPNG>::ClassRec}};
