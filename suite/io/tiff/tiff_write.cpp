// Writing a one-page TIFF with the compression, photometric interpretation and depth of the
// TIFF options. Fax compressions write bilevel images; JPEG needs 8-bit grey or colour and
// falls back to no compression otherwise, as the options dialog does.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "suite/io/codec.h"
#include "suite/io/exiftags.h"
#include "suite/bitmap/quantize.h"
#include "suite/io/rowcodec.h"
#include "suite/io/tiff/tiff_io.h"

namespace vxtiff {
namespace {

// These four codes make MakePlan choose a one-bit page, whatever depth or photometric the options
// ask for.
bool IsFax(TIOTIFFCompression c) {
  return c == ioTIFF_CCITT1D || c == ioTIFF_G3FAX1D || c == ioTIFF_G3FAX2D || c == ioTIFF_G4FAX;
}

// MakePlan fills this once, and PackRow, WriteTags and both writing routes read it, so the tags
// and the packed bytes agree. A field that MakePlan leaves alone keeps its default here, as bps
// does for CMYK and CIELab pages.
struct Plan {
  TVXPixelFormat pf = vx24RGB;   // format of the bitmap written from
  int bps = 8;                   // bits per sample in the file (palette: 1, 4 or 8)
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t compression = COMPRESSION_NONE;
  bool alpha = false;
  bool ycbcrJpeg = false;
};

// The first matching branch fixes pixel format, depth and photometric, with RGB taking whatever is
// left. Compression is mapped afterwards because the JPEG fallback depends on the chosen pixel
// format. Nothing is converted here: callers compare pl.pf with the bitmap's format and act on a
// difference.
Plan MakePlan(TVXPixelFormat have, bool hasAlpha, const TIOParams& p) {
  Plan pl;
  TIOTIFFCompression comp = p.TIFF_Compression;
  const TIOTIFFPhotometInterpret phot = p.TIFF_PhotometInterpret;
  const bool grey = phot == ioTIFF_WHITEISZERO || phot == ioTIFF_BLACKISZERO;
  if (IsFax(comp)) {
    pl.pf = vx1g;
    pl.bps = 1;
    pl.photometric = phot == ioTIFF_WHITEISZERO ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
  } else if (grey || (phot == ioTIFF_RGB && p.SamplesPerPixel == 1 && (have == vx1g || have == vx8g || have == vx16g))) {
    // A grey photometric takes its depth from the options, while an RGB request with one sample
    // keeps the bitmap's own. Depths other than 1 and 16 become 8, so BitsPerSample 4 gives vx8g.
    const int bits = grey ? p.BitsPerSample : PixelFormatBits(have);
    pl.pf = bits == 1 ? vx1g : bits == 16 ? vx16g : vx8g;
    pl.bps = PixelFormatBits(pl.pf);
    pl.photometric = phot == ioTIFF_WHITEISZERO ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
  } else if (phot == ioTIFF_RGBPALETTE || (phot == ioTIFF_RGB && p.SamplesPerPixel == 1 && have == vx8p)) {
    pl.pf = vx8p;
    // Rounds up to a depth PackRow can pack: 2 becomes 4 and 5 becomes 8. Later 1 << bps is both
    // the colour limit for quantizing and the length of the colour map.
    pl.bps = p.BitsPerSample <= 1 ? 1 : p.BitsPerSample <= 4 ? 4 : 8;
    pl.photometric = PHOTOMETRIC_PALETTE;
  } else if (phot == ioTIFF_CMYK) {
    pl.pf = vxCMYK;
    pl.photometric = PHOTOMETRIC_SEPARATED;
  } else if (phot == ioTIFF_CIELAB) {
    pl.pf = vxCIELab;
    pl.photometric = PHOTOMETRIC_CIELAB;
  } else {
    // 48-bit output needs both a 48-bit bitmap and a request for 16 bits. The division then gives
    // the sample depth, 48 / 3 = 16 or 24 / 3 = 8.
    pl.pf = have == vx48RGB && p.BitsPerSample == 16 ? vx48RGB : vx24RGB;
    pl.bps = PixelFormatBits(pl.pf) / 3;
    pl.photometric = PHOTOMETRIC_RGB;
  }
  // This tests the planned format, not the bitmap's. A vx48RGB bitmap saved with BitsPerSample 8
  // is planned as vx24RGB and keeps JPEG; with 16 it is written uncompressed.
  if (comp == ioTIFF_JPEG && !((pl.pf == vx24RGB || pl.pf == vx8g))) comp = ioTIFF_UNCOMPRESSED;
  switch (comp) {
    case ioTIFF_CCITT1D: pl.compression = COMPRESSION_CCITTRLE; break;
    // Both Group 3 variants share one compression code; WriteTags tells them apart through the
    // GROUP3OPTIONS tag.
    case ioTIFF_G3FAX1D:
    case ioTIFF_G3FAX2D: pl.compression = COMPRESSION_CCITTFAX3; break;
    case ioTIFF_G4FAX: pl.compression = COMPRESSION_CCITTFAX4; break;
    case ioTIFF_LZW: pl.compression = COMPRESSION_LZW; break;
    case ioTIFF_JPEG: pl.compression = COMPRESSION_JPEG; break;
    case ioTIFF_PACKBITS: pl.compression = COMPRESSION_PACKBITS; break;
    case ioTIFF_ZIP: pl.compression = COMPRESSION_ADOBE_DEFLATE; break;
    case ioTIFF_DEFLATE: pl.compression = COMPRESSION_DEFLATE; break;
    default: pl.compression = COMPRESSION_NONE; break;
  }
  pl.ycbcrJpeg = pl.compression == COMPRESSION_JPEG && pl.pf == vx24RGB;
  // Alpha goes only beside 8- or 16-bit grey and RGB samples. JPEG, one-bit, palette, CMYK and Lab
  // pages are written without it.
  pl.alpha = hasAlpha && !pl.ycbcrJpeg && pl.compression != COMPRESSION_JPEG &&
             (pl.pf == vx8g || pl.pf == vx16g || pl.pf == vx24RGB || pl.pf == vx48RGB);
  return pl;
}

// One file row from a bitmap row s of w pixels and its alpha row a (null without alpha).
void PackRow(const Plan& pl, const std::uint8_t* s, const std::uint8_t* a, int w, std::vector<std::uint8_t>& out) {
  const bool inv = pl.photometric == PHOTOMETRIC_MINISWHITE;
  std::size_t o = 0;
  switch (pl.pf) {
    case vx1g:
      // The last byte may be partly used: a width of 10 takes (10 + 7) / 8 = 2 bytes. Inverting
      // flips the unused bits as well, which lie beyond the image width.
      for (int i = 0; i < (w + 7) / 8; ++i) out[o++] = inv ? std::uint8_t(~s[i]) : s[i];
      return;
    case vx8p:
      if (pl.bps == 8) {
        std::memcpy(out.data(), s, std::size_t(w));
      } else {
        // Pixels are OR-ed into shared bytes below and the buffer is reused for each row, so bits
        // of the previous row must be cleared first.
        std::fill(out.begin(), out.end(), 0);
        // Packs from the high bits down. At 4 bits, x = 2 goes to byte 1 with shift 4 and x = 3 to
        // byte 1 with shift 0. An index must fit in bps bits, or it would spill into its
        // neighbour.
        for (int x = 0; x < w; ++x) out[std::size_t(x * pl.bps / 8)] |= std::uint8_t(s[x] << (8 - pl.bps - (x * pl.bps) % 8));
      }
      return;
    default: break;
  }
  const int ch = PixelFormatChannels(pl.pf);
  const int sampleBytes = pl.bps / 8;
  for (int x = 0; x < w; ++x) {
    if (pl.pf == vx24RGB) {
      // Bitmap pixels are stored blue, green, red, while the file wants red first.
      out[o++] = s[3 * x + 2], out[o++] = s[3 * x + 1], out[o++] = s[3 * x];
    } else if (pl.pf == vx8g) {
      out[o++] = inv ? std::uint8_t(255 - s[x]) : s[x];
    } else if (pl.pf == vx16g) {
      std::uint16_t v;
      std::memcpy(&v, s + 2 * x, 2);
      if (inv) v = std::uint16_t(65535 - v);
      std::memcpy(&out[o], &v, 2);
      o += 2;
    } else if (pl.pf == vxCMYK) {
      for (int k = 0; k < 4; ++k) out[o++] = std::uint8_t(255 - s[4 * x + k]);  // back to ink amounts
    } else {
      // Only vx48RGB and vxCIELab reach this branch, and their samples are copied unchanged; a
      // vx48RGB pixel takes 3 * 2 = 6 bytes.
      const std::size_t n = std::size_t(ch * sampleBytes);
      std::memcpy(&out[o], s + std::size_t(x) * n, n);
      o += n;
    }
    if (a) {
      if (sampleBytes == 2) {
        // Alpha rows have 8 bits per pixel; multiplying by 257 spreads them over the full 16-bit
        // range, so 255 becomes 65535.
        const std::uint16_t v = std::uint16_t(a[x] * 257);
        std::memcpy(&out[o], &v, 2);
        o += 2;
      } else {
        out[o++] = a[x];
      }
    }
  }
}

// The camera, lens and exposure fields of the EXIF block in an EXIF directory, written before
// the image's directory (libtiff writes a custom directory where the file stands, without
// linking it; the image's directory then points to it). Returns its offset, 0 when none.
std::uint64_t WriteExifDirectory(TIFF* t, const std::vector<TExifEntry>& entries) {
  // Both passes below use this one test, so a directory is created exactly when the second loop
  // has a field to put in it. Type 2 is the EXIF code for ASCII text.
  auto known = [](const TExifEntry& e) {
    switch (e.tag) {
      case EXIFTAG_EXPOSURETIME: case EXIFTAG_FNUMBER: case EXIFTAG_FOCALLENGTH: case EXIFTAG_ISOSPEEDRATINGS:
      case EXIFTAG_FOCALLENGTHIN35MMFILM: return !e.numbers.empty() && e.numbers[0] > 0;
      case EXIFTAG_DATETIMEORIGINAL: case EXIFTAG_DATETIMEDIGITIZED: case EXIFTAG_LENSMAKE: case EXIFTAG_LENSMODEL:
        return e.type == 2 && !e.text.empty();
      default: return false;
    }
  };
  bool any = false;
  for (const TExifEntry& e : entries) any = any || (e.exifIFD && known(e));
  if (!any || TIFFCreateEXIFDirectory(t) != 0) return 0;
  TIFFSetField(t, EXIFTAG_EXIFVERSION, "0230");
  for (const TExifEntry& e : entries) {
    if (!e.exifIFD || !known(e)) continue;
    switch (e.tag) {
      case EXIFTAG_ISOSPEEDRATINGS: {
        // This tag takes a count and a pointer, unlike the single values below. The value is
        // capped first because it has to fit in 16 bits.
        const std::uint16_t iso = std::uint16_t(std::min(65535.0, e.numbers[0]));
        TIFFSetField(t, e.tag, std::uint16_t(1), &iso);
        break;
      }
      case EXIFTAG_FOCALLENGTHIN35MMFILM: TIFFSetField(t, e.tag, std::uint16_t(std::min(65535.0, e.numbers[0]))); break;
      case EXIFTAG_EXPOSURETIME: case EXIFTAG_FNUMBER: case EXIFTAG_FOCALLENGTH: TIFFSetField(t, e.tag, e.numbers[0]); break;
      default: TIFFSetField(t, e.tag, e.text.c_str()); break;
    }
  }
  std::uint64_t offset = 0;
  // A failed write yields offset 0; WriteTags then leaves out the EXIF pointer and the page is
  // still written.
  if (!TIFFWriteCustomDirectory(t, &offset)) offset = 0;
  TIFFCreateDirectory(t);  // back to a directory for the image
  return offset;
}

// The tags of the page, before its rows; the palette of a vx8p page is bmp's.
void WriteTags(TIFF* t, const Plan& pl, int w, int h, TVXBitmap* bmp, const TVXColorProfile& profile,
               const TIOParams& p) {
  const std::vector<TExifEntry> exif = ReadExifEntries(p.EXIF_Data);
  // This has to precede every page tag, because it ends by creating a fresh directory and tags set
  // before that would be lost.
  const std::uint64_t exifDirectory = WriteExifDirectory(t, exif);
  const int spp = (pl.pf == vx1g || pl.pf == vx8p) ? 1 : PixelFormatChannels(pl.pf) + (pl.alpha ? 1 : 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(pl.bps));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The orientation the pixels are stored in (1 after a load that turned them upright).
  TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(p.Orientation >= 1 && p.Orientation <= 8 ? p.Orientation : 1));
  TIFFSetField(t, TIFFTAG_COMPRESSION, pl.compression);
  if (pl.ycbcrJpeg) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, pl.photometric);
  }
  if (pl.alpha) {
    // Unassociated means the colours are not multiplied by alpha, which matches PackRow copying
    // the two independently.
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Only this branch reads bmp. The row writer passes null for it, which works because
  // OpenRowWriter refuses vx8p.
  if (pl.pf == vx8p) {
    // The colour map must have 1 << bps entries whatever the palette's length; entries past the
    // palette stay 0, which is black.
    const int n = 1 << pl.bps;
    std::vector<std::uint16_t> r(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
    for (int i = 0; i < n && i < bmp->GetPaletteLen(); ++i) {
      const TRGB c = bmp->GetPalette(i);
      r[std::size_t(i)] = std::uint16_t(c.r * 257), g[std::size_t(i)] = std::uint16_t(c.g * 257), b[std::size_t(i)] = std::uint16_t(c.b * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  // libtiff registers these codec tags when the compression is set, so the switch has to stay
  // below TIFFTAG_COMPRESSION.
  switch (pl.compression) {
    case COMPRESSION_JPEG:
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp(p.TIFF_JPEGQuality, 1, 100));
      // Lets libtiff accept the RGB rows from PackRow and convert them to the YCbCr announced
      // above.
      if (pl.ycbcrJpeg) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      break;
    case COMPRESSION_CCITTFAX3:
      TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, std::uint32_t(p.TIFF_Compression == ioTIFF_G3FAX2D ? GROUP3OPT_2DENCODING : 0));
      break;
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      // Storing differences between neighbouring samples helps on continuous tones. Palette
      // indices have no such order, so they go without.
      if (pl.bps == 8 && pl.pf != vx8p) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    default: break;
  }
  std::uint32_t rows = TIFFDefaultStripSize(t, 0);
  // JPEG strips are cut to a multiple of 16 rows so that they hold whole coding blocks: 43 becomes
  // 32, and 10 is raised to 16.
  if (pl.compression == COMPRESSION_JPEG) rows = std::max<std::uint32_t>(16, rows / 16 * 16);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, float(p.DpiX > 0 ? p.DpiX : 96));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, float(p.DpiY > 0 ? p.DpiY : 96));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (!p.TIFF_DocumentName.empty()) TIFFSetField(t, TIFFTAG_DOCUMENTNAME, p.TIFF_DocumentName.c_str());
  if (!p.TIFF_ImageDescription.empty()) TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, p.TIFF_ImageDescription.c_str());
  if (!p.TIFF_PageName.empty()) TIFFSetField(t, TIFFTAG_PAGENAME, p.TIFF_PageName.c_str());
  if (p.TIFF_PageNumber >= 0)
    TIFFSetField(t, TIFFTAG_PAGENUMBER, std::uint16_t(p.TIFF_PageNumber), std::uint16_t(std::max(0, p.TIFF_PageCount)));
  const std::vector<std::uint8_t> icc = profile.ToICC();
  if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
  if (!p.XMP_Info.empty()) TIFFSetField(t, TIFFTAG_XMLPACKET, std::uint32_t(p.XMP_Info.size()), p.XMP_Info.data());
  // The camera's text fields of the EXIF block are tags of the image's own directory in TIFF.
  for (const TExifEntry& e : exif)
    if (!e.exifIFD && e.type == 2 && !e.text.empty() &&
        (e.tag == TIFFTAG_MAKE || e.tag == TIFFTAG_MODEL || e.tag == TIFFTAG_DATETIME || e.tag == TIFFTAG_ARTIST ||
         e.tag == TIFFTAG_COPYRIGHT))
      TIFFSetField(t, e.tag, e.text.c_str());
  if (exifDirectory) TIFFSetField(t, TIFFTAG_EXIFIFD, exifDirectory);
}

bool WritePage(TIFF* t, const Plan& pl, TVXBitmap& bmp, const TIOParams& p, TProgressRec& progress) {
  const int w = bmp.Width(), h = bmp.Height();
  WriteTags(t, pl, w, h, &bmp, bmp.ColorProfile(), p);
  // libtiff derives the row size from the tags, so it can be asked for only after WriteTags.
  const tmsize_t lineSize = TIFFScanlineSize(t);
  if (lineSize <= 0) return false;
  std::vector<std::uint8_t> row(std::size_t(lineSize) + 16);
  TVXBitmap* alpha = pl.alpha ? bmp.AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    PackRow(pl, bmp.Scanline(y), alpha ? alpha->Scanline(y) : nullptr, w, row);
    if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0) return false;
    if (!CodecRowProgress(progress, y + 1, h)) return false;
  }
  return TIFFWriteDirectory(t) != 0;
}

// Rows of a page whose bitmap needs no conversion or palette, one after the other.
class TTIFFRowWriter : public TVXRowWriter {
public:
  TTIFFRowWriter(TStream& s, const Plan& pl, int w) : fHandle(s, "w"), fPlan(pl), fWidth(w) {}
  // Must succeed before WriteRows, since it sets the tags and sizes the row buffer. Finish comes
  // last and writes the directory.
  bool Start(int h, const TVXColorProfile& profile, const TIOParams& p) {
    if (!fHandle) return false;
    WriteTags(fHandle.get(), fPlan, fWidth, h, nullptr, profile, p);
    const tmsize_t lineSize = TIFFScanlineSize(fHandle.get());
    if (lineSize <= 0) return false;
    fRow.resize(std::size_t(lineSize) + 16);
    return true;
  }
  bool WriteRows(const std::uint8_t* const* rows, int count) override {
    // fNext carries on from call to call, so batches of different sizes still make consecutive
    // file rows.
    for (int i = 0; i < count; ++i, ++fNext) {
      PackRow(fPlan, rows[i], nullptr, fWidth, fRow);
      if (TIFFWriteScanline(fHandle.get(), fRow.data(), std::uint32_t(fNext), 0) < 0) return Fail(fHandle.Error());
    }
    return true;
  }
  bool Finish() override {
    return (TIFFWriteDirectory(fHandle.get()) && TIFFFlush(fHandle.get())) || Fail(fHandle.Error());
  }

private:
  Handle fHandle;
  Plan fPlan;
  int fWidth;
  int fNext = 0;
  std::vector<std::uint8_t> fRow;
};

}  // namespace

std::unique_ptr<TVXRowWriter> OpenRowWriter(TStream& s, int w, int h, TVXPixelFormat pf,
                                            const TVXColorProfile& profile, TIOParams& p) {
  if (w <= 0 || h <= 0) return nullptr;
  const Plan pl = MakePlan(pf, false, p);
  // Null means that rows of pf cannot go into the file as they are. A palette page is refused too,
  // as no bitmap is at hand to supply its colours.
  if (pl.pf != pf || pf == vx8p) return nullptr;
  auto writer = std::make_unique<TTIFFRowWriter>(s, pl, w);
  if (!writer->Start(h, profile, p)) return nullptr;
  return writer;
}

bool Write(TStream& s, TVXBitmap& bmp, TIOParams& p, TProgressRec& progress) {
  if (bmp.Width() <= 0 || bmp.Height() <= 0) return false;
  const Plan pl = MakePlan(bmp.PixelFormat(), bmp.HasAlphaChannel(), p);
  // Work on a converted copy when the file wants another format than the bitmap has.
  std::unique_ptr<TVXBitmap> copy;
  TVXBitmap* src = &bmp;
  // A palette bitmap is requantized only when it uses too many colours for the depth, such as 40
  // used entries at 4 bits, where 16 fit.
  if (pl.pf == vx8p && (bmp.PixelFormat() != vx8p || bmp.GetPaletteUsed() > (1 << pl.bps))) {
    copy = std::make_unique<TVXBitmap>();
    if (!vxquant::QuantizeToPalette(bmp, *copy, 1 << pl.bps)) return false;
    // The new palette holds RGB colours, so a profile made for another colour model would not
    // describe them.
    if (ColorModelOf(bmp.PixelFormat()) == TVXColorModel::RGB) copy->SetColorProfile(bmp.ColorProfile());
    src = copy.get();
  } else if (bmp.PixelFormat() != pl.pf) {
    copy = std::make_unique<TVXBitmap>(&bmp);
    copy->SetPixelFormat(pl.pf);
    // PackRow trusts pl.pf for the row layout, so a conversion that did not take effect must stop
    // the save here.
    if (copy->PixelFormat() != pl.pf) return false;
    src = copy.get();
  }
  Handle h(s, "w");
  if (!h) return false;
  // The abort check comes last, so a stop requested after the final row still makes the save fail.
  return WritePage(h.get(), pl, *src, p, progress) && TIFFFlush(h.get()) && !CodecAborted(progress);
}

}  // namespace vxtiff
