// The formats the suite knows by name, extensions and signature but has no codec for here:
// they are registry entries (or, for video and archives, only names), they are detected, and a
// load or save of them fails cleanly. A format that gets a codec moves to its own folder.
#include <cctype>
#include <string>

#include "suite/io/formats.h"
#include "suite/io/pictures.h"

namespace {

// Checks the directory header and its first entry together, because the four signature bytes are
// mostly zeros and would match many other files. The kind is 1 for icons and 2 for cursors.
bool IsIconOrCursor(TVXProbe& p, int kind) {
  // The 6-byte header and one 16-byte entry make 22, so the fixed offsets read below lie inside
  // the head.
  if (p.HeadSize() < 22) return false;
  if (p.At(0) != 0 || p.At(1) != 0 || p.At(2) != kind || p.At(3) != 0) return false;
  // The count is little-endian: bytes 3 and 0 mean three images.
  const int count = p.At(4) | (p.At(5) << 8);
  if (count < 1 || count > 256) return false;
  if (p.At(9) != 0) return false;  // reserved byte of the first entry
  const std::uint64_t size = VXProbeNumber(p.Head() + 14, 4, true);
  const std::uint64_t off = VXProbeNumber(p.Head() + 18, 4, true);
  // Image data can't start inside the directory: with 3 entries the offset must be at least 6 + 48
  // = 54. It must also start before the end of the file. Only the first entry is checked.
  return size > 0 && off >= 6 + 16 * std::uint64_t(count) && std::int64_t(off) < p.Size();
}
bool IsIcon(TVXProbe& p) { return IsIconOrCursor(p, 1); }
bool IsCursor(TVXProbe& p) { return IsIconOrCursor(p, 2); }

bool IsDicom(TVXProbe& p) { return p.Dicom(); }
// RIFF is a container shared with other kinds of file, such as WAV, so the form type at offset 8
// has to match as well.
bool IsAVI(TVXProbe& p) { return p.Has(0, "RIFF") && p.Has(8, "AVI "); }
bool IsDCX(TVXProbe& p) { return p.Has(0, "\xB1\x68\xDE\x3A", 4); }
// A metafile without the placeable header has no magic number. Its 18-byte header is recognised by
// its fields instead: type 1 or 2, a header size of 9 words, and version 0x0100 or 0x0300, all
// little-endian.
bool IsWMF(TVXProbe& p) {
  if (p.Has(0, "\xD7\xCD\xC6\x9A", 4)) return true;  // placeable header
  return p.HeadSize() >= 18 && (p.At(0) == 1 || p.At(0) == 2) && p.At(1) == 0 && p.At(2) == 9 && p.At(3) == 0 &&
         (p.At(4) == 0 && (p.At(5) == 1 || p.At(5) == 3));
}
// The first four bytes are just record type 1 in little-endian, too common to decide alone, so the
// signature at offset 40 is required too.
bool IsEMF(TVXProbe& p) { return p.Has(0, "\x01\x00\x00\x00", 4) && p.Has(40, " EMF"); }
// The version is big-endian: 1 is a PSD and 2 is the large-document PSB, and both belong to the
// one PSD entry below.
bool IsPSD(TVXProbe& p) { return p.Has(0, "8BPS") && p.At(4) == 0 && (p.At(5) == 1 || p.At(5) == 2); }
bool IsPDF(TVXProbe& p) { return p.Has(0, "%PDF-"); }

// Looks for the root element in the probed head only, after an optional UTF-8 byte order mark and
// white space. The match is case-sensitive and expects the tag without a namespace prefix.
bool IsSVG(TVXProbe& p) {
  const std::string t(p.Head(), p.Head() + p.HeadSize());
  std::size_t i = 0;
  if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  if (t.compare(i, 4, "<svg") == 0) return true;
  // If white space fills the head, i equals t.size(), which compare still accepts, and the result
  // is false.
  if (t.compare(i, 5, "<?xml") != 0 && t.compare(i, 4, "<!--") != 0 && t.compare(i, 9, "<!DOCTYPE") != 0) return false;
  // An XML declaration, comment or doctype can open any XML file, so the svg tag must follow
  // somewhere in the head. A prolog longer than the head hides it, and the file is then not
  // recognised.
  return t.find("<svg", i) != std::string::npos;
}

// A little-endian TIFF structure whose first directory has the HD Photo tags.
bool IsHDPhoto(TVXProbe& p) {
  const TVXTiffDirectory& t = p.Tiff();
  // All five tags have to be there: a plain TIFF passes the first two tests as well, so the tags
  // are what tells the two apart.
  return t.Valid && t.Little && t.Has(48256) && t.Has(48257) && t.Has(48129) && t.Has(48320) && t.Has(48321);
}

constexpr TVXProbeRule kIconProbes[] = {{820, IsIcon}};
constexpr TVXProbeRule kCursorProbes[] = {{830, IsCursor}};
constexpr TVXProbeRule kDicomProbes[] = {{810, IsDicom}};
constexpr TVXProbeRule kWMFProbes[] = {{900, IsWMF}};
constexpr TVXProbeRule kEMFProbes[] = {{910, IsEMF}};
constexpr TVXProbeRule kPDFProbes[] = {{1400, IsPDF}};
constexpr TVXProbeRule kDCXProbes[] = {{890, IsDCX}};
constexpr TVXProbeRule kPSDProbes[] = {{920, IsPSD}};
constexpr TVXProbeRule kSVGProbes[] = {{1500, IsSVG}};
constexpr TVXProbeRule kHDPhotoProbes[] = {{600, IsHDPhoto}};
constexpr TVXProbeRule kAVIProbes[] = {{880, IsAVI}};

// Gives the PDF entry a function to call, so the state of the document engine is asked for when
// needed and not fixed in the constant table.
bool DocumentEngine() { return DocumentEngineActive(); }

}  // namespace

// The raw bitmap needs its layout from Params; it has no loader of its own.
extern const TVXFormat kRawBitmapFormat = {
    .FileType = ioBMPRAW, .Name = "raw bitmap", .FullName = "Raw Bitmap", .Extensions = "",
    .CanRead = true, .CanWrite = true, .Route = TVXRoute::Generic, .SaveByName = false};
// A const at namespace scope is local to its file by default; extern lets other files link to the
// entry. CanRead and CanWrite are set here although no Read or Write function is given, so these
// flags alone don't show that a codec is present.
extern const TVXFormat kICOFormat = {
    .FileType = ioICO, .Name = "ICO", .FullName = "Windows Icon", .Extensions = "ICO",
    .CanRead = true, .CanWrite = true, .Probes = kIconProbes};
extern const TVXFormat kCURFormat = {
    .FileType = ioCUR, .Name = "CUR", .FullName = "Windows Cursor", .Extensions = "CUR",
    .CanRead = true, .CanWrite = false, .Probes = kCursorProbes};
extern const TVXFormat kDICOMFormat = {
    .FileType = ioDICOM, .Name = "DICOM", .FullName = "DICOM Medical Image", .Extensions = "DICOM;DCM;DIC;V2",
    .CanRead = true, .CanWrite = true, .Probes = kDicomProbes};
extern const TVXFormat kWMFFormat = {
    .FileType = ioWMF, .Name = "WMF", .FullName = "Windows Metafile", .Extensions = "WMF",
    .CanRead = true, .CanWrite = false, .Probes = kWMFProbes};
extern const TVXFormat kEMFFormat = {
    .FileType = ioEMF, .Name = "EMF", .FullName = "Enhanced Metafile", .Extensions = "EMF",
    .CanRead = true, .CanWrite = false, .Probes = kEMFProbes};
// No probe is declared, so this entry offers no content test of its own.
extern const TVXFormat kWBMPFormat = {
    .FileType = ioWBMP, .Name = "WBMP", .FullName = "Wireless Bitmap", .Extensions = "WBMP",
    .CanRead = true, .CanWrite = true};
// The only entry here that can be written but not read; it has no probe either.
extern const TVXFormat kPSFormat = {
    .FileType = ioPS, .Name = "PostScript", .FullName = "PostScript", .Extensions = "PS;EPS",
    .CanRead = false, .CanWrite = true};
// Two separate conditions apply: DocumentEngine governs the save name, and PDFiumAvailable governs
// the picture class. The latter returns false, so RegisterPictureFormats passes this class over.
extern const TVXFormat kPDFFormat = {
    .FileType = ioPDF, .Name = "PDF", .FullName = "Adobe PDF", .Extensions = "PDF;PDFA;EPDF",
    .CanRead = true, .CanWrite = true, .SaveNameAvailable = DocumentEngine, .Probes = kPDFProbes,
    .Page = ppPDF,
    .Picture = {"TVXPDFImage", "PDF Document", "PDF", &TVXImageOf<ioPDF>::ClassRec, PDFiumAvailable}};
extern const TVXFormat kDCXFormat = {
    .FileType = ioDCX, .Name = "DCX", .FullName = "Multipage PCX", .Extensions = "DCX",
    .CanRead = true, .CanWrite = true, .Probes = kDCXProbes};
// The picture class is registered for PSD only, although the format's own extension list has PSB
// too.
extern const TVXFormat kPSDFormat = {
    .FileType = ioPSD, .Name = "PSD", .FullName = "Photoshop PSD", .Extensions = "PSD;PSB",
    .CanRead = true, .CanWrite = true, .Probes = kPSDProbes,
    .Picture = {"TVXPSDImage", "Adobe PSD", "PSD", &TVXImageOf<ioPSD>::ClassRec}};
extern const TVXFormat kVXVFormat = {
    .FileType = ioVXV, .Name = "vector objects", .FullName = "Vector Objects File", .Extensions = "VXV",
    .CanRead = true, .CanWrite = true, .Route = TVXRoute::VectorExtension};
extern const TVXFormat kALLFormat = {
    .FileType = ioALL, .Name = "vector advanced", .FullName = "Vector Advanced File", .Extensions = "ALL",
    .CanRead = true, .CanWrite = true, .Route = TVXRoute::VectorExtension};
// The format answers to three extensions, but its picture class is registered for VXN alone.
extern const TVXFormat kVXNFormat = {
    .FileType = ioVXN, .Name = "layers", .FullName = "Vistrel Layers", .Extensions = "VXN;VISTREL;LYR",
    .CanRead = true, .CanWrite = true,
    .Picture = {"TVXNativeImage", "Vistrel Image", "VXN", &TVXImageOf<ioVXN>::ClassRec}};
extern const TVXFormat kSVGFormat = {
    .FileType = ioSVG, .Name = "SVG", .FullName = "Scalable Vector Graphics", .Extensions = "SVG",
    .CanRead = true, .CanWrite = true, .Probes = kSVGProbes};

// Read and written through the platform's imaging component, which does not exist here.
extern const TVXFormat kHDPhotoFormat = {
    .FileType = ioWIC, .Name = "HD Photo", .FullName = "Microsoft HD Photo", .Extensions = "HDP;WDP;JXR",
    .CanRead = true, .CanWrite = true, .Listing = TVXListing::ImagingComponent, .ImagingComponentOrder = 1,
    .Route = TVXRoute::Generic, .Probes = kHDPhotoProbes};
extern const TVXFormat kDDSFormat = {
    .FileType = ioDDS, .Name = "DDS", .FullName = "DirectDraw Surface", .Extensions = "DDS",
    .CanRead = true, .CanWrite = true, .Listing = TVXListing::ImagingComponent, .ImagingComponentOrder = 2,
    .Route = TVXRoute::Generic};
// Its extensions come from WICFileTypes when it is looked up.
extern const TVXFormat kOtherImagesFormat = {
    .FileType = ioOTHER, .Name = "other images", .FullName = "Other Windows Images", .Extensions = "",
    .CanRead = true, .CanWrite = false, .Listing = TVXListing::ImagingComponent, .ImagingComponentOrder = 5,
    .Route = TVXRoute::Generic, .SaveByName = false};

// Names only: a video is detected (and refused), an archive is named on save.
extern const TVXFormat kAVIFormat = {
    .FileType = ioAVI, .Name = "AVI", .FullName = "AVI Video", .Extensions = "AVI", .Listing = TVXListing::Never,
    .SaveByName = false, .Probes = kAVIProbes};
extern const TVXFormat kArchiveFormat = {
    .FileType = ioArchive, .Name = "archive", .FullName = "Archive",
    .Extensions = "7Z;TAR;ZIP;ZIPX;BZIP2;BZ2;GZIP;CAB;RAR;EPUB;ISO;CHM;LZH", .Listing = TVXListing::Never};
