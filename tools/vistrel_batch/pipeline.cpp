#include "tools/vistrel_batch/pipeline.h"

#include <algorithm>
#include <stdexcept>
#include <memory>
#include <new>
#include <system_error>

#include "suite/bitmap/quantize.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/colorio.h"
#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"
#include "suite/proc/filters.h"
#include "suite/proc/vistrelproc.h"
#include "tools/vistrel_batch/jobs.h"
#include "tools/vistrel_batch/stream.h"

namespace fs = std::filesystem;

namespace vxbatch {
namespace {

// Set from a signal handler and read by the worker threads (the IO, the filters and the
// resampler read it at their progress reports).
TVXStopToken gStop;

constexpr const char* kOutOfMemory = "out of memory";

// Why a file cannot be opened, before the IO tries it.
std::string UnreadableReason(const std::string& name) {
  std::error_code ec;
  const fs::file_status st = fs::status(name, ec);
  if (ec || !fs::exists(st)) return ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "no such file";
  if (fs::is_directory(st)) return "is a folder";
  // Pipes and devices cannot be read by seeking, and some would block forever.
  if (!fs::is_regular_file(st)) return "is not a regular file";
  return "";
}

std::string LoadFailure(const std::string& why, const std::string& name) {
  std::error_code ec;
  if (fs::file_size(name, ec) == 0 && !ec) return "the file is empty";
  return why.empty() ? "not an image in a format this tool reads" : why;
}

// Reads the file of exactly this name (its pixels, or with headerOnly its header alone), by
// its extension and then by its content. The IO gives some names a meaning of their own (a URL,
// a device, "name::index" for an image of a multi-image file); a file name from the command line
// must only ever name a file, so the path is made absolute (no URL or device prefix can match)
// and a name holding "::" is read through a stream. When both steps fail, the reason is the one
// of the format the content was taken for, else of the extension's format.
bool ReadExactFile(TVistrelIO& io, const std::string& name, bool headerOnly, std::string& why) {
  const std::string path = fs::absolute(name).string();
  const bool viaStream = path.find("::") != std::string::npos;
  std::unique_ptr<TFileStream> stream;
  if (viaStream || headerOnly) stream = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
  auto readAs = [&](TIOFileType type) {
    if (!stream) return io.LoadFromFile(path, type);
    stream->SetPosition(0);
    return headerOnly ? io.LoadHeaderFromStream(*stream, type) : io.LoadFromStream(*stream, type);
  };
  const TIOFileType byName = FileTypeFromFileName(path);
  if (byName != 0 && readAs(byName)) return true;
  why = byName != 0 ? io.LastError() : std::string();
  TIOFileType byContent = 0;
  if (viaStream) {
    stream->SetPosition(0);
    byContent = DetectStreamFormat(*stream);
  } else {
    byContent = io.DetectFileFormat(path, detectContent);
  }
  if (byContent == 0 || byContent == byName) return false;
  if (readAs(byContent)) return true;
  why = io.LastError();
  return false;
}

// Reads name into io (its bitmap, or with headerOnly its Params alone); anything but Done with
// a reason.
TFileResult Load(TVistrelIO& io, const std::string& name, bool headerOnly, const TStepProgress& progress,
                 std::string& error) {
  if (std::string why = UnreadableReason(name); !why.empty()) {
    error = "cannot read: " + why;
    return TFileResult::Failed;
  }
  io.SetStopToken(&gStop);
  io.OnProgress = [&](TObject*, int per) { progress("load", per); };
  bool ok = false;
  std::string why;
  try {
    ok = ReadExactFile(io, name, headerOnly, why);
  } catch (const std::bad_alloc&) {
    io.OnProgress = nullptr;
    error = std::string("cannot read: ") + kOutOfMemory;
    return TFileResult::OutOfMemory;
  } catch (const std::exception& e) {
    io.OnProgress = nullptr;
    error = std::string("cannot read: ") + e.what();
    return TFileResult::Failed;
  }
  io.OnProgress = nullptr;
  if (!ok || (!headerOnly && (io.VXBitmap() == nullptr || io.VXBitmap()->IsEmpty()))) {
    if (StopRequested() || io.LastFailure() == TVXFailure::Stopped) {
      error = "interrupted";
      return TFileResult::Interrupted;
    }
    error = "cannot read: " + LoadFailure(why, name);
    return io.LastFailure() == TVXFailure::OutOfMemory ? TFileResult::OutOfMemory : TFileResult::Failed;
  }
  return TFileResult::Done;
}

// The writers store the depth that Params describe, which after a load is the input's. When
// the filters turned the image into 24-bit colour (from grey, 1-bit or a palette), keep that
// depth only if it holds the result: colour pixels are written as 24-bit colour, and grey
// pixels of a 1-bit (or other sub-8-bit) input as 8-bit grey.
void MatchDepthToResult(TVXBitmap& bmp, TVXPixelFormat before, TIOParams& p) {
  if (bmp.PixelFormat() == before || bmp.PixelFormat() != vx24RGB) return;
  if (!vxquant::IsAllGrey(bmp)) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
  } else if (p.BitsPerSample * p.SamplesPerPixel < 8) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
  }
}

}  // namespace

void RequestStop() { gStop.Request(); }
bool StopRequested() { return gStop.Requested(); }
void ClearStopRequest() { gStop.Reset(); }

void InitSuite() {
  (void)VXGlobalSettings();
  (void)FileFormatCount();
  (void)FindCodec(ioJPEG);
}

bool WritableExtension(const std::string& ext) {
  const TVXFileFormatInfo* info = FindFormatInfoByExtension(ext);
  return info && info->Writer();
}

std::string FormatListText() {
  std::string read, write;
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TVXFileFormatInfo* f = GetFileFormat(i);
    const std::string ext = f->SuitableExtension();
    if (ext.empty()) continue;
    const bool canRead = f->Reader() != nullptr;
    const bool canWrite = f->Writer() != nullptr;
    std::string exts;
    for (char c : f->Extensions) exts += c == ';' ? ' ' : char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string entry = "  " + f->FullName + " (" + exts + ")\n";
    if (canRead) read += entry;
    if (canWrite) write += entry;
  }
  return "Formats read:\n" + read + "Formats written:\n" + write;
}

void ApplyFilter(TVXBitmap& bmp, const TFilterSpec& f, const TStepProgress& progress) {
  auto report = [&](TObject*, int per) { progress(f.Name, per); };
  if (!f.Filter) {
    bmp.OnProgress = report;
    bmp.StopToken = &gStop;
    try {
      bmp.Resample(int(f.Args[0]), int(f.Args[1]), TResampleFilter(f.Args[2]), false, false);
    } catch (...) {
      bmp.OnProgress = nullptr;
      bmp.StopToken = nullptr;
      throw;
    }
    bmp.OnProgress = nullptr;
    bmp.StopToken = nullptr;
    return;
  }
  const TFilterDescriptor& d = *f.Filter;
  // The tool is free to choose the format in which a filter gives its whole result, and its
  // outputs keep no alpha plane that a filter adds (flattened onto white).
  if (d.WorkFormat != vxNull && bmp.PixelFormat() != d.WorkFormat) bmp.SetPixelFormat(d.WorkFormat);
  std::unique_ptr<TVistrelProc> proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->OnProgress = report;
  proc->StopToken = &gStop;
  d.Apply(*proc, f.Args);
  if (d.AddsAlpha) bmp.RemoveAlphaChannel(true, clWhite);
}

TFileResult ProcessFile(const std::string& input, const fs::path& output, const TOptions& o,
                        const TStepProgress& progress, std::string& error, std::vector<std::string>* warnings) {
  const std::string out = output.string();
  auto failed = [&](const std::string& why, TFileResult result = TFileResult::Failed) {
    error = why;
    return StopRequested() ? TFileResult::Interrupted : result;
  };
  // A name whose extension gives no format is written in the input's format (as the IO does);
  // said, since a mistyped extension gives a file nothing opens by its name. (A name without
  // one, such as /dev/stdout, is the usual way to ask for the input's format.)
  if (warnings && output.has_extension() && SaveFileTypeFromName(out, false, true) == 0)
    warnings->push_back("the extension " + PrintableName(output.extension().string()) +
                        " is not one of a format the suite writes: the file is written in the input's format");
  // A chain of point filters runs on rows as they pass, when the files allow (stream.h).
  if (o.Stream)
    if (std::optional<TFileResult> streamed = StreamFile(input, output, o, progress, error, warnings)) return *streamed;
  try {
    TVistrelIO io;
    // The IO turns the pixels upright while loading, as it does for the application's view.
    io.Params().EnableAdjustOrientation = o.AutoOrient;
    if (const TFileResult r = Load(io, input, false, progress, error); r != TFileResult::Done) return r;
    if (warnings) warnings->insert(warnings->end(), io.Warnings().begin(), io.Warnings().end());
    TVXBitmap& bmp = *io.VXBitmap();
    const TVXPixelFormat loadedFormat = bmp.PixelFormat();
    if (o.ToSRGB || o.StripProfile) {
      // Converted before the filters, which then work on sRGB samples; a file without a
      // profile is sRGB already.
      ConvertToSRGB(bmp);
      if (!o.StripProfile) bmp.SetColorProfile(TVXColorProfile::SRGBICC());
    }

    for (const TFilterSpec& f : o.Filters) {
      try {
        progress(f.Name, 0);
        ApplyFilter(bmp, f, progress);
      } catch (const EVXStopped&) {
        return failed("interrupted", TFileResult::Interrupted);
      } catch (const std::bad_alloc&) {
        return failed(f.Name + " failed: " + kOutOfMemory, TFileResult::OutOfMemory);
      } catch (const EOutOfMemory& e) {
        return failed(f.Name + " failed: " + e.what(), TFileResult::OutOfMemory);
      } catch (const std::exception& e) {
        return failed(f.Name + " failed: " + e.what());
      }
    }

    TIOParams& p = io.Params();
    MatchDepthToResult(bmp, loadedFormat, p);
    ApplySaveOptions(o, p);

    // A stop aborts the encoder at its next report, and the temporary file is then removed with
    // nothing replaced. The IO's final 100 comes after the file is in place: a stop arriving
    // then changes nothing, and the file counts as written.
    io.OnProgress = [&](TObject*, int per) { progress("save", per); };
    try {
      io.SaveToFile(out, 0);
    } catch (const std::bad_alloc&) {
      return failed("cannot write " + PrintableName(out) + ": " + kOutOfMemory, TFileResult::OutOfMemory);
    } catch (const EOutOfMemory& e) {
      return failed("cannot write " + PrintableName(out) + ": " + e.what(), TFileResult::OutOfMemory);
    } catch (const std::exception& e) {
      return failed("cannot write " + PrintableName(out) + ": " + e.what());
    }
    io.OnProgress = nullptr;
    if (io.Aborting())
      return failed("cannot write " + PrintableName(out) + ": " +
                        (io.LastError().empty() ? std::string("the format cannot be written") : io.LastError()),
                    io.LastFailure() == TVXFailure::OutOfMemory ? TFileResult::OutOfMemory : TFileResult::Failed);
    return TFileResult::Done;
  } catch (const std::bad_alloc&) {
    return failed(kOutOfMemory, TFileResult::OutOfMemory);
  } catch (const EOutOfMemory& e) {
    return failed(e.what(), TFileResult::OutOfMemory);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

TFileResult InfoLine(const std::string& input, const TStepProgress& progress, std::string& line, std::string& error,
                     std::vector<std::string>* warnings) {
  try {
    TVistrelIO io;
    // The header alone: the pixels are never decoded for the line.
    if (const TFileResult r = Load(io, input, true, progress, error); r != TFileResult::Done) return r;
    if (warnings) warnings->insert(warnings->end(), io.Warnings().begin(), io.Warnings().end());
    const TIOParams& p = io.Params();
    const TVXFileFormatInfo* info = FindFormatInfo(p.FileType);
    const std::string tab = "\t";
    const TVXColorProfile& profile = io.Header()->ColorProfile();
    line = PrintableName(input) + tab + std::to_string(p.FileType) + tab + (info ? info->FullName : "") + tab +
           std::to_string(p.Width) + tab + std::to_string(p.Height) + tab + std::to_string(p.BitsPerSample) + tab +
           std::to_string(p.SamplesPerPixel) + tab +
           // A resolution the file does not store is left empty rather than shown as a default.
           (p.DpiStored ? std::to_string(p.DpiX) + tab + std::to_string(p.DpiY) : tab) + tab +
           (p.Orientation >= 1 && p.Orientation <= 8 ? std::to_string(p.Orientation) : "") + tab +
           PrintableName(profile.Name());
    return TFileResult::Done;
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
    return TFileResult::OutOfMemory;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return TFileResult::Failed;
}

std::uint64_t EstimateFileMemory(const std::string& input, const std::vector<TFilterSpec>& filters) {
  int w = 0, h = 0;
  TVistrelIO io;
  std::string why;
  bool known = false;
  try {
    known = UnreadableReason(input).empty() && ReadExactFile(io, input, true, why);
  } catch (const std::exception&) {
    known = false;
  }
  if (known) {
    w = io.Params().Width;
    h = io.Params().Height;
  } else {
    // A header that cannot be read: assume a 24-megapixel photograph, or two pixels a byte of
    // a larger file. (The load will say what is wrong with it.)
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(input, ec);
    const double pixels = std::max(24e6, ec ? 0.0 : double(size) * 2);
    w = 6000;
    h = int(std::min(pixels / 6000, 2e9));
  }
  return ChainMemoryEstimate(w, h, filters);
}

std::uint64_t EstimateFileMemory(const std::string& input, const fs::path& output, const TOptions& o) {
  if (o.Stream)
    if (std::optional<std::uint64_t> bytes = StreamMemoryEstimate(input, output, o)) return *bytes;
  return EstimateFileMemory(input, o.Filters);
}

}  // namespace vxbatch
