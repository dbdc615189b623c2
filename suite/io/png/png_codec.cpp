// The PNG codec's glue: TIOParams in and out, the colour depth to write, registration.
#include <algorithm>
#include <memory>

#include "suite/io/codec.h"
#include "suite/io/colorio.h"
#include "suite/io/gif/gif_quantize.h"
#include "suite/io/png/png_lib.h"

namespace {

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

void ReadPNG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxpng::DecodeResult r;
  const bool ok = vxpng::Decode(s, bmp, r, progress);
  if (r.width > 0) {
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
      bmp.SetColorProfile(TVXColorProfile::FromDescription(Description(r)));
    if (!r.exif.empty()) params.EXIF_Data = std::move(r.exif);
    params.Orientation = ExifOrientation(params.EXIF_Data);
  }
  if (!ok) CodecFail(progress, r.error);
}

// The pixel format to write: the bitmap's own when PNG stores it, else the nearest one, and
// fewer colours when the parameters ask for a single sample of 1 to 8 bits.
TVXPixelFormat TargetFormat(TVXBitmap& bmp, const TIOParams& p, bool& quantise) {
  quantise = false;
  const TVXPixelFormat pf = bmp.PixelFormat();
  const bool alpha = bmp.HasAlphaChannel();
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

void WritePNG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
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

  bool quantise = false;
  const TVXPixelFormat target = TargetFormat(bmp, params, quantise);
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

}  // namespace

// Listed in the format table (formats.cpp).
extern const TVXCodec kPNGCodec = {ioPNG, "PNG", ReadPNG, WritePNG};
