/*
 * Keeps the registry of format entries and answers lookups by type, index, extension and file
 * name. The entries are built from the declarations on first use; later registrations append to
 * them, and RegisterBuiltInFormats starts them afresh. Lookups return the first match, so
 * registration order decides between entries that share a type or an extension. They hand out
 * pointers into the vector, which a later registration can invalidate.
 */
#include "suite/io/formats.h"

#include <algorithm>
#include <cctype>

namespace {

// The entries' read and write markers: their presence says what a built-in format declares;
// called directly (by the generic path), they fail.
void BuiltInReadMarker(TStream&, TVXBitmap&, TIOParams&, TProgressRec& p) { CodecFail(p); }
void BuiltInWriteMarker(TStream&, TVXBitmap&, TIOParams&, TProgressRec& p) { CodecFail(p); }

// Declared ahead because Entries() calls it, while its body stands further down.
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
              const std::string& Extensions, bool CanRead, bool CanWrite, TVXCountProc CountFunction,
              const TVXFormat* format) {
  // An entry that can neither read nor write is dropped, so a lookup by its type finds nothing.
  if (!CanRead && !CanWrite) return;
  TVXFileFormatInfo e;
  e.FileType = FileType;
  e.FullName = FullName;
  e.Extensions = Extensions;
  e.InternalFormat = true;
  e.ReadFunction = CanRead ? &BuiltInReadMarker : nullptr;
  e.WriteFunction = CanWrite ? &BuiltInWriteMarker : nullptr;
  e.CountFunction = CountFunction;  // no content probe: detection knows the built-in signatures
  e.Format = format;
  list.push_back(std::move(e));
}

}  // namespace

// Empty parts are dropped: "JPEG;;JPG;" gives JPEG and JPG.
std::vector<std::string> SplitExtensions(const std::string& s) {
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

namespace {

// "JPEG;JPG" -> "*.JPEG;*.JPG"
std::string Wildcards(const std::string& exts) {
  std::string out;
  for (const auto& e : SplitExtensions(exts)) {
    if (!out.empty()) out += ';';
    out += "*." + e;
  }
  return out;
}

// Turns the wildcard list into the registry's form, "*.abc;*.def" into "ABC;DEF". It is redone at
// lookup because WICFileTypes() can be changed after the entry was built.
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

// The result keeps its dot: "a.tar.gz" gives ".gz". A dot before the last slash belongs to a
// folder, so "dir.x/name" gives an empty string.
std::string ExtractFileExt(const std::string& FileName) {
  const auto dot = FileName.find_last_of('.');
  const auto sep = FileName.find_last_of('/');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return FileName.substr(dot);
}

// Returned by reference so that callers can set it; while it is empty, the extension lookups below
// pass over it.
std::string& WICFileTypes() {
  static std::string types;
  return types;
}

bool& DocumentEngineActive() {
  static bool active = false;
  return active;
}

std::string TVXFileFormatInfo::SuitableExtension() const {
  const auto v = SplitExtensions(Extensions);
  return v.empty() ? std::string() : LowerCase(v.front());
}

// A type without a declaration gets a null Format, and then Reader() and Writer() give null for
// its entry.
void RegisterFormat(TIOFileType FileType, const std::string& FullName, const std::string& Extensions, bool CanRead,
                    bool CanWrite, TVXCountProc CountFunction) {
  AddEntry(Entries(), FileType, FullName, Extensions, CanRead, CanWrite, CountFunction, FindFormat(FileType));
}

// Clearing InternalFormat makes Reader() and Writer() return the functions given here instead of
// looking for a codec in a declaration.
void RegisterExtensionFormat(const TVXFileFormatInfo& info) {
  if (!info.ReadFunction && !info.WriteFunction) return;
  TVXFileFormatInfo e = info;
  e.InternalFormat = false;
  e.Extensions = UpperCase(e.Extensions);
  Entries().push_back(std::move(e));
}

void RegisterBuiltInFormats(bool withImagingComponent) {
  auto& list = Entries();
  // This also drops formats registered from outside, which must be registered again afterwards,
  // and invalidates pointers obtained from the lookups.
  list.clear();
  AddBuiltIns(list, withImagingComponent);
}

namespace {
// The registry's rows in the list's order; with the imaging component, its entries follow the
// suite's own in the component's order (WebP read-only there).
void AddBuiltIns(std::vector<TVXFileFormatInfo>& list, bool withImagingComponent) {
  auto add = [&](const TVXFormat* f) {
    const bool canWrite = f->CanWrite && !(withImagingComponent && f->ReadOnlyWithImagingComponent);
    AddEntry(list, f->FileType, f->FullName, f->Extensions, f->CanRead, canWrite, nullptr, f);
  };
  std::vector<const TVXFormat*> component;
  for (const TVXFormat* f : FormatDeclarations()) {
    if (f->Listing == TVXListing::Never) continue;
    // With the component, formats that have an order are held back, to be sorted and added last.
    // Without it, they are added in place if listed as Always and left out otherwise.
    if (withImagingComponent && f->ImagingComponentOrder > 0) component.push_back(f);
    else if (f->Listing == TVXListing::Always) add(f);
  }
  std::stable_sort(component.begin(), component.end(),
                   [](const TVXFormat* a, const TVXFormat* b) { return a->ImagingComponentOrder < b->ImagingComponentOrder; });
  for (const TVXFormat* f : component) add(f);
}
}  // namespace

const TVXFormat* FindFormat(TIOFileType fileType) {
  if (fileType == 0) return nullptr;
  for (const TVXFormat* f : FormatDeclarations())
    if (f->FileType == fileType) return f;
  return nullptr;
}

// Null for a format that is declared but has neither a reader nor a writer, so a caller need not
// test for that case; one of the two may still be null.
const TVXCodec* FindCodec(TIOFileType fileType) {
  const TVXFormat* f = FindFormat(fileType);
  return f && (f->Read || f->Write) ? f : nullptr;
}

const TVXSaveOption* FindSaveOption(std::string_view name) {
  for (const TVXFormat* f : FormatDeclarations())
    for (const TVXSaveOption& o : f->SaveOptions)
      if (o.Param.Name == name) return &o;
  return nullptr;
}

// For a built-in entry ReadFunction is just a mark that reading is declared, and the work goes to
// the declaration's codec. The result is null if either is absent.
TVXCodecReadProc TVXFileFormatInfo::Reader() const {
  if (!InternalFormat) return ReadFunction;
  return ReadFunction && Format ? Format->Read : nullptr;
}

// Both tests matter: a format made read-only by the imaging component still has its codec's Write,
// but its entry has no write mark, so this gives null.
TVXCodecWriteProc TVXFileFormatInfo::Writer() const {
  if (!InternalFormat) return WriteFunction;
  return WriteFunction && Format ? Format->Write : nullptr;
}

int FileFormatCount() { return int(Entries().size()); }

// An index out of range gives null, and the pointer holds until the registry next changes.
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

// Takes the extension in any case, with or without its dot. WICFileTypes() goes first, so an
// extension listed there gives the ioOTHER entry even if another entry has it too, or null when no
// ioOTHER entry is registered.
const TVXFileFormatInfo* FindFormatInfoByExtension(const std::string& Ext) {
  std::string ext = LowerCase(Ext);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  // built step by step: gcc 12 warns falsely (-Wrestrict) on the chained form
  std::string needle = ".";
  needle += UpperCase(ext);
  needle += ';';
  // The dot and semicolon around the needle force a whole match: ".JP;" is not found in "*.JPG;".
  // The semicolon added to the list lets its last item match as well.
  if ((UpperCase(WICFileTypes()) + ";").find(needle) != std::string::npos) return FindFormatInfo(ioOTHER);
  for (auto& e : Entries()) {
    for (const auto& x : SplitExtensions(e.Extensions))
      if (LowerCase(x) == ext) return &e;
  }
  return nullptr;
}

int FormatExtensionCount(TIOFileType FileType) {
  const auto* e = FindFormatInfo(FileType);
  return e ? int(SplitExtensions(e->Extensions).size()) : 0;
}

// Index counts from 0 in the entry's own order; an unknown type or an index out of range gives an
// empty string.
std::string FormatExtension(TIOFileType FileType, int Index) {
  const auto* e = FindFormatInfo(FileType);
  if (!e || Index < 0) return {};
  const auto v = SplitExtensions(e->Extensions);
  return Index < int(v.size()) ? v[std::size_t(Index)] : std::string();
}

// The registry is asked first; the video lists here are a fallback for extensions that no entry
// has.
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
  // Tested before the length check, so the catch-all list accepts a name without an extension too.
  if (List == "*.*" || List == "*.*;") return true;
  if (ext.size() < 2) return false;
  return (LowerCase(List) + ";").find(ext + ";") != std::string::npos;
}

// Goes by the declarations before the registry, so a declared extension is decided by SaveByName
// and SaveNameAvailable. The registry is asked last, and then just when UseRegistry is set.
TIOFileType SaveFileTypeFromName(const std::string& FileName, bool WithAVI, bool UseRegistry) {
  const std::string ext = LowerCase(ExtractFileExt(FileName));
  if (ext.empty()) return 0;
  if (!WICFileTypes().empty() && ExtensionMatchesList(ext, WICFileTypes())) return ioOTHER;
  // The declarations' lists, which no two formats share: the first match is the only one.
  // No plug-in libraries exist here, so HEIF and WebP keep their own codes.
  for (const TVXFormat* f : FormatDeclarations()) {
    if (!f->SaveByName || !ExtensionMatchesList(ext, Wildcards(f->Extensions))) continue;
    // Returns at once rather than going on, so the registry cannot give the type back for a name
    // that is unavailable.
    if (f->SaveNameAvailable && !f->SaveNameAvailable()) return 0;
    return f->FileType;
  }
  if (WithAVI && ExtensionMatchesList(ext, "*.AVI")) return ioAVI;
  if (UseRegistry) {
    if (const auto* e = FindFormatInfoByExtension(ext)) return e->FileType;
  }
  return 0;
}

// When a copy is made, the result refers to the bitmap in holder, so holder must outlive its use.
// Otherwise holder is left untouched and src comes back.
TVXBitmap& VXWritableSource(const TVXFormat& format, TVXBitmap& src, std::unique_ptr<TVXBitmap>& holder) {
  const TVXPixelFormat pf = src.PixelFormat();
  if (format.Writes.Empty() || format.Writes.Contains(pf)) return src;
  TVXPixelFormat to = format.WriteFallback;
  for (const TVXWriteConversion& c : format.WriteConversions)
    if (c.From == pf) to = c.To;
  holder = std::make_unique<TVXBitmap>();
  // The copy takes over the source's image first and is converted afterwards, which leaves src in
  // its own pixel format.
  holder->Assign(&src);
  holder->SetPixelFormat(to);
  return *holder;
}
