#include "suite/io/formats.h"

#include <algorithm>
#include <cctype>

// Each codec lives in its folder.
extern const TVXCodec kTIFFCodec, kGIFCodec, kJPEGCodec, kPCXCodec, kBMPCodec, kPNGCodec, kTGACodec, kPXMCodec,
    kJP2Codec, kJ2KCodec, kWebPCodec, kHEIFCodec, kRAWCodec;

namespace {

constexpr const char* kRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;"
    "DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

// The built-in formats in registration order: R and W say whether the format counts as
// readable and writable; the codec does the work (none: the suite names the format but cannot
// decode or encode it).
struct TBuiltInRow {
  TIOFileType code;
  const char* name;
  const char* ext;
  bool r, w;
  const TVXCodec* codec;
};
constexpr TBuiltInRow kBuiltIns[] = {
    {ioTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true, &kTIFFCodec},
    {ioGIF, "GIF Image", "GIF", true, true, &kGIFCodec},
    {ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true, &kJPEGCodec},
    {ioPCX, "PaintBrush", "PCX", true, true, &kPCXCodec},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, &kBMPCodec},
    {ioBMPRAW, "Raw Bitmap", "", true, true, nullptr},
    {ioICO, "Windows Icon", "ICO", true, true, nullptr},
    {ioCUR, "Windows Cursor", "CUR", true, false, nullptr},
    {ioPNG, "Portable Network Graphics", "PNG", true, true, &kPNGCodec},
    {ioDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true, nullptr},
    {ioWMF, "Windows Metafile", "WMF", true, false, nullptr},
    {ioEMF, "Enhanced Metafile", "EMF", true, false, nullptr},
    {ioTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true, &kTGACodec},
    {ioPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true, &kPXMCodec},
    {ioWBMP, "Wireless Bitmap", "WBMP", true, true, nullptr},
    {ioJP2, "JPEG2000", "JP2", true, true, &kJP2Codec},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, &kJ2KCodec},
    {ioPS, "PostScript", "PS;EPS", false, true, nullptr},
    {ioPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true, nullptr},
    {ioDCX, "Multipage PCX", "DCX", true, true, nullptr},
    {ioRAW, "Camera Raw Image", kRawExtensions, true, false, &kRAWCodec},
    {ioPSD, "Photoshop PSD", "PSD;PSB", true, true, nullptr},
    {ioVXV, "Vector Objects File", "VXV", true, true, nullptr},
    {ioALL, "Vector Advanced File", "ALL", true, true, nullptr},
    {ioVXN, "Vistrel Layers", "VXN;VISTREL;LYR", true, true, nullptr},
    {ioSVG, "Scalable Vector Graphics", "SVG", true, true, nullptr},
};
// Last without the platform's imaging component; with it, the component's formats instead
// (WebP read-only there).
constexpr TBuiltInRow kWebPRow = {ioWEBP, "WebP", "WEBP", true, true, &kWebPCodec};
// HEIF, HEIC and AVIF through libheif, after WebP; with the imaging component, in its place there.
constexpr const char* kHEIFExtensions = "HEIC;HEIF;HIF;HEICS;AVCS;HEIFS;AVIF;AVIFS";
constexpr TBuiltInRow kHEIFRow = {ioHEIF, "High Efficiency Image File", kHEIFExtensions, true, true, &kHEIFCodec};
constexpr TBuiltInRow kImagingComponent[] = {
    {ioWIC, "Microsoft HD Photo", "HDP;WDP;JXR", true, true, nullptr},
    {ioDDS, "DirectDraw Surface", "DDS", true, true, nullptr},
    kHEIFRow,
    {ioWEBP, "WebP", "WEBP", true, false, &kWebPCodec},
    {ioOTHER, "Other Windows Images", "", true, false, nullptr},
};

// The entries' read and write markers: their presence says what a built-in format declares;
// called directly (by the generic path), they fail.
void BuiltInReadMarker(TStream&, TVXBitmap&, TIOParams&, TProgressRec& p) { CodecFail(p); }
void BuiltInWriteMarker(TStream&, TVXBitmap&, TIOParams&, TProgressRec& p) { CodecFail(p); }

void AddBuiltIns(std::vector<TVXFileFormatInfo>& list, bool withImagingComponent);

// Built with the first use (thread-safe static initialisation).
std::vector<TVXFileFormatInfo>& Entries() {
  static std::vector<TVXFileFormatInfo> entries = [] {
    std::vector<TVXFileFormatInfo> v;
    AddBuiltIns(v, false);
    return v;
  }();
  return entries;
}

void AddEntry(std::vector<TVXFileFormatInfo>& list, TIOFileType FileType, const std::string& FullName,
              const std::string& Extensions, bool CanRead, bool CanWrite, TVXCountProc CountFunction) {
  if (!CanRead && !CanWrite) return;
  TVXFileFormatInfo e;
  e.FileType = FileType;
  e.FullName = FullName;
  e.Extensions = Extensions;
  e.InternalFormat = true;
  e.ReadFunction = CanRead ? &BuiltInReadMarker : nullptr;
  e.WriteFunction = CanWrite ? &BuiltInWriteMarker : nullptr;
  e.CountFunction = CountFunction;  // no content probe: detection knows the built-in signatures
  e.Codec = FindCodec(FileType);
  list.push_back(std::move(e));
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ';') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// "JPEG;JPG" -> "*.JPEG;*.JPG"
std::string Wildcards(const std::string& exts) {
  std::string out;
  for (const auto& e : SplitList(exts)) {
    if (!out.empty()) out += ';';
    out += "*." + e;
  }
  return out;
}

void RefreshOtherImages(TVXFileFormatInfo& e) {
  std::string ext;
  for (char c : WICFileTypes())
    if (c != '*' && c != '.') ext += char(std::toupper(static_cast<unsigned char>(c)));
  e.Extensions = ext;
}

}  // namespace

std::string LowerCase(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string UpperCase(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtractFileExt(const std::string& FileName) {
  const auto dot = FileName.find_last_of('.');
  const auto sep = FileName.find_last_of('/');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return FileName.substr(dot);
}

std::string& WICFileTypes() {
  static std::string types;
  return types;
}

bool& DocumentEngineActive() {
  static bool active = false;
  return active;
}

std::string TVXFileFormatInfo::SuitableExtension() const {
  const auto v = SplitList(Extensions);
  return v.empty() ? std::string() : LowerCase(v.front());
}

void RegisterFormat(TIOFileType FileType, const std::string& FullName, const std::string& Extensions, bool CanRead,
                    bool CanWrite, TVXCountProc CountFunction) {
  AddEntry(Entries(), FileType, FullName, Extensions, CanRead, CanWrite, CountFunction);
}

void RegisterExtensionFormat(const TVXFileFormatInfo& info) {
  if (!info.ReadFunction && !info.WriteFunction) return;
  TVXFileFormatInfo e = info;
  e.InternalFormat = false;
  e.Extensions = UpperCase(e.Extensions);
  Entries().push_back(std::move(e));
}

void RegisterBuiltInFormats(bool withImagingComponent) {
  auto& list = Entries();
  list.clear();
  AddBuiltIns(list, withImagingComponent);
}

namespace {
void AddBuiltIns(std::vector<TVXFileFormatInfo>& list, bool withImagingComponent) {
  auto add = [&](const TBuiltInRow& row) { AddEntry(list, row.code, row.name, row.ext, row.r, row.w, nullptr); };
  for (const TBuiltInRow& row : kBuiltIns) add(row);
  if (withImagingComponent) {
    for (const TBuiltInRow& row : kImagingComponent) add(row);
  } else {
    add(kWebPRow);
    add(kHEIFRow);
  }
}
}  // namespace

const TVXCodec* FindCodec(TIOFileType fileType) {
  for (const TBuiltInRow& row : kBuiltIns)
    if (row.code == fileType) return row.codec;
  if (fileType == ioHEIF) return kHEIFRow.codec;
  return fileType == ioWEBP ? kWebPRow.codec : nullptr;
}

TVXCodecReadProc TVXFileFormatInfo::Reader() const {
  if (!InternalFormat) return ReadFunction;
  return ReadFunction && Codec ? Codec->Read : nullptr;
}

TVXCodecWriteProc TVXFileFormatInfo::Writer() const {
  if (!InternalFormat) return WriteFunction;
  return WriteFunction && Codec ? Codec->Write : nullptr;
}

int FileFormatCount() { return int(Entries().size()); }

const TVXFileFormatInfo* GetFileFormat(int index) {
  auto& e = Entries();
  return index >= 0 && index < int(e.size()) ? &e[std::size_t(index)] : nullptr;
}

const TVXFileFormatInfo* FindFormatInfo(TIOFileType FileType) {
  if (FileType == 0) return nullptr;
  for (auto& e : Entries()) {
    if (e.FileType == FileType) {
      if (FileType == ioOTHER) RefreshOtherImages(e);
      return &e;
    }
  }
  return nullptr;
}

const TVXFileFormatInfo* FindFormatInfoByExtension(const std::string& Ext) {
  std::string ext = LowerCase(Ext);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  // built step by step: gcc 12 warns falsely (-Wrestrict) on the chained form
  std::string needle = ".";
  needle += UpperCase(ext);
  needle += ';';
  if ((UpperCase(WICFileTypes()) + ";").find(needle) != std::string::npos) return FindFormatInfo(ioOTHER);
  for (auto& e : Entries()) {
    for (const auto& x : SplitList(e.Extensions))
      if (LowerCase(x) == ext) return &e;
  }
  return nullptr;
}

int FormatExtensionCount(TIOFileType FileType) {
  const auto* e = FindFormatInfo(FileType);
  return e ? int(SplitList(e->Extensions).size()) : 0;
}

std::string FormatExtension(TIOFileType FileType, int Index) {
  const auto* e = FindFormatInfo(FileType);
  if (!e || Index < 0) return {};
  const auto v = SplitList(e->Extensions);
  return Index < int(v.size()) ? v[std::size_t(Index)] : std::string();
}

TIOFileType FileTypeFromExtension(const std::string& Ext) {
  if (const auto* e = FindFormatInfoByExtension(LowerCase(Ext))) return e->FileType;
  if (ExtensionMatchesList(Ext, "*.MPEG;*.MPG;*.MP4;*.MKV")) return ioMPEG;
  if (ExtensionMatchesList(Ext, "*.WMV")) return ioWMV;
  return 0;
}

TIOFileType FileTypeFromFileName(const std::string& FileName) { return FileTypeFromExtension(ExtractFileExt(FileName)); }

bool ExtensionMatchesList(const std::string& Ext, const std::string& List) {
  std::string ext = LowerCase(Ext);
  if (ext.empty() || ext.front() != '.') ext = "." + ext;
  if (List == "*.*" || List == "*.*;") return true;
  if (ext.size() < 2) return false;
  return (LowerCase(List) + ";").find(ext + ";") != std::string::npos;
}

TIOFileType SaveFileTypeFromName(const std::string& FileName, bool WithAVI, bool UseRegistry) {
  const std::string ext = LowerCase(ExtractFileExt(FileName));
  if (ext.empty()) return 0;
  struct Row { std::string list; TIOFileType code; };
  static const std::vector<Row> kTable = {
      {"*.JPEG;*.JPG;*.JPE;*.JIF;*.JFIF", ioJPEG},
      {"*.JP2", ioJP2},
      {"*.J2K;*.JPC;*.J2C", ioJ2K},
      {"*.PCX", ioPCX},
      {"*.DCX", ioDCX},
      {"*.GIF", ioGIF},
      {"*.TIFF;*.TIF;*.FAX;*.G3F;*.G3N", ioTIFF},
      {"*.PNG", ioPNG},
      {"*.BMP;*.DIB;*.RLE", ioBMP},
      {"*.TARGA;*.TGA;*.VDA;*.ICB;*.VST", ioTGA},
      {"*.PXM;*.PBM;*.PGM;*.PPM", ioPXM},
      {"*.ICO", ioICO},
      {"*.WBMP", ioWBMP},
      {"*.PS;*.EPS", ioPS},
      {"*.PDF;*.PDFA;*.EPDF", ioPDF},
      {"*.PSD;*.PSB", ioPSD},
      {"*.HDP;*.WDP;*.JXR", ioWIC},
      {"*.DDS", ioDDS},
      {"*.HEIC;*.HEIF;*.HIF;*.HEICS;*.AVCS;*.HEIFS;*.AVIF;*.AVIFS", ioHEIF},
      {"*.7Z;*.TAR;*.ZIP;*.ZIPX;*.BZIP2;*.BZ2;*.GZIP;*.CAB;*.RAR;*.EPUB;*.ISO;*.CHM;*.LZH", ioArchive},
      {"*.WEBP", ioWEBP},
      {"*.DICOM;*.DCM;*.DIC;*.V2", ioDICOM},
      {"*.ALL", ioALL},
      {"*.VXN;*.VISTREL;*.LYR", ioVXN},
      {"*.CUR", ioCUR},
      {"*.EMF", ioEMF},
      {"*.WMF", ioWMF},
      {"*.VXV", ioVXV},
      {"*.SVG", ioSVG},
      {Wildcards(kRawExtensions), ioRAW},
  };
  if (!WICFileTypes().empty() && ExtensionMatchesList(ext, WICFileTypes())) return ioOTHER;
  for (const Row& row : kTable) {
    if (!ExtensionMatchesList(ext, row.list)) continue;
    // No plug-in libraries exist here, so HEIF and WebP keep their own codes.
    if (row.code == ioPDF && !DocumentEngineActive()) return 0;
    return row.code;
  }
  if (WithAVI && ExtensionMatchesList(ext, "*.AVI")) return ioAVI;
  if (UseRegistry) {
    if (const auto* e = FindFormatInfoByExtension(ext)) return e->FileType;
  }
  return 0;
}
