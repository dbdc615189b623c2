// Reading one page of a TIFF. Common layouts (bilevel, grey, palette, RGB, CMYK and CIELab,
// 8 or 16 bits, strips or tiles) are read as they are stored; everything else (YCbCr, JPEG,
// odd depths) goes through libtiff's RGBA conversion.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "suite/io/codec.h"
#include "suite/io/decodemem.h"
#include "suite/io/tiff/tiff_io.h"

namespace vxtiff {
namespace {

struct Layout {
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, bps = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
  std::uint16_t extraCount = 0;
  bool alpha = false, premultiplied = false;
  bool tiled = false;
};

TIOTIFFCompression CompressionOf(TIFF* t, int c) {
  switch (c) {
    case COMPRESSION_NONE: return ioTIFF_UNCOMPRESSED;
    case COMPRESSION_CCITTRLE: return ioTIFF_CCITT1D;
    case COMPRESSION_CCITTFAX3: {
      std::uint32_t opts = 0;
      TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &opts);
      return (opts & GROUP3OPT_2DENCODING) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    }
    case COMPRESSION_CCITTFAX4: return ioTIFF_G4FAX;
    case COMPRESSION_LZW: return ioTIFF_LZW;
    case COMPRESSION_OJPEG: return ioTIFF_OLDJPEG;
    case COMPRESSION_JPEG: return ioTIFF_JPEG;
    case COMPRESSION_PACKBITS: return ioTIFF_PACKBITS;
    case COMPRESSION_ADOBE_DEFLATE: return ioTIFF_ZIP;
    case COMPRESSION_DEFLATE: return ioTIFF_DEFLATE;
    default: return ioTIFF_UNKNOWN;
  }
}

TIOTIFFPhotometInterpret PhotometricOf(int p) {
  switch (p) {
    case PHOTOMETRIC_MINISWHITE: return ioTIFF_WHITEISZERO;
    case PHOTOMETRIC_MINISBLACK: return ioTIFF_BLACKISZERO;
    case PHOTOMETRIC_PALETTE: return ioTIFF_RGBPALETTE;
    case PHOTOMETRIC_MASK: return ioTIFF_TRANSPMASK;
    case PHOTOMETRIC_SEPARATED: return ioTIFF_CMYK;
    case PHOTOMETRIC_YCBCR: return ioTIFF_YCBCR;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return ioTIFF_CIELAB;
    default: return ioTIFF_RGB;
  }
}

std::string StringTag(TIFF* t, ttag_t tag) {
  const char* s = nullptr;
  return TIFFGetField(t, tag, &s) && s ? std::string(s) : std::string();
}

void ReadFields(TIFF* t, const Layout& L, TIOParams& p) {
  p.Width = int(L.w);
  p.Height = int(L.h);
  p.OriginalWidth = p.Width;
  p.OriginalHeight = p.Height;
  p.BitsPerSample = L.bps;
  p.SamplesPerPixel = L.spp;
  float xr = 0, yr = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  p.DpiX = TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && xr >= 1 && xr < 1e6 ? int(std::nearbyint(xr * f)) : 96;
  p.DpiY = TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr) && yr >= 1 && yr < 1e6 ? int(std::nearbyint(yr * f)) : p.DpiX;
  p.DpiStored = xr >= 1 && xr < 1e6;
  p.TIFF_Compression = CompressionOf(t, L.compression);
  p.TIFF_PhotometInterpret = PhotometricOf(L.photometric);
  p.TIFF_DocumentName = StringTag(t, TIFFTAG_DOCUMENTNAME);
  p.TIFF_ImageDescription = StringTag(t, TIFFTAG_IMAGEDESCRIPTION);
  p.TIFF_PageName = StringTag(t, TIFFTAG_PAGENAME);
  std::uint16_t page = 0, pages = 0;
  if (TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &pages)) {
    p.TIFF_PageNumber = page;
    p.TIFF_PageCount = pages;
  } else {
    p.TIFF_PageNumber = p.TIFF_PageCount = -1;
  }
  std::uint16_t orient = ORIENTATION_TOPLEFT;
  const bool stored = TIFFGetField(t, TIFFTAG_ORIENTATION, &orient) != 0;
  p.TIFF_Orientation = stored ? orient : ORIENTATION_TOPLEFT;
  p.Orientation = stored && orient >= 1 && orient <= 8 ? orient : 0;
  p.TIFF_PlanarConf = L.planar;
  std::uint32_t n = 0;
  void* data = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &data) && data)
    p.InputICCProfile.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + n);
  if (TIFFGetField(t, TIFFTAG_XMLPACKET, &n, &data) && data)
    p.XMP_Info.assign(static_cast<char*>(data), n);
  if (TIFFGetField(t, TIFFTAG_PHOTOSHOP, &n, &data) && data)
    p.PhotoshopResources.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + n);
  if (TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &n, &data) && data) {
    // stored as LONG or UNDEFINED; the count is in elements of the tag's type
    const TIFFField* fld = TIFFFieldWithTag(t, TIFFTAG_RICHTIFFIPTC);
    const std::size_t bytes = std::size_t(n) * (fld && TIFFFieldDataType(fld) == TIFF_LONG ? 4 : 1);
    p.IPTC_Data.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + bytes);
  }
}

// The pixel format a layout is read into natively, or vxNull for the RGBA route.
bool IsFloat(const Layout& L) {
  return L.sampleFormat == SAMPLEFORMAT_IEEEFP && (L.bps == 32 || L.bps == 64);
}

TVXPixelFormat NativeFormat(const Layout& L) {
  // Floating-point grey and colour (0..1) are read as 16-bit.
  if (IsFloat(L) && !L.tiled && (L.photometric == PHOTOMETRIC_MINISBLACK || L.photometric == PHOTOMETRIC_RGB)) {
    const int colour = L.spp - L.extraCount;
    if (colour == 1) return vx16g;
    if (colour == 3) return vx48RGB;
    return vxNull;
  }
  if (L.sampleFormat != SAMPLEFORMAT_UINT && !(L.photometric == PHOTOMETRIC_CIELAB && L.sampleFormat == SAMPLEFORMAT_INT))
    return vxNull;
  if (L.tiled && L.planar == PLANARCONFIG_SEPARATE) return vxNull;
  const int colour = L.spp - L.extraCount;
  switch (L.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (colour != 1) return vxNull;
      if (L.bps == 1 && L.spp == 1) return vx1g;
      if (L.bps < 8 && L.spp != 1) return vxNull;
      if (L.bps == 2 || L.bps == 4 || L.bps == 8) return vx8g;
      if (L.bps == 16) return vx16g;
      return vxNull;
    case PHOTOMETRIC_PALETTE:
      return colour == 1 && L.spp == 1 && (L.bps == 1 || L.bps == 2 || L.bps == 4 || L.bps == 8) ? vx8p : vxNull;
    case PHOTOMETRIC_RGB:
      if (colour != 3) return vxNull;
      return L.bps == 8 ? vx24RGB : L.bps == 16 ? vx48RGB : vxNull;
    case PHOTOMETRIC_SEPARATED:
      return L.inkSet == INKSET_CMYK && colour == 4 && L.bps == 8 ? vxCMYK : vxNull;
    case PHOTOMETRIC_CIELAB:
      return colour == 3 && L.bps == 8 && L.extraCount == 0 ? vxCIELab : vxNull;
    default: return vxNull;
  }
}

// Converts one row of interleaved samples (or, with plane >= 0, one plane) into the bitmap.
struct RowWriter {
  const Layout& L;
  TVXPixelFormat pf;
  TVXBitmap& bmp;
  TVXBitmap* alpha;
  std::vector<TRGB> palette;

  void Put(const std::uint8_t* src, int y, int plane) {
    PutInto(src, bmp.Scanline(y), alpha ? alpha->Scanline(y) : nullptr, plane);
  }
  // The same into the rows d (and a for the alpha plane, when the bitmap has one).
  void PutInto(const std::uint8_t* src, std::uint8_t* d, std::uint8_t* a, int plane) const {
    const int w = int(L.w);
    const bool invert = L.photometric == PHOTOMETRIC_MINISWHITE;
    const int colour = L.spp - L.extraCount;
    const int step = plane >= 0 ? 1 : L.spp;  // samples per pixel in src
    switch (pf) {
      case vx1g: {
        const int n = (w + 7) / 8;
        for (int i = 0; i < n; ++i) d[i] = invert ? std::uint8_t(~src[i]) : src[i];
        if (w % 8) d[n - 1] &= std::uint8_t(0xFF << (8 - w % 8));
        return;
      }
      case vx8p:
      case vx8g: {
        if (plane > 0) break;  // alpha plane handled below
        const int bits = L.bps;
        const int maxv = (1 << bits) - 1;
        for (int x = 0; x < w; ++x) {
          int v;
          if (bits == 8) v = src[x * step];
          else v = (src[(x * bits) / 8] >> (8 - bits - (x * bits) % 8)) & maxv;
          if (pf == vx8g) {
            if (bits != 8) v = v * 255 / maxv;
            if (invert) v = 255 - v;
          }
          d[x] = std::uint8_t(v);
        }
        break;
      }
      case vx16g: {
        if (plane > 0) break;
        for (int x = 0; x < w; ++x) {
          std::uint16_t v;
          std::memcpy(&v, src + 2 * x * step, 2);
          if (invert) v = std::uint16_t(65535 - v);
          std::memcpy(d + 2 * x, &v, 2);
        }
        break;
      }
      case vx24RGB: {
        if (plane >= 0) {
          if (plane < 3)
            for (int x = 0; x < w; ++x) d[3 * x + 2 - plane] = src[x];
        } else {
          for (int x = 0; x < w; ++x) {
            d[3 * x] = src[x * step + 2];
            d[3 * x + 1] = src[x * step + 1];
            d[3 * x + 2] = src[x * step];
          }
        }
        break;
      }
      case vx48RGB: {
        if (plane >= 0) {
          if (plane < 3)
            for (int x = 0; x < w; ++x) std::memcpy(d + 6 * x + 2 * plane, src + 2 * x, 2);
        } else {
          for (int x = 0; x < w; ++x) std::memcpy(d + 6 * x, src + 2 * x * step, 6);
        }
        break;
      }
      case vxCMYK: {
        // TIFF counts ink (0 = none); vxCMYK holds each sample inverted (255 = none).
        if (plane >= 0) {
          if (plane < 4)
            for (int x = 0; x < w; ++x) d[4 * x + plane] = std::uint8_t(255 - src[x]);
        } else {
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) d[4 * x + k] = std::uint8_t(255 - src[x * step + k]);
        }
        break;
      }
      case vxCIELab: {
        if (plane >= 0) {
          if (plane < 3)
            for (int x = 0; x < w; ++x) d[3 * x + plane] = src[x];
        } else {
          for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, src + x * step, 3);
        }
        break;
      }
      default: break;
    }
    if (a && (plane < 0 || plane == colour)) {
      const int off = plane < 0 ? colour : 0;
      for (int x = 0; x < w; ++x) {
        if (L.bps == 16) {
          std::uint16_t v;
          std::memcpy(&v, src + 2 * (x * step + off), 2);
          a[x] = std::uint8_t((v * 255u + 32767u) / 65535u);
        } else {
          a[x] = src[x * step + off];
        }
      }
    }
  }
};

// Undoes associated (premultiplied) alpha on 8-bit colour rows.
void Unpremultiply(TVXBitmap& bmp, TVXBitmap& alpha) {
  const int ch = PixelFormatChannels(bmp.PixelFormat());
  if (PixelFormatBits(bmp.PixelFormat()) != 8 * ch) return;
  for (int y = 0; y < bmp.Height(); ++y) {
    std::vector<std::uint8_t> a(alpha.Scanline(y), alpha.Scanline(y) + bmp.Width());
    std::uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x)
      if (a[std::size_t(x)] && a[std::size_t(x)] < 255)
        for (int k = 0; k < ch; ++k)
          d[x * ch + k] = std::uint8_t(std::min(255, (d[x * ch + k] * 255 + a[std::size_t(x)] / 2) / a[std::size_t(x)]));
  }
}

// Float samples (clamped to 0..1) to 16-bit, in place at the start of buf.
void FloatTo16(std::vector<std::uint8_t>& buf, int bps) {
  const std::size_t n = buf.size() / std::size_t(bps / 8);
  for (std::size_t i = 0; i < n; ++i) {
    double v;
    if (bps == 32) {
      float f;
      std::memcpy(&f, &buf[i * 4], 4);
      v = f;
    } else {
      std::memcpy(&v, &buf[i * 8], 8);
    }
    if (!(v > 0)) v = 0;  // also NaN
    const std::uint16_t u = std::uint16_t(std::nearbyint(std::min(v, 1.0) * 65535));
    std::memcpy(&buf[i * 2], &u, 2);
  }
}

// The largest raw (still compressed) strip or tile, which libtiff reads whole into memory.
std::int64_t LargestRawChunk(TIFF* t, const Layout& L) {
  const std::uint32_t n = L.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::uint64_t* counts = nullptr;
  if (!TIFFGetField(t, L.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) return 0;
  std::uint64_t most = 0;
  for (std::uint32_t i = 0; i < n; ++i) most = std::max(most, counts[i]);
  return std::int64_t(std::min<std::uint64_t>(most, std::uint64_t(1) << 62));
}

// The buffers of ReadNative: a row, or a tile and a band of rows across the image; and the
// largest raw strip or tile that libtiff reads.
std::int64_t NativeBufferBytes(TIFF* t, const Layout& L) {
  std::int64_t bytes = LargestRawChunk(t, L);
  if (!L.tiled) return bytes + std::max<std::int64_t>(0, TIFFScanlineSize64(t));
  std::uint32_t th = 0;
  TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
  const std::int64_t rowBytes = (std::int64_t(L.w) * L.bps * L.spp + 7) / 8;
  return bytes + std::max<std::int64_t>(0, TIFFTileSize64(t)) + rowBytes * th;
}

// Reads the rows as stored.
bool ReadNative(TIFF* t, const Layout& L, RowWriter& rw, TProgressRec& progress) {
  const int h = int(L.h);
  if (!L.tiled) {
    const tmsize_t size = TIFFScanlineSize(t);
    if (size <= 0) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(size));
    const int planes = L.planar == PLANARCONFIG_SEPARATE ? L.spp : 1;
    for (int s = 0; s < planes; ++s)
      for (int y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, buf.data(), std::uint32_t(y), std::uint16_t(s)) < 0) return false;
        if (IsFloat(L)) FloatTo16(buf, L.bps);
        rw.Put(buf.data(), y, planes > 1 ? s : -1);
        if (!CodecRowProgress(progress, std::int64_t(s) * h + y + 1, std::int64_t(planes) * h)) return false;
      }
    return true;
  }
  std::uint32_t tw = 0, th = 0;
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
  const tmsize_t tileSize = TIFFTileSize(t);
  const std::size_t pixelBits = std::size_t(L.bps) * L.spp;
  if (tw == 0 || th == 0 || tileSize <= 0 || std::int64_t(std::uint64_t(L.w) * pixelBits / 8 * th) > VXMaxImageBytes()) return false;
  // A tile may reach past the image, but not by more than a small image's worth: a 16 x 12
  // image that claims tiles four billion pixels wide must not ask for their memory.
  const double imageBytes = double(L.w) * double(L.h) * double(pixelBits) / 8;
  if (double(tileSize) > std::max(16.0 * (1 << 20), 4 * imageBytes) || std::int64_t(tileSize) > VXMaxImageBytes())
    return false;
  const std::size_t rowBytes = (std::size_t(L.w) * pixelBits + 7) / 8;
  const std::size_t tileRowBytes = (std::size_t(tw) * pixelBits + 7) / 8;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
  std::vector<std::uint8_t> band(rowBytes * th);
  for (std::uint32_t ty = 0; ty < L.h; ty += th) {
    for (std::uint32_t tx = 0; tx < L.w; tx += tw) {
      if (TIFFReadTile(t, tile.data(), tx, ty, 0, 0) < 0) return false;
      const std::size_t off = std::size_t(tx) * pixelBits / 8;
      const std::size_t n = std::min(tileRowBytes, rowBytes - off);
      for (std::uint32_t r = 0; r < th; ++r) std::memcpy(&band[r * rowBytes + off], &tile[r * tileRowBytes], n);
    }
    for (std::uint32_t r = 0; r < th && ty + r < L.h; ++r) rw.Put(&band[r * rowBytes], int(ty + r), -1);
    if (!CodecRowProgress(progress, std::min<std::int64_t>(ty + th, h), h)) return false;
  }
  return true;
}

// libtiff's RGBA conversion, one band of strips or tiles at a time: each band's strips are
// decoded once, and only the band's raster is held (not one for the whole image).
bool ReadRGBA(TIFF* t, const Layout& L, TVXBitmap& bmp, TProgressRec& progress) {
  char why[1024] = {};
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(t, why) || !TIFFRGBAImageBegin(&img, t, 0, why)) {
    return CodecFail(progress, "this TIFF layout (" + std::to_string(L.spp) + " samples of " + std::to_string(L.bps) +
                                   " bits, photometric " + std::to_string(L.photometric) + ") cannot be read: " + why);
  }
  struct TEnd {
    TIFFRGBAImage& img;
    ~TEnd() { TIFFRGBAImageEnd(&img); }
  } end{img};
  std::uint32_t band = 0;
  if (L.tiled) TIFFGetField(t, TIFFTAG_TILELENGTH, &band);
  else TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &band);
  band = std::clamp<std::uint32_t>(band, 1, L.h);
  // The band's raster, libtiff's decoded strip or tile, and its raw bytes.
  const std::int64_t chunk = L.tiled ? std::int64_t(TIFFTileSize64(t)) : std::int64_t(TIFFStripSize64(t));
  TVXDecoderMemory memory(&progress);
  if (!memory.Reserve(std::int64_t(L.w) * band * 4 + chunk + LargestRawChunk(t, L), "a band of the image", bmp, L.w,
                      L.h, 24, L.alpha))
    return false;
  if (!bmp.Allocate(int(L.w), int(L.h), vx24RGB)) return false;
  if (!L.alpha) bmp.RemoveAlphaChannel();
  std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[std::size_t(L.w) * band]);
  if (!raster) return false;
  // Rows and columns as stored, as the other layouts read them: the IO turns the image upright
  // when asked (asking for the stored orientation makes the library flip nothing).
  std::uint16_t orient = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orient);
  img.req_orientation = orient;
  TVXBitmap* alpha = L.alpha ? bmp.AlphaChannel() : nullptr;
  for (std::uint32_t r0 = 0; r0 < L.h; r0 += band) {
    const std::uint32_t n = std::min(band, L.h - r0);
    img.row_offset = int(r0);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.get(), L.w, n)) return false;
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t* s = &raster[std::size_t(j) * L.w];
      const int y = int(r0 + j);
      std::uint8_t* d = bmp.Scanline(y);
      for (std::uint32_t x = 0; x < L.w; ++x) {
        d[3 * x] = std::uint8_t(TIFFGetB(s[x]));
        d[3 * x + 1] = std::uint8_t(TIFFGetG(s[x]));
        d[3 * x + 2] = std::uint8_t(TIFFGetR(s[x]));
      }
      if (alpha) {
        std::uint8_t* a = alpha->Scanline(y);
        for (std::uint32_t x = 0; x < L.w; ++x) a[x] = std::uint8_t(TIFFGetA(s[x]));
      }
    }
    if (!CodecRowProgress(progress, r0 + n, L.h)) return false;
  }
  // The RGBA route premultiplies associated alpha; give back plain colours.
  if (alpha) Unpremultiply(bmp, *alpha);
  return true;
}

// Whether the strips or tiles can hold what the directory claims: their byte counts must fit
// in the file, and the pixels must not exceed what the compression can make of those bytes.
bool DataCanHoldImage(TIFF* t, const Layout& L, std::int64_t fileSize) {
  const std::uint32_t n = L.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::uint64_t* counts = nullptr;
  if (n == 0 || !TIFFGetField(t, L.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
    return false;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (counts[i] > std::uint64_t(fileSize)) return false;
    total += counts[i];
  }
  const double bytes = double(total) + 65536;
  const double raw = double(L.w) * L.h * L.spp * L.bps / 8;
  switch (L.compression) {
    case COMPRESSION_NONE: return raw <= bytes * 1.01 + (1 << 20);
    case COMPRESSION_PACKBITS: return raw <= bytes * 64;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:  // a row costs at least one bit of the strips themselves
      return double(L.h) <= double(total) * 8 + 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return raw <= bytes * 1100;
    case COMPRESSION_LZW: return raw <= bytes * 3000;  // 12-bit codes of at most 4096 bytes
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return double(L.w) * L.h <= bytes * 1024;
    case COMPRESSION_ZSTD: return raw <= bytes * 33000;  // a 128 KiB block of one byte costs 4 bytes
    case COMPRESSION_LZMA: return raw <= bytes * 8000;   // a 273-byte match costs at least 0.28 bits
    case COMPRESSION_WEBP:   // a flat lossless picture, or a row like the one above it in JBIG,
    case COMPRESSION_JBIG:   // costs next to nothing: only the image size cap and the memory
    case COMPRESSION_LERC:   // budget bound these
      return true;
    default: return raw <= bytes * 5000;
  }
}

}  // namespace

namespace {

// Opens the page params.ImageIndex (or TIFF_ImageIndex) and reads its layout and fields into L
// and p; false when it cannot be read or its data cannot hold it (then why, when given, says
// so where libtiff has not).
bool OpenPage(TStream& s, Handle& h, TIOParams& p, Layout& L, std::string* why = nullptr) {
  if (!h) return false;
  TIFF* t = h.get();
  const int count = TIFFNumberOfDirectories(t);
  p.ImageCount = count;
  p.TIFF_ImageCount = count;
  const int index = p.ImageIndex > 0 ? p.ImageIndex : p.TIFF_ImageIndex;
  if (index < 0 || index >= count || !TIFFSetDirectory(t, tdir_t(index))) return false;

  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &L.w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &L.h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &L.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &L.bps);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &L.photometric))
    L.photometric = L.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &L.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &L.sampleFormat);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &L.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &L.inkSet);
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &L.extraCount, &extra);
  if (L.extraCount > L.spp) L.extraCount = 0;
  if (L.extraCount > 0 && extra) {
    L.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
    L.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  L.tiled = TIFFIsTiled(t) != 0;
  ReadFields(t, L, p);
  if (L.bps == 0 || L.bps > 64 || L.spp == 0) return false;
  std::int64_t fileSize = 0;
  try {
    fileSize = s.Size() - h.base_;
  } catch (...) {
  }
  if (!DataCanHoldImage(t, L, fileSize)) {
    if (why)
      *why = "the header claims " + std::to_string(L.w) + " x " + std::to_string(L.h) +
             " pixels, more than the file's data can hold";
    return false;
  }
  return true;
}

// Stripped, interleaved pages of whole-byte samples without alpha or palette, row by row.
class TTIFFRowReader : public TVXRowReader {
public:
  TTIFFRowReader(std::unique_ptr<Handle> h, const Layout& L, TVXPixelFormat pf)
      : TVXRowReader(int(L.w), int(L.h), pf), fHandle(std::move(h)), fLayout(L), fRows{fLayout, pf, fDummy, nullptr, {}} {}
  bool Reserve() {
    const tmsize_t size = TIFFScanlineSize(fHandle->get());
    if (size <= 0) return false;
    fBuffer.resize(std::size_t(size));
    return fMemory.Reserve(NativeBufferBytes(fHandle->get(), fLayout), "a strip");
  }
  bool ReadRows(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i, ++fNext) {
      if (TIFFReadScanline(fHandle->get(), fBuffer.data(), std::uint32_t(fNext), 0) < 0) return Fail(fHandle->Error());
      fRows.PutInto(fBuffer.data(), rows[i], nullptr, -1);
    }
    return true;
  }

private:
  std::unique_ptr<Handle> fHandle;
  Layout fLayout;
  TVXBitmap fDummy;  // RowWriter names a bitmap; rows go through PutInto only
  RowWriter fRows;
  std::vector<std::uint8_t> fBuffer;
  TVXDecoderMemory fMemory;
  int fNext = 0;
};

}  // namespace

namespace {

bool ReadPage(TStream& s, Handle& h, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress, bool headerOnly) {
  Layout L;
  std::string why;
  if (!OpenPage(s, h, p, L, &why)) return CodecFail(progress, why);
  TIFF* t = h.get();

  TVXPixelFormat pf = NativeFormat(L);
  if (headerOnly) {
    bmp.SetPixelFormat(pf != vxNull ? pf : vx24RGB);  // (the RGBA route gives 24-bit colour)
    return true;
  }
  const int bits = pf != vxNull ? PixelFormatBits(pf) : 24;
  if (!VXImageSizeAllowed(progress, L.w, L.h, bits + (L.alpha ? 8 : 0))) return false;
  if (pf == vxNull) return ReadRGBA(t, L, bmp, progress) && !CodecAborted(progress);

  const bool withAlpha = L.alpha && pf != vx1g && pf != vx8p;
  TVXDecoderMemory memory(&progress);
  if (!memory.Reserve(NativeBufferBytes(t, L), L.tiled ? "a row of tiles" : "a strip", bmp, L.w, L.h,
                      PixelFormatBits(pf), withAlpha))
    return false;
  if (!bmp.Allocate(int(L.w), int(L.h), pf)) return false;
  if (!withAlpha) bmp.RemoveAlphaChannel();
  Layout rows = L;  // the layout of the rows handed to the writer
  if (IsFloat(L)) rows.bps = 16, rows.sampleFormat = SAMPLEFORMAT_UINT;
  RowWriter rw{rows, pf, bmp, withAlpha ? bmp.AlphaChannel() : nullptr, {}};
  if (pf == vx8p) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
    const int n = 1 << L.bps;
    // Some writers store 8-bit values in the 16-bit colour map.
    bool eight = true;
    for (int i = 0; i < n; ++i)
      if (r[i] > 255 || g[i] > 255 || b[i] > 255) eight = false;
    const int sh = eight ? 0 : 8;
    for (int i = 0; i < n; ++i) bmp.SetPalette(i, TRGB{std::uint8_t(b[i] >> sh), std::uint8_t(g[i] >> sh), std::uint8_t(r[i] >> sh)});
    bmp.SetPaletteUsed(n);
  }
  if (!ReadNative(t, L, rw, progress)) return false;
  if (rw.alpha && L.premultiplied) Unpremultiply(bmp, *rw.alpha);
  return true;
}

}  // namespace

bool Read(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress, bool headerOnly) {
  Handle h(s, "rm");
  // libtiff's first error, if any, is the reason should the read fail without one of ours.
  return ReadPage(s, h, bmp, p, progress, headerOnly) || CodecFail(progress, h.Error());
}

std::unique_ptr<TVXRowReader> OpenRowReader(TStream& s, TIOParams& p) {
  auto h = std::make_unique<Handle>(s, "rm");
  Layout L;
  const bool ok = OpenPage(s, *h, p, L);
  if (!ok || p.ImageCount != 1 || L.tiled || L.planar != PLANARCONFIG_CONTIG || L.alpha || L.extraCount || IsFloat(L))
    return nullptr;
  const TVXPixelFormat pf = NativeFormat(L);
  if (pf == vxNull || pf == vx8p || !VXImageSizeAllowed(L.w, L.h, PixelFormatBits(pf))) return nullptr;
  auto reader = std::make_unique<TTIFFRowReader>(std::move(h), L, pf);
  if (!reader->Reserve()) return nullptr;
  return reader;
}

}  // namespace vxtiff
