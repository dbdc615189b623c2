// The JPEG codec's glue: TIOParams in and out, dpi rules, the scale request, registration.
#include <cmath>
#include <memory>

#include "suite/io/codec.h"
#include "suite/io/colorio.h"
#include "suite/io/jpeg/jpeg_lib.h"
#include "suite/io/jpeg/jpeg_metadata.h"

namespace {

int ScaleDenom(const TIOParams& p, int w, int h) {
  switch (p.JPEG_Scale) {
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC: {
      // The strongest reduction that still gives at least the requested size.
      if (p.LoadToWidth <= 0 || p.LoadToHeight <= 0) return 1;
      for (int d = 8; d > 1; d /= 2)
        if ((w + d - 1) / d >= p.LoadToWidth && (h + d - 1) / d >= p.LoadToHeight) return d;
      return 1;
    }
    default: return 1;
  }
}

void SetDpi(TIOParams& p, const vxjpeg::DecodeResult& r) {
  int x = r.xDensity, y = r.yDensity;
  if (r.densityUnit == 2) {  // dots per centimetre
    x = int(std::nearbyint(x * 2.54));
    y = int(std::nearbyint(y * 2.54));
  }
  if (x == 1 && y == 1 && p.EXIF_XResolution > 0 && p.EXIF_YResolution > 0) {
    const double f = p.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
    x = int(std::nearbyint(std::min(p.EXIF_XResolution * f, 1e6)));
    y = int(std::nearbyint(std::min(p.EXIF_YResolution * f, 1e6)));
  }
  // One dot per inch (the JFIF default of a file without units) or less says nothing.
  p.DpiX = x > 1 ? x : 96;
  p.DpiY = y > 1 ? y : 96;
  p.DpiStored = x > 1 && y > 1;
}

TIOJPEGColorSpace ToParams(vxjpeg::ColorModel c) {
  switch (c) {
    case vxjpeg::ColorModel::RGB: return ioJPEG_RGB;
    case vxjpeg::ColorModel::Gray: return ioJPEG_GRAYLEV;
    case vxjpeg::ColorModel::CMYK: return ioJPEG_CMYK;
    case vxjpeg::ColorModel::YCCK: return ioJPEG_YCbCrK;
    default: return ioJPEG_YCbCr;
  }
}

vxjpeg::ColorModel FromParams(TIOJPEGColorSpace c) {
  switch (c) {
    case ioJPEG_RGB: return vxjpeg::ColorModel::RGB;
    case ioJPEG_GRAYLEV: return vxjpeg::ColorModel::Gray;
    case ioJPEG_CMYK: return vxjpeg::ColorModel::CMYK;
    case ioJPEG_YCbCrK: return vxjpeg::ColorModel::YCCK;
    default: return vxjpeg::ColorModel::YCbCr;
  }
}

void ReadJPEG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  bmp.RemoveAlphaChannel();
  // The header first: the scale request may depend on the stored size.
  const std::int64_t start = s.Position();
  vxjpeg::DecodeRequest req;
  req.maxBytes = std::uint64_t(VXMaxImageBytes());
  req.wantMarkers = true;
  vxjpeg::DecodeResult r;
  if (params.JPEG_Scale == ioJPEG_AUTOCALC) {
    vxjpeg::DecodeRequest head = req;
    head.headerOnly = true;
    head.wantMarkers = false;
    vxjpeg::DecodeResult h;
    if (!vxjpeg::Decode(s, bmp, head, h, progress)) {
      CodecFail(progress, h.error);
      return;
    }
    s.SetPosition(start);
    req.scaleDenom = ScaleDenom(params, h.width, h.height);
  } else {
    req.scaleDenom = ScaleDenom(params, 0, 0);
  }
  const bool ok = vxjpeg::Decode(s, bmp, req, r, progress);
  if (r.width > 0) {
    params.Width = r.width;
    params.Height = r.height;
    params.OriginalWidth = r.width;
    params.OriginalHeight = r.height;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = r.components;
    params.ImageCount = 1;
    params.JPEG_ColorSpace = ToParams(r.fileColor);
    params.JPEG_Progressive = r.progressive;
    if (r.quality > 0) params.JPEG_Quality = r.quality;
    params.JPEG_MarkerList.clear();
    params.JPEG_MarkerList.reserve(r.markers.size());
    for (auto& m : r.markers) params.JPEG_MarkerList.push_back({std::uint8_t(m.code), std::move(m.data)});
    vxjpeg::ExtractMetadata(params);
    params.Orientation = ExifOrientation(params.EXIF_Data);
    SetDpi(params, r);
  }
  if (!ok) CodecFail(progress, r.error);
}

void WriteJPEG(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  vxjpeg::EncodeOptions opt;
  opt.quality = params.JPEG_Quality;
  opt.colorSpace = FromParams(params.JPEG_ColorSpace);
  opt.dct = params.JPEG_DCTMethod == ioJPEG_IFAST   ? vxjpeg::DctMethod::Fast
            : params.JPEG_DCTMethod == ioJPEG_FLOAT ? vxjpeg::DctMethod::Float
                                                    : vxjpeg::DctMethod::Slow;
  opt.optimalHuffman = params.JPEG_OptimalHuffman;
  opt.progressive = params.JPEG_Progressive;
  opt.smooth = params.JPEG_Smooth;
  opt.hSampling = params.JPEG_CromaSubsampling == ioJPEG_444 ? 1 : 2;
  opt.vSampling = params.JPEG_CromaSubsampling == ioJPEG_411 ? 2 : 1;
  opt.densityUnit = 1;
  opt.xDensity = params.DpiX;
  opt.yDensity = params.DpiY;
  // The library takes BGR, grey, 1-bit (expanded) and CMYK rows as they are; other formats
  // and a CMYK request for a colour image are encoded from a converted copy.
  const TVXPixelFormat pf = bmp.PixelFormat();
  const bool wantCMYK = opt.colorSpace == vxjpeg::ColorModel::CMYK || opt.colorSpace == vxjpeg::ColorModel::YCCK;
  TVXPixelFormat target = vxNull;
  if (wantCMYK && pf != vxCMYK) target = vxCMYK;
  else if (pf != vx24RGB && pf != vx8g && pf != vx1g && pf != vxCMYK) target = vx24RGB;
  std::unique_ptr<TVXBitmap> copy;
  if (target != vxNull) {
    copy = std::make_unique<TVXBitmap>(&bmp);
    copy->SetPixelFormat(target);
  }
  TVXBitmap& src = copy ? *copy : bmp;
  // The profile of the pixels encoded (a conversion to another colour model leaves none).
  for (auto& m : vxjpeg::BuildMarkerList(params, src.ColorProfile().ToICC()))
    opt.markers.push_back({m.Marker, std::move(m.Data)});
  std::string error;
  if (!vxjpeg::Encode(s, src, opt, progress, error)) CodecFail(progress, error);
}

}  // namespace

// Listed in the format table (formats.cpp).
extern const TVXCodec kJPEGCodec = {ioJPEG, "JPEG", ReadJPEG, WriteJPEG};
