#pragma once
// TFileJob: one read or one write of the window's image on a thread of its own, so that the
// window keeps painting, moving and answering however long the codec takes. A read decodes the
// file into a private bitmap and makes there, still off the main thread, the pristine copy and
// the fitted thumbnail card; the window takes the three over without a copy
// (TVXBitmap::TakeOver) when the job has ended. A write saves a snapshot of the image, so the
// image shown may be repainted meanwhile.
//
// The job enters the window's job registry when created and leaves it when freed, so closing
// the window waits for it like for the filter jobs; Stop asks the codec to end at its next
// report (the window's close calls it first). The job frees itself after its end handler
// (OnTerminate, on the main thread) has run.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/thread.h"
#include "suite/bitmap/progress.h"

class TIOParams;
class TJobRegistry;
class TVXBitmap;

class TFileJob : public TThread {
public:
  enum TKind { fjRead, fjWrite };

  // A read of Name with Params' settings (the image's orientation turned, say) into bitmaps
  // stored as ImageLike, PristineLike and CardLike are (in memory or a file, as a platform
  // bitmap), which the image, its pristine copy and its card then replace.
  TFileJob(TJobRegistry& Jobs, std::filesystem::path Name, const TIOParams& Params, const TVXBitmap& ImageLike,
           const TVXBitmap& PristineLike, const TVXBitmap& CardLike);
  // A write of Snapshot (taken over: the caller's bitmap is left empty) with Params to Name.
  TFileJob(TJobRegistry& Jobs, std::filesystem::path Name, TVXBitmap& Snapshot, const TIOParams& Params);
  ~TFileJob() override;

  TKind Kind() const { return fKind; }
  const std::filesystem::path& FileName() const { return fName; }
  // Asks the codec to stop at its next report; any thread.
  void Stop() { fStop.Request(); }
  bool StopRequested() const { return fStop.Requested(); }
  // The codec's latest progress report, a percentage; any thread.
  int Progress() const { return fProgress.load(std::memory_order_relaxed); }

  // Once the job has ended: "" when the read or write succeeded, else why not in words (an
  // exception that ended Execute is FatalException instead).
  const std::string& Failure() const { return fFailure; }
  // After a read: the image, its pristine copy and its card fitted for the thumbnail view
  // (empty when the read failed), and the parameters the read filled in.
  TVXBitmap& Image() { return *fImage; }
  TVXBitmap& Pristine() { return *fPristine; }
  TVXBitmap& Card() { return *fCard; }
  TIOParams& Params() { return *fParams; }

  // Runs on the job's thread before the file is touched; a test holds a job there to make a
  // read or a write take as long as it needs.
  static std::function<void(TFileJob& Job)> BeforeWork;

protected:
  void Execute() override;

private:
  void Read();
  void Write();

  TJobRegistry& fJobs;
  TKind fKind;
  std::filesystem::path fName;
  std::unique_ptr<TVXBitmap> fImage, fPristine, fCard;
  std::unique_ptr<TIOParams> fParams;
  TVXStopToken fStop;
  std::atomic<int> fProgress{0};
  std::string fFailure;
};
