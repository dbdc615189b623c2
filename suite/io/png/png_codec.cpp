// The PNG codec's glue: TIOParams in and out, the colour depth to write, registration.
#include <memory>

#include "suite/io/codec.h"
#include "suite/io/gif/gif_quantize.h"
#include "suite/io/png/png_lib.h"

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

void ReadPNG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxpng::DecodeResult r;
  const bool ok = vxpng::Decode(s, bmp, r, progress);
  // Decode sets the width once the header has been read, so the parameters are filled even when
  // the pixels then fail. A failure before that leaves them untouched.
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
    // Without Exif in the file the previous EXIF_Data stays, whereas the text and profile above
    // are replaced even by empty values.
    if (!r.exif.empty()) params.EXIF_Data = std::move(r.exif);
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
  // PNG has no alpha channel for palette or 1-bit grey pixels, so these move up to 24-bit colour
  // and 8-bit grey.
  if (alpha && (t == vx8p || t == vx1g)) t = t == vx1g ? vx8g : vx24RGB;
  // A 24-bit bitmap without alpha, asked for 1 sample of 4 bits, keeps its format and sets
  // quantise, from which WritePNG makes 16 colours. Asked for 1 bit, it becomes vx1g without the
  // quantiser.
  if (!alpha && p.SamplesPerPixel == 1 && p.BitsPerSample >= 1 && p.BitsPerSample <= 8 &&
      (t == vx24RGB || t == vx48RGB)) {
    if (p.BitsPerSample == 1) t = vx1g;
    else quantise = true;
  }
  return t;
}

// Conversions are made on a copy, so the caller's bitmap keeps its format.
void WritePNG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxpng::EncodeOptions opt;
  opt.interlaced = params.PNG_Interlaced;
  opt.filter = int(params.PNG_Filter);
  opt.compression = params.PNG_Compression;
  // A background other than white is written even when the flag is unset.
  opt.writeBackground = params.PNG_HasBackground || params.PNG_Background != clWhite;
  opt.background = TColor2TRGB(params.PNG_Background);
  opt.dpiX = params.DpiX;
  opt.dpiY = params.DpiY;
  opt.textKeys = params.PNG_TextKeys;
  opt.textValues = params.PNG_TextValues;
  opt.icc = params.InputICCProfile;

  bool quantise = false;
  const TVXPixelFormat target = TargetFormat(bmp, params, quantise);
  std::string error;
  bool ok;
  if (quantise) {
    TVXBitmap copy(&bmp);
    if (copy.PixelFormat() != vx24RGB) copy.SetPixelFormat(vx24RGB);
    // The 256 greys fit vx8g without loss, so no palette is needed. Fewer bits go through the
    // quantiser even for a grey image.
    if (vxquant::IsAllGrey(copy) && params.BitsPerSample == 8) {
      copy.SetPixelFormat(vx8g);
      ok = vxpng::Encode(s, copy, opt, progress, error);
    } else {
      TVXBitmap pal;
      // The && keeps a failed quantisation from being encoded; error is then empty.
      ok = vxquant::QuantizeToPalette(copy, pal, 1 << params.BitsPerSample) &&
           vxpng::Encode(s, pal, opt, progress, error);
    }
  } else if (target != bmp.PixelFormat()) {
    TVXBitmap copy(&bmp);
    copy.SetPixelFormat(target);
    ok = vxpng::Encode(s, copy, opt, progress, error);
  } else {
    ok = vxpng::Encode(s, bmp, opt, progress, error);
  }
  if (!ok) CodecFail(progress, error);
}

}  // namespace

// Listed in the format table (formats.cpp).
extern const TVXCodec kPNGCodec = {ioPNG, "PNG", ReadPNG, WritePNG};
