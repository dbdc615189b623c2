// The Windows bitmap format's declaration.
#include "suite/io/bmp/bmp.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"

namespace {

// A match needs more than 14 bytes, the length of the file header ReadBMPFile takes first, so a
// file holding nothing but that header is refused.
bool IsBMP(TVXProbe& p) { return p.Size() > 14 && p.Has(0, "BM"); }

constexpr TVXProbeRule kProbes[] = {{1100, IsBMP}};
constexpr std::string_view kCompressions[] = {"none", "rle"};
// Bound to the same field the reader fills in, where RLE4 and RLE8 files both come back as
// ioBMP_RLE.
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::BMP_Compression>(VXEnumParam("bmp-compression", kCompressions, ioBMP_UNCOMPRESSED),
                                              "BMP compression (RLE for 8-bit palettes)"),
};

}  // namespace

// Without extern, a const at namespace scope would have internal linkage and other source files
// could not refer to it.
extern const TVXFormat kBMPFormat = {
    .FileType = ioBMP, .Name = "BMP", .FullName = "Windows Bitmap", .Extensions = "BMP;DIB;RLE",
    .CanRead = true, .CanWrite = true,
    .Read = ReadBMP, .Write = WriteBMP, .ReadHeader = ReadBMPHeader,
    .Probes = kProbes,
    .Writes = {vx1g, vx8p, vx8g, vx24RGB, vx32RGB}, .Palette = true, .SaveOptions = kOptions,
    .Page = ppBMP,
    // "bmp" itself stays with the platform's own bitmap class.
    .Picture = {"TVXBMPImage", "Windows Bitmap", "DIB;RLE", &TVXImageOf<ioBMP>::ClassRec}};
