/*
 * Loads and saves images between files or streams and one current bitmap, which the IO owns,
 * borrows from the caller or takes from an attached view. The entry points settle on a format from
 * the caller's code, the file name or the content, look up its codec, and pass through RunLoad or
 * RunSave, which prepare the progress record, run the codec and collect its failure. fAborting
 * holds the outcome: it is set before work that may throw and cleared when a codec is about to
 * run. fLastError and fFailure give the reason. Work notifications bracket the codec call, also
 * when an exception passes through.
 */
#include "suite/io/vistrelio.h"

#include "suite/io/safefile.h"


#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace fs = std::filesystem;

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

bool IsURL(const std::string& s) {
  return StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://") || StartsWithNoCase(s, "ftp://");
}

// A portable-device name: "WPD:" or "\\?\" not followed by a drive letter and a colon.
bool IsPortableDevice(const std::string& s) {
  if (StartsWithNoCase(s, "WPD:")) return true;
  if (s.size() >= 4 && s.compare(0, 4, "\\\\?\\") == 0) {
    // "\\?\C:\a.png" is thus an ordinary file path, while the same prefix before anything but a
    // drive counts as a device.
    const bool drive = s.size() >= 6 && std::isalpha(static_cast<unsigned char>(s[4])) && s[5] == ':';
    return !drive;
  }
  return false;
}

// A name passing through an existing archive file is cut back to the archive's own path.
std::string CutToArchive(const std::string& name) {
  static const char* kArchives[] = {".zip", ".zipx", ".epub", ".7z", ".bzip2", ".bz2", ".gzip",
                                    ".cab", ".rar",  ".tar",  ".iso", ".chm", ".lzh"};
  for (const char* ext : kArchives) {
    const std::string lower = LowerCase(name);
    std::size_t from = 0;
    for (;;) {
      // The slash after the extension shows that the name goes on inside the archive:
      // "a.zip/b.png" gives "a.zip" if that is a regular file. If it is a folder with such a name,
      // the search continues further along.
      const std::size_t at = lower.find(std::string(ext) + "/", from);
      if (at == std::string::npos) break;
      const std::string archive = name.substr(0, at + std::strlen(ext));
      std::error_code ec;
      if (fs::is_regular_file(archive, ec)) return archive;
      from = at + 1;
    }
  }
  return name;
}

const char* FormatLabel(TIOFileType code) {
  if (const auto* f = FindFormatInfo(code)) return f->FullName.c_str();
  return "this";
}

// The tag a stream save writes before the data (the first of the declaration's), or null.
const char* StreamHeaderTag(TIOFileType code) {
  const TVXFormat* f = FindFormat(code);
  return f && !f->StreamTags.empty() ? f->StreamTags.front().Tag : nullptr;
}

// The format a stream header names, or 0.
TIOFileType StreamHeaderFormat(const std::string& tag) {
  // Every tag a format declares is recognised here, while StreamHeaderTag writes only the first.
  for (const TVXFormat* f : FormatDeclarations())
    for (const TVXStreamTag& t : f->StreamTags)
      if (tag == t.Tag) return f->FileType;
  return 0;
}

// How the IO reaches a registry entry: a built-in entry as its declaration says, one without a
// declaration through the per-format loader (which finds no codec).
TVXRoute RouteOf(const TVXFileFormatInfo& info) {
  return info.Format ? info.Format->Route : TVXRoute::Codec;
}

}  // namespace

// The low seven bits of kind pick the text, and code replaces "%d" where the text has one. An
// index past the table or with a null entry gives the general text, so kind 11 with code 11021
// reads "Unexpected Error (#11021)".
std::string VXErrorMessage(int kind, int code) {
  static const char* kTexts[] = {"Read Error",
                                 "Write Error",
                                 "Invalid Source",
                                 "Invalid Destination",
                                 "Index out of bounds (%d)",
                                 "Bitmap is unavailable",
                                 "Method only supported for image layers",
                                 "File stream is corrupt",
                                 "Error creating GDI+ object (#%d)",
                                 "Unable to reposition table (%d)",
                                 "Unsupported pixel format",
                                 nullptr,
                                 "VXVect is Unavailable"};
  const int k = kind & 0x7F;
  std::string t = (k < int(std::size(kTexts)) && kTexts[k]) ? kTexts[k] : "Unexpected Error (#%d)";
  const auto at = t.find("%d");
  if (at != std::string::npos) t.replace(at, 2, std::to_string(code));
  return t;
}

// ---------------------------------------------------------------- construction

TVistrelIO::TVistrelIO() : fParams(std::make_unique<TIOParams>()) {
  // The IO starts with a bitmap of its own, so fVXBitmap is valid before anything is attached. The
  // attaching constructor runs this one first and then swaps that bitmap out.
  OwnBitmap();
  fOnIntProgress = [this](TObject* Sender, int per) { NotifyProgress(Sender, per); };
}

TVistrelIO::TVistrelIO(TVXBitmap* attachedBitmap) : TVistrelIO() { SetAttachedVXBitmap(attachedBitmap); }

// The view holds a pointer to this object as a listener, which must be removed before the object
// goes.
TVistrelIO::~TVistrelIO() {
  if (fVistrelView) fVistrelView->RemoveIOListener(this);
}

// The progress sink handed to codecs: the final 100 is the IO's own (NotifyWorkEnd), so a
// codec's report of 100 is not passed on and the sequence ends with a single 100.
TVXProgressEvent TVistrelIO::CodecSink() {
  return [this](TObject* Sender, int per) {
    if (per < 100) CallEvent(fOnIntProgress, Sender, per);
  };
}

// The record gets the address of fAborting, so the codec and the IO share one flag. Without
// progress it gets an empty event, as the header read wants.
void TVistrelIO::InitCodecRec(TProgressRec& rec, bool withProgress) {
  InitProgressRec(this, &fAborting, rec, withProgress ? CodecSink() : TVXProgressEvent());
  rec.Stop = fStop;
  rec.val = -1;
}

// A failed call's reason (unless one is set already) and its kind.
void TVistrelIO::KeepCodecFailure(const TProgressRec& rec) {
  if (!fAborting) return;
  if (fLastError.empty()) fLastError = rec.Reason;
  // A requested stop outranks the codec's own failure kind, but neither replaces a kind set
  // earlier, such as OutOfMemory from RunLoad.
  if (fFailure == TVXFailure::None) fFailure = fStop && fStop->Requested() ? TVXFailure::Stopped : rec.Failure;
}

// A failure for which no kind was recorded is reported as Failed; after a success the answer is
// None, whatever fFailure holds.
TVXFailure TVistrelIO::LastFailure() const {
  if (!fAborting) return TVXFailure::None;
  return fFailure == TVXFailure::None ? TVXFailure::Failed : fFailure;
}

// Keeps the pointer, its owner and the flag in step. fVXBitmapCreated is true exactly when
// fVXBitmap points to the bitmap owned here, and the attach methods clear it.
void TVistrelIO::OwnBitmap() {
  fOwnedBitmap = std::make_unique<TVXBitmap>();
  fVXBitmap = fOwnedBitmap.get();
  fVXBitmapCreated = true;
}

void TVistrelIO::SetAttachedVistrel(IVXIOView* view) {
  if (view == fVistrelView) return;
  // A view of several images is ignored, and the current attachment stays as it is.
  if (view && view->IsMultiImageView()) return;
  if (fVistrelView) fVistrelView->RemoveIOListener(this);
  fVistrelView = nullptr;
  if (!view) {
    OwnBitmap();
    return;
  }
  TVXBitmap* b = view->IOBitmap();
  if (!b) {
    // The old view is already detached at this point, so the IO gets a bitmap of its own before
    // the exception leaves; it never keeps a pointer into the old view.
    OwnBitmap();
    throw EVXException("VXBitmap invalid!");
  }
  fOwnedBitmap.reset();
  fVXBitmapCreated = false;
  fVXBitmap = b;
  fVistrelView = view;
  view->AddIOListener(this);
}

void TVistrelIO::SetAttachedVXBitmap(TVXBitmap* bitmap) {
  if (fVistrelView) {
    fVistrelView->RemoveIOListener(this);
    fVistrelView = nullptr;
  }
  if (!bitmap) {
    OwnBitmap();
    return;
  }
  // The given bitmap is borrowed: the IO releases its own and does not delete this one, so the
  // caller must keep it alive while it is attached.
  fOwnedBitmap.reset();
  fVXBitmapCreated = false;
  fVXBitmap = bitmap;
}

// Called by the view the IO listens to. Kind 1 ends the attachment and returns to an own bitmap
// without calling back into the view; kind 0 fetches the view's bitmap pointer again, as the old
// one may no longer be valid. Other kinds do nothing.
void TVistrelIO::ViewBitmapChanged(int kind) {
  if (!fVistrelView) return;
  if (kind == 1) {
    fVistrelView = nullptr;
    OwnBitmap();
  } else if (kind == 0 && !fVXBitmapCreated) {
    if (TVXBitmap* b = fVistrelView->IOBitmap()) fVXBitmap = b;
  }
}

// ---------------------------------------------------------------- checks and notifications

void TVistrelIO::CheckAttachedBitmap(bool saving) {
  if (fVistrelView) {
    fVistrelView->WaitForImageReady();
    if (saving) fVistrelView->SyncDocumentViewer();
    // If the current layer has no usable bitmap, the view is asked to select an image layer, and
    // only when that fails too is it an error.
    if (!fVistrelView->IOBitmapValid() && !fVistrelView->SelectImageLayer())
      throw EVXException("Active layer does not contain a bitmap");
    // Waiting or selecting a layer may have changed the view's bitmap, so the pointer is taken
    // afresh. Emptiness is not tested on this path; PrepareBitmapForIO does that for a save.
    if (TVXBitmap* b = fVistrelView->IOBitmap()) fVXBitmap = b;
    return;
  }
  if (!fVXBitmap || (saving && fVXBitmap->IsEmpty())) throw EVXException("Bitmap is not valid");
}

// Unlike CheckAttachedBitmap, which throws, this returns false for an empty bitmap on saving. It
// also brings the alpha channel up to date before an encoder reads it.
bool TVistrelIO::PrepareBitmapForIO(bool saving) {
  CheckAttachedBitmap(false);
  if (!fVXBitmap) return false;
  if (saving && fVXBitmap->IsEmpty()) return false;
  if (saving && fVXBitmap->AlphaChannelOpt()) fVXBitmap->SyncAlphaChannel();
  return true;
}

// Records the task for progress handlers and tells the view. Only the four "before" kinds are
// accepted.
void TVistrelIO::NotifyWorkStart(TVXIOWorkType work) {
  switch (work) {
    case vxftBeforeLoad: fProgressTask = vxtLoading; break;
    case vxftBeforeSave: fProgressTask = vxtSaving; break;
    case vxftBeforeAcquire: fProgressTask = vxtAcquisition; break;
    case vxftBeforeOther: fProgressTask = vxtOtherIO; break;
    default: throw EVXException(VXErrorMessage(11, 11021));
  }
  if (fVistrelView && fVistrelView->HasParentWindow()) fVistrelView->IOWorkStart(work);
}

void TVistrelIO::NotifyWorkEnd(TVXIOWorkType work) {
  if (fVistrelView && fVistrelView->HasParentWindow()) fVistrelView->IOWorkEnd(work);
  // Goes to the event directly, since CodecSink holds back 100. The task is reset last, so that
  // handlers of both events can still see which work has ended.
  CallEvent(fOnIntProgress, this, 100);
  CallEvent(OnFinishWork, this);
  fProgressTask = vxtUnknown;
}

void TVistrelIO::NotifyProgress(TObject* Sender, int per) {
  CallEvent(OnProgress, Sender, per);
}

void TVistrelIO::Update() {
  if (!fVistrelView) return;
  fVistrelView->SetUpdateReason(vxurIO);
  fVistrelView->Update();
  fVistrelView->ImageChange(0);
}

void TVistrelIO::ClearModified() {
  if (fVXBitmap) fVXBitmap->SetModified(false);
  // With more layers, the others may still hold changes, so only the bitmap's own flag is cleared.
  if (fVistrelView && fVistrelView->LayerCount() == 1) fVistrelView->ClearModified();
}

// Makes the pixels square: the axis of lower resolution is stretched to the higher one.
void TVistrelIO::AdjustDPI() {
  TIOParams& p = *fParams;
  if (!fVXBitmap || fVXBitmap->IsEmpty() || p.DpiX <= 0 || p.DpiY <= 0 || p.DpiX == p.DpiY) return;
  int w = fVXBitmap->Width(), h = fVXBitmap->Height();
  if (p.DpiX > p.DpiY) {
    // The product is formed in 64 bits because height times resolution can exceed an int. At 200
    // by 100 dpi, a height of 1100 becomes 2200 and the width stays.
    h = int(std::int64_t(h) * p.DpiX / p.DpiY);
    p.DpiY = p.DpiX;
  } else {
    w = int(std::int64_t(w) * p.DpiY / p.DpiX);
    p.DpiX = p.DpiY;
  }
  if (VXImageSizeAllowed(w, h, PixelFormatBits(fVXBitmap->PixelFormat()))) fVXBitmap->Resample(w, h, rfNone);
}

// Cuts "scan.tif::2" to "scan.tif" and returns index 2. Text that is not wholly a number, is empty
// or is out of range gives index 0, but the name is still cut and the result is true.
bool TVistrelIO::SplitImageIndex(std::string& FileName, int& index) {
  const auto at = FileName.find("::");
  if (at == std::string::npos) return false;
  const std::string rest = FileName.substr(at + 2);
  FileName.erase(at);
  index = 0;
  try {
    std::size_t used = 0;
    const long v = std::stol(rest, &used);
    if (used == rest.size() && v >= INT32_MIN && v <= INT32_MAX) index = int(v);
  } catch (...) {
    index = 0;
  }
  return true;
}

// ---------------------------------------------------------------- loading

bool TVistrelIO::LoadFromFile(const std::string& FileName, bool bCheckUnknown) {
  // Counts as failed until RunLoad clears the flag, so an early return or an exception leaves the
  // right state.
  fAborting = true;
  fFailure = TVXFailure::None;
  std::string name = FileName;
  int index = 0;
  if (SplitImageIndex(name, index)) fParams->ImageIndex = index;
  // Format 0 sends the name to the other overload, which reports why nothing can be read from
  // there.
  if (IsURL(name) || IsPortableDevice(name)) return LoadFromFile(name, TIOFileType(0));

  // Cutting to the archive affects only the choice of type; the full name is still what gets
  // loaded.
  TIOFileType extType = LowerCase(ExtractFileExt(name)) == ".avi" ? ioAVI : FileTypeFromFileName(CutToArchive(name));
  bool result = false;
  if (extType != 0) result = LoadFromFile(name, extType);
  TIOFileType detected = 0;
  if (!result && bCheckUnknown) {
    // Content that names no format keeps the reason the extension's format gave (an empty or
    // cut file), rather than replacing it with "Unknown file format".
    detected = DetectFileFormat(name, detectContent);
    // The content is tried only if it names another format than the extension did, so that the
    // same decoder does not run twice on one file.
    if (detected != 0 && detected != extType) result = LoadFromFile(name, detected);
  }
  // In this case neither load above ran, so nobody has sent the end notification yet.
  if (extType == 0 && (!bCheckUnknown || detected == 0)) NotifyWorkEnd(vxftAborted);
  return result;
}

// For loads refused before RunLoad starts: it records the failure and sends an aborted end, though
// no start was sent.
void TVistrelIO::FailLoadNoEntry(const std::string& why) {
  fAborting = true;
  fFailure = TVXFailure::Failed;
  fLastError = why;
  NotifyWorkEnd(vxftAborted);
}

bool TVistrelIO::LoadFromFile(const std::string& FileName, TIOFileType FileFormat) {
  fFailure = TVXFailure::None;
  if (!fVXBitmap) return false;
  std::string name = FileName;
  int index = 0;
  if (SplitImageIndex(name, index)) fParams->ImageIndex = index;
  if (name.empty()) {
    FailLoadNoEntry("No file name");
    return false;
  }
  if (IsURL(name) || IsPortableDevice(name)) {
    // Neither a download service nor portable-device access exists here: nothing is fetched.
    FailLoadNoEntry("Reading from \"" + name + "\" is not supported");
    return false;
  }
  // The caller gave no format, so the content decides.
  if (FileFormat == 0) {
    FileFormat = DetectFileFormat(name, detectContent);
    if (FileFormat == 0) {
      FailLoadNoEntry("Unknown file format");
      return false;
    }
  }
  return LoadByName(name, FileFormat);
}

// Sorts out what can be read by name. Built-in codecs go to LoadFormat, entries added from outside
// run their own read function, and the remaining kinds are refused with a reason or throw.
bool TVistrelIO::LoadByName(const std::string& name, TIOFileType FileFormat) {
  if (FileFormat != ioVXN) CheckAttachedBitmap(false);
  if (FileFormat == ioAVI) {
    FailLoadNoEntry("Reading video files is not supported");
    return false;
  }
  const TVXFileFormatInfo* info = FindFormatInfo(FileFormat);
  if (!info) {
    FailLoadNoEntry(ExtensionMatchesList(ExtractFileExt(name), "*.MPEG;*.MPG;*.MP4;*.MKV;*.WMV")
                        ? "Reading video files is not supported"
                        : "Unknown file format");
    return false;
  }
  if (info->InternalFormat) {
    switch (RouteOf(*info)) {
      case TVXRoute::Codec: return LoadFormat(name, FileFormat);
      case TVXRoute::VectorExtension: throw EVXException(VXErrorMessage(12));
      case TVXRoute::Generic: break;  // no imaging component / archive handler; raw bitmaps need a layout
    }
  }
  // The generic path: the entry's own read function.
  fAborting = true;
  // The details of the previous image are cleared before the refusal below, so a failed load does
  // not leave them behind.
  fParams->ResetInfo();
  fParams->Filename.clear();
  fParams->FileType = 0;
  // A built-in entry that left the switch through the Generic route is refused here even if it has
  // a read function.
  if (!info->ReadFunction || info->InternalFormat) {
    FailLoadNoEntry(std::string("Reading ") + info->FullName + " files is not supported");
    return false;
  }
  CheckAttachedBitmap(false);
  TFileStream f(name, TFileMode::fmOpenRead);
  return RunLoad(f, info->ReadFunction, FileFormat, name, {});
}

bool TVistrelIO::LoadFormat(const std::string& FileName, TIOFileType code) {
  CheckAttachedBitmap(false);
  fAborting = true;
  std::string name = FileName;
  int index = 0;
  // The name is split again because this method can also be called directly with an index in the
  // name.
  if (SplitImageIndex(name, index)) fParams->ImageIndex = index;
  TFileStream f(name, TFileMode::fmOpenRead);
  const TVXFormat* c = FindFormat(code);
  // A code without a declaration passes a null reader, which RunLoad turns into the "No decoder"
  // text.
  return RunLoad(f, c ? c->Read : nullptr, code, name,
                 std::string("No decoder for ") + FormatLabel(code) + " files is available");
}

// The common load sequence over an open stream.
bool TVistrelIO::RunLoad(TStream& stream, TVXCodecReadProc read, TIOFileType code, const std::string& fileName,
                         const std::string& noCodecText) {
  // Must be false before the codec starts: the codec shares this flag through rec, and true would
  // already mean a stop.
  fAborting = false;
  fFailure = TVXFailure::None;
  fLastError.clear();
  fWarnings.clear();
  TProgressRec rec;
  InitCodecRec(rec, true);
  if (PrepareBitmapForIO(false)) {
    NotifyWorkStart(vxftBeforeLoad);
    fParams->ResetInfo();
    try {
      if (read) {
        // A platform bitmap holds only 1-, 8-, 24- and 32-bit pixels, while a codec writes the
        // rows of the format it allocated (16-bit grey, 48-bit colour, ...). Such a target is
        // decoded into a bitmap of our own in memory, brought to a format the platform bitmap
        // holds, and then copied over.
        std::unique_ptr<TVXBitmap> scratch;
        if (fVXBitmap->Location() == vxTBitmap) {
          scratch = std::make_unique<TVXBitmap>();
          // The limit is set to the largest value and the location to memory so that the scratch
          // pixels are not moved to a file.
          scratch->SetMinFileSize(std::numeric_limits<std::int64_t>::max());
          scratch->SetLocation(vxMemory);
        }
        TVXBitmap& target = scratch ? *scratch : *fVXBitmap;
        BeginColorRead(target);
        read(stream, target, *fParams, rec);
        // An image that could get no storage: that is the reason, whatever the codec made of it.
        if (fAborting && fLastError.empty() && target.IsEmpty() && !target.StorageFailure().empty()) {
          fLastError = target.StorageFailure();
          // Set before KeepCodecFailure, which fills in only what is still empty and so keeps this
          // reason.
          fFailure = TVXFailure::OutOfMemory;
        }
        KeepCodecFailure(rec);
        // The colour step is completed only for a good read; a partial image is passed on without
        // it.
        if (!fAborting) EndColorRead(target, *fParams, fWarnings);
        if (scratch && !scratch->IsEmpty()) {
          // 16-bit and float grey shrink to 8-bit grey, and deep or non-RGB colour to 24-bit;
          // other formats are copied as they are. This also happens after a failed read if some
          // image was produced.
          switch (scratch->PixelFormat()) {
            case vx16g: case vx32f: scratch->SetPixelFormat(vx8g); break;
            case vx48RGB: case vxCMYK: case vxCIELab: scratch->SetPixelFormat(vx24RGB); break;
            default: break;
          }
          fVXBitmap->Assign(scratch.get());
        }
        if (fAborting && fLastError.empty()) fLastError = VXErrorMessage(0);
      } else {
        fAborting = true;
        fLastError = noCodecText;
      }
    } catch (const std::bad_alloc&) {
      // An image too large for the memory is a failed load, not a crash.
      fAborting = true;
      fLastError = "Not enough memory to read the image";
      fFailure = TVXFailure::OutOfMemory;
    } catch (const EOutOfMemory& e) {
      fAborting = true;
      fLastError = e.what();
      fFailure = TVXFailure::OutOfMemory;
    } catch (...) {
      fAborting = true;
      // The exception leaves past the normal end of this method, so the end notification that
      // matches the start has to be sent here.
      NotifyWorkEnd(vxftAfterLoad);
      throw;
    }
    if (fAutoAdjustDPI && !fAborting) AdjustDPI();
    // These steps follow a failed read too, so Filename and FileType then describe the attempt,
    // and an attached view redraws whatever the bitmap holds.
    fParams->Filename = fileName;
    fParams->FileType = code;
    Update();
    ClearModified();
  } else {
    fAborting = true;
  }
  NotifyWorkEnd(vxftAfterLoad);
  return !fAborting;
}

bool TVistrelIO::LoadFromFileAuto(const std::string& FileName) {
  std::string name = FileName;
  int index = 0;
  SplitImageIndex(name, index);
  // Only detection needs the bare name. The original goes on with its index, which the called
  // overload stores in the parameters.
  return LoadFromFile(FileName, DetectFileFormat(name, detectExtensionFallback));
}

bool TVistrelIO::LoadFromFileFormat(const std::string& FileName, TIOFileType FileFormat) {
  fAborting = true;
  fFailure = TVXFailure::None;
  // Format 0 is refused here, whereas LoadFromFile would detect it from the content.
  if (FileFormat == 0) return false;
  return LoadFromFile(FileName, FileFormat);
}

bool TVistrelIO::LoadFromStream(TStream& Stream, TIOFileType FileFormat) {
  fAborting = true;
  fFailure = TVXFailure::None;
  if (!fVXBitmap) return false;
  // StreamFormat takes FileFormat by reference: it replaces 0 with the detected code and may move
  // the stream past its header.
  const TVXFileFormatInfo* info = StreamFormat(Stream, FileFormat);
  if (!info) {
    FailLoadNoEntry("Unknown file format");
    return false;
  }
  CheckAttachedBitmap(false);
  // A built-in entry reads through its declaration, one added from outside through its own
  // function. A null result is left to RunLoad to report.
  const TVXCodecReadProc read = info->InternalFormat ? (info->Format ? info->Format->Read : nullptr) : info->ReadFunction;
  if (info->InternalFormat && RouteOf(*info) == TVXRoute::VectorExtension) throw EVXException(VXErrorMessage(12));
  // A stream has no name, so the earlier one is copied and handed to RunLoad, which resets the
  // parameters and then writes it back.
  const std::string keepName = fParams->Filename;
  const bool ok = RunLoad(Stream, read, FileFormat, keepName,
                          std::string("No decoder for ") + info->FullName + " files is available");
  return ok;
}

bool TVistrelIO::LoadFromBuffer(const void* Buffer, std::size_t BufferSize, TIOFileType FileFormat) {
  TBorrowedMemoryStream s(Buffer, BufferSize);
  return LoadFromStream(s, FileFormat);
}

// The registry entry of the data at the stream's position (format 0: from the content), with
// the stream moved past a stream header that names it; null when there is none.
const TVXFileFormatInfo* TVistrelIO::StreamFormat(TStream& Stream, TIOFileType& FileFormat) {
  // A stream written with stream headers starts with a 12-byte header naming the format.
  std::uint8_t head[12] = {};
  const std::int64_t start = Stream.Position();
  const bool haveHead = Stream.Read(head, 12) == 12;
  // The position is restored at once, so detection sees the data from its start and a stream
  // shorter than 12 bytes loses nothing.
  Stream.SetPosition(start);
  TIOFileType headed = 0;
  if (haveHead) {
    // The tag is padded with zeros, so it ends at the first zero byte or after five characters.
    const std::string tag(reinterpret_cast<const char*>(head), strnlen(reinterpret_cast<const char*>(head), 5));
    headed = StreamHeaderFormat(tag);
  }
  if (FileFormat == 0) FileFormat = DetectStreamFormat(Stream);
  if (FileFormat == 0) return nullptr;
  // The header is skipped only if it names the format in use; when the caller asks for another
  // one, the data is read from the start.
  if (headed != 0 && headed == FileFormat) Stream.SetPosition(start + 12);
  return FindFormatInfo(FileFormat);
}

// ---------------------------------------------------------------- the header alone

bool TVistrelIO::LoadHeaderFromFile(const std::string& FileName, TIOFileType FileFormat) {
  if (FileFormat == 0) FileFormat = DetectFileFormat(FileName, detectContent);
  TFileStream f(FileName, TFileMode::fmOpenRead);
  if (!LoadHeaderFromStream(f, FileFormat)) return false;
  fParams->Filename = FileName;
  return true;
}

// Fills the parameters and fHeader and leaves the current bitmap untouched. It bypasses RunLoad,
// so it resets the error state itself and sends neither progress nor work notifications.
bool TVistrelIO::LoadHeaderFromStream(TStream& Stream, TIOFileType FileFormat) {
  fAborting = true;
  fFailure = TVXFailure::None;
  fLastError.clear();
  const TVXFileFormatInfo* info = StreamFormat(Stream, FileFormat);
  if (!info) {
    fLastError = "Unknown file format";
    return false;
  }
  TVXCodecHeaderProc header = nullptr;
  TVXCodecReadProc read = info->ReadFunction;
  if (info->InternalFormat) {
    // A built-in entry on any route but Codec ends up with both functions null and is refused
    // below.
    const TVXFormat* f = RouteOf(*info) == TVXRoute::Codec ? info->Format : nullptr;
    header = f ? f->ReadHeader : nullptr;
    read = f ? f->Read : nullptr;
  }
  if (!header && !read) {
    fLastError = std::string("No decoder for ") + info->FullName + " files is available";
    return false;
  }
  fAborting = false;
  fWarnings.clear();
  TProgressRec rec;
  InitCodecRec(rec, false);
  fParams->ResetInfo();
  fHeader = std::make_unique<TVXBitmap>();
  BeginColorRead(*fHeader);
  try {
    if (header) {
      header(Stream, *fHeader, *fParams, rec);
    } else {
      // A format without a header read of its own (one added from outside) is decoded.
      TVXBitmap pixels;
      read(Stream, pixels, *fParams, rec);
      // Only the format and the profile are taken over; the decoded pixels go away with the local
      // bitmap.
      fHeader->SetPixelFormat(pixels.PixelFormat());
      fHeader->SetColorProfile(pixels.ColorProfile());
    }
  } catch (const std::bad_alloc&) {
    fAborting = true;
    fLastError = "Not enough memory to read the image";
    fFailure = TVXFailure::OutOfMemory;
  }
  KeepCodecFailure(rec);
  if (fAborting && fLastError.empty()) fLastError = VXErrorMessage(0);
  if (fAborting) return false;
  EndColorRead(*fHeader, *fParams, fWarnings);
  fParams->FileType = FileFormat;
  return true;
}

// The content is examined first, and then Mode decides what the extension may add or veto. A
// missing, unreadable or unrecognised file gives 0 unless a rule for the extension applies.
TIOFileType TVistrelIO::DetectFileFormat(const std::string& FileName, TVXDetectMode Mode) {
  if (FileName.empty()) return 0;
  std::error_code ec;
  if (!fs::is_regular_file(FileName, ec)) return 0;
  TIOFileType detected = 0;
  try {
    TFileStream f(FileName, TFileMode::fmOpenRead);
    detected = DetectStreamFormat(f);
  } catch (...) {
    detected = 0;
  }
  const std::string ext = ExtractFileExt(FileName);
  const TVXFileFormatInfo* info = FindFormatInfoByExtension(ext);
  // Many camera raw files are built on TIFF, so TIFF content under a raw extension counts as raw
  // in every mode.
  if (info && info->FileType == ioRAW && detected == ioTIFF) return ioRAW;
  if (info && info->FileType == ioRAW && detected == ioOTHER && Mode != detectContent) return ioRAW;
  if (!info || info->InternalFormat) {
    if (Mode == detectVerifyExtension && detected != 0) {
      if (info) {
        // Icon and cursor content is accepted under whichever extension the file has. Any other
        // disagreement between content and extension gives 0 in this mode.
        if (detected == ioICO || detected == ioCUR) detected = info->FileType;
        else if (detected != info->FileType) detected = 0;
      } else if (!(detected == ioAVI && LowerCase(ext) == ".avi")) {
        detected = 0;
      }
    } else if (Mode == detectExtensionFallback && detected == 0 && info) {
      // The extension decides only if the content named nothing.
      detected = info->FileType;
    }
    return detected;
  }
  // For a format added from outside the extension alone decides, and the detected content is
  // ignored.
  return info->FileType;
}

// ---------------------------------------------------------------- saving

void TVistrelIO::SaveToFile(const std::string& FileName, TIOFileType ImageFormat) {
  if (FileName.empty()) return;
  // Without a code the name is asked first, then the type of the last load or save, and JPEG is
  // the last resort.
  if (ImageFormat < 1) ImageFormat = SaveFileTypeFromName(FileName, false, true);
  if (ImageFormat == 0) ImageFormat = fParams->FileType;
  if (ImageFormat == 0) ImageFormat = ioJPEG;
  if (ImageFormat != ioPDF && ImageFormat != ioVXN && ImageFormat != ioSVG) CheckAttachedBitmap(true);
  if (const TVXFormat* f = FindFormat(ImageFormat)) {
    if (f->Route == TVXRoute::VectorExtension) throw EVXException(VXErrorMessage(12));
    // Declared codecs that can write take this way; everything else falls through to the write
    // function of a registry entry.
    if (f->Route == TVXRoute::Codec && f->CanWrite) {
      SaveFormat(FileName, ImageFormat);
      return;
    }
  }
  // Any other code: the registry entry's own write function.
  const TVXFileFormatInfo* info = FindFormatInfo(ImageFormat);
  if (!info) info = FindFormatInfoByExtension(ExtractFileExt(FileName));
  if (!info || !info->WriteFunction || info->InternalFormat) {
    fAborting = true;
    fFailure = TVXFailure::Failed;
    fLastError = std::string("Writing ") + (info ? info->FullName : std::string("this format")) + " files is not supported";
    return;
  }
  SaveWithCodec(FileName, ImageFormat, info->WriteFunction, true);
}

void TVistrelIO::SaveFormat(const std::string& FileName, TIOFileType code) {
  const TVXFormat* c = FindFormat(code);
  // The hook receives the target's name, which is not among the arguments of the write function,
  // and can adjust the parameters before the encoder reads them.
  if (c && c->PrepareSave) c->PrepareSave(FileName, *fParams);
  SaveWithCodec(FileName, code, c ? c->Write : nullptr, false);
}

// The common save sequence into a stream; the result is !Aborting.
bool TVistrelIO::RunSave(TStream& stream, TVXCodecWriteProc write, TIOFileType code, bool generic) {
  TProgressRec rec;
  InitCodecRec(rec, true);
  fAborting = false;
  if (!write) {
    fAborting = true;
    fLastError = std::string("No encoder for ") + FormatLabel(code) + " files is available";
    return false;
  }
  // A format that cannot carry the image's profile gets its colours in sRGB.
  std::unique_ptr<TVXBitmap> copy;
  // src refers either to the current bitmap or to the converted image held in copy, so copy must
  // live until the write has finished.
  TVXBitmap* src = &ColorForWrite(*fVXBitmap, code, copy);
  if (generic) {
    // A format added from outside stores 1-bit or 24-bit pixels; other pixel formats go to its
    // encoder as a 24-bit copy so that the user's image keeps its own format. (A declared
    // format's writer converts what it does not take itself, as its declaration says.)
    const TVXPixelFormat pf = src->PixelFormat();
    if (pf != vx1g && pf != vx24RGB) {
      // Built in a separate pointer because src may refer to the bitmap in copy; moving earlier
      // would destroy the source before Assign has read it.
      auto converted = std::make_unique<TVXBitmap>();
      converted->Assign(src);
      converted->SetPixelFormat(vx24RGB);
      copy = std::move(converted);
      src = copy.get();
    }
  }
  // The EXIF block the file gets describes the image written, not the one read; the
  // parameters keep the block as it was.
  struct TKeptExif {
    std::vector<std::uint8_t>& field;
    // Copied when kept is constructed, thus before FitExifToImage edits the field. The destructor
    // restores it even if the encoder throws.
    std::vector<std::uint8_t> asRead = field;
    ~TKeptExif() { field.swap(asRead); }
  } kept{fParams->EXIF_Data};
  FitExifToImage(fParams->EXIF_Data, src->Width(), src->Height());
  write(stream, *src, *fParams, rec);
  KeepCodecFailure(rec);
  if (fAborting && fLastError.empty()) fLastError = VXErrorMessage(1);
  return !fAborting;
}

void TVistrelIO::SaveWithCodec(const std::string& FileName, TIOFileType code, TVXCodecWriteProc write, bool generic) {
  CheckAttachedBitmap(true);
  fAborting = true;
  fFailure = TVXFailure::None;
  fLastError.clear();
  if (!PrepareBitmapForIO(true)) {
    NotifyWorkEnd(vxftAfterSave);
    return;
  }
  NotifyWorkStart(vxftBeforeSave);

  // The new content replaces the target only when the encoder succeeded, so that a failed or
  // interrupted save leaves the old file as it was and no new file behind.
  std::unique_ptr<TVXSafeFileWriter> file;
  try {
    file = std::make_unique<TVXSafeFileWriter>(fs::path(FileName));
    bool ok = RunSave(file->Stream(), write, code, generic);
    // An encoder added from outside may report success without writing anything; an empty file
    // counts as a write error and is not committed.
    if (ok && generic && file->Stream().Size() == 0) {
      fAborting = true;
      ok = false;
      fLastError = VXErrorMessage(1);
    }
    // A write the disk refused is the reason, whatever the encoder made of it.
    if (!ok && !file->WriteFailure().empty()) fLastError = file->WriteFailure();
    if (ok) {
      // The name and type are recorded only after Commit returned, so they do not name a file that
      // was never put in place.
      file->Commit();
      fParams->Filename = FileName;
      fParams->FileType = code;
    }
  } catch (...) {
    fAborting = true;
    // The writer is released before the notification, so handlers find the target in its final
    // state.
    file.reset();
    NotifyWorkEnd(vxftAfterSave);
    throw;
  }
  file.reset();
  NotifyWorkEnd(vxftAfterSave);
}

void TVistrelIO::SaveToStream(TStream& Stream, TIOFileType FileFormat) {
  if (FileFormat < 1) FileFormat = fParams->FileType;
  if (FileFormat < 1) FileFormat = ioJPEG;
  CheckAttachedBitmap(true);
  fAborting = true;
  fFailure = TVXFailure::None;
  fLastError.clear();
  TVXCodecWriteProc write = nullptr;
  const TVXFileFormatInfo* info = FindFormatInfo(FileFormat);
  // An entry added from outside brings its own write function; a built-in one, or a code without
  // an entry, is looked up in the declarations.
  if (info && !info->InternalFormat) write = info->WriteFunction;
  else if (const TVXFormat* c = FindFormat(FileFormat)) write = c->Write;
  if (!info || (!info->WriteFunction && info->InternalFormat)) {
    fLastError = "Writing this format is not supported";
    return;
  }
  if (!PrepareBitmapForIO(true)) {
    NotifyWorkEnd(vxftAfterSave);
    return;
  }
  NotifyWorkStart(vxftBeforeSave);
  try {
    const char* tag = fStreamHeaders ? StreamHeaderTag(FileFormat) : nullptr;
    std::int64_t headerPos = -1;
    if (tag) {
      std::uint8_t header[12] = {};
      // The array starts zeroed, so the tag is padded as StreamFormat expects, and bytes 8 to 11
      // stay 0 until the length is known.
      std::memcpy(header, tag, std::strlen(tag));
      headerPos = Stream.Position();
      Stream.WriteBuffer(header, 12);
    }
    const bool ok = RunSave(Stream, write, FileFormat, info && !info->InternalFormat);
    if (ok && headerPos >= 0) {
      const std::int64_t end = Stream.Position();
      // The length excludes the 12 header bytes and is stored low byte first. A header at 100 and
      // an end at 1112 give 1000, stored as E8 03 00 00.
      const std::uint32_t len = std::uint32_t(end - headerPos - 12);
      const std::uint8_t le[4] = {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len >> 16), std::uint8_t(len >> 24)};
      Stream.SetPosition(headerPos + 8);
      Stream.WriteBuffer(le, 4);
      // Returns behind the data, so that whatever the caller writes next does not overwrite the
      // image.
      Stream.SetPosition(end);
    }
    if (ok) fParams->FileType = FileFormat;
  } catch (...) {
    fAborting = true;
    NotifyWorkEnd(vxftAfterSave);
    throw;
  }
  NotifyWorkEnd(vxftAfterSave);
}

// ---------------------------------------------------------------- ReloadImage

bool ReloadImage(TVistrelIO& IO) {
  // Exceptions serve as the single way to fail here: a missing name, an unsuccessful load and
  // anything thrown by the IO all end in false. The reason for a failed load can still be read
  // from the IO.
  try {
    if (IO.Params().Filename.empty()) throw EVXException("Filename unknown");
    if (!IO.LoadFromFile(IO.Params().Filename, true)) throw EVXException(VXErrorMessage(0));
    return true;
  } catch (...) {
    return false;
  }
}
