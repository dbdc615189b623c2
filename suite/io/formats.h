#pragma once
// The formats: their declarations in one list, the process-wide registry built from it, the
// extension lookups and the save-side name table.
//
// Every format is one TVXFormat (format.h) in its own folder, and the list in
// format_list.cpp names them in registration order. The registry, content detection, the IO's
// dispatch, the picture classes and dialog filters, the save options dialog, the batch tool and
// the tests read the declarations; no other place lists formats.
//
// Adding a format (say WebP, code ioWEBP):
//   1. A folder suite/io/webp/ with the codec: Read, Write and ReadHeader as codec.h says,
//      and the declaration, outside any unnamed namespace:
//        extern const TVXFormat kWebPFormat = {
//            .FileType = ioWEBP, .Name = "WebP", .FullName = "WebP", .Extensions = "WEBP",
//            .CanRead = true, .CanWrite = true,
//            .Read = Read, .Write = Write, .ReadHeader = ReadHeader,
//            .Probes = kProbes,            // {{1600, IsWebP}}: a priority from the ladder below
//            .Writes = {vx24RGB},          // what the writer takes as it is
//            .Lossy = true,
//            .SaveOptions = kOptions,      // VXSaveOption<&TIOParams::Field>({"webp-quality", ...})
//            .Picture = {...},             // only for a format the picture dialogs list
//        };
//      The .cpp files of the folder are built into vx_io on their own (suite/io/CMakeLists.txt
//      globs them); a library the codec needs goes into the folder's link.cmake.
//   2. Its name in format_list.cpp (the extern line and the list, in registration order).
//   3. A fuzz target in fuzz/targets.cmake and a few broken files in fuzz/corpus/<name>/.
// The EveryFormat tests (tests/suite/io/test_formats.cpp) then check the declaration: a round
// trip through its writer and reader, the header read against the full read, detection of its
// own files, the registry, the name tables, the batch tool's options. A format already named
// without a codec (HEIF, camera raw) has its declaration in named_formats.cpp: move it to the
// new folder, fill in the codec, and point the list at the new name.
//
// Content detection runs the stream-header tags first, then every probe rule by priority
// (lower first; equal priorities in list order). The ladder in use, which keeps the order
// detection has always had:
//   200 GIF  400 PCX  600 HD Photo  700 camera raw (a TIFF with a raw signature)  710 TIFF
//   800 PNG  810 DICOM  820 icon  830 cursor  840 Targa  850 portable pixmap  860 JP2
//   870 JPEG 2000 code stream  880 AVI  890 DCX  900 WMF  910 EMF  920 PSD  950 HEIF (the ftyp brand)
//   1000 JPEG (FF D8 FF within 150 bytes)  1100 BMP
//   1200 the content probes of formats registered from outside (RegisterExtensionFormat)
//   1300 camera raw  1400 PDF  1500 SVG  1600 WebP
// A new format takes a free number where its signature is strong enough not to steal another
// format's files (a signature at offset 0 early; a weak or searched one late).
#include <span>
#include <string>
#include <vector>

#include "suite/bitmap/ioparams.h"
#include "suite/io/codec.h"
#include "suite/io/format.h"

class TStream;

// Content probe of a format added from outside: true when the data at the stream's current
// position is of this format.
using TVXTryProc = bool (*)(TStream& Stream, TIOFileType FileType);
// Number of images in the data at the stream's current position.
using TVXCountProc = int (*)(TStream& Stream);

// Where the content probes of formats registered from outside run among the declared ones.
inline constexpr int kVXExtensionProbePriority = 1200;

// Every declared format, in registration order (also those that are never registry entries).
std::span<const TVXFormat* const> FormatDeclarations();
// The declaration of a code, or null.
const TVXFormat* FindFormat(TIOFileType fileType);
// A declaration with a reader or a writer here ("the codec of a format code"), or null.
using TVXCodec = TVXFormat;
const TVXCodec* FindCodec(TIOFileType fileType);
// The declared save option of this name (as --option takes it), or null.
const TVXSaveOption* FindSaveOption(std::string_view name);

struct TVXFileFormatInfo {
  TIOFileType FileType = 0;
  std::string FullName;
  std::string Extensions;  // upper case, without dots, separated by ";"
  bool InternalFormat = false;
  int DialogPage = 0;      // options page of the format (0: none)
  TVXCodecReadProc ReadFunction = nullptr;
  TVXCodecWriteProc WriteFunction = nullptr;
  TVXTryProc TryFunction = nullptr;
  TVXCountProc CountFunction = nullptr;
  // The declaration of a built-in entry; null for formats added from outside.
  const TVXFormat* Format = nullptr;

  // The first extension, lower-cased.
  std::string SuitableExtension() const;
  // The functions that really read and write the format: the declaration's for a built-in
  // entry (ReadFunction and WriteFunction only mark what it declares), the entry's own
  // otherwise; null when the format cannot be read (written) here.
  TVXCodecReadProc Reader() const;
  TVXCodecWriteProc Writer() const;
};

// Rebuilds the registry from the declarations. withImagingComponent adds the entries of the
// platform's imaging component (29, 32, 33, 34 read-only, 99) in place of WebP read-write;
// there is no such component here, so the default is false.
void RegisterBuiltInFormats(bool withImagingComponent = false);
// Adds a built-in entry; nothing when both canRead and canWrite are false.
void RegisterFormat(TIOFileType FileType, const std::string& FullName, const std::string& Extensions,
                    bool CanRead, bool CanWrite, TVXCountProc CountFunction = nullptr);
// Adds a format with real functions (InternalFormat false). Nothing when both are null.
void RegisterExtensionFormat(const TVXFileFormatInfo& info);

int FileFormatCount();
const TVXFileFormatInfo* GetFileFormat(int index);

const TVXFileFormatInfo* FindFormatInfo(TIOFileType FileType);
const TVXFileFormatInfo* FindFormatInfoByExtension(const std::string& Ext);
int FormatExtensionCount(TIOFileType FileType);
std::string FormatExtension(TIOFileType FileType, int Index);
// Ext with its dot, as ExtractFileExt gives it.
TIOFileType FileTypeFromExtension(const std::string& Ext);
TIOFileType FileTypeFromFileName(const std::string& FileName);
TIOFileType SaveFileTypeFromName(const std::string& FileName, bool WithAVI = false, bool UseRegistry = true);
bool ExtensionMatchesList(const std::string& Ext, const std::string& List);

// The wildcard list of extensions read through the platform's imaging component ("" by
// default; "-" switches its content probes off).
std::string& WICFileTypes();
// Whether a document (PDF) engine is active; none is by default.
bool& DocumentEngineActive();

// "JPEG;JPG" -> {"JPEG", "JPG"}
std::vector<std::string> SplitExtensions(const std::string& extensions);
// The extension of a file name with its dot ("" when none), as the platform gives it.
std::string ExtractFileExt(const std::string& FileName);
std::string LowerCase(std::string s);
std::string UpperCase(std::string s);
