#include "tools/vistrel_batch/stream.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>

#include "suite/bitmap/colorprofile.h"
#include "suite/bitmap/poolthreads.h"
#include "suite/io/colorio.h"
#include "suite/io/formats.h"
#include "suite/io/rowcodec.h"
#include "suite/io/safefile.h"
#include "suite/io/vistrelio.h"
#include "suite/proc/filters.h"

namespace fs = std::filesystem;

namespace vxbatch {
namespace {

// A band holds about this many bytes of rows; rows of a band are a multiple of 16 where that
// fits (a JPEG's rows come 8 or 16 at a time).
constexpr std::size_t kBandBytes = std::size_t(256) << 10;
std::atomic<std::size_t> gBandBytes{kBandBytes};
// Bands in flight at most: one being read, one being written, the rest being filtered. The maps
// cost next to nothing against the codecs, so a few spare bands keep the reader and the writer
// busy; more only add to the peak.
constexpr int kMaxBands = 6;
// What a streaming process holds beside its bands: the program, its libraries and the pool.
constexpr std::uint64_t kStreamBase = std::uint64_t(12) << 20;

// A small image still comes in a dozen bands or more, so that its progress moves.
int BandRows(std::size_t rowBytes, int height) {
  int rows = int(std::clamp<std::size_t>(gBandBytes.load() / std::max<std::size_t>(rowBytes, 1), 1, 1024));
  rows = std::min(rows, std::max(1, (height + 15) / 16));
  if (rows >= 16) rows -= rows % 16;
  return rows;
}

int BandCount() { return std::clamp(VXPoolThreads() + 2, 3, kMaxBands); }

// The format the whole-image path saves into (TVistrelIO::SaveToFile with format 0), and
// whether that save goes to the format's own codec; other formats have no row writer.
TIOFileType SaveTypeFor(const fs::path& output, TIOFileType inputType) {
  TIOFileType t = SaveFileTypeFromName(output.string(), false, true);
  if (t == 0) t = inputType;
  if (t == 0) t = ioJPEG;
  return t;
}

// What a stream needs before the first row: the reader on its file, the parameters and profile
// the whole-image load would have given, the writer's format and the filters' maps.
struct TStreamPlan {
  std::unique_ptr<TFileStream> in;
  std::unique_ptr<TVXRowReader> reader;
  TIOParams params;
  TVXColorProfile profile;  // the profile the writer gets
  TVXColorProfile source;   // the image's own, whose transforms the maps use
  std::vector<std::string> warnings;
  TIOFileType outType = 0;
  std::vector<std::unique_ptr<TVXPointMap>> maps;
};

// The reader of a file the whole-image path would read with the same format, by the
// extension's format first and then by the content's (as LoadExactFile).
bool OpenReader(const std::string& input, TStreamPlan& plan) {
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return false;
  const std::string path = fs::absolute(input).string();
  // A "::" name is read through a stream by the whole-image path, with its own rules.
  if (path.find("::") != std::string::npos) return false;
  plan.in = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
  TIOFileType type = FileTypeFromFileName(path);
  if (type == 0 || !VXHasRowInterface(type)) {
    if (type != 0) return false;  // the extension's format reads the file whole, or fails first
    type = DetectStreamFormat(*plan.in);
    plan.in->SetPosition(0);
    if (type == 0) return false;
  }
  plan.params.ResetInfo();
  plan.reader = VXOpenRowReader(type, *plan.in, plan.params);
  if (!plan.reader) return false;
  plan.params.Filename = path;
  plan.params.FileType = type;
  return true;
}

// ConvertToSRGB for rows of pf: the samples through the profile's transform to sRGB, in place.
class TToSRGBMap : public TVXPointMap {
public:
  explicit TToSRGBMap(const TVXColorTransform* xf) : fXf(xf) {}
  void MapRow(std::uint8_t* row, int width) const override { fXf->Apply(row, row, std::size_t(width)); }

private:
  const TVXColorTransform* fXf;
};

// What ConvertToSRGB does to rows of pf of profile: nothing but dropping the profile (no profile,
// sRGB already, or a format it leaves as it is), or a map (added to maps); false for what only
// the whole image can take (CMYK, which becomes RGB).
bool ConvertRowsToSRGB(TVXColorProfile& profile, TVXPixelFormat pf, std::vector<std::unique_ptr<TVXPointMap>>& maps) {
  if (profile.IsEmpty()) return true;
  TVXSampleLayout layout;
  switch (pf) {
    case vx24RGB: layout = TVXSampleLayout::BGR8; break;
    case vx48RGB: layout = TVXSampleLayout::RGB16; break;
    case vx8g: layout = TVXSampleLayout::Gray8; break;
    case vx16g: layout = TVXSampleLayout::Gray16; break;
    case vxCMYK: case vx8p: case vx32RGB: case vx32f: return false;
    default: profile = {}; return true;
  }
  if (const TVXColorTransform* xf = profile.ToSRGB(layout, layout)) maps.push_back(std::make_unique<TToSRGBMap>(xf));
  return true;
}

// Everything of ProcessFile between the load and the save, for rows; false where the
// whole-image path does what rows cannot.
bool Prepare(const std::string& input, const fs::path& output, const TOptions& o, TStreamPlan& plan) {
  if (!ChainStreams(o.Filters)) return false;
  if (!OpenReader(input, plan)) return false;
  TVXRowReader& r = *plan.reader;
  if (r.Width() <= 0 || r.Height() <= 0) return false;
  // The filters work on 24-bit colour: other formats would be converted, and the depth of the
  // output chosen from the result (MatchDepthToResult).
  if (!o.Filters.empty() && r.PixelFormat() != vx24RGB) return false;
  TIOParams& p = plan.params;
  // The end of the whole-image load (EndColorRead) on a stand-in for the bitmap: the profile
  // it keeps and the warnings it gives. An image to be turned upright needs the whole image.
  p.EnableAdjustOrientation = o.AutoOrient;
  if (o.AutoOrient && p.Orientation >= 2 && p.Orientation <= 8) return false;
  TVXBitmap standIn(1, 1, r.PixelFormat());
  standIn.SetColorProfile(r.Profile());
  EndColorRead(standIn, p, plan.warnings);
  plan.profile = standIn.ColorProfile();
  // The transforms' owner: a profile keeps the transforms it made.
  plan.source = plan.profile;
  if (o.ToSRGB || o.StripProfile) {
    if (!ConvertRowsToSRGB(plan.profile, r.PixelFormat(), plan.maps)) return false;
    plan.profile = o.StripProfile ? TVXColorProfile() : TVXColorProfile::SRGBICC();
  }
  ApplySaveOptions(o, p);
  plan.outType = SaveTypeFor(output, p.FileType);
  // The options that follow the name, as the whole-image save sets them.
  if (const TVXFormat* f = FindFormat(plan.outType); f && f->PrepareSave) f->PrepareSave(output.string(), p);
  for (const TFilterSpec& f : o.Filters) plan.maps.push_back(f.Filter->PointMap(f.Args));
  // A format that cannot carry the profile gets its samples in sRGB (ColorForWrite).
  if (!plan.profile.IsEmpty() && !FormatCarriesColorProfile(plan.outType)) {
    if (!ConvertRowsToSRGB(plan.profile, r.PixelFormat(), plan.maps)) return false;
    plan.profile = {};
  }
  return true;
}

// A band of rows in flight.
struct TBand {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t*> rows;
  int count = 0;
};

// Rows from the reader through the maps into the writer; false when a part failed or a stop
// was requested before the last row was written (stopped then tells which). The reader may be
// several bands ahead of the writer, so the writer looks for a stop too: a stop requested
// before the last band is written always ends in stopped, however far the reading had got.
bool RunBands(TStreamPlan& plan, TVXRowWriter& writer, const TStepProgress& progress, const std::string& step,
              bool& stopped) {
  TVXRowReader& reader = *plan.reader;
  const int w = reader.Width(), h = reader.Height();
  const std::size_t rowBytes = reader.RowBytes();
  const int bandRows = BandRows(rowBytes, h);
  const int bands = BandCount();
  std::vector<std::unique_ptr<TBand>> pool;
  std::vector<TBand*> free;
  for (int i = 0; i < bands; ++i) {
    auto b = std::make_unique<TBand>();
    b->data.resize(rowBytes * std::size_t(bandRows));
    for (int k = 0; k < bandRows; ++k) b->rows.push_back(b->data.data() + rowBytes * std::size_t(k));
    free.push_back(b.get());
    pool.push_back(std::move(b));
  }
  std::mutex freeMutex;
  std::atomic<bool> failed{false}, stop{false};
  int next = 0, written = 0, lastPer = -1;
  progress(step, 0);
  // No more threads than bands can be at work at once: the pool's other threads would only wake
  // and spin beside the reader and the writer, taking cores from them and from other work.
  tbb::task_arena arena(std::min(bands, VXPoolThreads()));
  arena.execute([&] {
    tbb::parallel_pipeline(
        std::size_t(bands),
        tbb::make_filter<void, TBand*>(
            tbb::filter_mode::serial_in_order,
            [&](tbb::flow_control& fc) -> TBand* {
              if (next >= h || failed.load(std::memory_order_relaxed)) {
                fc.stop();
                return nullptr;
              }
              if (StopRequested()) {
                stop = true;
                fc.stop();
                return nullptr;
              }
              TBand* b;
              {
                std::lock_guard lock(freeMutex);
                b = free.back();
                free.pop_back();
              }
              b->count = std::min(bandRows, h - next);
              if (!reader.ReadRows(b->rows.data(), b->count)) {
                failed = true;
                fc.stop();
                return nullptr;
              }
              next += b->count;
              return b;
            }) &
            tbb::make_filter<TBand*, TBand*>(tbb::filter_mode::parallel,
                                            [&](TBand* b) {
                                              for (int k = 0; k < b->count; ++k)
                                                for (const auto& m : plan.maps) m->MapRow(b->rows[std::size_t(k)], w);
                                              return b;
                                            }) &
            tbb::make_filter<TBand*, void>(tbb::filter_mode::serial_in_order, [&](TBand* b) {
              if (StopRequested()) stop = true;
              if (failed.load(std::memory_order_relaxed) || stop.load(std::memory_order_relaxed)) {
                std::lock_guard lock(freeMutex);
                free.push_back(b);
                return;
              }
              if (!writer.WriteRows(b->rows.data(), b->count)) failed = true;
              written += b->count;
              // 100 comes once the file is in place; the last rows written are 99.
              const int per = std::min(99, int(std::int64_t(written) * 100 / h));
              if (per != lastPer) progress(step, lastPer = per);
              std::lock_guard lock(freeMutex);
              free.push_back(b);
            }));
  });
  stopped = stop;
  return !failed && !stopped && written == h;
}

}  // namespace

void SetStreamBandBytes(std::size_t bytes) { gBandBytes = bytes ? bytes : kBandBytes; }

bool ChainStreams(const std::vector<TFilterSpec>& filters) {
  return std::all_of(filters.begin(), filters.end(),
                     [](const TFilterSpec& f) { return f.Filter && f.Filter->PointMap; });
}

std::optional<TFileResult> StreamFile(const std::string& input, const fs::path& output, const TOptions& o,
                                      const TStepProgress& progress, std::string& error,
                                      std::vector<std::string>* warnings) {
  try {
    TStreamPlan plan;
    if (!Prepare(input, output, o, plan)) return std::nullopt;
    TVXRowReader& r = *plan.reader;
    TVXSafeFileWriter file(output);
    std::unique_ptr<TVXRowWriter> writer =
        VXOpenRowWriter(plan.outType, file.Stream(), r.Width(), r.Height(), r.PixelFormat(), plan.profile, plan.params);
    if (!writer) return std::nullopt;
    // Reading and filtering happen inside the save here: its percentage counts the rows written.
    const std::string step = "save";
    bool stopped = false;
    if (!RunBands(plan, *writer, progress, step, stopped)) {
      if (!stopped) return std::nullopt;
      error = "interrupted";
      return TFileResult::Interrupted;
    }
    if (!r.Finish() || !writer->Finish()) return std::nullopt;
    writer.reset();
    file.Commit();
    progress(step, 100);
    if (warnings) warnings->insert(warnings->end(), plan.warnings.begin(), plan.warnings.end());
    return TFileResult::Done;
  } catch (const std::exception&) {
    // A failing file or stream: the whole-image path tries it and gives the reason.
    return std::nullopt;
  }
}

std::optional<std::uint64_t> StreamMemoryEstimate(const std::string& input, const fs::path& output,
                                                  const TOptions& o) {
  try {
    TStreamPlan plan;
    if (!Prepare(input, output, o, plan)) return std::nullopt;
    const TVXRowReader& r = *plan.reader;
    TCountingStream nowhere;
    std::unique_ptr<TVXRowWriter> writer =
        VXOpenRowWriter(plan.outType, nowhere, r.Width(), r.Height(), r.PixelFormat(), plan.profile, plan.params);
    if (!writer) return std::nullopt;
    const std::uint64_t bands = std::uint64_t(BandCount()) * BandRows(r.RowBytes(), r.Height()) * r.RowBytes();
    return kStreamBase + bands + r.WorkBytes() + writer->WorkBytes();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vxbatch
