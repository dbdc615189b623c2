// The TIFF codec's declaration.
#include "suite/io/formats.h"
#include "suite/io/pictures.h"
#include "suite/io/tiff/tiff_io.h"

namespace {

// vxtiff::Read tells failure by its result, and this adapter turns a false into CodecFail on the
// progress record. The two functions below do the same, giving all three the signature that the
// format table expects.
void ReadTIFF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxtiff::Read(s, bmp, params, progress)) CodecFail(progress);
}

// The last argument selects the header-only mode, in which only the directory is read and the
// bitmap just takes the pixel format.
void ReadTIFFHeader(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxtiff::Read(s, bmp, params, progress, true)) CodecFail(progress);
}

void WriteTIFF(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& progress) {
  if (!vxtiff::Write(s, bmp, params, progress)) CodecFail(progress);
}

// A TIFF structure with an image and not DICOM (a camera raw in TIFF form is tested before).
bool IsTIFF(TVXProbe& p) {
  // In the TIFF standard, tags 256 and 257 are the image width and length; a directory without
  // both describes no image. DICOM has to be excluded explicitly because its preamble may hold a
  // valid TIFF header.
  const TVXTiffDirectory& t = p.Tiff();
  return t.Valid && t.Has(256) && t.Has(257) && !p.Dicom();
}

constexpr TVXProbeRule kProbes[] = {{710, IsTIFF}};
constexpr TVXStreamTag kStreamTags[] = {{"TIFF", 12}};
constexpr std::string_view kCompressions[] = {"none", "ccitt1d", "g3fax1d", "g3fax2d", "g4fax",   "lzw",
                                              "oldjpeg", "jpeg", "packbits", "zip", "deflate", "unknown"};
constexpr std::string_view kPhotometrics[] = {"whiteiszero", "blackiszero", "rgb", "palette",
                                              "mask",        "cmyk",        "ycbcr", "cielab"};
// The writer produces neither old-style JPEG nor an unknown compression, and writes neither a
// transparency mask nor YCbCr: those values name what a read found.
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::TIFF_Compression>(
        VXEnumParam("tiff-compression", kCompressions, ioTIFF_UNCOMPRESSED, VXAllChoicesBut({ioTIFF_OLDJPEG, ioTIFF_UNKNOWN})),
        "TIFF compression"),
    VXSaveOption<&TIOParams::TIFF_PhotometInterpret>(
        VXEnumParam("tiff-photometric", kPhotometrics, ioTIFF_RGB, VXAllChoicesBut({ioTIFF_TRANSPMASK, ioTIFF_YCBCR})),
        "TIFF photometric interpretation"),
    VXSaveOption<&TIOParams::TIFF_JPEGQuality>({"tiff-jpeg-quality", true, 1, 100, false, 80},
                                               "quality of JPEG compression in TIFF"),
};

}  // namespace

// The row functions can return null for images they cannot handle in rows, so Read and Write must
// stay able to process every supported image alone.
extern const TVXFormat kTIFFFormat = {
    .FileType = ioTIFF, .Name = "TIFF", .FullName = "TIFF Image", .Extensions = "TIFF;TIF;FAX;G3F;G3N",
    .CanRead = true, .CanWrite = true,
    .Read = ReadTIFF, .Write = WriteTIFF, .ReadHeader = ReadTIFFHeader,
    .OpenRowReader = vxtiff::OpenRowReader, .OpenRowWriter = vxtiff::OpenRowWriter,
    .Probes = kProbes, .StreamTags = kStreamTags, .Palette = true, .CarriesColorProfile = true,
    .SaveOptions = kOptions,
    .Page = ppTIFF,
    .Picture = {"TVXTIFFImage", "TIFF Image", "TIF;TIFF;FAX;G3N;G3F", &TVXImageOf<ioTIFF>::ClassRec}};
