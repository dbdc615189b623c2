#pragma once
// The process-wide registry of file formats, the extension lookups and the save-side name
// table. The registry is built on first use (or by RegisterBuiltInFormats) and lookups
// return the first match in registration order.
//
// The built-in formats come from one table in formats.cpp: code, name, extensions, whether the
// format counts as readable and writable, and its codec (none for a format the suite names but
// cannot decode). Adding a format: its codec folder and its row in that table.
#include <string>
#include <vector>

#include "suite/bitmap/ioparams.h"
#include "suite/io/codec.h"

class TStream;

// Content probe of a format added from outside: true when the data at the stream's current
// position is of this format.
using TVXTryProc = bool (*)(TStream& Stream, TIOFileType FileType);
// Number of images in the data at the stream's current position.
using TVXCountProc = int (*)(TStream& Stream);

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
  // The codec of a built-in entry; null for a format without one and for added formats.
  const TVXCodec* Codec = nullptr;

  // The first extension, lower-cased.
  std::string SuitableExtension() const;
  // The functions that really read and write the format: the codec's for a built-in entry
  // (ReadFunction and WriteFunction only mark what it declares), the entry's own otherwise;
  // null when the format cannot be read (written) here.
  TVXCodecReadProc Reader() const;
  TVXCodecWriteProc Writer() const;
};

// Rebuilds the registry with the built-in table. withImagingComponent adds the entries of
// the platform's imaging component (29, 32, 33, 34 read-only, 99) in place of WebP
// read-write; there is no such component here, so the default is false.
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

// The extension of a file name with its dot ("" when none), as the platform gives it.
std::string ExtractFileExt(const std::string& FileName);
std::string LowerCase(std::string s);
std::string UpperCase(std::string s);
