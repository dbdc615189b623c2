#pragma once
// TProcessingThread: one filter job. It copies the window's pristine bitmap, runs one filter on
// its private copy with a private processing component on its own thread, forwards the
// filter's progress to the gauge, and puts the result into the full-image view ("Apply") or
// the thumbnail view (preview). Everything that touches the window runs in synchronized steps
// through the window's job port. A job frees itself when it ends; the window learns of the end
// through OnTerminate.
//
// The filter of each procedure is a filter descriptor of the processing component; the job
// carries its arguments (the descriptor's defaults, with the panel's values read in the status
// step) and runs the descriptor. A result whose image was replaced meanwhile (an open, a reset)
// is dropped, not published over the new image; so is a result older than one a later request
// has already shown on the same view (TJobRegistry::ClaimView).
#include <cstdint>
#include <functional>
#include <span>

#include "app/jobport.h"
#include "platform/gui/thread.h"

class TVistrelProc;
struct TFilterDescriptor;

enum TImageProcessProcedure : std::uint8_t {
  epNone,
  epAutoEnhance1,
  epAutoEnhance2,
  epAutoEnhance3,
  epTint,
  epContrast,
  epBrightness,
  epGammaSaturation,
};

// What one procedure shows and stores, and the filter it runs.
struct TJobProcedure {
  TImageProcessProcedure Procedure;
  const char* StatusText;
  const char* UndoCaption;
  const char* UndoHint;
  const TFilterDescriptor* Filter;
};
// The procedure's row; null for epNone and for values outside the table.
const TJobProcedure* FindJobProcedure(TImageProcessProcedure p);

// The filter call of a job on its private processing component, with the job's arguments.
using TJobFilterCall = std::function<void(TVistrelProc& Proc, std::span<const double> Args)>;

class TProcessingThread : public TThread {
public:
  // Port: what the job's steps address; the job enters its job registry here and leaves it in
  // the destructor (both on the main thread).
  TProcessingThread(IVXJobPort* Port, bool CreateSuspended);
  ~TProcessingThread() override;

  void SetApply(bool Value) { AApply = Value; }
  void SetImageProcessProcedure(TImageProcessProcedure Value) { AImageProcessProcedure = Value; }
  bool Apply() const { return AApply; }
  TImageProcessProcedure ImageProcessProcedure() const { return AImageProcessProcedure; }

  // Replaces the filter call of the procedure, keeping its texts and arguments (a test runs a
  // failing or a slow filter through it). Set before Start.
  void SetFilterCall(TJobFilterCall Call) { fFilterCall = std::move(Call); }

  // True once the job has seen that the image it copied was replaced, and dropped its result.
  // Read in OnTerminate.
  bool ResultDropped() const { return fResultDropped; }

protected:
  void Execute() override;

private:
  void VistrelProcProgress(TObject* Sender, int per);
  void VistrelProcFinishWork(TObject* Sender);
  TJobTarget Target() const { return AApply ? jtFullImage : jtThumbnail; }

  IVXJobPort* fPort;
  bool AApply = false;
  TImageProcessProcedure AImageProcessProcedure = epNone;
  TJobFilterCall fFilterCall;
  bool fResultDropped = false;  // main thread only (the synchronized steps and OnTerminate)
  std::uint64_t fTicket = 0;    // the order of its command (TJobRegistry::TakeTicket)
};

// Turns Bitmap, in place, into the application's thumbnail card: fitted into 640 x 480 (small
// images enlarged, rfNone), a white frame and a soft black shadow of radius 4 and offset 4 on
// white. Main thread only (the soft shadow works on a hidden view).
void BuildApplicationThumbnailCard(TVXBitmap* Bitmap);
// Its two halves: the fitting, as costly as the image is large, on any thread; then the frame
// and the shadow on the main thread.
void FitApplicationThumbnailCard(TVXBitmap* Bitmap);
void FinishApplicationThumbnailCard(TVXBitmap* Bitmap);
